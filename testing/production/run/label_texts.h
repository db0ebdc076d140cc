// The texts a port's label is given during a run, and the port worker's own points among them.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

namespace scantest {

// Keeps every text a window is given; the texts arrive on the UI thread.
class TextRecorder : public CWnd {
 public:
  std::vector<std::string> texts;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_SETTEXT && lParam != 0) texts.emplace_back(reinterpret_cast<const char*>(lParam));
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// The worker's points of a drive that passes: 16, 60, 75 and 82 percent, 90 before the hidden area
// in the drive series mode, and 100.
inline std::vector<std::string> PassingWorkerPoints(bool driveSeries) {
  std::vector<std::string> points = {"16%", "60%", "75%", "82%", "100%"};
  if (driveSeries) points.insert(points.end() - 1, "90%");
  return points;
}

// The worker's points among a label's texts, in their order.
inline std::vector<std::string> WorkerPointsOf(const std::vector<std::string>& texts) {
  const std::vector<std::string> all = PassingWorkerPoints(true);
  std::vector<std::string> seen;
  std::copy_if(texts.begin(), texts.end(), std::back_inserter(seen),
               [&](const std::string& t) { return std::find(all.begin(), all.end(), t) != all.end(); });
  return seen;
}

}  // namespace scantest
