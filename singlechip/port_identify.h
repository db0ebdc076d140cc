// The worker's first step: open the port's drive, read its capacity and flash IDs, find the flash
// in the list of the drive's controller revision, and choose the format engine.
#pragma once

#include "platform/win/win_types.h"

class CMpToolV1Dlg;

// checkResult: 0 an engine chosen, 3 the flash or the size does not fit, -1 the drive did not open.
int OpenPortDevice(CMpToolV1Dlg* dlg, int port);
// The port's nominal size in MB (384 in 384 MB mode).
int GetPortCapacityMb(const CMpToolV1Dlg& dlg, int port);
// Engine of a flash kind on a revision (0 QV4736AA, 1 QV4736AB); -1 when the revision cannot use it.
int EngineForFlashKind(DWORD revision, DWORD flashKind);
