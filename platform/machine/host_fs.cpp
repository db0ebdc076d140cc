/*
 * Presents a host folder as a Windows-style volume by turning volume paths into host paths and
 * POSIX results into Win32 error codes. The path-based calls go through HostPath, which walks the
 * path from the root folder, matches each component against the disk without regard to ASCII case,
 * and reports whether the target and its parent exist. Those two answers decide between the
 * file-not-found and path-not-found errors. Open then lets PlanOpen judge the disposition and
 * returns a stream that owns the descriptor, so later reads and writes no longer depend on the
 * path.
 */
#include "platform/machine/host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/full_io.h"
#include "platform/machine/open_rule.h"
#include "platform/win/last_error.h"

namespace platform {

namespace {

// 369 years with 89 leap days are 134774 days, times 86400 seconds.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;

// Folds only A to Z. Bytes of other characters, such as UTF-8 accented letters, must match
// exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits at either slash and resolves dots by text alone, without looking at the disk:
// "a//./b\..\c" gives "a", "c". A ".." with nothing left to remove is dropped, and the volume root
// comes out as an empty list, which callers test for.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    if (c == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!c.empty() && c != ".") {
      out.emplace_back(c);
    }
    i = j + 1;
  }
  return out;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string r = dir;
  if (r.empty() || r.back() != '/') r += '/';
  r += name;
  return r;
}

// Read-only reflects the owner's write bit alone, not whether this process may write.
// SetAttributes and RemoveFile use the same bit, so the three must change together.
DWORD AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  DWORD a = kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  return a;
}

void FillInfo(const std::string& name, const struct stat& st, FileInfo& info) {
  info.name = name;
  info.shortName.clear();
  info.attributes = AttributesOf(st);
  info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  info.writeTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.accessTime = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  // Linux keeps no creation time in struct stat; the last write is the nearest honest answer.
  info.creationTime = info.writeTime;
}

// Must be called before any other library call can overwrite errno.
DWORD LastErrno() { return ErrnoToWinError(errno); }

class HostFileStream : public FileStream {
 public:
  // Takes ownership of the descriptor and closes it on destruction.
  explicit HostFileStream(int fd) : fd_(fd) {}
  ~HostFileStream() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // done is set even on failure, to the bytes moved before the error.
  bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t size, std::uint32_t& done, DWORD& err) override {
    std::size_t moved = 0;
    bool ok = qv::ReadFullAt(fd_, buffer, size, offset, moved);
    done = static_cast<std::uint32_t>(moved);
    return ok || Failed(err);
  }

  bool WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t size, std::uint32_t& done,
               DWORD& err) override {
    std::size_t moved = 0;
    bool ok = qv::WriteFullAt(fd_, buffer, size, offset, moved);
    done = static_cast<std::uint32_t>(moved);
    return ok || Failed(err);
  }

  std::uint64_t Size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  bool SetSize(std::uint64_t size, DWORD& err) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      // ftruncate answers EINVAL or EBADF for a descriptor not open for writing, which a Windows
      // program expects to see as access denied.
      err = errno == EINVAL || errno == EBADF ? static_cast<DWORD>(ERROR_ACCESS_DENIED) : LastErrno();
      return false;
    }
    return true;
  }

  bool Flush(DWORD& err) override {
    // fsync gives EINVAL for files that cannot be synchronized at all; there is nothing to flush
    // then, so it counts as success.
    if (::fsync(fd_) != 0 && errno != EINVAL) {
      err = LastErrno();
      return false;
    }
    return true;
  }

  bool GetTimes(FILETIME* creation, FILETIME* access, FILETIME* write) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    FileInfo info;
    FillInfo({}, st, info);
    if (creation) *creation = info.creationTime;
    if (access) *access = info.accessTime;
    if (write) *write = info.writeTime;
    return true;
  }

  // The creation time is ignored, as the host has no call to set it; GetTimes keeps answering with
  // the last write time instead.
  bool SetTimes(const FILETIME*, const FILETIME* access, const FILETIME* write, DWORD& err) override {
    struct timespec ts[2];
    auto set = [](const FILETIME* ft, struct timespec& t) {
      // A zero FILETIME leaves the time as it is, as on Windows.
      if (!ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0)) {
        t.tv_sec = 0;
        t.tv_nsec = UTIME_OMIT;
        return;
      }
      std::int64_t s, ns;
      UnixFromFileTime(*ft, s, ns);
      t.tv_sec = static_cast<time_t>(s);
      t.tv_nsec = static_cast<long>(ns);
    };
    set(access, ts[0]);
    set(write, ts[1]);
    if (::futimens(fd_, ts) != 0) {
      err = LastErrno();
      return false;
    }
    return true;
  }

 private:
  // A descriptor opened without the access the call needs answers EBADF.
  static bool Failed(DWORD& err) {
    err = errno == EBADF ? static_cast<DWORD>(ERROR_ACCESS_DENIED) : LastErrno();
    return false;
  }
  int fd_;
};

}  // namespace

