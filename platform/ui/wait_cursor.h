// The wait cursor: shown while a long call blocks the UI thread, nested calls counted.
#pragma once

namespace platform::ui {
// How many wait cursors are showing now (tests: 0 again after a call ends, whatever its path).
int WaitCursorDepth();
// How many were ever begun (tests: a call showed one).
int WaitCursorsBegun();
}  // namespace platform::ui

void BeginWaitCursor();
void EndWaitCursor();

class CWaitCursor {
 public:
  CWaitCursor() { BeginWaitCursor(); }
  ~CWaitCursor() { EndWaitCursor(); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
  void Restore() {}
};
