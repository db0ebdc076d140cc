/*
 * Gives open files Windows semantics on top of a FileSystem's streams: sharing rules, access
 * checks, a file position and last-error results. OpenShared registers an entry in a process-wide
 * table before opening, and the FileObject built with that ticket removes the entry when released
 * or destroyed. Reads and writes both pass through Transfer, which holds the object's mutex so
 * that position and stream change together. The table has its own mutex, separate from those of
 * the objects.
 */
#include "platform/win/file_object.h"

#include "platform/win/file_paths.h"

namespace platform {

namespace {

constexpr DWORD kFileReadData = 0x0001;
constexpr DWORD kFileWriteData = 0x0002;
constexpr DWORD kFileAppendData = 0x0004;
constexpr DWORD kErrorNegativeSeek = 131;

// One entry stands for one open or one attempt in progress. fs is compared only by address, and
// ticket tells apart entries for the same file.
struct ShareEntry {
  std::uint64_t ticket;
  const FileSystem* fs;
  std::string key;
  DWORD access;
  DWORD share;
};

struct ShareTable {
  std::mutex mutex;
  std::vector<ShareEntry> entries;
  std::uint64_t nextTicket = 1;
};

ShareTable& Shares() {
  static ShareTable* table = new ShareTable;  // handles may be closed during exit
  return *table;
}

// Windows' rule: each side must allow what the other side's access does.
bool Compatible(DWORD accessA, DWORD shareA, DWORD accessB, DWORD shareB) {
  // Both directions are tested. If A reads and shares only reading, a B that writes fails on the
  // last test even when B shares everything. Access that neither reads nor writes conflicts with
  // nothing.
  if (AccessReads(accessA) && !(shareB & FILE_SHARE_READ)) return false;
  if (AccessWrites(accessA) && !(shareB & FILE_SHARE_WRITE)) return false;
  if (AccessReads(accessB) && !(shareA & FILE_SHARE_READ)) return false;
  if (AccessWrites(accessB) && !(shareA & FILE_SHARE_WRITE)) return false;
  return true;
}

}  // namespace

bool AccessReads(DWORD access) { return access & (GENERIC_READ | GENERIC_ALL | kFileReadData); }
bool AccessWrites(DWORD access) {
  return access & (GENERIC_WRITE | GENERIC_ALL | kFileWriteData | kFileAppendData);
}

bool IsOpenWithoutDeleteSharing(const FileSystem* fs, const std::string& inner) {
  // The key must be built as in OpenShared, or the entries would not match.
  std::string key = LowerAscii(inner);
  auto& t = Shares();
  std::lock_guard lock(t.mutex);
  for (auto& e : t.entries)
    if (e.fs == fs && e.key == key && !(e.share & FILE_SHARE_DELETE)) return true;
  return false;
}

std::unique_ptr<FileStream> OpenShared(const std::shared_ptr<FileSystem>& fs, const std::string& inner, DWORD access,
                                       DWORD share, DWORD disposition, DWORD attributes, bool& created,
                                       std::uint64_t& ticket, DWORD& err) {
  std::string key = LowerAscii(inner);
  auto& t = Shares();
  {
    // The entry is taken before the open, so a truncating open never touches a file that another
    // handle denies, and the volume's open runs without the table locked.
    std::lock_guard lock(t.mutex);
    for (auto& e : t.entries) {
      if (e.fs == fs.get() && e.key == key && !Compatible(e.access, e.share, access, share)) {
        err = ERROR_SHARING_VIOLATION;
        return nullptr;
      }
    }
    // Check and insertion happen under one lock, so two conflicting opens cannot both pass.
    // Tickets start at 1, which leaves 0 to mean "no entry".
    ticket = t.nextTicket++;
    t.entries.push_back({ticket, fs.get(), key, access, share});
  }
  auto stream = fs->Open(inner, AccessWrites(access), disposition, attributes, created, err);
  if (!stream) {
    // A failed open must withdraw its entry, or the file would stay denied to later opens. The
    // search goes by ticket because the table may have changed while unlocked.
    std::lock_guard lock(t.mutex);
    for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
      if (it->ticket == ticket) {
        t.entries.erase(it);
        break;
      }
    }
    ticket = 0;
  }
  return stream;
}

