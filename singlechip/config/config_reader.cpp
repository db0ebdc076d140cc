/*
 * Turns a tagged text file into a filled configuration record. Defaults are written first, then
 * the file is walked line by line: a line containing a known tag selects the current setting, and
 * the lines after it are stored under that setting until the next tag. Numeric settings keep both
 * their text and the converted number. The copy argument decides how much is touched, as the main
 * copy resets and parses some fields that the other leaves alone. The hexadecimal, LED and path
 * helpers can also be called on their own.
 */
#include <cstring>
#include <string_view>

#include "base/leading_number.h"
#include "platform/win/files.h"
#include "platform/win/mfc_files.h"
#include "singlechip/config/production_config.h"

namespace {

enum class Tag {
  None, Vid, Pid, VendorName, ProductName, ProductRevision, Sn, Pwd, Line, SnMode, Physcan, Pass, Fail,
  MaxCurrent, LedSetting, MaxProductCount, Label, CheckFlashSize, TotalFlashSize, PreScanOnly, HardwareWp,
  SpareArea, SetSpareArea, ForceNormalSpeed, Mode384M, FormatType, AutoSetSpare, RwTestType, RwTestPercent,
  RebuildLevel, RebuildLevel2, RsaList, AgSizeList, Bin2
};

// In the order they are looked for: the first one a line contains is its tag.
constexpr std::pair<const char*, Tag> kTags[] = {
    {"[TAGNAME_VID]", Tag::Vid},
    {"[TAGNAME_PID]", Tag::Pid},
    {"[TAGNAME_VENDOR_NAME]", Tag::VendorName},
    {"[TAGNAME_PRODUCT_NAME]", Tag::ProductName},
    {"[TAGNAME_PRODUCT_REVISION]", Tag::ProductRevision},
    {"[TAGNAME_SN]", Tag::Sn},
    {"[TAGNAME_PWD]", Tag::Pwd},
    {"[TAGNAME_LINE]", Tag::Line},
    {"[TAGNAME_SN_MODE]", Tag::SnMode},
    {"[TAGNAME_PHYSCAN]", Tag::Physcan},
    {"[TAGNAME_PASS]", Tag::Pass},
    {"[TAGNAME_FAIL]", Tag::Fail},
    {"[TAGNAME_MAX_CURRENT]", Tag::MaxCurrent},
    {"[TAGNAME_LED_SETTING]", Tag::LedSetting},
    {"[TAGNAME_MAX_PRODUCT_COUNT]", Tag::MaxProductCount},
    {"[TAGNAME_LABEL]", Tag::Label},
    {"[TAGNAME_CHECK_FLASH_SIZE]", Tag::CheckFlashSize},
    {"[TAGNAME_TOTAL_FLASH_SIZE]", Tag::TotalFlashSize},
    {"[TAGNAME_PRE_SCAN_ONLY]", Tag::PreScanOnly},
    {"[TAGNAME_HARDWARE_WP]", Tag::HardwareWp},
    {"[TAGNAME_SPARE_AREA]", Tag::SpareArea},
    {"[TAGNAME_SET_SPARE_AREA]", Tag::SetSpareArea},
    {"[TAGNAME_FORCE_NORMAL_SPEED]", Tag::ForceNormalSpeed},
    {"[TAGNAME_384M_MODE]", Tag::Mode384M},
    {"[TAGNAME_FORMAT_TYPE]", Tag::FormatType},
    {"[TAGNAME_AUTO_SET_SPARE]", Tag::AutoSetSpare},
    {"[TAGNAME_RW_TEST_TYPE]", Tag::RwTestType},
    {"[TAGNAME_RW_TEST_PERCENT]", Tag::RwTestPercent},
    {"[TAGNAME_REBUILD_LVL]", Tag::RebuildLevel},
    {"[TAGNAME_REBUILD_LVL2]", Tag::RebuildLevel2},
    {"[TAGNAME_RSA_LIST]", Tag::RsaList},
    {"[TAGNAME_AG_SIZE_LIST]", Tag::AgSizeList},
    {"[TAGNAME_BIN_2]", Tag::Bin2},
};

// Copies a value into a fixed field, cut to what it holds; the rest of the field is cleared.
template <std::size_t N>
void Put(char (&field)[N], std::string_view value) {
  // Clearing the whole field and copying at most N - 1 bytes keeps the text NUL-terminated: a
  // 12-character value in a 10-byte field keeps its first 9. The value must not lie inside the
  // field itself, since the field is cleared first.
  std::memset(field, 0, N);
  std::memcpy(field, value.data(), std::min(value.size(), N - 1));
}


// A tag counts wherever it stands in the line, and case matters. The closing bracket is part of
// the search text, so [TAGNAME_SN] is not found in a line with [TAGNAME_SN_MODE].
Tag FindTag(std::string_view line) {
  for (const auto& [text, tag] : kTags)
    if (line.find(text) != std::string_view::npos) return tag;
  return Tag::None;
}

// For a copy other than the main one, vid, pid, lineText, snLength and currentUnit keep what the
// record held before, unless the file supplies them.
void SetDefaults(PRODUCTION_CONFIG_V1& c, ConfigCopy copy) {
  const bool main = copy == ConfigCopy::Main;
  if (main) {
    // Has to come before the defaults below: it zeroes fields such as productName and vidText, and
    // would wipe their default texts if it ran later.
    ResetConfigFields(c);
    c.snLength = 0;
    c.currentUnit = 0;
    c.maxCurrentLine.clear();
    c.ledSettingLine.clear();
  } else {
    Put(c.maxCurrentText, "No data");
    Put(c.ledSettingText, "No data");
  }
  // -1 remains when the file gives no value, which keeps that case apart from a written 0.
  c.passNumber = -1;
  c.failNumber = -1;
  Put(c.maxProductCountText, "No data");
  Put(c.physcanText, "No data");
  Put(c.snModeText, "No data");
  if (main) Put(c.lineText, "");
  Put(c.vidText, "No data");
  Put(c.pidText, "No data");
  if (main) c.vid = 0, c.pid = 0;
  Put(c.vendorName, "No data");
  Put(c.productName, "USB_DRIVE");
  Put(c.productRevision, "1.01");
  Put(c.snText, "No data");
  Put(c.pwdText, "No data");
  char dir[MAX_PATH] = {};
  GetCurrentDirectory(sizeof dir, dir);
  Put(c.workingDirectory, dir);
  Put(c.label, "");
  c.checkFlashSize = 0;
  Put(c.checkFlashSizeText, "No data");
  Put(c.totalFlashSizeText, "No data");
  c.preScanOnly = 0, Put(c.preScanOnlyText, "0");
  c.hardwareWp = 0, Put(c.hardwareWpText, "0");
  c.spareArea = 2, Put(c.spareAreaText, "2");
  c.forceNormalSpeed = 0, Put(c.forceNormalSpeedText, "0");
  c.mode384M = 0, Put(c.mode384MText, "0");
  c.formatType = "Auto";
  c.rwTestType = "Quick Test";
  c.rwTestPercent = "0";
  c.rebuildLevel = "High End";
  c.rebuildLevel2 = "0 Byte";
  c.rsaList = "By Flash Spec.";
  // Doubles from 4 up to 4 << 11 = 8192, twelve sizes in ascending order.
  for (int i = 0; i < 12; ++i) c.gradingSizes[i] = std::to_string(4u << i);
  c.gradingCount = 12;
}

// Called once for each value line. When several lines follow one tag, the last one wins, because
// each store replaces the one before; only the grading sizes accumulate.
void TakeValue(PRODUCTION_CONFIG_V1& c, Tag tag, std::string_view line, ConfigCopy copy) {
  const bool main = copy == ConfigCopy::Main;
  switch (tag) {
    // Lines ahead of the first tag arrive here and are dropped.
    case Tag::None:
    // These two tags are recognised although their values are ignored. Without them in the table,
    // the tag line and its value would be taken as values of the preceding setting.
    case Tag::SetSpareArea:
    case Tag::AutoSetSpare:
      break;
    case Tag::Vid:
      Put(c.vidText, line);
      // Converts the stored field rather than the line, because the field is sure to end in a NUL,
      // where the conversion stops. "12AB" gives 0x12AB, while "12A" is one digit short and gives
      // 0xFFFFFFFF.
      c.vid = HexTextToInt(4, c.vidText);
      break;
    case Tag::Pid:
      Put(c.pidText, line);
      c.pid = HexTextToInt(4, c.pidText);
      break;
    case Tag::VendorName: Put(c.vendorName, line); break;
    case Tag::ProductName: Put(c.productName, line); break;
    case Tag::ProductRevision: Put(c.productRevision, line); break;
    case Tag::Sn:
      Put(c.snText, line);
      c.snLength = static_cast<DWORD>(line.size());
      break;
    case Tag::Pwd: Put(c.pwdText, line); break;
    case Tag::Line: Put(c.lineText, line); break;
    case Tag::SnMode: Put(c.snModeText, line); break;
    case Tag::Physcan: Put(c.physcanText, line); break;
    case Tag::Pass:
      Put(c.passText, line);
      c.passNumber = static_cast<int>(qv::LeadingDecimalWrapped(line));
      break;
    case Tag::Fail:
      Put(c.failText, line);
      c.failNumber = static_cast<int>(qv::LeadingDecimalWrapped(line));
      break;
    case Tag::MaxCurrent:
      Put(c.maxCurrentText, line);
      if (main) {
        // Keeps half of the number, so a line of 100 is stored as 50.
        c.currentUnit = static_cast<BYTE>(static_cast<int>(qv::LeadingDecimalWrapped(line)) / 2);
        c.maxCurrentLine = std::string(line);
      }
      break;
    case Tag::LedSetting:
      Put(c.ledSettingText, line);
      if (main) {
        c.ledSettingLine = std::string(line);
        // Any text that is not exactly 20 characters long selects the built-in bytes, so ledBytes
        // is filled either way.
        ParseLedSettingText(c.ledSettingText, c.ledBytes);
      }
      break;
    case Tag::MaxProductCount:
      Put(c.maxProductCountText, line);
      c.maxProductCount = qv::LeadingDecimalWrapped(line);
      break;
    case Tag::Label: Put(c.label, line); break;
    case Tag::CheckFlashSize:
      Put(c.checkFlashSizeText, line);
      c.checkFlashSize = qv::LeadingDecimalWrapped(line);
      break;
    case Tag::TotalFlashSize:
      Put(c.totalFlashSizeText, line);
      c.totalFlashSize = qv::LeadingDecimalWrapped(line);
      break;
    case Tag::PreScanOnly:
      Put(c.preScanOnlyText, line);
      c.preScanOnly = qv::LeadingDecimalWrapped(line);
      break;
    case Tag::HardwareWp:
      Put(c.hardwareWpText, line);
      c.hardwareWp = qv::LeadingDecimalWrapped(line);
      break;
    case Tag::SpareArea:
      Put(c.spareAreaText, line);
      c.spareArea = qv::LeadingDecimalWrapped(line);
      break;
    case Tag::ForceNormalSpeed:
      Put(c.forceNormalSpeedText, line);
      c.forceNormalSpeed = qv::LeadingDecimalWrapped(line);
      break;
    case Tag::Mode384M:
      Put(c.mode384MText, line);
      c.mode384M = qv::LeadingDecimalWrapped(line);
      break;
    case Tag::Bin2:
      Put(c.bin2Text, line);
      c.bin2 = qv::LeadingDecimalWrapped(line);
      break;
    case Tag::FormatType: c.formatType = line; break;
    case Tag::RwTestType: c.rwTestType = line; break;
    case Tag::RwTestPercent: c.rwTestPercent = line; break;
    case Tag::RebuildLevel: c.rebuildLevel = line; break;
    case Tag::RebuildLevel2: c.rebuildLevel2 = line; break;
    case Tag::RsaList: c.rsaList = line; break;
    case Tag::AgSizeList:
      // The list has 256 places; lines past them are dropped.
      if (c.gradingCount < PRODUCTION_CONFIG_V1::kGradingCapacity) c.gradingSizes[c.gradingCount++] = line;
      break;
  }
}

}  // namespace

