/*
 * Installs an INF by giving it a numbered place in the Windows INF folder. The source is read
 * whole, then one pass over the folder's oem*.inf files collects the taken numbers and looks for a
 * file with identical bytes. Only when none matches is a copy made, under the lowest free number.
 * The resulting path goes back through the caller's buffer.
 */
#include "platform/dev/setup_oem_inf.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>

#include "platform/win/files.h"
#include "platform/win/last_error.h"

namespace {

// A successful read of zero bytes marks the end of the file. On false, text may hold part of the
// file.
bool ReadWhole(const std::string& path, std::string& text) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  text.clear();
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) text.append(buffer, got);
  CloseHandle(h);
  return ok;
}

// The number of "oem<n>.inf", or -1 for another name.
int OemNumber(const char* name) {
  if (strncasecmp(name, "oem", 3) != 0) return -1;
  const char* p = name + 3;
  int n = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 6) n = n * 10 + (*p++ - '0'), ++digits;
  if (digits == 0 || strcasecmp(p, ".inf") != 0) return -1;
  return n;
}

}  // namespace

BOOL SetupCopyOEMInf(LPCSTR sourceInf, LPCSTR, DWORD, DWORD copyStyle, LPSTR destName, DWORD destNameSize,
                     PDWORD requiredSize, LPSTR* destNameComponent) {
  std::string source;
  if (!sourceInf || !ReadWhole(sourceInf, source)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  char windows[MAX_PATH];
  UINT n = GetWindowsDirectory(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const std::string folder = std::string(windows) + "\\INF";

  std::set<int> used;
  std::string existing;
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile((folder + "\\oem*.inf").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      int number = OemNumber(data.cFileName);
      if (number < 0) continue;
      used.insert(number);
      std::string text;
      // Once a match is found no more files are read, but the loop goes on collecting numbers.
      if (existing.empty() && ReadWhole(folder + "\\" + data.cFileName, text) && text == source)
        existing = data.cFileName;
    } while (FindNextFile(find, &data));
    FindClose(find);
  }

  std::string name = existing;
  if (existing.empty()) {
    if (copyStyle & SP_COPY_REPLACEONLY) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    // With 0, 1 and 3 taken, the new file becomes oem2.inf.
    int number = 0;
    while (used.count(number)) ++number;
    name = "oem" + std::to_string(number) + ".inf";
    // TRUE makes the copy fail if the name has been taken since the scan, so no other INF is
    // overwritten.
    if (!CopyFile(sourceInf, (folder + "\\" + name).c_str(), TRUE)) return FALSE;
  } else if (copyStyle & SP_COPY_NOOVERWRITE) {
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }

  const std::string full = folder + "\\" + name;
  const DWORD need = static_cast<DWORD>(full.size() + 1);
  // The INF is already in place here: a call that fails below for a short buffer has still
  // installed it.
  if (requiredSize) *requiredSize = need;
  if (destName) {
    if (destNameSize < need) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(destName, full.c_str(), need);
    // Points into destName, at the file name after the last backslash; nothing is allocated.
    if (destNameComponent) *destNameComponent = destName + (full.size() - name.size());
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
