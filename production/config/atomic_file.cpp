#include "production/config/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/win/files.h"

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

bool Commit(const std::string& temp, const std::string& path) {
  AtomicWritePoint();
  if (!MoveFileEx(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFile(temp.c_str());
    return false;
  }
  AtomicWritePoint();
  return true;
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
  const std::string temp = TempPathFor(path);
  AtomicWritePoint();
  MakeWritable(temp);
  HANDLE h = CreateFile(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  // Written in small pieces so that a crash can be injected between any two of them.
  constexpr std::size_t kPiece = 16;
  while (ok && done < bytes.size()) {
    DWORD n = static_cast<DWORD>(std::min(kPiece, bytes.size() - done));
    DWORD written = 0;
    ok = WriteFile(h, bytes.data() + done, n, &written, nullptr) && written == n;
    done += written;
    AtomicWritePoint();
  }
  ok = ok && FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok) {
    DeleteFile(temp.c_str());
    return false;
  }
  return Commit(temp, path);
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
  if (!edit(temp)) {
    DeleteFile(temp.c_str());
    return false;
  }
  return Commit(temp, path);
}

}  // namespace prodcfg
