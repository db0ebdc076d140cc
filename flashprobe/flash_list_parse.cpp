/*
 * Turns the text of a part list file into fixed-size arrays. The parser walks the text line by
 * line, remembers the section named by the last tag, and sends the hexadecimal tokens of each
 * following line to the array for that section. Part entries go to whichever records were passed
 * in; the other sections fill only a detail record.
 */
#include "flashprobe/flash_list_flat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/blank_fields.h"

namespace flashprobe {

namespace {

// The values index kTags, so both must keep the same order. The four command sets must also stay
// adjacent, since their row counters are found by subtracting kWriteSet.
enum Section {
  kNone = -1,
  kFlashList,
  kSdCid,
  kMmcCid,
  kSdCsd,
  kMmcCsd,
  kSdComp,
  kMmcComp,
  kVersion,
  kMmcExt,
  kSdExt,
  kWriteSet,
  kReadSet,
  kCbSet,
  kEraseSet,
  kSdScr,
  kSdProtected,
};

constexpr const char* kTags[] = {"[FLASH_LIST]",  "[SD_CID]",         "[MMC_CID]",
                                 "[SD_CSD]",      "[MMC_CSD]",        "[SD_COMP_PARAS]",
                                 "[MMC_COMP_PARAS]", "[VERSION]",     "[MMC_EXT_CSD]",
                                 "[SD_EXT_CSD]",  "[MULPAGE_WRITE_CMD_SET]", "[MULPAGE_READ_CMD_SET]",
                                 "[MULPAGE_CB_CMD_SET]", "[MULBLOCK_ERASE_CMD_SET]", "[SD_SCR]",
                                 "[SD_SIZE_OF_PROTECTED_AREA]"};

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> out;
  for (std::string_view field : qv::BlankSeparatedFields(line)) out.emplace_back(field);
  return out;
}

// A token that is not a hexadecimal number reads as 0; so does the part of it after the digits.
int32_t Hex(const std::string& token) {
  char* end = nullptr;
  unsigned long v = std::strtoul(token.c_str(), &end, 16);
  if (end == token.c_str()) return 0;
  // Goes through 32 unsigned bits, so "FFFFFFFF" is stored as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Writing starts at index 0 for each line, so a second line in the same section overwrites the
// first.
void FillRow(const std::vector<std::string>& tokens, int32_t* row, int width) {
  for (std::size_t i = 0; i < tokens.size() && static_cast<int>(i) < width; ++i) row[i] = Hex(tokens[i]);
}

// The first token is the name, cut to 24 characters, and the rest are values. Entries beyond 256
// are dropped.
template <typename Record>
void AddEntry(const std::vector<std::string>& tokens, Record* r) {
  if (tokens.empty() || r->entryCount >= kListEntries) return;
  int e = r->entryCount;
  std::snprintf(r->partNames[e], kPartNameSize, "%s", tokens[0].c_str());
  int count = static_cast<int>(tokens.size()) - 1;
  for (int i = 0; i < count && i < kEntryValues; ++i) r->values[e][i] = Hex(tokens[static_cast<std::size_t>(i) + 1]);
  // Records the width found, not the width stored: a line with 37 values keeps 35 but sets widest
  // to 37.
  if (count > r->widest) r->widest = count;
  ++r->entryCount;
}

}  // namespace

void ParseFlatListText(const std::string& text, FLASH_LIST_INDEX* index, FLASH_LIST_DETAIL* detail) {
  int section = kNone;
  int rows[4] = {};
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Besides lines starting with a slash, anything of four characters or fewer is passed over,
    // even inside a section.
    if (line.size() <= 4 || line[0] == '/') continue;
    int tag = kNone;
    for (int t = 0; t < static_cast<int>(std::size(kTags)); ++t)
      if (line.find(kTags[t]) != std::string::npos) {
        tag = t;
        break;
      }
    if (tag != kNone) {
      section = tag;
      // A repeated command-set tag starts again at row 0 and overwrites the earlier rows.
      if (tag >= kWriteSet && tag <= kEraseSet) rows[tag - kWriteSet] = 0;
      continue;
    }
    if (section == kNone) continue;
    std::vector<std::string> tokens = Tokens(line);
    if (section == kFlashList) {
      if (index) AddEntry(tokens, index);
      if (detail) AddEntry(tokens, detail);
      continue;
    }
    if (!detail) continue;
    FLASH_LIST_DETAIL& d = *detail;
    switch (section) {
      case kSdCid: FillRow(tokens, d.sdCid, 16); break;
      case kMmcCid: FillRow(tokens, d.mmcCid, 16); break;
      case kSdCsd: FillRow(tokens, d.sdCsd, 16); break;
      case kMmcCsd: FillRow(tokens, d.mmcCsd, 16); break;
      case kSdComp: FillRow(tokens, d.sdCompParas, 40); break;
      case kMmcComp: FillRow(tokens, d.mmcCompParas, 40); break;
      case kMmcExt: FillRow(tokens, d.mmcExtCsd, 32); break;
      case kSdExt: FillRow(tokens, d.sdExtCsd, 32); break;
      case kSdScr: FillRow(tokens, d.sdScr, 8); break;
      case kSdProtected: FillRow(tokens, d.sdProtectedArea, 4); break;
      case kVersion: FillRow(tokens, d.version, 2); break;
      // Only the four command sets get here, which keeps which within 0 to 3. A new section needs
      // its own case, or it would index past these arrays. Rows after the sixteenth are counted
      // but not stored.
      default: {
        int which = section - kWriteSet;
        int32_t(*sets[4])[10] = {d.writeCmdSet, d.readCmdSet, d.cbCmdSet, d.eraseCmdSet};
        if (rows[which] < kCommandSetRows) FillRow(tokens, sets[which][rows[which]], 10);
        ++rows[which];
        break;
      }
    }
  }
}

}  // namespace flashprobe
