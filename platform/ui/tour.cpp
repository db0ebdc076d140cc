/*
 * Moves the snapshot path from QV_SNAPSHOT to QV_TOUR_SNAPSHOT in the process environment and
 * saves the tour's picture there or at a fallback path.
 */
#include "platform/ui/tour.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ui/snapshot.h"

namespace platform::ui {

void TakeOverIdleSnapshot() {
  // Copied before unsetenv, which can invalidate the pointer that getenv returned.
  const std::string snapshot = std::getenv("QV_SNAPSHOT") ? std::getenv("QV_SNAPSHOT") : "";
  unsetenv("QV_SNAPSHOT");
  if (!snapshot.empty()) setenv("QV_TOUR_SNAPSHOT", snapshot.c_str(), 1);
}

std::string TourSnapshotPath(const std::string& fallback) {
  const char* png = std::getenv("QV_TOUR_SNAPSHOT");
  return png && *png ? png : fallback;
}

bool SaveTourSnapshot(CWnd* wnd, const std::string& fallback) {
  const std::string path = TourSnapshotPath(fallback);
  const bool saved = SaveSnapshot(wnd, path);
  if (saved) std::printf("Snapshot: %s\n", path.c_str());
  std::fflush(stdout);
  return saved;
}

}  // namespace platform::ui