// Reads count characters, highest digit first, and reports no error. An invalid character sets all
// bits, and later digits are still shifted in: "G1" with a count of 2 gives 0xFFFFFFF1. Beyond
// eight digits the leading ones are shifted out.
DWORD HexTextToInt(int count, const char* text) {
  DWORD v = 0;
  for (int i = 0; i < count; ++i) {
    const char ch = text[i];
    DWORD digit;
    if (ch >= '0' && ch <= '9')
      digit = static_cast<DWORD>(ch - '0');
    else if (ch >= 'A' && ch <= 'F')
      digit = static_cast<DWORD>(ch - 'A' + 10);
    else if (ch >= 'a' && ch <= 'f')
      digit = static_cast<DWORD>(ch - 'a' + 10);
    else
      digit = 0xFFFFFFFFu;
    v = (v << 4) | digit;
    if (ch == 0) {
      // The NUL ends the text: the digits still due count as invalid too, without reading past it.
      for (++i; i < count; ++i) v = (v << 4) | 0xFFFFFFFFu;
      break;
    }
  }
  return v;
}

// Expects seven two-digit hexadecimal values with one character between them: 7 * 2 + 6 = 20
// characters. Value k starts at 3 * k, so the last occupies positions 18 and 19. The separators
// are not checked.
void ParseLedSettingText(const char* text, BYTE out[7]) {
  std::string lower(text);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (lower.size() != 20) {
    static const BYTE kBuiltIn[7] = {0x32, 0x04, 0x32, 0x32, 0x07, 0x07, 0x00};
    std::memcpy(out, kBuiltIn, 7);
    return;
  }
  for (int k = 0; k < 7; ++k) out[k] = static_cast<BYTE>(HexTextToInt(2, lower.c_str() + 3 * k));
}

