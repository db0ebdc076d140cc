/*
 * Wraps one Win32 file handle in an object that owns both the handle and, for a file it created,
 * the duty to delete it. A new file is provisional: CreateNew records its path, Write fills it,
 * and only Keep drops the path so that the destructor leaves the file in place. Both open calls
 * run Discard first, so reusing an object drops an unkept file. The free functions below build on
 * this or call Win32 directly, and report failure as false.
 */
#include "platform/zip/zip_archive_io.h"

#include <algorithm>

#include "platform/win/files.h"
#include "platform/win/kernel_object.h"

namespace xceedzip {

namespace {
// Transfers are split because ReadFile and WriteFile take a 32-bit count, while a size_t may be
// larger. A 2.5 MiB request becomes calls of 1, 1 and 0.5 MiB.
constexpr std::size_t kChunk = 1u << 20;

HANDLE H(void* h) { return static_cast<HANDLE>(h); }
}  // namespace

ZipFile::~ZipFile() { Discard(); }

bool ZipFile::OpenForReading(const std::string& path) {
  Discard();
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // A failed open leaves handle_ null, the only value the other methods treat as closed;
  // INVALID_HANDLE_VALUE is never stored.
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  return true;
}

bool ZipFile::CreateNew(const std::string& path) {
  Discard();
  HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  // Set only after the create succeeded. Otherwise Discard would delete the existing file that
  // made CREATE_NEW fail.
  newPath_ = path;
  return true;
}

bool ZipFile::Read(void* data, std::size_t size, std::size_t& got) {
  got = 0;
  auto* p = static_cast<std::uint8_t*>(data);
  while (got < size) {
    const DWORD want = static_cast<DWORD>(std::min(kChunk, size - got));
    DWORD n = 0;
    if (ReadFile(H(handle_), p + got, want, &n, nullptr) == FALSE) return false;
    got += n;
    // A successful read of zero bytes is the end of the file, so the call returns true with got
    // below size.
    if (n == 0) break;
  }
  return true;
}

bool ZipFile::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const DWORD want = static_cast<DWORD>(std::min(kChunk, size - done));
    DWORD put = 0;
    if (WriteFile(H(handle_), p + done, want, &put, nullptr) == FALSE || put != want) return false;
    done += put;
  }
  return true;
}

bool ZipFile::Seek(std::uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(H(handle_), at, nullptr, FILE_BEGIN) != FALSE;
}

bool ZipFile::Size(std::uint64_t& size) const {
  LARGE_INTEGER s{};
  if (GetFileSizeEx(H(handle_), &s) == FALSE || s.QuadPart < 0) return false;
  size = static_cast<std::uint64_t>(s.QuadPart);
  return true;
}

bool ZipFile::Keep() {
  if (!handle_) return false;
  const bool ok = CloseHandle(H(handle_)) != FALSE;
  handle_ = nullptr;
  if (!ok && !newPath_.empty()) DeleteFile(newPath_.c_str());
  newPath_.clear();
  return ok;
}

void ZipFile::Discard() {
  // The handle goes first: a new file is opened without sharing, and DeleteFile would fail while
  // it is open.
  if (handle_) CloseHandle(H(handle_));
  handle_ = nullptr;
  if (!newPath_.empty()) DeleteFile(newPath_.c_str());
  newPath_.clear();
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& data) {
  ZipFile f;
  std::uint64_t size = 0;
  if (!f.OpenForReading(path) || !f.Size(size)) return false;
  data.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  // An empty file succeeds with empty data; one that shrinks after Size fails the count.
  return f.Read(data.data(), data.size(), got) && got == data.size();
}

bool WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  ZipFile f;
  // If Write fails, Keep is not reached and the destructor removes the partial file.
  return f.CreateNew(path) && f.Write(data, size) && f.Keep();
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  // MOVEFILE_COPY_ALLOWED permits a move to another volume, done as copy and delete.
  return MoveFileEx(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

bool RemoveFile(const std::string& path) { return DeleteFile(path.c_str()) != FALSE; }

bool FileExists(const std::string& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool FreeBytes(const std::string& folder, std::uint64_t& bytes) {
  ULARGE_INTEGER free{};
  if (GetDiskFreeSpaceEx(folder.c_str(), &free, nullptr, nullptr) == FALSE) return false;
  bytes = free.QuadPart;
  return true;
}

}  // namespace xceedzip
