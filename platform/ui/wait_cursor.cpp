/*
 * Counts wait cursors from whatever thread begins them in atomics, and touches Qt's override
 * cursor only on the GUI thread.
 */
#include "platform/ui/wait_cursor.h"

#include <QApplication>
#include <QThread>
#include <atomic>

namespace {
std::atomic<int> g_depth{0};
std::atomic<int> g_begun{0};

bool OnGuiThread() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}
}  // namespace

namespace platform::ui {
int WaitCursorDepth() { return g_depth.load(); }
int WaitCursorsBegun() { return g_begun.load(); }
}  // namespace platform::ui

void BeginWaitCursor() {
  ++g_depth;
  ++g_begun;
  if (OnGuiThread()) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void EndWaitCursor() {
  // An end with no begin outstanding changes nothing.
  if (g_depth.load() <= 0) return;
  --g_depth;
  if (OnGuiThread()) QApplication::restoreOverrideCursor();
}
