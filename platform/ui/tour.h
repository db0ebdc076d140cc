// The headless tours of ./run.sh: a program's window driven as an operator would, ending with a
// picture the tour takes itself.
#pragma once

#include <string>

class CWnd;

namespace platform::ui {

// Turns off the idle snapshot QV_SNAPSHOT asks of the platform (it would end the tour early) and keeps
// its path for the tour's own picture.
void TakeOverIdleSnapshot();
// Where the tour's picture goes: the path QV_SNAPSHOT named, else `fallback`.
std::string TourSnapshotPath(const std::string& fallback);
// Saves the picture of `wnd` there and says where on standard output; false when it cannot be written.
bool SaveTourSnapshot(CWnd* wnd, const std::string& fallback);
// The application run with the idle snapshot taken over; the tour's `status` when it ends.
int RunTour(int argc, char** argv, const int& status);

}  // namespace platform::ui
