// Names on a FAT volume: long names (UTF-16 in LFN entries), 8.3 short names and their checksum,
// the Windows rules for generating a unique short alias, and the code page of the ANSI side.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win/win_types.h"

namespace platform::fat {

// 11 bytes as stored: 8 of base, 3 of extension, space padded.
using ShortName = std::array<std::uint8_t, 11>;

// ANSI bytes of the machine's code page <-> UTF-16, for long names.
class NameCodec {
 public:
  explicit NameCodec(UINT codePage = 1252);
  std::u16string ToUtf16(std::string_view ansi) const;
  // Characters the code page cannot hold become '?', as the A functions show them.
  std::string ToAnsi(std::u16string_view wide) const;
  UINT codePage() const { return codePage_; }

 private:
  UINT codePage_;
};

// Case-insensitive equality as the FAT driver compares names.
bool NamesEqual(std::u16string_view a, std::u16string_view b);
char16_t UpcaseChar(char16_t c);

// A component given for a new entry: trailing dots and spaces dropped, as Win32 does.
// Answers 0 or ERROR_INVALID_NAME / ERROR_FILENAME_EXCED_RANGE.
DWORD NormalizeNewName(std::u16string& name);

// Short name checksum stored in every LFN entry of the set.
std::uint8_t ShortNameChecksum(const ShortName& name);

// "NAME.EXT" from the stored 11 bytes; caseFlags (entry byte 12) bits 0x08/0x10 give lower-case parts.
std::string ShortNameText(const ShortName& name, std::uint8_t caseFlags = 0);

struct ShortNamePlan {
  ShortName name{};
  std::uint8_t caseFlags = 0;  // 0x08 base lower, 0x10 extension lower
  bool needsLongName = false;  // the short name alone cannot give the long name back
};

// Picks the short alias of a long name. exists(name) tells whether the directory already holds it;
// a numeric tail "~n" is added when the name had to be shortened or changed.
// Answers false when no free alias is left.
bool MakeShortName(std::u16string_view longName, const std::function<bool(const ShortName&)>& exists,
                   ShortNamePlan& plan);

}  // namespace platform::fat