FileObject::FileObject(std::shared_ptr<FileSystem> fs, std::unique_ptr<FileStream> stream, DWORD access,
                       std::string windowsPath, std::uint64_t shareTicket)
    : fs_(std::move(fs)), stream_(std::move(stream)), access_(access), path_(std::move(windowsPath)),
      shareTicket_(shareTicket) {}

FileObject::~FileObject() { ReleaseShare(); }

void FileObject::ReleaseShare() {
  auto& t = Shares();
  std::lock_guard lock(t.mutex);
  // Clearing the ticket makes a second call harmless, so an explicit release followed by the
  // destructor removes just one entry.
  if (!shareTicket_) return;
  for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
    if (it->ticket == shareTicket_) {
      t.entries.erase(it);
      break;
    }
  }
  shareTicket_ = 0;
}

// Both directions: the access check, the position or the OVERLAPPED offset, and the result in
// *done, the OVERLAPPED and the last error.
template <class Op>
BOOL FileObject::Transfer(bool allowed, bool hasBuffer, DWORD size, DWORD* done, OVERLAPPED* ov, Op op) {
  if (done) *done = 0;
  std::lock_guard lock(mutex_);
  if (!allowed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (size && !hasBuffer) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  // An OVERLAPPED supplies the offset from its two halves: OffsetHigh 1 and Offset 0x10 give
  // 0x100000010. Without one, the transfer starts at the current position.
  std::uint64_t offset = ov ? ((static_cast<std::uint64_t>(ov->OffsetHigh) << 32) | ov->Offset) : position_;
  std::uint32_t n = 0;
  DWORD err = 0;
  // A zero-byte transfer succeeds without calling the stream, though the access check still
  // applies.
  bool ok = size == 0 || op(offset, n, err);
  // The position follows the transfer even when the offset came from an OVERLAPPED, and counts
  // whatever n reports on a failure.
  position_ = offset + n;
  if (done) *done = n;
  if (ov) {
    ov->Internal = ok ? 0 : err;
    ov->InternalHigh = n;
  }
  if (!ok) {
    SetLastError(err);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FileObject::Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) {
  return Transfer(AccessReads(access_), buffer != nullptr, size, done, ov,
                  [&](std::uint64_t offset, std::uint32_t& n, DWORD& err) {
                    return stream_->ReadAt(offset, buffer, size, n, err);
                  });
}

BOOL FileObject::Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) {
  return Transfer(AccessWrites(access_), buffer != nullptr, size, done, ov,
                  [&](std::uint64_t offset, std::uint32_t& n, DWORD& err) {
                    return stream_->WriteAt(offset, buffer, size, n, err);
                  });
}

bool FileObject::Seek(std::int64_t distance, DWORD method, std::uint64_t& newPosition, DWORD& err) {
  std::lock_guard lock(mutex_);
  std::int64_t base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = static_cast<std::int64_t>(position_); break;
    case FILE_END: base = static_cast<std::int64_t>(stream_->Size()); break;
    default: err = ERROR_INVALID_PARAMETER; return false;
  }
  std::int64_t target = 0;
  // Catches both overflow and a target before the start, leaving the position unchanged. From
  // position 10, a distance of -4 gives 6, and -11 fails with 131. Targets past the end are
  // accepted.
  if (__builtin_add_overflow(base, distance, &target) || target < 0) {
    err = kErrorNegativeSeek;
    return false;
  }
  position_ = static_cast<std::uint64_t>(target);
  newPosition = position_;
  return true;
}

std::uint64_t FileObject::Size() {
  std::lock_guard lock(mutex_);
  return stream_->Size();
}

bool FileObject::SetEnd(DWORD& err) {
  std::lock_guard lock(mutex_);
  if (!AccessWrites(access_)) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  // The new size is the current position, so callers seek first and then set the end.
  return stream_->SetSize(position_, err);
}

bool FileObject::Flush(DWORD& err) {
  std::lock_guard lock(mutex_);
  if (!AccessWrites(access_)) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  return stream_->Flush(err);
}

bool FileObject::GetTimes(FILETIME* creation, FILETIME* access, FILETIME* write) {
  std::lock_guard lock(mutex_);
  return stream_->GetTimes(creation, access, write);
}

bool FileObject::SetTimes(const FILETIME* creation, const FILETIME* access, const FILETIME* write, DWORD& err) {
  std::lock_guard lock(mutex_);
  if (!AccessWrites(access_)) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  return stream_->SetTimes(creation, access, write, err);
}

}  // namespace platform
