/*
 * Parses a flash list file into the fixed arrays of a table, and holds the line, token, number and
 * path rules that this takes. LoadFlashTable passes each line through the silent test and the
 * section test; what remains is split into tokens and stored according to the section last seen.
 * Lines before the first section, or in sections without a case of their own, are read and
 * dropped.
 */
#include "singlechip/config/flash_table.h"

#include <algorithm>
#include <cstring>

#include "base/blank_fields.h"
#include "platform/win/mfc_files.h"

namespace {

// The brackets are part of each name: as the search looks anywhere in a line, they keep
// "[EXT_CSD]" from matching "[CSD]".
constexpr std::pair<const char*, FlashListSection> kSections[] = {
    {"[FLASH_LIST]", FlashListSection::FlashList},
    {"[CID]", FlashListSection::Cid},
    {"[CSD]", FlashListSection::Csd},
    {"[COMP_PARAS]", FlashListSection::CompParas},
    {"[VERSION]", FlashListSection::Version},
    {"[EXT_CSD]", FlashListSection::ExtCsd},
    {"[SD_SCR]", FlashListSection::SdScr},
    {"[SD_SIZE_OF_PROTECTED_AREA]", FlashListSection::SdProtectedArea},
};

}  // namespace

// The limit of 5 still lets "[CID]" and "[CSD]", the shortest section names, through.
bool FlashListLineIsSilent(std::string_view line) { return line.size() < 5 || line[0] == '/'; }

bool FlashListSectionOf(std::string_view line, FlashListSection& section) {
  for (const auto& [name, s] : kSections)
    if (line.find(name) != std::string_view::npos) {
      section = s;
      return true;
    }
  return false;
}

std::vector<std::string_view> FlashListTokens(std::string_view line) { return qv::BlankSeparatedFields(line); }

// Stops at the first character that is not a hex digit, so "1fz" gives 0x1f. A minus sign wraps
// modulo 2^32: "-1" gives 0xFFFFFFFF. Of more than 8 digits the last 8 remain.
DWORD FlashListHex(std::string_view t) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) i += 2;
  DWORD v = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    DWORD d;
    if (c >= '0' && c <= '9')
      d = static_cast<DWORD>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<DWORD>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<DWORD>(c - 'A' + 10);
    else
      break;
    v = (v << 4) | d;
  }
  return negative ? 0u - v : v;
}

std::string FlashListPath(const std::string& workingDirectory, char letter, DWORD bin2) {
  return workingDirectory + (bin2 ? "\\FlashList_B" : "\\FlashList_N") + "\\flash_list_" + letter + ".txt";
}

bool LoadFlashTable(FLASH_TABLE_V1& t, const std::string& workingDirectory, char letter, DWORD bin2) {
  t.largestValueCount = 17;
  std::memset(t.values, 0, sizeof t.values);
  std::memset(t.names, 0, sizeof t.names);
  t.entryCount = 0;
  std::memset(t.pathBuffer, 0, sizeof t.pathBuffer);
  std::memcpy(t.pathBuffer, workingDirectory.data(), std::min(workingDirectory.size(), sizeof t.pathBuffer - 1));
  CStdioFile file;
  t.opened = file.Open(FlashListPath(workingDirectory, letter, bin2).c_str(), CFile::modeRead | CFile::typeText) ? 1 : 0;
  if (!t.opened) return false;
  FlashListSection section = FlashListSection::None;
  CString text;
  while (file.ReadString(text)) {
    // A view into text, valid only until the next ReadString; what the table keeps is copied out
    // below.
    std::string_view line(text.GetString(), static_cast<std::size_t>(text.GetLength()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (FlashListLineIsSilent(line) || FlashListSectionOf(line, section)) continue;
    auto tokens = FlashListTokens(line);
    if (tokens.empty()) continue;
    switch (section) {
      case FlashListSection::FlashList: {
        // Leaves the switch, not the loop, so sections after a full list are still read.
        if (t.entryCount >= FLASH_TABLE_V1::kMaxEntries) break;
        const DWORD e = t.entryCount;
        // At most 29 characters go into the zeroed row, which leaves a terminator.
        std::memcpy(t.names[e], tokens[0].data(), std::min<std::size_t>(tokens[0].size(), FLASH_TABLE_V1::kNameSize - 1));
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(tokens.size() - 1, FLASH_TABLE_V1::kMaxValues));
        for (DWORD k = 0; k < n; ++k) t.values[e][k] = FlashListHex(tokens[k + 1]);
        t.largestValueCount = std::max(t.largestValueCount, n);
        ++t.entryCount;
        break;
      }
      case FlashListSection::CompParas: {
        // Cleared for each line, so the last line of the section wins whole, without leftovers
        // from a longer one.
        std::memset(t.commonValues, 0, sizeof t.commonValues);
        t.commonCount = static_cast<DWORD>(std::min<std::size_t>(tokens.size(), FLASH_TABLE_V1::kMaxCommon));
        for (DWORD k = 0; k < t.commonCount; ++k) t.commonValues[k] = FlashListHex(tokens[k]);
        break;
      }
      case FlashListSection::Version:
        t.versionValues[0] = FlashListHex(tokens[0]);
        t.versionValues[1] = tokens.size() > 1 ? FlashListHex(tokens[1]) : 0;
        break;
      default:
        break;
    }
  }
  file.Close();
  return true;
}