// Clears only part of the record. The std::string settings and the grading list keep their
// contents, so SetDefaults assigns those itself.
void ResetConfigFields(PRODUCTION_CONFIG_V1& c) {
  c.snLength = 0;
  c.vid = 0;
  c.pid = 0;
  c.currentUnit = 0;
  std::memset(c.ledSettingText, 0, sizeof c.ledSettingText);
  std::memset(c.ledBytes, 0, sizeof c.ledBytes);
  // The arrays become plain pointers in this list, so sizeof could not give their sizes. The fixed
  // 10 must not exceed the smallest field named here.
  for (char* field : {c.physcanText, c.snModeText, c.lineText, c.vendorName, c.productRevision})
    std::memset(field, 0, 10);
  std::memset(c.vidText, 0, sizeof c.vidText);
  std::memset(c.pidText, 0, sizeof c.pidText);
  std::memset(c.productName, 0, sizeof c.productName);
  std::memset(c.snText, 0, sizeof c.snText);
  std::memset(c.pwdText, 0, sizeof c.pwdText);
  std::memset(c.workingDirectory, 0, sizeof c.workingDirectory);
}

// Takes the name without its extension. The path follows the current directory at the time of the
// call, so a change of directory selects another file.
std::string ConfigFilePath(const std::string& name) {
  char dir[MAX_PATH] = {};
  GetCurrentDirectory(sizeof dir, dir);
  return std::string(dir) + "\\" + name + ".cfg";
}

