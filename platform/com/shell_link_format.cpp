/*
 * Serialises shortcut data into the byte layout of a .lnk file, appending to a growing byte
 * vector. The encoder first derives the flag word from which fields are non-empty, then writes the
 * fixed header, the target block and the optional strings, consulting the same flags so that
 * header and content agree. Small helpers write each number low byte first, whatever the host's
 * byte order. The target path and volume label go out in their original bytes, while the other
 * texts are converted to UTF-16.
 */
#include "platform/com/shell_link_format.h"

#include "platform/win/codepage.h"

namespace platform::shell {

namespace {

constexpr DWORD kHasLinkInfo = 0x2;
constexpr DWORD kHasName = 0x4;
constexpr DWORD kHasWorkingDir = 0x10;
constexpr DWORD kHasArguments = 0x20;
constexpr DWORD kHasIconLocation = 0x40;
constexpr DWORD kIsUnicode = 0x80;
constexpr DWORD kVolumeIdAndLocalBasePath = 0x1;
constexpr DWORD kLinkInfoHeaderSize = 0x1C;
constexpr DWORD kVolumeIdHeaderSize = 0x10;
// The shell link class id in its stored byte order.
constexpr BYTE kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Low byte first: 0x1234 is stored as 34 12.
void Put16(std::vector<BYTE>& out, unsigned v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}

void Put32(std::vector<BYTE>& out, DWORD v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void PutZero(std::vector<BYTE>& out, std::size_t n) { out.insert(out.end(), n, 0); }

// Writes the bytes and a terminator, so empty text still takes one byte; LinkInfo's offsets count
// on that.
void PutText(std::vector<BYTE>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// Passes the explicit length, so the result has no terminator. A failed conversion gives an empty
// string.
std::u16string Wide(const std::string& text, UINT codePage) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// A counted string: its length in characters (at most 65535), then the characters without terminator.
void PutCounted(std::vector<BYTE>& out, const std::string& text, UINT codePage) {
  std::u16string wide = Wide(text, codePage);
  // The count field has 16 bits; longer text is cut so that the count and the characters written
  // after it stay in step.
  if (wide.size() > 0xFFFF) wide.resize(0xFFFF);
  Put16(out, static_cast<unsigned>(wide.size()));
  for (char16_t c : wide) Put16(out, c);
}

// Builds the volume block first, because the offsets after it depend on its size. With target
// "C:\\a" and an empty label the volume takes 16 + 1 = 17 bytes, so the path starts at 28 + 17 =
// 45, the suffix at 45 + 5 = 50, and the total size is 51.
std::vector<BYTE> LinkInfo(const ShellLinkData& link) {
  std::vector<BYTE> volume;
  Put32(volume, 0);  // size, set below
  Put32(volume, link.driveType);
  Put32(volume, link.volumeSerial);
  // The label starts right behind the volume header, so its offset equals the header's size.
  Put32(volume, kVolumeIdHeaderSize);
  PutText(volume, link.volumeLabel);
  const DWORD volumeSize = static_cast<DWORD>(volume.size());
  // Overwrites the placeholder with the real size, low byte first as Put32 would.
  for (int i = 0; i < 4; ++i) volume[i] = static_cast<BYTE>(volumeSize >> (8 * i));

  const DWORD volumeOffset = kLinkInfoHeaderSize;
  const DWORD basePathOffset = volumeOffset + volumeSize;
  // The extra 1 is the path's terminator; the last byte of the block is the empty suffix's own.
  const DWORD suffixOffset = basePathOffset + static_cast<DWORD>(link.targetPath.size() + 1);
  const DWORD size = suffixOffset + 1;
  std::vector<BYTE> info;
  Put32(info, size);
  Put32(info, kLinkInfoHeaderSize);
  Put32(info, kVolumeIdAndLocalBasePath);
  Put32(info, volumeOffset);
  Put32(info, basePathOffset);
  Put32(info, 0);  // no network location
  Put32(info, suffixOffset);
  info.insert(info.end(), volume.begin(), volume.end());
  PutText(info, link.targetPath);
  PutText(info, "");  // the common path suffix
  return info;
}

}  // namespace

std::vector<BYTE> EncodeShellLink(const ShellLinkData& link, UINT codePage) {
  DWORD flags = kIsUnicode;
  if (!link.targetPath.empty()) flags |= kHasLinkInfo;
  if (!link.description.empty()) flags |= kHasName;
  if (!link.workingDirectory.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.iconLocation.empty()) flags |= kHasIconLocation;

  std::vector<BYTE> out;
  Put32(out, 0x4C);
  out.insert(out.end(), std::begin(kLinkClsid), std::end(kLinkClsid));
  Put32(out, flags);
  Put32(out, link.fileAttributes);
  for (const FILETIME& t : {link.creationTime, link.accessTime, link.writeTime}) {
    Put32(out, t.dwLowDateTime);
    Put32(out, t.dwHighDateTime);
  }
  Put32(out, link.fileSize);
  Put32(out, static_cast<DWORD>(link.iconIndex));
  Put32(out, static_cast<DWORD>(link.showCommand));
  Put16(out, 0);  // no hot key
  // These ten zero bytes bring the header to the 0x4C bytes announced at its start: 4 + 16 + 4 + 4
  // + 24 + 4 + 4 + 4 + 2 + 10 = 76.
  PutZero(out, 10);

  if (flags & kHasLinkInfo) {
    const std::vector<BYTE> info = LinkInfo(link);
    out.insert(out.end(), info.begin(), info.end());
  }
  // The strings carry no tag of their own. A reader tells them apart by the flags and this fixed
  // order, so neither may change alone.
  if (flags & kHasName) PutCounted(out, link.description, codePage);
  if (flags & kHasWorkingDir) PutCounted(out, link.workingDirectory, codePage);
  if (flags & kHasArguments) PutCounted(out, link.arguments, codePage);
  if (flags & kHasIconLocation) PutCounted(out, link.iconLocation, codePage);
  Put32(out, 0);  // the terminal block: no extra data
  return out;
}

}  // namespace platform::shell
