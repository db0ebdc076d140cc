/*
 * Implements the Win32 file, directory, find and path calls on top of the volumes that ResolvePath
 * selects. Calls that take a name resolve it, ask the volume's FileSystem and turn its err value
 * into the thread's last error. Calls that take a handle look it up and pass the work to the
 * object behind it, a FileObject, a FindObject or a device. File opens go through OpenShared, so
 * copying and making temporary files obey the same sharing rules as CreateFile. Since the last
 * error is per-thread state that nested calls overwrite, the code saves or sets it right after the
 * step it belongs to.
 */
#include "platform/win/files.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/machine/host_fs.h"
#include "platform/machine/machine.h"
#include "platform/win/file_object.h"
#include "platform/win/file_paths.h"

using namespace platform;

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// The Win32 rule for calls that report a required size: the length without the terminator when
// the text fits, otherwise the size needed including it.
DWORD CopyOutOrRequired(const std::string& s, LPSTR buffer, DWORD size) {
  // "C:\" with size 4 is copied and returns 3; with size 3 it returns 4 and leaves the buffer
  // alone. Given a buffer, a result below size therefore means the text was written.
  if (buffer && s.size() + 1 <= size) {
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return static_cast<DWORD>(s.size());
  }
  return static_cast<DWORD>(s.size() + 1);
}

// FALSE is zero, so calls returning a DWORD or UINT length also use this for their
// zero-means-failure result.
BOOL Fail(DWORD err) {
  SetLastError(err);
  return FALSE;
}

// A file path or nothing: devices and bad names answer with the error given (or ResolvePath's).
bool ResolveFile(LPCSTR name, ResolvedPath& r, DWORD deviceError = ERROR_INVALID_PARAMETER) {
  // Checked first because ResolvePath takes a std::string, which must not be built from a null
  // pointer.
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  r = ResolvePath(name);
  if (r.kind == ResolvedPath::Kind::Device) {
    SetLastError(deviceError);
    return false;
  }
  // For a bad name ResolvePath has already set the last error, so nothing is set here.
  return r.kind == ResolvedPath::Kind::File;
}

// The second lookup picks the error: a live handle of another kind gives ERROR_INVALID_FUNCTION,
// an unknown one ERROR_INVALID_HANDLE. The returned pointer keeps the object alive during the
// call, even if another thread closes the handle.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
  auto f = LookupHandleAs<FileObject>(h);
  if (!f) SetLastError(LookupHandle(h) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  return f;
}

void FillFindData(const FileInfo& info, WIN32_FIND_DATAA& data) {
  // The zero fill also supplies the terminators, since the copies below stop one byte short of
  // each array and cut longer names.
  std::memset(&data, 0, sizeof data);
  data.dwFileAttributes = info.attributes;
  data.ftCreationTime = info.creationTime;
  data.ftLastAccessTime = info.accessTime;
  data.ftLastWriteTime = info.writeTime;
  // A size of 0x100000005 is split into high 1 and low 5.
  data.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFFu);
  std::size_t n = std::min(info.name.size(), sizeof data.cFileName - 1);
  std::memcpy(data.cFileName, info.name.data(), n);
  n = std::min(info.shortName.size(), sizeof data.cAlternateFileName - 1);
  std::memcpy(data.cAlternateFileName, info.shortName.data(), n);
}

// "a/b/c" gives "a/b"; a name directly under the root gives the empty string, which is the root
// itself.
std::string ParentOf(const std::string& inner) {
  auto pos = inner.rfind('/');
  return pos == std::string::npos ? std::string() : inner.substr(0, pos);
}

std::string LastOf(const std::string& inner) {
  auto pos = inner.rfind('/');
  return pos == std::string::npos ? inner : inner.substr(pos + 1);
}

std::string CurrentRoot() {
  std::string cwd = Machine::Current().CurrentDirectory();
  // "D:\work" gives "D:\". A current directory without a drive falls to C:, matching how
  // ResolvePathEx reads it.
  if (cwd.size() >= 2 && cwd[1] == ':') return cwd.substr(0, 2) + "\\";
  return "C:\\";
}

