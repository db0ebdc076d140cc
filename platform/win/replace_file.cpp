/*
 * Replaces a file by filling a temporary and moving it over the target. ReplaceFileContents
 * supplies a fill step that writes the given bytes and hands it to ReplaceFileThrough, unless the
 * host's own replace is asked for and the path maps to a host file. The thread's last error
 * carries the reason of a failure, so it is saved around each cleanup step.
 */
#include "platform/win/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/replace_file.h"
#include "platform/win/file_paths.h"
#include "platform/win/last_error.h"

namespace platform {

namespace {

void WritePoint(const Replacement& how) {
  if (how.writePoint) how.writePoint();
}

// The temporary goes whatever its attributes; the error of the step that failed is kept.
void Discard(const std::string& temp) {
  // A read-only file cannot be deleted, so the attributes are reset first. Both calls may change
  // the last error.
  const DWORD err = GetLastError();
  SetFileAttributes(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFile(temp.c_str());
  SetLastError(err);
}

}  // namespace

BOOL ReplaceFileThrough(const std::string& path, const std::function<bool(const std::string& temp)>& fill,
                        const Replacement& how) {
  const std::string temp = how.temp.empty() ? path + ".tmp" : how.temp;
  // Cleared so that a fill which fails without giving a reason can be told apart; it is then
  // reported as ERROR_WRITE_FAULT.
  SetLastError(ERROR_SUCCESS);
  if (!fill(temp)) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
    Discard(temp);
    return FALSE;
  }
  WritePoint(how);
  bool moved = false;
  if (how.overOpenHandles) {
    DWORD err = 0;
    moved = ReplaceByRename(temp, path, err);
    // ReplaceByRename hands its error back in err, so it is stored as the last error before
    // Discard saves that.
    if (!moved) SetLastError(err);
  } else {
    moved = MoveFileEx(temp.c_str(), path.c_str(), how.moveFlags) != FALSE;
  }
  if (!moved) {
    Discard(temp);
    return FALSE;
  }
  WritePoint(how);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ReplaceFileContents(const std::string& path, std::string_view bytes, const Replacement& how) {
  if (how.hostSync) {
    const std::string host = HostPathOf(path);
    if (!host.empty()) {
      std::string error;
      if (!qv::ReplaceFileContents(host, bytes, error)) {
        // errno is read at once, before other calls can change it. ENOENT with no parent folder is
        // reported as a missing path, other failures by their errno.
        const int reason = errno;
        std::error_code ec;
        const bool noFolder = reason == ENOENT && !std::filesystem::is_directory(std::filesystem::path(host).parent_path(), ec);
        SetLastError(noFolder ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND) : ErrnoToWinError(reason));
        return FALSE;
      }
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
  }
  return ReplaceFileThrough(
      path,
      [&](const std::string& temp) {
        HANDLE h = CreateFile(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        // With 10 bytes and a piece of 4 the writes are 4, 4 and 2. Empty contents skip the loop
        // and leave an empty temporary.
        const std::size_t piece = how.piece ? how.piece : std::max<std::size_t>(bytes.size(), 1);
        bool ok = true;
        for (std::size_t done = 0; ok && done < bytes.size();) {
          const DWORD n = static_cast<DWORD>(std::min(piece, bytes.size() - done));
          DWORD written = 0;
          ok = WriteFile(h, bytes.data() + done, n, &written, nullptr) && written == n;
          if (ok) done += n;
          else if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
          WritePoint(how);
        }
        if (ok && how.flush) ok = FlushFileBuffers(h);
        // The handle is closed before the move or the deletion, and closing must not hide the
        // error of a failed write or flush.
        const DWORD err = GetLastError();
        CloseHandle(h);
        SetLastError(err);
        return ok;
      },
      how);
}

}  // namespace platform
