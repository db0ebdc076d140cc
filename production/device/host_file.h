// A host file read by a device step: the handle closed on every way out, reads that go on after
// partial transfers.
#pragma once

#include "platform/win/files.h"

class HostFile {
 public:
  // Read access, other readers allowed, writers shut out; existing files only.
  explicit HostFile(LPCSTR path)
      : h_(CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HostFile() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

  // Up to `size` bytes; the count read, short only at the end of the file or on an error.
  DWORD Read(BYTE* buffer, DWORD size) {
    DWORD total = 0;
    while (total < size) {
      DWORD n = 0;
      if (!ReadFile(h_, buffer + total, size - total, &n, nullptr) || n == 0) break;
      total += n;
    }
    return total;
  }

 private:
  HANDLE h_;
};

inline bool HostFileExists(LPCSTR path) { return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES; }