// Returns false only when the file cannot be opened, and the record then already holds the
// defaults. Unknown or absent settings are not reported.
bool ReadConfigRecord(PRODUCTION_CONFIG_V1& c, const std::string& path, ConfigCopy copy) {
  SetDefaults(c, copy);
  CStdioFile file;
  if (!file.Open(path.c_str(), CFile::modeRead | CFile::typeText)) return false;
  Tag current = Tag::None;
  CString line;
  while (file.ReadString(line)) {
    // The view points into line's buffer, which the next ReadString may replace, so whatever is
    // kept must be copied out before then.
    std::string_view text(line.GetString(), static_cast<std::size_t>(line.GetLength()));
    // Removing a trailing carriage return first lets a line holding nothing else count as empty.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // A single leading slash is enough to skip a line, so no value can begin with one. Empty lines
    // are skipped too, and therefore cannot blank out a default.
    if (text.empty() || text[0] == '/') continue;
    Tag tag = FindTag(text);
    if (tag != Tag::None) {
      current = tag;
      // Drops the twelve default sizes as soon as the tag is seen, so the file's list replaces
      // them instead of extending them. A tag with no lines after it leaves the list empty, and a
      // repeated tag starts it again.
      if (tag == Tag::AgSizeList) c.gradingCount = 0;
      continue;
    }
    TakeValue(c, current, text, copy);
  }
  file.Close();
  return true;
}
