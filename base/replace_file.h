// Replaces a host file's whole contents so that a crash or a full disk leaves either the old file
// or the new one, never a part: the text goes to "<path>.tmp", which is synced and renamed over the
// file, then the folder is synced so that the rename itself survives a power cut. Program paths
// (drive letters, '\' separators) go through platform/win/replace_file.h, which comes here for a
// host folder when asked to.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/full_io.h"

namespace qv {

struct ReplaceFileWay {
  const char* suffix = ".tmp";  // the temporary's name: the file's own with this added
  bool sync = true;             // false where losing the newest contents in a power cut is harmless
};

// On failure the old file stays as it was, no temporary is left, errno holds the reason and error
// says which file and why.
inline bool ReplaceFileContents(const std::string& path, std::string_view text, std::string& error,
                                const ReplaceFileWay& way = {}) {
  std::string tmp = path + way.suffix;
  auto fail = [&](const std::string& what) {
    const int reason = errno;
    error = what + ": " + std::strerror(reason);
    errno = reason;
    return false;
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(tmp);
  std::size_t done = 0;
  bool ok = WriteFullAt(fd, text.data(), text.size(), 0, done);
  if (ok && done != text.size()) ok = false, errno = ENOSPC;  // the file took no more
  if (ok && way.sync && ::fsync(fd) != 0) ok = false;
  int saved = errno;
  if (::close(fd) != 0 && ok) ok = false, saved = errno;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    ::unlink(tmp.c_str());
    errno = saved;
    return fail(path);
  }
  if (!way.sync) return true;
  std::string folder = std::filesystem::path(path).parent_path().string();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(folder);
  ok = ::fsync(dir) == 0;
  saved = errno;
  ::close(dir);
  errno = saved;
  return ok || fail(folder);
}

}  // namespace qv
