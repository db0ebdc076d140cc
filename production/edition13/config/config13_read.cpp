// Edition 1.3's .cfg reader: tags found in three steps, one value line per tag line.
#include <cstring>
#include <string>
#include <vector>

#include "production/config/config_lines.h"
#include "production/edition13/config/config13.h"

namespace e13 {
namespace {

using prodcfg::LineCursor;

// The first step's group, the second step's single tag, then the rest in their order.
constexpr const char* kStep1[] = {"VID", "PID", "VENDOR_NAME", "PRODUCT_NAME", "PRODUCT_REVISION", "SN"};
// The order matters only when one line holds several of these tags: the earliest entry wins. A tag
// listed here but not handled in StoreValue still takes up its value line, which keeps that line
// from being read as part of another section.
constexpr const char* kStep3[] = {
    "PORT", "POWER_ON_DELAY", "PWD", "LINE", "SN_MODE", "PHYSCAN", "PASS", "FAIL", "MAX_CURRENT", "LED_SETTING",
    "MAX_PRODUCT_COUNT", "LABEL", "LABEL2", "CHECK_FLASH_SIZE", "TOTAL_FLASH_SIZE", "PRE_SCAN_ONLY", "HARDWARE_WP",
    "PRECOPY", "ERASE_ALL", "LUN0_PRECOPY_PATH", "PRECOPY2", "WP", "PRIVATE_WP", "WP2", "PRIVATE_WP2", "KTXSpecial",
    "RS232", "CDROM", "AES_KEY_LENGTH", "SPARE_AREA", "HIDDEN", "LUN0", "LUN1", "LUN0_PRIVATE", "LUN0_PRIVATE_SIZE",
    "LUN0_PRIVATE_PWD", "LUN1_PRIVATE", "LUN1_PRIVATE_SIZE", "LUN1_PRIVATE_PWD", "SET_SPARE_AREA",
    "FORCE_NORMAL_SPEED", "COPYBACK", "CACHE_READ", "CACHE_PROGRAM", "384M_MODE", "FORMAT_TYPE", "FORMAT_TYPE2",
    "AUTO_SET_SPARE", "RW_TEST_TYPE", "RW_TEST_PERCENT", "REBUILD_LVL", "RSA_LIST", "COM_NO", "PARTITION_NUM",
    "BAUD_RATE", "AG_SIZE_LIST", "DISK_TYPE", "DISK_TYPE2", "FLASH_CURRENT", "CARDTYPE", "INTERLEAVE_PARA",
    "INTERLEAVE_ON", "FLASH_PART_NUMBER", "FLASH_PARA", "SN_START", "SN_END", "DATE", "USB_PARA", "MBR_FILE_PATH",
    "PBR_FILE_PATH", "CONTROLLER_TYPE", "FLASH_BYTE_WORD", "NUMBER_OF_FLASH", "CDROM_IMG", "CDROM_IMG_SIZE",
    "AUTORUN_COUNT", "LUN0_PRIVATE_PWD_HINT", "LUN1_PRIVATE_PWD_HINT", "CODEBANK_VER", "CARD_SIZE_MODE",
    "DEFINED_CARD_SIZE", "HIDDEN_PRECOPY_PATH", "FDM_CHECK_SUM", "CODESWAP_CHECK_SUM", "EN_PRE_RW_TEST"};

bool HasTag(const std::string& line, const char* name) {
  // The closing bracket makes the name match as a whole, so "LABEL" is not found in
  // "[TAGNAME_LABEL2]". The tag may stand anywhere in the line.
  return line.find(std::string("[TAGNAME_") + name + "]") != std::string::npos;
}

// The tag of a line ("" when it holds none); a later step's match replaces an earlier one.
std::string FindTag(const std::string& line) {
  std::string tag;
  for (const char* t : kStep1)
    if (HasTag(line, t)) {
      tag = t;
      break;
    }
  // Tested even when the first step has found a tag, and the third step follows in the same way. A
  // line with both [TAGNAME_VID] and [TAGNAME_PORT] therefore yields PORT.
  if (HasTag(line, "TIME_OUT")) tag = "TIME_OUT";
  for (const char* t : kStep3)
    if (HasTag(line, t)) {
      tag = t;
      break;
    }
  return tag;
}


void StoreValue(PRODUCTION_CONFIG& c, const std::string& t, const std::string& v, LineCursor& in,
                const CONFIG_LOAD_OPTIONS& o, ReadResult& r) {
  // Points into v, so it is valid only while v is unchanged; the fields take their text from it
  // during this call.
  const char* s = v.c_str();
  // Text fields with a decimal number beside them.
  struct Numbered {
    const char* tag;
    char* text;
    std::size_t width;
    int32_t* number;
  };
  // Built anew on each call because the entries point into the record passed in.
  const Numbered numbered[] = {
      {"MAX_PRODUCT_COUNT", c.MAX_PRODUCT_COUNT, width::MAX_PRODUCT_COUNT, &c.productionLimit},
      {"PASS", c.PASS, width::PASS, &c.passCount},
      {"FAIL", c.FAIL, width::FAIL, &c.failCount},
      {"CHECK_FLASH_SIZE", c.CHECK_FLASH_SIZE, width::CHECK_FLASH_SIZE, &c.checkFlashSizeValue},
      {"TOTAL_FLASH_SIZE", c.TOTAL_FLASH_SIZE, width::TOTAL_FLASH_SIZE, &c.totalFlashSizeValue},
      {"PRE_SCAN_ONLY", c.PRE_SCAN_ONLY, width::PRE_SCAN_ONLY, &c.preScanOnlyValue},
      {"FORCE_NORMAL_SPEED", c.FORCE_NORMAL_SPEED, width::FORCE_NORMAL_SPEED, &c.forceNormalSpeedValue},
      {"384M_MODE", c.MODE_384M, width::MODE_384M, &c.mode384MValue},
  };
  for (const auto& n : numbered)
    if (t == n.tag) {
      // SetText needs the array's type, which is lost behind a char pointer, so the size is given
      // by hand: the width plus one byte for the terminator.
      SetFixedText(n.text, n.width + 1, s);
      *n.number = DecimalValue(v);
      return;
    }
  struct Plain {
    const char* tag;
    char* text;
    std::size_t width;
  };
  // Fixed fields that have only a text. A value longer than the width is cut, so COPYBACK keeps
  // two characters.
  const Plain plain[] = {{"PHYSCAN", c.PHYSCAN, width::PHYSCAN},
                         {"SN_MODE", c.SN_MODE, width::SN_MODE},
                         {"SN", c.SN, width::SN},
                         {"TIME_OUT", c.TIME_OUT, width::TIME_OUT},
                         {"FLASH_CURRENT", c.FLASH_CURRENT, width::FLASH_CURRENT},
                         {"PWD", c.PWD, width::PWD},
                         {"CODEBANK_VER", c.CODEBANK_VER, width::CODEBANK_VER},
                         {"COPYBACK", c.COPYBACK, width::COPYBACK},
                         {"CACHE_READ", c.CACHE_READ, width::CACHE_READ},
                         {"CACHE_PROGRAM", c.CACHE_PROGRAM, width::CACHE_PROGRAM}};
  for (const auto& p : plain)
    if (t == p.tag) {
      SetFixedText(p.text, p.width + 1, s);
      return;
    }
  struct Str {
    const char* tag;
    CString* field;
  };
  // These fields are CStrings and take the value line whole, with no width limit. An empty value
  // line replaces the default with an empty text.
  const Str strings[] = {
      {"DATE", &c.DATE}, {"CARDTYPE", &c.CARDTYPE}, {"PRECOPY", &c.PRECOPY},
      {"LUN0_PRECOPY_PATH", &c.LUN0_PRECOPY_PATH}, {"HIDDEN_PRECOPY_PATH", &c.HIDDEN_PRECOPY_PATH},
      {"PRECOPY2", &c.PRECOPY2}, {"WP", &c.WP}, {"PRIVATE_WP", &c.PRIVATE_WP}, {"WP2", &c.WP2},
      {"PRIVATE_WP2", &c.PRIVATE_WP2}, {"CDROM", &c.CDROM}, {"AES_KEY_LENGTH", &c.AES_KEY_LENGTH},
      {"INTERLEAVE_PARA", &c.INTERLEAVE_PARA}, {"INTERLEAVE_ON", &c.INTERLEAVE_ON}, {"LABEL", &c.LABEL},
      {"LABEL2", &c.LABEL2}, {"CONTROLLER_TYPE", &c.CONTROLLER_TYPE}, {"FLASH_PART_NUMBER", &c.FLASH_PART_NUMBER},
      {"NUMBER_OF_FLASH", &c.NUMBER_OF_FLASH}, {"HARDWARE_WP", &c.HARDWARE_WP}, {"HIDDEN", &c.HIDDEN},
      {"LUN0", &c.LUN0}, {"LUN1", &c.LUN1}, {"LUN0_PRIVATE", &c.LUN0_PRIVATE},
      {"LUN0_PRIVATE_SIZE", &c.LUN0_PRIVATE_SIZE}, {"LUN0_PRIVATE_PWD", &c.LUN0_PRIVATE_PWD},
      {"LUN0_PRIVATE_PWD_HINT", &c.LUN0_PRIVATE_PWD_HINT}, {"LUN1_PRIVATE", &c.LUN1_PRIVATE},
      {"LUN1_PRIVATE_SIZE", &c.LUN1_PRIVATE_SIZE}, {"LUN1_PRIVATE_PWD", &c.LUN1_PRIVATE_PWD},
      {"LUN1_PRIVATE_PWD_HINT", &c.LUN1_PRIVATE_PWD_HINT}, {"FORMAT_TYPE", &c.FORMAT_TYPE},
      {"FORMAT_TYPE2", &c.FORMAT_TYPE2}, {"DISK_TYPE", &c.DISK_TYPE}, {"DISK_TYPE2", &c.DISK_TYPE2},
      {"RW_TEST_TYPE", &c.RW_TEST_TYPE}, {"RW_TEST_PERCENT", &c.RW_TEST_PERCENT}, {"REBUILD_LVL", &c.REBUILD_LVL},
      {"RSA_LIST", &c.RSA_LIST}, {"PARTITION_NUM", &c.PARTITION_NUM}, {"CDROM_IMG", &c.CDROM_IMG},
      {"CDROM_IMG_SIZE", &c.CDROM_IMG_SIZE}, {"AUTORUN_COUNT", &c.AUTORUN_COUNT},
      {"MBR_FILE_PATH", &c.MBR_FILE_PATH}, {"PBR_FILE_PATH", &c.PBR_FILE_PATH}, {"ERASE_ALL", &c.ERASE_ALL}};
  for (const auto& p : strings)
    if (t == p.tag) {
      *p.field = s;
      return;
    }
  if (t == "MAX_CURRENT") {
    SetText(c.MAX_CURRENT, width::MAX_CURRENT, s);
    // Half the number, rounded toward zero and reduced to a byte: 50 gives 25, and 600 gives 300,
    // which is stored as 44.
    c.currentUnits = static_cast<uint8_t>(DecimalValue(v) / 2);
    r.haveCurrent = true;
    r.currentLine = v;
  } else if (t == "LED_SETTING") {
    SetText(c.LED_SETTING, width::LED_SETTING, s);
    // Parses the stored text, so it has to follow the copy. Only a text of exactly 20 characters
    // sets the bytes from the file; any other length brings in the built-in seven.
    ParseHexFields(c.LED_SETTING, c);
    r.haveLed = true;
    // The uncut line is kept for the dialog, apart from the field.
    r.ledLine = v;
  } else if (t == "SN_START") {
    c.snStartValue = DecimalValue(v);
  } else if (t == "SN_END") {
    c.snEndValue = DecimalValue(v);
  } else if (t == "LINE") {
    // The file's own value counts only when UseIni is off. Otherwise the section merely triggers
    // the use of the options' product line, and a file without a LINE section leaves the field at
    // its default.
    if (!o.useIni) {
      SetText(c.LINE, width::LINE, s);
    } else if (o.productLine < 1000) {
      SetText(c.LINE, width::LINE, std::to_string(o.productLine).c_str());
    } else if (o.messageBox) {
      // With 1000 or more the field keeps what it held before; without a message box function this
      // passes silently.
      o.messageBox("Product Line Exceed Range(0 -999) !!!", nullptr, 0 /* MB_OK */);
    }
  } else if (t == "VID" || t == "PID") {
    char* field = t == "VID" ? c.VID : c.PID;
    // VID and PID have the same width of 10, so one constant serves both. The number comes from
    // the first four characters only: "1A2B" gives 0x1A2B.
    SetFixedText(field, width::VID + 1, s);
    (t == "VID" ? c.vidValue : c.pidValue) = HexToInt(field, 4);
  } else if (t == "VENDOR_NAME") {
    // Cleared first so that blanks from the defaults cannot remain behind a shorter name.
    std::memset(c.VENDOR_NAME, 0, sizeof c.VENDOR_NAME);
    SetText(c.VENDOR_NAME, width::VENDOR_NAME, s);
  } else if (t == "PRODUCT_NAME") {
    std::memset(c.PRODUCT_NAME, 0, sizeof c.PRODUCT_NAME);
    SetText(c.PRODUCT_NAME, width::PRODUCT_NAME, s);
  } else if (t == "PRODUCT_REVISION") {
    std::memset(c.PRODUCT_REVISION, 0, sizeof c.PRODUCT_REVISION);
    // Ten '0' characters go in before the text; the clearing above keeps the byte after them zero.
    std::memset(c.PRODUCT_REVISION, '0', width::PRODUCT_REVISION);
    SetText(c.PRODUCT_REVISION, width::PRODUCT_REVISION, s);
  } else if (t == "FLASH_BYTE_WORD") {
    c.flashByteWordValue = DecimalValue(v);
  } else if (t == "SPARE_AREA") {
    SetText(c.SPARE_AREA, width::SPARE_AREA, s);
    // Computed from the whole value line, not from the field, which may hold a cut copy.
    c.spareAreaTenths = prodcfg::SpareAreaTenths(s);
  } else if (t == "AG_SIZE_LIST") {
    // Adds one entry per call, with the whole value line as its text. The bounds test protects the
    // array: once the list is full, further lines are dropped.
    if (c.gradingCount >= 0 && c.gradingCount < kGradingListSize) c.AG_SIZE_LIST[c.gradingCount++] = s;
  } else if (t == "FLASH_PARA") {
    // The first row has already been read as v; the helper is given the cursor to take the
    // following rows itself.
    prodcfg::ReadFlashParaLines(v, in, c.FLASH_PARA);
  } else if (t == "CARD_SIZE_MODE") {
    c.cardSizeMode = static_cast<int32_t>(UnsignedDecimalValue(v));
  } else if (t == "DEFINED_CARD_SIZE") {
    // The list ends at the section's empty line or at eight numbers.
    std::string line = v;
    // Restarting the count lets a repeated section replace the earlier list. An empty first value
    // leaves the list empty.
    c.cardSizeCount = 0;
    while (!line.empty()) {
      c.definedCardSizes[c.cardSizeCount++] = static_cast<int32_t>(UnsignedDecimalValue(line));
      // Tested before the next line is fetched, so the array is not overrun and the line after the
      // eighth number stays for the main loop. Lines "512", "1024" and an empty one give a count
      // of 2.
      if (c.cardSizeCount == kDefinedCardSizes) break;
      line = in.NextValue();
    }
  } else if (t == "FDM_CHECK_SUM") {
    c.fdmCheckSum = UnsignedDecimalValue(v);
  } else if (t == "CODESWAP_CHECK_SUM") {
    c.codeSwapCheckSum = UnsignedDecimalValue(v);
  } else if (t == "EN_PRE_RW_TEST") {
    // Looks at the low byte only and stores 0 or 1: 2 becomes 1, while 256 becomes 0.
    c.EN_PRE_RW_TEST = (UnsignedDecimalValue(v) & 0xFF) != 0 ? 1 : 0;
  }
  // PORT, POWER_ON_DELAY, KTXSpecial, RS232, SET_SPARE_AREA, AUTO_SET_SPARE, COM_NO, BAUD_RATE and
  // USB_PARA: the value line is dropped.
}

}  // namespace

int HexDigitValue(char c) { return prodcfg::HexDigit(c); }

int32_t HexToInt(const char* text, int n) {
  uint32_t v = 0;
  // Unsigned arithmetic keeps the shift well defined; with more than eight digits the top ones
  // drop out. A bad character sets all bits, but later digits still shift in: "1G" ends as -1, and
  // "G1" as 0xFFFFFFF1, which is -15.
  for (int i = 0; i < n; ++i) v = (v << 4) | static_cast<uint32_t>(HexDigitValue(text[i]));
  return static_cast<int32_t>(v);
}

void ParseHexFields(const char* line, PRODUCTION_CONFIG& cfg) {
  static constexpr uint8_t kDefaults[7] = {0x32, 0x04, 0x32, 0x32, 0x07, 0x07, 0x00};
  // Seven pairs of digits and six separators make 14 + 6 = 20 characters.
  if (std::strlen(line) != 20) {
    std::memcpy(cfg.ledParams, kDefaults, sizeof kDefaults);
    return;
  }
  // Pair k starts at 3 * k, so the last one is at 18 and 19. The separators are skipped unchecked.
  // The cast keeps the low byte, so a pair ending in a non-digit becomes 0xFF.
  for (int k = 0; k < 7; ++k) cfg.ledParams[k] = static_cast<uint8_t>(HexToInt(line + 3 * k, 2));
}

uint32_t UnsignedDecimalValue(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  // One sign at most is accepted; a second one is no digit and makes the value 0.
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  uint32_t v = 0;
  // Stops at the first non-digit, so "12 MB" gives 12. Too large a number wraps modulo 2^32:
  // 4294967296 gives 0.
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) v = v * 10u + static_cast<uint32_t>(line[i] - '0');
  // A negative value is its 32-bit complement: "-1" gives 4294967295, which DecimalValue turns
  // back into -1.
  return negative ? 0u - v : v;
}

