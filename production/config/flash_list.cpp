/*
 * Turns the text of a flash list file into table rows, one line at a time. A header line selects
 * the section, and the lines after it are split at blanks and stored by that section until the
 * next header. The position lives in FlashListParse and not in the tables, so a caller that passes
 * the same state on can let a section continue into another text. An index receives the part
 * entries alone, while a detail table receives the other sections too.
 */
#include "production/config/flash_list.h"

#include <cstring>

#include "base/blank_fields.h"
#include "production/config/code_bank.h"
#include "production/config/config_reader.h"

namespace prodcfg {

namespace {

// The order must match kSectionNames: ParseFlashListLine stores the position of the name it finds
// as the section, so a new section goes at the same place in both.
enum Section {
  kNone = -1, kFlashList, kSdCid, kMmcCid, kSdCsd, kMmcCsd, kSdComp, kMmcComp, kVersion, kMmcExtCsd, kSdExtCsd,
  kWriteCmd, kReadCmd, kCopyBackCmd, kEraseCmd, kSdScr, kSdProtected
};

constexpr const char* kSectionNames[] = {
    "[FLASH_LIST]", "[SD_CID]", "[MMC_CID]", "[SD_CSD]", "[MMC_CSD]", "[SD_COMP_PARAS]", "[MMC_COMP_PARAS]",
    "[VERSION]", "[MMC_EXT_CSD]", "[SD_EXT_CSD]", "[MULPAGE_WRITE_CMD_SET]", "[MULPAGE_READ_CMD_SET]",
    "[MULPAGE_CB_CMD_SET]", "[MULBLOCK_ERASE_CMD_SET]", "[SD_SCR]", "[SD_SIZE_OF_PROTECTED_AREA]"};

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  for (std::string_view field : qv::BlankSeparatedFields(line)) tokens.emplace_back(field);
  return tokens;
}

// A hexadecimal token with or without 0x; false when it holds no hexadecimal digit first.
bool ParseHex(const std::string& token, int32_t& value) {
  // "0x1F" and "1F" both give 31, and parsing stops at the first other character, so "1Fh" gives
  // 31 too. With more than eight digits the low 32 bits remain, as the unsigned arithmetic wraps.
  std::size_t i = 0;
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) i = 2;
  uint32_t v = 0;
  bool any = false;
  for (; i < token.size(); ++i) {
    char c = token[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) break;
    v = v * 16u + static_cast<uint32_t>(d);
    any = true;
  }
  if (any) value = static_cast<int32_t>(v);
  return any;
}

// Fills slots from the first on with the line's tokens; surplus tokens are dropped. Returns how
// many slots the line reached.
int FillSlots(const std::vector<std::string>& tokens, int32_t* slots, int count) {
  int filled = 0;
  // A token that is not hexadecimal leaves its slot unchanged but still uses it up, so later
  // values keep their positions.
  for (; filled < static_cast<int>(tokens.size()) && filled < count; ++filled)
    ParseHex(tokens[static_cast<std::size_t>(filled)], slots[filled]);
  return filled;
}

void FillCommandSet(const std::vector<std::string>& tokens, FlashListParse& state, FLASH_LIST_DETAIL& d, int set) {
  if (!state.commandSetRows) {
    // Slots past the end of a shorter line keep what an earlier line put there.
    FillSlots(tokens, d.commandSets[set], 10);
    return;
  }
  if (state.row >= 16) return;
  FillSlots(tokens, d.commandSetRows[set][state.row], 10);
  if (state.row == 0) std::memcpy(d.commandSets[set], d.commandSetRows[set][0], sizeof d.commandSets[set]);
  ++state.row;
}

