/*
 * Formats a port's drive through the system's fmifs.dll and then copies a folder tree onto the new
 * volume. FormatDriveV1 has to run first, because PreCopyFolder reads its formatResult and
 * declines if the format was skipped. Both take the drive letter from the port's device path,
 * decline when errorCode is set, and set it when their own work fails.
 */
#include "singlechip/port_format.h"

#include <cstring>
#include <string>

#include "platform/dev/format_ex.h"
#include "platform/dev/modules.h"
#include "platform/win/files.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_error_codes.h"
#include "singlechip/port_identify.h"
#include "singlechip/run_log.h"

namespace {

std::u16string Widened(const std::string& text) {
  std::u16string out;
  // The step through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

int FormatDriveV1(CMpToolV1Dlg& dlg, int port) {
  PORT_RECORD_V1& r = dlg.ports[port];
  if (dlg.config.preScanOnly) {
    r.formatResult = -1;
    return -1;
  }
  if (r.errorCode != 0) {
    r.formatResult = -2;
    return -2;
  }
  // A usable path looks like "\\.\E:", six characters with the letter at index 4.
  if (std::strlen(r.devicePath) != 6) {
    r.errorCode = kPortFormatPathInvalid;
    r.formatResult = 1;
    return 1;
  }
  HMODULE library = LoadLibrary("fmifs.dll");
  auto formatEx = library ? reinterpret_cast<PFORMATEX>(GetProcAddress(library, "FormatEx")) : nullptr;
  if (!formatEx) {
    r.errorCode = kPortFormatFailed;
    r.formatResult = 2;
  } else {
    const std::string& type = dlg.config.formatType;
    // Stays in force for any type other than the three compared below.
    const char16_t* fileSystem = u"NTFS";
    // Auto takes FAT32 only above 2048 MB; a drive of exactly 2048 MB gets FAT.
    if (type == "Auto")
      fileSystem = GetPortCapacityMb(dlg, port) > 2048 ? u"FAT32" : u"FAT";
    else if (type == "FAT16")
      fileSystem = u"FAT";
    else if (type == "FAT32")
      fileSystem = u"FAT32";
    // A FAT volume label holds at most 11 characters; the cut is made for NTFS too.
    const std::u16string label = Widened(std::string(dlg.config.label).substr(0, 11));
    const char16_t root[] = {static_cast<char16_t>(static_cast<unsigned char>(r.devicePath[4])), u':', u'\\', 0};
    // The result is read from this flag, so it must be cleared first, or an earlier success would
    // count for this drive.
    FormatOkFlag() = false;
    formatEx(root, kFmifsRemovable, fileSystem, label.c_str(), FALSE, 0, FormatExCallback);
    if (!FormatOkFlag()) formatEx(root, kFmifsRemovable, fileSystem, label.c_str(), FALSE, 0, FormatExCallback);
    if (FormatOkFlag()) {
      r.formatResult = 0;
    } else {
      r.errorCode = kPortFormatFailed;
      r.formatResult = 2;
    }
  }
  if (library) FreeLibrary(library);
  return r.formatResult;
}

bool CopyTree(const char* source, const char* target, DWORD& copiedFolders, DWORD& copiedFiles) {
  const std::string from = source, to = target;
  WIN32_FIND_DATA found;
  HANDLE search = FindFirstFile((from + "\\*.*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return true;  // nothing listed: an empty folder
  bool ok = true;
  do {
    const std::string name = found.cFileName;
    // Following these two entries would recurse into the same folder or its parent.
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    const std::string src = from + "\\" + name, dst = to + "\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // This fails if the folder already exists, so the target should be freshly formatted;
      // existing files, in contrast, are overwritten.
      if (!CreateDirectory(dst.c_str(), nullptr)) {
        ok = false;
        break;
      }
      ++copiedFolders;
      if (!CopyTree(src.c_str(), dst.c_str(), copiedFolders, copiedFiles)) {
        ok = false;
        break;
      }
    } else {
      if (!CopyFile(src.c_str(), dst.c_str(), FALSE)) {
        ok = false;
        break;
      }
      ++copiedFiles;
    }
  } while (FindNextFile(search, &found));
  FindClose(search);
  return ok;
}

int PreCopyFolder(CMpToolV1Dlg& dlg, int port) {
  PORT_RECORD_V1& r = dlg.ports[port];
  if (r.errorCode != 0) {
    r.preCopyResult = -2;
    return -2;
  }
  if (r.formatResult == -1 || dlg.config.preScanOnly) {
    r.preCopyResult = -1;
    return -1;
  }
  r.copiedFolders = 0;
  r.copiedFiles = 0;
  char current[MAX_PATH] = {};
  GetCurrentDirectory(MAX_PATH, current);
  char found[MAX_PATH] = {};
  // A missing folder gives result 1 but no error code, so the port does not fail.
  if (SearchPath(current, "PreCopy", nullptr, MAX_PATH, found, nullptr) == 0) {
    r.preCopyResult = 1;
    return 1;
  }
  // The count starts with "PreCopy" itself: two subfolders below it give 3.
  r.copiedFolders = 1;
  // No trailing backslash, since CopyTree adds one before each name.
  const char root[] = {r.devicePath[4], ':', 0};
  if (CopyTree(found, root, r.copiedFolders, r.copiedFiles)) {
    r.preCopyResult = 0;
  } else {
    r.errorCode = kPortPreCopyFailed;
    r.preCopyResult = 3;
  }
  return r.preCopyResult;
}
