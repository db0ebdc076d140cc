#include "platform/zip/zip_archive_io.h"

#include <algorithm>

#include "platform/win/files.h"
#include "platform/win/kernel_object.h"

namespace xceedzip {

namespace {
constexpr std::size_t kChunk = 1u << 20;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& data) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(h, &size) != FALSE && size.QuadPart >= 0;
  if (ok) {
    data.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (ok && done < data.size()) {
      const DWORD want = static_cast<DWORD>(std::min(kChunk, data.size() - done));
      DWORD got = 0;
      ok = ReadFile(h, data.data() + done, want, &got, nullptr) != FALSE && got == want;
      done += got;
    }
  }
  CloseHandle(h);
  return ok;
}

bool WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < size) {
    const DWORD want = static_cast<DWORD>(std::min(kChunk, size - done));
    DWORD put = 0;
    ok = WriteFile(h, data + done, want, &put, nullptr) != FALSE && put == want;
    done += put;
  }
  ok = (CloseHandle(h) != FALSE) && ok;
  if (!ok) DeleteFile(path.c_str());
  return ok;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  return MoveFileEx(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

bool RemoveFile(const std::string& path) { return DeleteFile(path.c_str()) != FALSE; }

bool FileExists(const std::string& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace xceedzip
