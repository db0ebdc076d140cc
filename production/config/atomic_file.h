// Atomic replacement of small state files: the new contents go to a temporary file beside the
// target, which is flushed and then renamed over it, so a reader (or a crash) sees the old or the
// new file and never a torn mix.
#pragma once

#include <functional>
#include <string>

namespace prodcfg {

// Writes bytes to path atomically. False when any step fails; the target is then unchanged.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes);

// Edits a copy of path (or an empty file when path does not exist) with edit(tempPath) and renames
// the copy over path when edit returns true.
bool EditFileAtomically(const std::string& path, const std::function<bool(const std::string& tempPath)>& edit);

// Marks a write point (the functions above call it; an edit callback calls it after each write).
void AtomicWritePoint();

// Test hook: called at every write point of the two functions above with a running number.
// A crash test kills the process inside it.
void SetAtomicWriteHook(std::function<void(int writePoint)> hook);

}  // namespace prodcfg
