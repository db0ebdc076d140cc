// The worker's code-swap step (a 1024-byte image kept in flash where the controller says, stamped
// with the configuration name and the time) and its U-block step (the drive's USB parameter block).
#pragma once

#include "platform/win/win_types.h"
#include "singlechip/llf/llf_context.h"

class CMpToolV1Dlg;

// The images of "CodeSwap\A" to "CodeSwap\D" under the current folder, the first .bin file of each.
bool LoadCodeSwapImages(CMpToolV1Dlg& dlg);
// Sets codeSwapResult and codeSwapAddress of the port, and its error code on failure.
void UpdateCodeSwap(CMpToolV1Dlg* dlg, int port);
// The tool's own 512-byte U block, built from the configuration and the port record.
void BuildUBlockV1(const CMpToolV1Dlg& dlg, int port, USB_PARAM_BLOCK& out);
// Returns uBlockResult; sets totalSectors, and the error code on failure.
int WriteUBlockV1(CMpToolV1Dlg* dlg, int port, bool stopRequested);
