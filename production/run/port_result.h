// Edition 2.0's result of a port after a run, over the port context: the drive's LED, the counters,
// the failure code written back into a failed drive's parameter block, the handler's code text and
// the station route entry; the dialog paints the view it returns.
#pragma once

#include "production/step/port_result_view.h"
#include "production/step/step_context.h"

// Port 1 to 16 with a drive. A drive that passed stays counted and lit as a pass when its parameter
// block cannot be read back; it only leaves the run with code 14, and without a route or handler
// entry. The context's eraseGoodManually is looked at only for a passed drive outside PRE_SCAN_ONLY.
PORT_RESULT_VIEW ShowPortResult(const STEP_CONTEXT& ctx, int port);