// Unix time 0 becomes 116444736000000000 ticks, split into high 0x019DB1DE and low 0xD53E8000.
// Fractions below 100 ns are cut off, and times before 1601 become 0.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
  std::int64_t t = (seconds + kSecondsFrom1601To1970) * 10000000LL + nanoseconds / 100;
  if (t < 0) t = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
  return ft;
}

// The epoch is subtracted after the division, so the nanoseconds stay non-negative for dates
// before 1970, as futimens requires. Half a second before 1970 gives seconds -1 and nanoseconds
// 500000000.
void UnixFromFileTime(const FILETIME& ft, std::int64_t& seconds, std::int64_t& nanoseconds) {
  auto t = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  seconds = t / 10000000LL - kSecondsFrom1601To1970;
  nanoseconds = (t % 10000000LL) * 100;
}

// Removes trailing slashes but keeps a lone "/"; an empty root also becomes "/".
HostFolderFs::HostFolderFs(std::string hostRoot) : root_(std::move(hostRoot)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  if (root_.empty()) root_ = "/";
}

// Builds the host path one component at a time, cur being the part resolved so far. For "a/b/c"
// with only c missing, exists is false and parentExists true; with b missing, both are false. An
// empty path returns the root with both true and without checking the disk, so callers that need
// the root to exist must stat it themselves.
std::string HostFolderFs::HostPath(std::string_view path, bool* exists, bool* parentExists) const {
  auto parts = Components(path);
  std::string cur = root_;
  bool allFound = true;
  bool parentOk = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    bool last = i + 1 == parts.size();
    std::string candidate = Join(cur, name);
    struct stat st {};
    // The exact spelling is tried first, so it wins when a folder holds both "Data" and "data".
    // After the first missing component the disk is no longer consulted and the rest is appended
    // as written.
    if (allFound && ::stat(candidate.c_str(), &st) == 0) {
      cur = std::move(candidate);
      continue;
    }
    bool found = false;
    if (allFound) {
      // Falls back to scanning the folder. If several entries differ only in case, the first one
      // readdir returns is taken. A cur that is not a folder cannot be opened, so the component
      // counts as missing.
      if (DIR* d = ::opendir(cur.c_str())) {
        while (dirent* e = ::readdir(d)) {
          std::string_view en = e->d_name;
          if (en == "." || en == "..") continue;
          if (EqualNoCase(en, name)) {
            cur = Join(cur, en);
            found = true;
            break;
          }
        }
        ::closedir(d);
      }
    }
    if (!found) {
      // A missing last component leaves the parent intact, which is what lets Open, MakeDirectory
      // and the moves create it.
      if (!last) parentOk = false;
      allFound = false;
      cur = std::move(candidate);
    }
  }
  if (parentOk && !parts.empty()) {
    // The parent must be a folder for the last component to be created in it.
    std::string parent = cur.substr(0, cur.find_last_of('/'));
    // For "/x" the text before the last slash is empty, meaning the host root.
    if (parent.empty()) parent = "/";
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      parentOk = false;
      allFound = false;
    }
  }
  if (exists) *exists = allFound;
  if (parentExists) *parentExists = parentOk;
  return cur;
}

namespace {
// Windows answers "file not found" for a missing last component and "path not found" otherwise.
DWORD MissingError(bool parentExists) {
  return parentExists ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : static_cast<DWORD>(ERROR_PATH_NOT_FOUND);
}

// The host path of an entry that must exist, and its stat.
bool StatExisting(const HostFolderFs& fs, std::string_view path, std::string& host, struct stat& st, DWORD& err) {
  bool exists = false, parentExists = false;
  host = fs.HostPath(path, &exists, &parentExists);
  // The second stat also catches a dangling link: the folder scan finds its name, so exists is
  // true although there is no target.
  if (!exists || ::stat(host.c_str(), &st) != 0) {
    err = MissingError(parentExists);
    return false;
  }
  return true;
}
}  // namespace

