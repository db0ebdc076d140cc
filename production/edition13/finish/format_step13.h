// Edition 1.3's format step: the port's volume layout from the configuration, recorded in its port
// record, and each volume formatted with edition 1.3's layout rules.
#pragma once

#include "production/device/topology.h"
#include "production/step/format_step.h"
#include "production/step/step_context.h"

namespace e13 {

// 1 (FAT16 family) or 2 (FAT32) for a format-type text and a volume size in sectors.
int ClassifyFat32Capacity(const char* formatType, DWORD sectors);

// 1 when formatting is off or skipped, 0 for a pre-scan-only run, -2 when the port had failed
// before; else 0 when the last volume formatted succeeded and 2 when it failed (41 for LUN 0
// volumes, 42 for LUN 1 volumes, the last failing volume's code staying on the port).
int FormatPortDisk(STEP_CONTEXT& ctx, int port, DEVICE_TOOL& tool);

}  // namespace e13
