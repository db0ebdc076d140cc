// The headless tours of ./run.sh: a program's window driven as an operator would, ending with a
// picture the tour takes itself.
#pragma once

#include <string>

#include "platform/ui/app.h"

namespace platform::ui {

// Turns off the idle snapshot QV_SNAPSHOT asks of the platform (it would end the tour early) and keeps
// its path for the tour's own picture.
void TakeOverIdleSnapshot();
// Where the tour's picture goes: the path QV_SNAPSHOT named, else `fallback`.
std::string TourSnapshotPath(const std::string& fallback);
// Saves the picture of `wnd` there and says where on standard output; false when it cannot be written.
bool SaveTourSnapshot(CWnd* wnd, const std::string& fallback);
// The tour's application object `App` made and run with the idle snapshot taken over; its `status` when
// it ends.
template <class App>
int RunTour(int argc, char** argv) {
  TakeOverIdleSnapshot();
  static App app;
  RunApplication(argc, argv);
  return app.status;
}

}  // namespace platform::ui