// Resolves the path, lets PlanOpen accept or refuse the request from the existing attributes, then
// opens or creates the file. created becomes true only when this call itself made the file.
std::unique_ptr<FileStream> HostFolderFs::Open(std::string_view path, bool write, DWORD disposition,
                                               DWORD attributes, bool& created, DWORD& err) {
  created = false;
  if (!ValidDisposition(disposition)) {
    err = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  bool exists = false, parentExists = false;
  std::string host = HostPath(path, &exists, &parentExists);
  // An empty path is the volume root, a folder that cannot be opened as a file.
  if (Components(path).empty()) {
    err = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  if (!parentExists) {
    err = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  // Stays empty when the file is missing; PlanOpen and the choice between opening and creating
  // below both depend on that.
  std::optional<DWORD> existing;
  if (exists) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) {
      err = LastErrno();
      return nullptr;
    }
    existing = AttributesOf(st);
  }
  const OpenPlan plan = PlanOpen(disposition, write, attributes, existing);
  if (plan.error) {
    err = plan.error;
    return nullptr;
  }
  int fd = -1;
  if (existing) {
    int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (plan.truncate) {
      // POSIX leaves O_TRUNC undefined on a read-only open, so without write access the file is
      // emptied through its path instead.
      if (write) {
        flags |= O_TRUNC;
      } else if (::truncate(host.c_str(), 0) != 0) {
        err = LastErrno();
        return nullptr;
      }
    }
    // A FIFO, socket or device node is no file a Windows folder can hold, and opening a FIFO
    // would wait for a writer: refuse it without waiting.
    fd = ::open(host.c_str(), flags | O_NONBLOCK);
    struct stat opened {};
    // Folders are refused here too, since a read-only open of one succeeds on the host.
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
      ::close(fd);
      err = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    // Non-blocking mode was wanted for the open alone; the stream gets ordinary blocking
    // behaviour.
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  } else {
    // The mode governs later opens only, so a file created read-only can still be written through
    // this first descriptor. The process umask may remove further bits.
    mode_t mode = (attributes & kAttrReadOnly) ? 0444 : 0666;
    // With O_EXCL, a file that appeared since the lookup is not opened by mistake; the call fails
    // with EEXIST, reported below as ERROR_FILE_EXISTS.
    fd = ::open(host.c_str(), (write ? O_RDWR : O_RDONLY) | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) created = true;
  }
  if (fd < 0) {
    err = errno == EEXIST ? static_cast<DWORD>(ERROR_FILE_EXISTS) : LastErrno();
    return nullptr;
  }
  return std::make_unique<HostFileStream>(fd);
}

bool HostFolderFs::Stat(std::string_view path, FileInfo& info, DWORD& err) {
  std::string host;
  struct stat st {};
  if (!StatExisting(*this, path, host, st, err)) return false;
  auto parts = Components(path);
  // The name comes from the resolved host path, so it has the case on disk rather than the one
  // asked for. The root has an empty name.
  FillInfo(parts.empty() ? std::string() : host.substr(host.find_last_of('/') + 1), st, info);
  return true;
}

// Entries come in the order readdir gives them, unsorted. A missing folder is always
// path-not-found, even when only its last component is missing.
bool HostFolderFs::List(std::string_view dir, std::vector<FileInfo>& entries, DWORD& err) {
  entries.clear();
  bool exists = false;
  std::string host = HostPath(dir, &exists);
  struct stat st {};
  if (!exists || ::stat(host.c_str(), &st) != 0) {
    err = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = ERROR_DIRECTORY;
    return false;
  }
  DIR* d = ::opendir(host.c_str());
  if (!d) {
    err = LastErrno();
    return false;
  }
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat est {};
    if (::fstatat(dfd, e->d_name, &est, 0) != 0) continue;  // dangling link: not a file a program can open
    FileInfo info;
    FillInfo(std::string(name), est, info);
    struct stat link {};
    // The first fstatat followed links to describe the target; this one looks at the entry itself
    // to see whether it is a link.
    if (::fstatat(dfd, e->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
      info.attributes |= kAttrReparsePoint;
    entries.push_back(std::move(info));
  }
  ::closedir(d);
  return true;
}

bool HostFolderFs::MakeDirectory(std::string_view path, DWORD& err) {
  bool exists = false, parentExists = false;
  std::string host = HostPath(path, &exists, &parentExists);
  // The root counts as existing, so creating it fails here as well.
  if (exists) {
    err = ERROR_ALREADY_EXISTS;
    return false;
  }
  if (!parentExists) {
    err = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (::mkdir(host.c_str(), 0777) != 0) {
    err = LastErrno();
    return false;
  }
  return true;
}

bool HostFolderFs::RemoveDirectory(std::string_view path, DWORD& err) {
  if (Components(path).empty()) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  std::string host;
  struct stat st {};
  if (!StatExisting(*this, path, host, st, err)) return false;
  if (!S_ISDIR(st.st_mode)) {
    err = ERROR_DIRECTORY;
    return false;
  }
  if (::rmdir(host.c_str()) != 0) {
    // POSIX allows either code for a folder that still has entries.
    err = (errno == ENOTEMPTY || errno == EEXIST) ? static_cast<DWORD>(ERROR_DIR_NOT_EMPTY) : LastErrno();
    return false;
  }
  return true;
}

bool HostFolderFs::RemoveFile(std::string_view path, DWORD& err) {
  std::string host;
  struct stat st {};
  if (!StatExisting(*this, path, host, st, err)) return false;
  // unlink checks the folder's permissions and not the file's, so the refusal to delete a
  // read-only file has to be made here. Folders must go through RemoveDirectory.
  if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  if (::unlink(host.c_str()) != 0) {
    err = LastErrno();
    return false;
  }
  return true;
}

namespace {
// Device and inode together identify a file, however its path is spelled. False when either path
// cannot be examined.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The host paths of a move: from must exist and to's folder must.
bool MoveEnds(const HostFolderFs& fs, std::string_view from, std::string_view to, std::string& src, std::string& dst,
              bool& toExists, DWORD& err) {
  bool fromExists = false, fromParent = false;
  src = fs.HostPath(from, &fromExists, &fromParent);
  if (!fromExists) {
    err = MissingError(fromParent);
    return false;
  }
  bool toParent = false;
  dst = fs.HostPath(to, &toExists, &toParent);
  if (!toParent) {
    err = ERROR_PATH_NOT_FOUND;
    return false;
  }
  return true;
}
}  // namespace

bool HostFolderFs::Rename(std::string_view from, std::string_view to, DWORD& err) {
  std::string src, dst;
  bool toExists = false;
  if (!MoveEnds(*this, from, to, src, dst, toExists, err)) return false;
  if (toExists) {
    if (!SameFile(src, dst)) {
      err = ERROR_ALREADY_EXISTS;
      return false;
    }
    // The same entry in another case: take the new spelling.
    auto parts = Components(to);
    // HostPath answered with the spelling on disk, so renaming "readme.txt" to "README.TXT" gave
    // equal paths and rename would change nothing. Only the last component is replaced; the
    // folders keep their case.
    dst = dst.substr(0, dst.find_last_of('/') + 1) + parts.back();
  }
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    err = LastErrno();
    return false;
  }
  return true;
}

// Unlike Rename, lets the host's rename replace the target atomically. An existing target keeps
// its spelling on disk: replacing "config.ini" where "Config.ini" exists leaves the name
// "Config.ini".
bool HostFolderFs::Replace(std::string_view from, std::string_view to, DWORD& err) {
  std::string src, dst;
  bool toExists = false;
  if (!MoveEnds(*this, from, to, src, dst, toExists, err)) return false;
  if (toExists) {
    struct stat st {};
    // The host's rename ignores the target's own write permission, so a read-only target must be
    // refused beforehand.
    if (::stat(dst.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))) {
      err = ERROR_ACCESS_DENIED;
      return false;
    }
  }
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    err = LastErrno();
    return false;
  }
  return true;
}