template <typename Table>
void AddEntry(Table& table, const std::vector<std::string>& tokens) {
  if (table.entryCount >= kFlashListEntries || tokens.empty()) return;
  int e = table.entryCount;
  // strncpy does not terminate a name that fills the limit, so the last byte is set separately; a
  // 30-character name keeps its first 24.
  std::strncpy(table.partNames[e], tokens[0].c_str(), kFlashPartNameSize - 1);
  table.partNames[e][kFlashPartNameSize - 1] = '\0';
  int32_t count = static_cast<int32_t>(tokens.size() - 1);
  for (int v = 0; v < count && v < kFlashEntryValues; ++v) ParseHex(tokens[static_cast<std::size_t>(v) + 1], table.values[e][v]);
  // The width counts the line's values even past the 60 that are stored, so readers must clamp it
  // before using it as a bound.
  if (count > table.widest) table.widest = count;
  table.entryCount++;
}

}  // namespace

std::string FlashListFolder(const std::string& t, const std::string& version) {
  const char* folder = "FlashList/3185/4769/";
  if (t.rfind("QV4769", 0) == 0) folder = "FlashList/3185/4769/";
  else if (t.rfind("QV4764", 0) == 0) folder = "FlashList/3185/4764/";
  else if (t.rfind("QV4752", 0) == 0) folder = "FlashList/3417/4752/";
  else if (t.rfind("QV4739", 0) == 0) folder = "FlashList/3417/4739/";
  return folder + FlashListVersion(version);
}

void ParseFlashListLine(const std::string& line, FlashListParse& state, FLASH_LIST_INDEX* index,
                        FLASH_LIST_DETAIL* detail) {
  if (line.size() < 5 || line[0] == '/') return;
  for (int s = 0; s < static_cast<int>(std::size(kSectionNames)); ++s) {
    if (line.find(kSectionNames[s]) != std::string::npos) {
      state.section = s;
      // Each header restarts the rows, so a repeated command-set section overwrites from row 0.
      state.row = 0;
      return;
    }
  }
  if (state.section == kNone) return;
  std::vector<std::string> tokens = Tokens(line);
  if (state.section == kFlashList) {
    if (index) AddEntry(*index, tokens);
    if (detail) AddEntry(*detail, tokens);
    return;
  }
  // An index load stops here, as the remaining sections have a place only in the detail table.
  if (!detail) return;
  FLASH_LIST_DETAIL& d = *detail;
  switch (state.section) {
    case kSdCid: FillSlots(tokens, d.sdCid, 16); break;
    case kMmcCid: FillSlots(tokens, d.mmcCid, 16); break;
    case kSdCsd: FillSlots(tokens, d.sdCsd, 16); break;
    case kMmcCsd: FillSlots(tokens, d.mmcCsd, 16); break;
    case kSdComp: FillSlots(tokens, d.sdCompParams, 40); break;
    case kMmcComp: d.mmcCompParamCount = FillSlots(tokens, d.mmcCompParams, 40); break;
    case kVersion: FillSlots(tokens, d.version, 2); break;
    case kMmcExtCsd: FillSlots(tokens, d.mmcExtCsd, 32); break;
    case kSdExtCsd: FillSlots(tokens, d.sdExtCsd, 32); break;
    case kWriteCmd: FillCommandSet(tokens, state, d, 0); break;
    case kReadCmd: FillCommandSet(tokens, state, d, 1); break;
    case kCopyBackCmd: FillCommandSet(tokens, state, d, 2); break;
    case kEraseCmd: FillCommandSet(tokens, state, d, 3); break;
    case kSdScr: FillSlots(tokens, d.sdScr, 8); break;
    case kSdProtected: FillSlots(tokens, d.sdProtectedAreaSize, 4); break;
    default: break;
  }
}

void ParseFlashListText(const std::string& text, FlashListParse& state, FLASH_LIST_INDEX* index,
                        FLASH_LIST_DETAIL* detail) {
  for (const std::string& line : SplitTextLines(text)) ParseFlashListLine(line, state, index, detail);
}

void ParseFlashListText(const std::string& text, FLASH_LIST_INDEX* index, FLASH_LIST_DETAIL* detail) {
  FlashListParse state;
  ParseFlashListText(text, state, index, detail);
}

}  // namespace prodcfg
