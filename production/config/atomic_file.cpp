#include "production/config/atomic_file.h"

#include <atomic>
#include <mutex>

#include "platform/win/files.h"
#include "platform/win/replace_file.h"

namespace prodcfg {

namespace {
std::mutex hookMutex;
std::function<void(int)> writeHook;
std::atomic<int> writePoints{0};

std::string TempPathFor(const std::string& path) { return path + ".new"; }

// A copy takes the read-only attribute of its source; the copy must stay removable, and whether
// the target may be replaced is the rename's to decide.
void MakeWritable(const std::string& file) {
  const DWORD attributes = GetFileAttributes(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributes(file.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// The temporary is named ".new"; the replacement marks a write point after every piece it writes
// and around the move, so that a crash can be injected between any two of them.
platform::Replacement Way(const std::string& path) {
  platform::Replacement how;
  how.temp = TempPathFor(path);
  how.moveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  how.piece = 16;
  how.writePoint = AtomicWritePoint;
  return how;
}
}  // namespace

void AtomicWritePoint() {
  std::function<void(int)> hook;
  {
    std::lock_guard lock(hookMutex);
    hook = writeHook;
  }
  int n = writePoints.fetch_add(1);
  if (hook) hook(n);
}

void SetAtomicWriteHook(std::function<void(int)> hook) {
  std::lock_guard lock(hookMutex);
  writeHook = std::move(hook);
  writePoints = 0;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
  AtomicWritePoint();
  MakeWritable(TempPathFor(path));
  return platform::ReplaceFileContents(path, bytes, Way(path));
}

bool EditFileAtomically(const std::string& path, const std::function<bool(const std::string&)>& edit) {
  const std::string temp = TempPathFor(path);
  AtomicWritePoint();
  MakeWritable(temp);
  DeleteFile(temp.c_str());
  if (GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (!CopyFile(path.c_str(), temp.c_str(), FALSE)) return false;
    MakeWritable(temp);
    AtomicWritePoint();
  }
  return platform::ReplaceFileThrough(path, edit, Way(path));
}

}  // namespace prodcfg