// Only the read-only bit is stored; the other attributes are accepted and dropped.
bool HostFolderFs::SetAttributes(std::string_view path, DWORD attributes, DWORD& err) {
  std::string host;
  struct stat st {};
  if (!StatExisting(*this, path, host, st, err)) return false;
  if (S_ISDIR(st.st_mode)) return true;  // read-only means nothing on a folder here
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears write for everyone, but clearing it gives write back to the owner
  // alone: 0666 becomes 0444, then 0644.
  mode = (attributes & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (::chmod(host.c_str(), mode) != 0) {
    err = LastErrno();
    return false;
  }
  return true;
}

bool HostFolderFs::FreeSpace(std::uint64_t& freeBytes, std::uint64_t& totalBytes, std::uint32_t& bytesPerCluster,
                             DWORD& err) {
  struct statvfs vs {};
  if (::statvfs(root_.c_str(), &vs) != 0) {
    err = LastErrno();
    return false;
  }
  // Block counts are in units of f_frsize; f_bsize stands in when that is zero. With 4096-byte
  // units, 1000 available blocks are 4096000 bytes.
  std::uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
  // f_bavail leaves out blocks reserved for privileged users, so programs see what they can really
  // use.
  freeBytes = static_cast<std::uint64_t>(vs.f_bavail) * unit;
  totalBytes = static_cast<std::uint64_t>(vs.f_blocks) * unit;
  bytesPerCluster = static_cast<std::uint32_t>(unit ? unit : 4096);
  return true;
}

bool HostFolderFs::VolumeInformation(std::string& label, DWORD& serial, std::string& fileSystemName,
                                     DWORD& maxComponentLength, DWORD& flags, DWORD& err) {
  struct stat st {};
  if (::stat(root_.c_str(), &st) != 0) {
    err = LastErrno();
    return false;
  }
  auto dev = static_cast<std::uint64_t>(st.st_dev);
  label.clear();
  // Folds the 64-bit device number into 32 bits: 0x100000005 gives 5 ^ 1 = 4. Folders on the same
  // host device therefore share a serial number.
  serial = static_cast<DWORD>(dev ^ (dev >> 32));
  fileSystemName = "NTFS";
  maxComponentLength = 255;
  flags = 0x3;  // case-sensitive search, case-preserved names
  return true;
}

}  // namespace platform
