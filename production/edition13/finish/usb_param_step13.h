// Edition 1.3's parameter-block step: the drive's final identity, written as the last device step
// of a port worker whether or not an earlier step failed.
#pragma once

#include "production/step/step_context.h"

namespace e13 {

// Port 1 to 16. True when skipped or when every device operation succeeded; otherwise false with
// the failure's code set on the port (unless it already had one).
bool WriteUsbParameterBlock(STEP_CONTEXT& ctx, int port);

// Advances the configuration's serial text by the S/N mode and refreshes every occupied port's
// serial text. Called under the serial lock.
void NextSerialNumber(STEP_CONTEXT& ctx);

}  // namespace e13
