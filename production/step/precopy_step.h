// Edition 2.0's pre-copy step: the configured content for LUN 0's public and private volumes, each
// a disc image written raw or a host folder copied into the volume's FAT.
#pragma once

#include "production/step/step_context.h"

// 1 when "Erase Good Manually" is checked; -2 (also the port's pre-copy result) when the port had
// failed before; -1 when the format was skipped, PRE_SCAN_ONLY is set or both sources are off;
// else the port's code after the step: 0, or 20 with the reason as secondary code.
int RunPreCopy(const STEP_CONTEXT& ctx, int port);