int32_t DecimalValue(const std::string& line) { return static_cast<int32_t>(UnsignedDecimalValue(line)); }

ReadResult ParseConfigLines(PRODUCTION_CONFIG& cfg, const std::vector<std::string>& lines,
                            const CONFIG_LOAD_OPTIONS& options) {
  ReadResult r;
  LineCursor in(lines);
  std::string current;
  std::string line;
  while (in.Next(line)) {
    // Skipped before the tag search, so a tag inside a comment line has no effect.
    if (line.empty() || line[0] == '/') continue;
    const std::string tag = FindTag(line);
    if (!tag.empty()) {
      // The section stays current over later lines without a tag. Such a line is not stored
      // itself; the value line read after it goes to this section.
      current = tag;
      // The defaults leave the list full, and StoreValue would refuse every entry. Resetting at
      // the tag, not at each value, lets the values of one section add up.
      if (tag == "AG_SIZE_LIST") cfg.gradingCount = 0;
    }
    // Read even when no tag has been seen yet; the value is then dropped. FLASH_PARA and
    // DEFINED_CARD_SIZE take more lines from the same cursor, so the loop goes on behind them.
    const std::string value = in.NextValue();
    if (!current.empty()) StoreValue(cfg, current, value, in, options, r);
  }
  return r;
}

}  // namespace e13
