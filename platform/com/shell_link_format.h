// The bytes of a shell link (.lnk) file: the 76-byte header, the LinkInfo with the target's local
// path and volume, and the counted strings (working folder, arguments, ...) as UTF-16.
#pragma once

#include <string>
#include <vector>

#include "platform/win/win_types.h"

namespace platform::shell {

struct ShellLinkData {
  std::string targetPath;  // "C:\\WINDOWS\\Qelpad.exe"; bytes in the machine's ANSI code page
  std::string arguments;
  std::string workingDirectory;
  std::string description;
  std::string iconLocation;
  int iconIndex = 0;
  int showCommand = 1;  // SW_SHOWNORMAL
  DWORD fileAttributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
  FILETIME creationTime{};
  FILETIME accessTime{};
  FILETIME writeTime{};
  DWORD fileSize = 0;
  UINT driveType = 3;  // DRIVE_FIXED
  DWORD volumeSerial = 0;
  std::string volumeLabel;
};

// The link file; codePage converts the texts to UTF-16 for the string data.
std::vector<BYTE> EncodeShellLink(const ShellLinkData& link, UINT codePage);

}  // namespace platform::shell