// Opens a file of a volume for the duration of a copy, under the sharing rules.
std::shared_ptr<FileObject> OpenForCopy(const ResolvedPath& r, DWORD access, DWORD share, DWORD disposition,
                                        DWORD attributes, DWORD& err) {
  bool created = false;
  std::uint64_t ticket = 0;
  auto stream = OpenShared(r.fs, r.inner, access, share, disposition, attributes, created, ticket, err);
  if (!stream) return nullptr;
  // The object takes over the ticket and is not registered as a handle, so dropping the pointer
  // closes the file and releases its share.
  return std::make_shared<FileObject>(r.fs, std::move(stream), access, WindowsPathOf(r), ticket);
}

}  // namespace

// Opens a device or a volume file and registers the object as a handle. The security attributes
// and the template handle are ignored. Success also sets the last error, so callers must judge by
// the handle and not by the error.
HANDLE CreateFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                  HANDLE) {
  if (!name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The dispositions are consecutive numbers from CREATE_NEW to TRUNCATE_EXISTING, so one range
  // test covers them.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  ResolvedPath r = ResolvePath(name);
  if (r.kind == ResolvedPath::Kind::Invalid) return INVALID_HANDLE_VALUE;
  if (r.kind == ResolvedPath::Kind::Device) {
    auto ns = Machine::Current().Devices();
    // Preset for a machine without a device namespace, where OpenDevice is not called at all.
    DWORD err = ERROR_FILE_NOT_FOUND;
    std::shared_ptr<KernelObject> device = ns ? ns->OpenDevice(r.devicePath, access, share, flags, err) : nullptr;
    if (!device) {
      SetLastError(err ? err : static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = RegisterHandle(std::move(device));
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  // Truncating changes the file, so it needs write access. The test follows the device branch and
  // does not apply to devices.
  if (disposition == TRUNCATE_EXISTING && !AccessWrites(access)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool created = false;
  std::uint64_t ticket = 0;
  DWORD err = 0;
  // Just the low 16 bits go on as attributes; the FILE_FLAG_ values sit higher and are masked off.
  auto stream = OpenShared(r.fs, r.inner, access, share, disposition, flags & 0xFFFFu, created, ticket, err);
  if (!stream) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = RegisterHandle(std::make_shared<FileObject>(r.fs, std::move(stream), access, WindowsPathOf(r), ticket));
  // An existing file opened with CREATE_ALWAYS or OPEN_ALWAYS gives a valid handle together with
  // ERROR_ALREADY_EXISTS, which tells callers that it was there before.
  bool existed = !created && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED ov) {
  auto object = LookupHandle(h);
  if (!object) {
    // The count is cleared on a bad handle, so a caller that looks at nothing but the count sees
    // no data.
    if (read) *read = 0;
    return Fail(ERROR_INVALID_HANDLE);
  }
  // Read is virtual, so files and devices share this entry point.
  return object->Read(buffer, size, read, ov);
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED ov) {
  auto object = LookupHandle(h);
  if (!object) {
    if (written) *written = 0;
    return Fail(ERROR_INVALID_HANDLE);
  }
  return object->Write(buffer, size, written, ov);
}

DWORD SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method) {
  auto f = FileOf(h);
  if (!f) return INVALID_SET_FILE_POINTER;
  // Without a high part the distance is sign-extended, so -1 moves back one byte. With one, the
  // low half is taken as unsigned: high 0 and low -1 mean 4294967295, while high -1 and low -1
  // mean -1. The casts keep the low half's sign bits from spilling into the high half.
  std::int64_t d = distanceHigh ? static_cast<std::int64_t>((static_cast<std::uint64_t>(
                                                                 static_cast<DWORD>(*distanceHigh))
                                                             << 32) |
                                                            static_cast<DWORD>(distance))
                                : static_cast<std::int64_t>(distance);
  std::uint64_t before = 0, pos = 0;
  DWORD err = 0;
  // Remembers the position so that the move can be undone if its result cannot be reported.
  f->Seek(0, FILE_CURRENT, before, err);
  if (!f->Seek(d, method, pos, err)) {
    SetLastError(err);
    return INVALID_SET_FILE_POINTER;
  }
  // The limit is one below 0xFFFFFFFF, because that value is INVALID_SET_FILE_POINTER.
  if (!distanceHigh && pos > 0xFFFFFFFEull) {
    // The position cannot be told in 32 bits: refuse and stay where we were.
    f->Seek(static_cast<std::int64_t>(before), FILE_BEGIN, pos, err);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(pos >> 32);
  // With a high part, a low half of 0xFFFFFFFF can be a valid result; the cleared error is what
  // tells it from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  std::uint64_t pos = 0;
  DWORD err = 0;
  if (!f->Seek(distance.QuadPart, method, pos, err)) return Fail(err);
  if (newPosition) newPosition->QuadPart = static_cast<LONGLONG>(pos);
  return TRUE;
}

DWORD GetFileSize(HANDLE h, LPDWORD high) {
  auto f = FileOf(h);
  if (!f) return INVALID_FILE_SIZE;
  std::uint64_t size = f->Size();
  if (high) *high = static_cast<DWORD>(size >> 32);
  // A file of 4294967295 bytes has the same low half as INVALID_FILE_SIZE, so success must clear
  // the last error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  size->QuadPart = static_cast<LONGLONG>(f->Size());
  return TRUE;
}

BOOL SetEndOfFile(HANDLE h) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  DWORD err = 0;
  // No length is passed: the new end comes from the position kept in the FileObject, so callers
  // seek first.
  return f->SetEnd(err) ? TRUE : Fail(err);
}

BOOL FlushFileBuffers(HANDLE h) {
  auto object = LookupHandle(h);
  // Uses the plain lookup, since FileOf would turn a live handle of another kind into an error.
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  auto f = std::dynamic_pointer_cast<FileObject>(object);
  if (!f) return TRUE;  // devices write through: nothing is held back here
  DWORD err = 0;
  return f->Flush(err) ? TRUE : Fail(err);
}

BOOL GetFileTime(HANDLE h, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  // GetTimes gives no reason for a failure, hence the general error.
  return f->GetTimes(creation, access, write) ? TRUE : Fail(ERROR_GEN_FAILURE);
}

BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* access, const FILETIME* write) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  DWORD err = 0;
  return f->SetTimes(creation, access, write, err) ? TRUE : Fail(err);
}

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED ov) {
  auto object = LookupHandle(h);
  if (!object) {
    if (returned) *returned = 0;
    return Fail(ERROR_INVALID_HANDLE);
  }
  // FileObject does not override Ioctl, so for a plain file the base class answers.
  return object->Ioctl(code, in, inSize, out, outSize, returned, ov);
}

// Checks the source, opens both ends under the sharing rules, copies in blocks, carries over the
// write time and, last of all, the read-only attribute. The copying loop saves its error in err
// before the cleanup can overwrite the thread's last error.
BOOL CopyFile(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  ResolvedPath src, dst;
  if (!ResolveFile(from, src, ERROR_ACCESS_DENIED) || !ResolveFile(to, dst, ERROR_ACCESS_DENIED)) return FALSE;
  FileInfo info;
  DWORD err = 0;
  if (!src.fs->Stat(src.inner, info, err)) return Fail(err);
  // A folder can be found by Stat but not copied as a file.
  if (info.attributes & kAttrDirectory) return Fail(ERROR_ACCESS_DENIED);
  auto in = OpenForCopy(src, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, err);
  if (!in) return Fail(err);
  // Sharing mode 0 keeps other opens in this process off the target while it is half written. The
  // read-only bit is held back until the data is in and the file is closed.
  auto out = OpenForCopy(dst, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                         info.attributes & ~kAttrReadOnly, err);
  if (!out) return Fail(err == ERROR_ALREADY_EXISTS ? static_cast<DWORD>(ERROR_FILE_EXISTS) : err);
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!in->Read(buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
      err = GetLastError();
      ok = false;
      break;
    }
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    // A short write counts as a failure too. It may leave no last error behind, and then
    // ERROR_DISK_FULL is reported.
    if (!out->Write(buf.data(), got, &put, nullptr) || put != got) {
      err = GetLastError() ? GetLastError() : static_cast<DWORD>(ERROR_DISK_FULL);
      ok = false;
      break;
    }
  }
  if (ok) {
    FILETIME write{};
    DWORD e2 = 0;
    // Must follow the last write, which would otherwise move the time on. A failure here does not
    // fail the copy.
    if (in->GetTimes(nullptr, nullptr, &write)) out->SetTimes(nullptr, nullptr, &write, e2);
  }
  // Both files are closed before the target is removed or made read-only by name, which also ends
  // their shares.
  in.reset();
  out.reset();
  if (!ok) {
    // No half copy is left behind under the target's name.
    DWORD ignored = 0;
    dst.fs->RemoveFile(dst.inner, ignored);
    return Fail(err);
  }
  if (info.attributes & kAttrReadOnly) dst.fs->SetAttributes(dst.inner, info.attributes, err);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteFile(LPCSTR name) {
  ResolvedPath r;
  if (!ResolveFile(name, r, ERROR_ACCESS_DENIED)) return FALSE;
  // Covers opens made in this process; other refusals come from the volume through err.
  if (IsOpenWithoutDeleteSharing(r.fs.get(), r.inner)) return Fail(ERROR_SHARING_VIOLATION);
  DWORD err = 0;
  return r.fs->RemoveFile(r.inner, err) ? TRUE : Fail(err);
}

// Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail, but a file may cross
// to another volume.
BOOL MoveFile(LPCSTR from, LPCSTR to) { return MoveFileEx(from, to, MOVEFILE_COPY_ALLOWED); }

// Within one volume this is a rename, with an existing target replaced on request. Between volumes
// it is a copy followed by a delete, allowed for files alone and just with MOVEFILE_COPY_ALLOWED.
BOOL MoveFileEx(LPCSTR from, LPCSTR to, DWORD flags) {
  ResolvedPath src, dst;
  if (!ResolveFile(from, src, ERROR_ACCESS_DENIED) || !ResolveFile(to, dst, ERROR_ACCESS_DENIED)) return FALSE;
  FileInfo info;
  DWORD err = 0;
  if (!src.fs->Stat(src.inner, info, err)) return Fail(err);
  // An empty inner path is the root of a volume, which cannot be moved.
  if (src.inner.empty()) return Fail(ERROR_ACCESS_DENIED);
  if (IsOpenWithoutDeleteSharing(src.fs.get(), src.inner)) return Fail(ERROR_SHARING_VIOLATION);
  bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  // Volumes are told apart by object identity, so a drive must keep handing out the same
  // FileSystem object.
  if (src.fs != dst.fs) {
    if ((info.attributes & kAttrDirectory) || !(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (!CopyFile(from, to, !replace)) {
      // CopyFile and a move name the same condition differently, so the error is translated.
      if (GetLastError() == ERROR_FILE_EXISTS) SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // Reached after a complete copy, so a failed copy leaves the source in place.
    return DeleteFile(from);
  }
  FileInfo target;
  DWORD ignored = 0;
  // Renaming "Readme" to "README" may find the file itself as its own target. Skipping the check
  // lets a change of case through instead of failing with ERROR_ALREADY_EXISTS.
  bool sameEntry = EqualNoCaseAscii(src.inner, dst.inner);
  if (!sameEntry && dst.fs->Stat(dst.inner, target, ignored)) {
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    if (target.attributes & kAttrDirectory) return Fail(ERROR_ACCESS_DENIED);
    if (IsOpenWithoutDeleteSharing(dst.fs.get(), dst.inner)) return Fail(ERROR_SHARING_VIOLATION);
    // A host folder can swap the target in one step; other volumes need the target removed before
    // the rename.
    if (auto* host = dynamic_cast<HostFolderFs*>(dst.fs.get())) {
      if (!host->Replace(src.inner, dst.inner, err)) return Fail(err);
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    if (!dst.fs->RemoveFile(dst.inner, err)) return Fail(err);
  }
  if (!src.fs->Rename(src.inner, dst.inner, err)) return Fail(err);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Unlike MoveFileEx, this makes no sharing check and reports its failures through err, leaving the
// caller to set the last error.
bool platform::ReplaceByRename(const std::string& from, const std::string& to, DWORD& err) {
  ResolvedPath src = ResolvePath(from), dst = ResolvePath(to);
  if (src.kind != ResolvedPath::Kind::File || dst.kind != ResolvedPath::Kind::File) {
    err = ERROR_INVALID_NAME;
    return false;
  }
  if (src.fs != dst.fs) {
    err = ERROR_NOT_SAME_DEVICE;
    return false;
  }
  if (auto* host = dynamic_cast<HostFolderFs*>(dst.fs.get())) return host->Replace(src.inner, dst.inner, err);
  FileInfo target;
  DWORD ignored = 0;
  // Stat serves here as a test for existence, so a missing target is no error and goes straight to
  // the rename.
  if (dst.fs->Stat(dst.inner, target, ignored) && !dst.fs->RemoveFile(dst.inner, err)) return false;
  return src.fs->Rename(src.inner, dst.inner, err);
}

BOOL CreateDirectory(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  ResolvedPath r;
  if (!ResolveFile(name, r, ERROR_ACCESS_DENIED)) return FALSE;
  DWORD err = 0;
  if (!r.fs->MakeDirectory(r.inner, err)) return Fail(err);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL RemoveDirectory(LPCSTR name) {
  ResolvedPath r;
  if (!ResolveFile(name, r, ERROR_ACCESS_DENIED)) return FALSE;
  DWORD err = 0;
  if (!r.fs->RemoveDirectory(r.inner, err)) return Fail(err);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetFileAttributes(LPCSTR name) {
  ResolvedPath r;
  if (!ResolveFile(name, r)) return INVALID_FILE_ATTRIBUTES;
  FileInfo info;
  DWORD err = 0;
  if (!r.fs->Stat(r.inner, info, err)) {
    SetLastError(err);
    return INVALID_FILE_ATTRIBUTES;
  }
  // The success code is set so that callers see no stale error from an earlier call.
  SetLastError(ERROR_SUCCESS);
  return info.attributes;
}

BOOL SetFileAttributes(LPCSTR name, DWORD attributes) {
  ResolvedPath r;
  if (!ResolveFile(name, r)) return FALSE;
  DWORD err = 0;
  return r.fs->SetAttributes(r.inner, attributes, err) ? TRUE : Fail(err);
}

// Lists the folder once, filters it into a FindObject and returns the first match. FindNextFile
// then walks that snapshot, so later changes in the folder do not show up in a running search.
HANDLE FindFirstFile(LPCSTR pattern, LPWIN32_FIND_DATA data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string p = pattern;
  // Tested on the raw text, because resolving drops the final separator and "C:\dir\" would then
  // search for "dir" itself.
  if (p.empty() || IsSep(p.back())) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  ResolvedPath r = ResolvePathEx(p, true);
  // Devices and roots resolve without an error, so one is set here; for an invalid path the reason
  // from ResolvePathEx stays.
  if (r.kind == ResolvedPath::Kind::Device || (r.kind == ResolvedPath::Kind::File && r.inner.empty()))
    SetLastError(ERROR_FILE_NOT_FOUND);
  if (r.kind != ResolvedPath::Kind::File || r.inner.empty()) return INVALID_HANDLE_VALUE;

  std::string dir = ParentOf(r.inner), name = LastOf(r.inner);
  std::vector<FileInfo> listed;
  DWORD err = 0;
  if (!r.fs->List(dir, listed, err)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  if (!dir.empty()) {
    // Windows lists "." and ".." first in every folder but a root.
    FileInfo self, parent;
    DWORD ignored = 0;
    r.fs->Stat(dir, self, ignored);
    // If the parent cannot be read, the folder's own times stand in for it.
    if (!r.fs->Stat(ParentOf(dir), parent, ignored)) parent = self;
    self.name = ".";
    parent.name = "..";
    self.shortName.clear();
    parent.shortName.clear();
    self.size = parent.size = 0;
    self.attributes = parent.attributes = kAttrDirectory;
    // Both entries must pass the pattern like other names: "*" lists them, "*.txt" does not.
    if (MatchFilePattern(name, ".")) find->entries.push_back(self);
    if (MatchFilePattern(name, "..")) find->entries.push_back(parent);
  }
  for (auto& e : listed)
    if (MatchFilePattern(name, e.name)) find->entries.push_back(std::move(e));
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The list is not empty at this point, so the first entry exists. It is handed out now, and next
  // starts at 1 to avoid giving it twice.
  FillFindData(find->entries[0], *data);
  find->next = 1;
  HANDLE h = RegisterHandle(find);
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL FindNextFile(HANDLE h, LPWIN32_FIND_DATA data) {
  auto find = LookupHandleAs<FindObject>(h);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  // Threads sharing one find handle take turns, so an entry is not handed out twice or skipped.
  std::lock_guard lock(find->mutex);
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  FillFindData(find->entries[find->next++], *data);
  return TRUE;
}

BOOL FindClose(HANDLE h) {
  // The type check keeps a file or device handle from being closed by this call.
  if (!LookupHandleAs<FindObject>(h)) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(h);
}

DWORD GetCurrentDirectory(DWORD size, LPSTR buffer) {
  return CopyOutOrRequired(Machine::Current().CurrentDirectory(), buffer, size);
}

BOOL SetCurrentDirectory(LPCSTR path) {
  ResolvedPath r;
  if (!ResolveFile(path, r, ERROR_DIRECTORY)) return FALSE;
  FileInfo info;
  DWORD err = 0;
  if (!r.fs->Stat(r.inner, info, err)) return Fail(err);
  if (!(info.attributes & kAttrDirectory)) return Fail(ERROR_DIRECTORY);
  // The resolved form is stored, so "..\x" given in "C:\a\b" is kept as "C:\a\x" and does not
  // depend on the old directory.
  Machine::Current().SetCurrentDirectoryPath(WindowsPathOf(r));
  return TRUE;
}

// The module handle is ignored: the answer is the machine's configured name or, without one, the
// running program's path.
DWORD GetModuleFileName(HMODULE, LPSTR buffer, DWORD size) {
  std::string name = Machine::Current().ModuleFileName();
  if (name.empty()) {
    char host[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", host, sizeof host - 1);
    // readlink adds no terminator, so the string is built from the returned length.
    std::string h = n > 0 ? std::string(host, static_cast<std::size_t>(n)) : std::string("/");
    name = "C:";
    for (char c : h) name += c == '/' ? '\\' : c;
  }
  if (!buffer || size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (name.size() < size) {
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(name.size());
  }
  // Unlike the directory calls, a short buffer gets cut text and the result equals size: with size
  // 4, "C:\app" gives "C:\" and returns 4.
  std::memcpy(buffer, name.data(), size - 1);
  buffer[size - 1] = '\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

UINT GetWindowsDirectory(LPSTR buffer, UINT size) {
  std::string w = Machine::Current().WindowsDirectory();
  while (w.size() > 3 && IsSep(w.back())) w.pop_back();
  return CopyOutOrRequired(w, buffer, size);
}

UINT GetSystemDirectory(LPSTR buffer, UINT size) {
  std::string w = Machine::Current().WindowsDirectory();
  while (!w.empty() && IsSep(w.back())) w.pop_back();
  return CopyOutOrRequired(w + "\\system32", buffer, size);
}

DWORD GetTempPath(DWORD size, LPSTR buffer) {
  std::string t = Machine::Current().TempDirectory();
  // The result ends in a separator, so callers can append a file name directly.
  if (t.empty() || !IsSep(t.back())) t += '\\';
  return CopyOutOrRequired(t, buffer, size);
}

UINT GetTempFileName(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR out) {
  if (!path || !out) return Fail(ERROR_INVALID_PARAMETER);
  std::string base = path;
  if (!base.empty() && !IsSep(base.back())) base += '\\';
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
  // With folder "C:\tmp", prefix "abcd" and n 0x1A the name is "C:\tmp\abc1A.tmp". The mask limits
  // n to four hex digits, which fit the eight-byte buffer with the terminator.
  auto nameFor = [&](UINT n) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", n & 0xFFFFu);
    return base + pre + hex + ".tmp";
  };
  auto put = [&](const std::string& s) {
    // MAX_PATH counts the terminator, so the longest accepted name has MAX_PATH - 1 characters.
    // The caller's buffer must hold MAX_PATH bytes, as no size is passed in.
    if (s.size() >= MAX_PATH) return false;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return true;
  };
  // With a number from the caller the name is merely formed; no file is created and nothing checks
  // whether it exists.
  if (unique) {
    if (!put(nameFor(unique))) return Fail(ERROR_FILENAME_EXCED_RANGE);
    return unique & 0xFFFFu;
  }
  // Mixing time and process id makes different processes likely to start at different numbers and
  // so to collide less.
  UINT start = static_cast<UINT>(Machine::Current().clock().NowMs() ^ ::getpid()) & 0xFFFFu;
  for (UINT i = 0; i < 0xFFFFu; ++i) {
    // Zero is replaced by 1, because a result of 0 tells the caller that the call failed.
    UINT n = ((start + i) & 0xFFFFu) ? ((start + i) & 0xFFFFu) : 1;
    std::string name = nameFor(n);
    if (name.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE);
    // CREATE_NEW tests and claims the name in one step. Checking for existence first would let two
    // callers pick the same name. The empty file stays behind to hold it.
    HANDLE h = CreateFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      put(name);
      SetLastError(ERROR_SUCCESS);
      return n;
    }
    DWORD err = GetLastError();
    // These errors can mean that the name is taken, so the next number is tried. Others end the
    // search, with CreateFile's error still set.
    if (err != ERROR_FILE_EXISTS && err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return 0;
  }
  return Fail(ERROR_FILE_EXISTS);
}

DWORD GetFullPathName(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* filePart) {
  if (filePart) *filePart = nullptr;
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  std::string n = name;
  // Wildcards are accepted because the text is just normalised; nothing has to exist.
  ResolvedPath r = ResolvePathEx(n, true);
  if (r.kind == ResolvedPath::Kind::Invalid) return 0;
  std::string full = WindowsPathOf(r);
  // Resolving drops a final separator, so it is put back when the caller wrote one. A root has its
  // own already.
  if (r.kind == ResolvedPath::Kind::File && !r.inner.empty() && !n.empty() && IsSep(n.back())) full += '\\';
  DWORD result = CopyOutOrRequired(full, buffer, size);
  // For "C:\a\b.txt" the pointer is set to "b.txt". It stays null when the text did not fit, for
  // devices, and for paths ending in a separator.
  if (filePart && result < size && r.kind == ResolvedPath::Kind::File && !IsSep(full.back()))
    *filePart = buffer + full.rfind('\\') + 1;
  SetLastError(ERROR_SUCCESS);
  return result;
}

DWORD SearchPath(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD size, LPSTR buffer, LPSTR* filePart) {
  if (filePart) *filePart = nullptr;
  if (!fileName || !*fileName) return Fail(ERROR_INVALID_PARAMETER);
  std::string name = fileName;
  // Looks just at the part after the last separator, so the dot in "v1.2\tool" does not count as
  // an extension and the default one is still added.
  std::string last = name.substr(name.find_last_of("\\/") == std::string::npos ? 0 : name.find_last_of("\\/") + 1);
  if (extension && last.find('.') == std::string::npos && !last.empty()) name += extension;
  std::vector<std::string> candidates;
  bool absolute = IsSep(name[0]) || (name.size() >= 2 && name[1] == ':');
  if (absolute) {
    candidates.push_back(name);
  } else {
    std::vector<std::string> dirs;
    if (path) {
      dirs.emplace_back(path);
    } else {
      char module[MAX_PATH];
      // The returned length bounds the string, so it also holds when the name was cut to the
      // buffer.
      std::string m(module, GetModuleFileName(nullptr, module, MAX_PATH));
      dirs.push_back(m.substr(0, m.find_last_of('\\')));
      // Order decides which file wins: the program's folder, the current directory, the system
      // directory, then the Windows directory.
      dirs.push_back(Machine::Current().CurrentDirectory());
      char sys[MAX_PATH];
      if (GetSystemDirectory(sys, MAX_PATH) < MAX_PATH) dirs.emplace_back(sys);
      dirs.push_back(Machine::Current().WindowsDirectory());
    }
    for (auto& d : dirs) candidates.push_back(d.empty() || IsSep(d.back()) ? d + name : d + "\\" + name);
  }
  for (auto& c : candidates) {
    ResolvedPath r = ResolvePath(c);
    if (r.kind != ResolvedPath::Kind::File) continue;
    FileInfo info;
    DWORD err = 0;
    if (!r.fs->Stat(r.inner, info, err)) continue;
    // Shares the size rule and the file part handling of GetFullPathName, so a short buffer yields
    // the size needed.
    return GetFullPathName(c.c_str(), size, buffer, filePart);
  }
  // Replaces errors left by candidates that did not resolve.
  return Fail(ERROR_FILE_NOT_FOUND);
}

BOOL GetDiskFreeSpaceEx(LPCSTR dir, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                        PULARGE_INTEGER totalFree) {
  std::string d = dir ? dir : CurrentRoot();
  ResolvedPath r;
  if (!ResolveFile(d.c_str(), r, ERROR_INVALID_FUNCTION)) return FALSE;
  FileInfo info;
  DWORD err = 0;
  // A path to a file is refused, as the call expects a folder.
  if (!r.fs->Stat(r.inner, info, err) || !(info.attributes & kAttrDirectory)) return Fail(ERROR_PATH_NOT_FOUND);
  std::uint64_t freeBytes = 0, totalBytes = 0;
  std::uint32_t cluster = 0;
  if (!r.fs->FreeSpace(freeBytes, totalBytes, cluster, err)) return Fail(err);
  if (freeToCaller) freeToCaller->QuadPart = freeBytes;
  if (total) total->QuadPart = totalBytes;
  // Volumes report one free figure, so the caller's share and the total free space are equal.
  if (totalFree) totalFree->QuadPart = freeBytes;
  return TRUE;
}

BOOL GetDiskFreeSpace(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                      LPDWORD totalClusters) {
  std::string d = root ? root : CurrentRoot();
  ResolvedPath r;
  if (!ResolveFile(d.c_str(), r, ERROR_INVALID_FUNCTION)) return FALSE;
  std::uint64_t freeBytes = 0, totalBytes = 0;
  std::uint32_t cluster = 0;
  DWORD err = 0;
  if (!r.fs->FreeSpace(freeBytes, totalBytes, cluster, err)) return Fail(err);
  // Keeps the divisions below from dividing by zero and sectorsPerCluster from being 0. A cluster
  // of 4096 bytes is reported as 8 sectors of 512.
  if (cluster < 512) cluster = 512;
  // Large counts stop at 0xFFFFFFFF; a plain cast would turn 4294967296 clusters into 0.
  auto clip = [](std::uint64_t v) { return static_cast<DWORD>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); };
  if (sectorsPerCluster) *sectorsPerCluster = cluster / 512;
  if (bytesPerSector) *bytesPerSector = 512;
  if (freeClusters) *freeClusters = clip(freeBytes / cluster);
  if (totalClusters) *totalClusters = clip(totalBytes / cluster);
  return TRUE;
}

BOOL GetVolumeInformation(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial, LPDWORD maxComponent,
                          LPDWORD flags, LPSTR fsName, DWORD fsNameSize) {
  std::string d = root ? root : CurrentRoot();
  ResolvedPath r;
  if (!ResolveFile(d.c_str(), r, ERROR_INVALID_FUNCTION)) return FALSE;
  std::string lbl, name;
  DWORD ser = 0, maxc = 0, fl = 0, err = 0;
  if (!r.fs->VolumeInformation(lbl, ser, name, maxc, fl, err)) return Fail(err);
  // Both buffers are measured before either is written, so a failing call leaves the caller's data
  // as it was.
  if ((label && lbl.size() + 1 > labelSize) || (fsName && name.size() + 1 > fsNameSize)) return Fail(ERROR_BAD_LENGTH);
  if (label) std::memcpy(label, lbl.c_str(), lbl.size() + 1);
  if (fsName) std::memcpy(fsName, name.c_str(), name.size() + 1);
  if (serial) *serial = ser;
  if (maxComponent) *maxComponent = maxc;
  if (flags) *flags = fl;
  return TRUE;
}

UINT GetDriveType(LPCSTR root) {
  std::string d = root ? root : CurrentRoot();
  // A bare "D:" must not go through ResolvePath, which could read it as the current folder of that
  // drive instead of its root.
  if (d.size() >= 2 && d[1] == ':' && (d.size() == 2 || (d.size() == 3 && IsSep(d[2])))) {
    auto fs = DriveFileSystem(d[0]);
    return fs ? fs->DriveType() : DRIVE_NO_ROOT_DIR;
  }
  ResolvedPath r = ResolvePath(d);
  // Other spellings count when they resolve to a root, such as "\" for the current drive.
  if (r.kind != ResolvedPath::Kind::File || !r.inner.empty()) return DRIVE_NO_ROOT_DIR;
  return r.fs->DriveType();
}

// Bit 0 is A:, so bit 2 is C:. It is set regardless of the machine's own drives, because
// DriveFileSystem has a fallback for C:.
DWORD GetLogicalDrives() { return (1u << 2) | Machine::Current().DriveMask(); }
