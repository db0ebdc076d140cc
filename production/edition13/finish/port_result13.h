// Edition 1.3's port results after a run: what the operator and the line see of each occupied
// port, the daily result log and the error-code list.
#pragma once

#include <string>
#include <vector>

#include "production/step/port_result_view.h"
#include "production/step/step_context.h"

namespace e13 {

inline constexpr int kLampPass13 = 2, kLampFail13 = 3;
inline constexpr int kStatusBlockUpdated = 26;     // "Update U block done"
inline constexpr int kStatusBlockNotUpdated = 27;  // "Update U block fail"

// The main dialog paints the view: the lamp picture hidden and result box 1123 + port shown with
// the text when showBox is set, the lamp, the status text and the pass and fail count controls 1073
// and 1090 from the configuration's counts.
using ::PORT_RESULT_VIEW;

// Port 1 to 16 with a drive: counts the result, stamps a failed drive's block with its codes, sets
// the LED, appends the route entry and the handler's code text and, with WRITE_LOG, the log line.
// A passed drive whose block cannot be read fails with 14 before anything is counted.
PORT_RESULT_VIEW ShowPortResult(STEP_CONTEXT& ctx, int port);

// Appends the line to <working directory>\log\20YY-MM-DD-log.txt of the local date; false when the
// file cannot be opened or created.
bool BuildDailyLogName(const STEP_CONTEXT& ctx, int port, const std::string& line);

// The items of list 1093 from <working directory>\ErrorCodes.txt: every line but empty ones and
// those beginning with '/'. False, with the single item "Load error code table fail", when the
// file cannot be opened.
bool OpenErrorCodeFile(const STEP_CONTEXT& ctx, std::vector<std::string>& items);

}  // namespace e13
