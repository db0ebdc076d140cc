// What the main dialog shows of a port's result after a run, computed by the result step over the
// port context; the dialog only paints it.
#pragma once

#include <string>

struct PORT_RESULT_VIEW {
  // Hide the port's lamp picture and show its result box with the text.
  bool showBox = false;
  std::string boxText;
  int lamp = 0;        // the lamp to set (pass or fail); 0 leaves it
  int statusText = 0;  // 26 "Update U block done", 27 "Update U block fail"; 0 none
  std::string logLine;     // the log line the step wrote
  std::string routeEntry;  // what went into the station route record
  // Edition 2.0 shows only the count that moved: the new texts of the pass and fail controls; empty
  // leaves a control.
  std::string passText, failText;
};
