// The .cfg text: tagged blocks of comment lines and one value line.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "production/config/config_lines.h"
#include "production/config/config_reader.h"

namespace {

using namespace prodcfg;

// One value for each tag the reader knows; kTags ties it to the spelling in the file. MODE_384M
// differs from its tag text, 384M_MODE, because an identifier cannot begin with a digit.
enum class Tag {
  CONFIG_VER, DATE, MAX_PRODUCT_COUNT, MAX_CURRENT, LED_SETTING, PASS, FAIL, SN_START, SN_END, PHYSCAN, SN_MODE,
  LINE, VID, PID, VENDOR_NAME, PRODUCT_NAME, PRODUCT_REVISION, SN, TIME_OUT, CARDTYPE, PRECOPY, PRECOPY_CMP,
  LUN0_PRECOPY_PATH, PRIVATE_PRECOPY, LUN0_PRIVATE_PRECOPY_PATH, HIDDEN_PRECOPY_PATH, PRECOPY2, WP, PRIVATE_WP, WP2,
  PRIVATE_WP2, CDROM, CDROM_CMP, AES_KEY_LENGTH, INTERLEAVE_PARA, INTERLEAVE_ON, LABEL, LABEL2, CONTROLLER_TYPE,
  FLASH_PART_NUMBER, CHECK_FLASH_SIZE, TOTAL_FLASH_SIZE, FLASH_BYTE_WORD, NUMBER_OF_FLASH, PRE_SCAN_ONLY, HARDWARE_WP,
  SPARE_AREA, HIDDEN, LUN0, LUN1, LUN0_PRIVATE, LUN0_PRIVATE_SIZE, LUN0_PRIVATE_PWD, LUN0_PRIVATE_PWD_HINT,
  LUN1_PRIVATE, LUN1_PRIVATE_SIZE, LUN1_PRIVATE_PWD, LUN1_PRIVATE_PWD_HINT, FORCE_NORMAL_SPEED, MODE_384M,
  FORMAT_TYPE, LUN0_ALLOCATION_UNIT_SIZE, SCANT_DEFECT_COVERAGE, PATTERN_MODE, FORMAT_TYPE2, DISK_TYPE, DISK_TYPE2,
  RW_TEST_TYPE, RW_TEST_PERCENT, REBUILD_LVL, RSA_LIST, PARTITION_NUM, AG_SIZE_LIST, FLASH_CURRENT, CDROM_IMG,
  CDROM_IMG_SIZE, AUTORUN_COUNT, MBR_FILE_PATH, PBR_FILE_PATH, PWD, ERASE_ALL, FLASH_PARA, CODEBANK_VER, USB_PARA,
  CARD_SIZE_MODE, DEFINED_CARD_SIZE, MINIMUM_GRADING_SIZE, FDM_CHECKSUM, CODESWAP_CHECKSUM,
  // recognised, never written
  PORT, POWER_ON_DELAY, KTXSpecial, RS232, SET_SPARE_AREA, AUTO_SET_SPARE, COM_NO, BAUD_RATE, COPYBACK, CACHE_READ,
  CACHE_PROGRAM,
  None
};

struct TagName {
  Tag tag;
  const char* text;  // "[TAGNAME_...]"
};

// The closing bracket is part of each text and keeps tags with a common start apart:
// "[TAGNAME_SN]" is not found in "[TAGNAME_SN_START]". A new tag needs an entry here, a case in
// HandleValue and, if it is to be saved, a block in FormatConfigText with the same spelling.
constexpr TagName kTags[] = {
    {Tag::CONFIG_VER, "[TAGNAME_CONFIG_VER]"},
    {Tag::DATE, "[TAGNAME_DATE]"},
    {Tag::MAX_PRODUCT_COUNT, "[TAGNAME_MAX_PRODUCT_COUNT]"},
    {Tag::MAX_CURRENT, "[TAGNAME_MAX_CURRENT]"},
    {Tag::LED_SETTING, "[TAGNAME_LED_SETTING]"},
    {Tag::PASS, "[TAGNAME_PASS]"},
    {Tag::FAIL, "[TAGNAME_FAIL]"},
    {Tag::SN_START, "[TAGNAME_SN_START]"},
    {Tag::SN_END, "[TAGNAME_SN_END]"},
    {Tag::PHYSCAN, "[TAGNAME_PHYSCAN]"},
    {Tag::SN_MODE, "[TAGNAME_SN_MODE]"},
    {Tag::LINE, "[TAGNAME_LINE]"},
    {Tag::VID, "[TAGNAME_VID]"},
    {Tag::PID, "[TAGNAME_PID]"},
    {Tag::VENDOR_NAME, "[TAGNAME_VENDOR_NAME]"},
    {Tag::PRODUCT_NAME, "[TAGNAME_PRODUCT_NAME]"},
    {Tag::PRODUCT_REVISION, "[TAGNAME_PRODUCT_REVISION]"},
    {Tag::SN, "[TAGNAME_SN]"},
    {Tag::TIME_OUT, "[TAGNAME_TIME_OUT]"},
    {Tag::CARDTYPE, "[TAGNAME_CARDTYPE]"},
    {Tag::PRECOPY, "[TAGNAME_PRECOPY]"},
    {Tag::PRECOPY_CMP, "[TAGNAME_PRECOPY_CMP]"},
    {Tag::LUN0_PRECOPY_PATH, "[TAGNAME_LUN0_PRECOPY_PATH]"},
    {Tag::PRIVATE_PRECOPY, "[TAGNAME_PRIVATE_PRECOPY]"},
    {Tag::LUN0_PRIVATE_PRECOPY_PATH, "[TAGNAME_LUN0_PRIVATE_PRECOPY_PATH]"},
    {Tag::HIDDEN_PRECOPY_PATH, "[TAGNAME_HIDDEN_PRECOPY_PATH]"},
    {Tag::PRECOPY2, "[TAGNAME_PRECOPY2]"},
    {Tag::WP, "[TAGNAME_WP]"},
    {Tag::PRIVATE_WP, "[TAGNAME_PRIVATE_WP]"},
    {Tag::WP2, "[TAGNAME_WP2]"},
    {Tag::PRIVATE_WP2, "[TAGNAME_PRIVATE_WP2]"},
    {Tag::CDROM, "[TAGNAME_CDROM]"},
    {Tag::CDROM_CMP, "[TAGNAME_CDROM_CMP]"},
    {Tag::AES_KEY_LENGTH, "[TAGNAME_AES_KEY_LENGTH]"},
    {Tag::INTERLEAVE_PARA, "[TAGNAME_INTERLEAVE_PARA]"},
    {Tag::INTERLEAVE_ON, "[TAGNAME_INTERLEAVE_ON]"},
    {Tag::LABEL, "[TAGNAME_LABEL]"},
    {Tag::LABEL2, "[TAGNAME_LABEL2]"},
    {Tag::CONTROLLER_TYPE, "[TAGNAME_CONTROLLER_TYPE]"},
    {Tag::FLASH_PART_NUMBER, "[TAGNAME_FLASH_PART_NUMBER]"},
    {Tag::CHECK_FLASH_SIZE, "[TAGNAME_CHECK_FLASH_SIZE]"},
    {Tag::TOTAL_FLASH_SIZE, "[TAGNAME_TOTAL_FLASH_SIZE]"},
    {Tag::FLASH_BYTE_WORD, "[TAGNAME_FLASH_BYTE_WORD]"},
    {Tag::NUMBER_OF_FLASH, "[TAGNAME_NUMBER_OF_FLASH]"},
    {Tag::PRE_SCAN_ONLY, "[TAGNAME_PRE_SCAN_ONLY]"},
    {Tag::HARDWARE_WP, "[TAGNAME_HARDWARE_WP]"},
    {Tag::SPARE_AREA, "[TAGNAME_SPARE_AREA]"},
    {Tag::HIDDEN, "[TAGNAME_HIDDEN]"},
    {Tag::LUN0, "[TAGNAME_LUN0]"},
    {Tag::LUN1, "[TAGNAME_LUN1]"},
    {Tag::LUN0_PRIVATE, "[TAGNAME_LUN0_PRIVATE]"},
    {Tag::LUN0_PRIVATE_SIZE, "[TAGNAME_LUN0_PRIVATE_SIZE]"},
    {Tag::LUN0_PRIVATE_PWD, "[TAGNAME_LUN0_PRIVATE_PWD]"},
    {Tag::LUN0_PRIVATE_PWD_HINT, "[TAGNAME_LUN0_PRIVATE_PWD_HINT]"},
    {Tag::LUN1_PRIVATE, "[TAGNAME_LUN1_PRIVATE]"},
    {Tag::LUN1_PRIVATE_SIZE, "[TAGNAME_LUN1_PRIVATE_SIZE]"},
    {Tag::LUN1_PRIVATE_PWD, "[TAGNAME_LUN1_PRIVATE_PWD]"},
    {Tag::LUN1_PRIVATE_PWD_HINT, "[TAGNAME_LUN1_PRIVATE_PWD_HINT]"},
    {Tag::FORCE_NORMAL_SPEED, "[TAGNAME_FORCE_NORMAL_SPEED]"},
    {Tag::MODE_384M, "[TAGNAME_384M_MODE]"},
    {Tag::FORMAT_TYPE, "[TAGNAME_FORMAT_TYPE]"},
    {Tag::LUN0_ALLOCATION_UNIT_SIZE, "[TAGNAME_LUN0_ALLOCATION_UNIT_SIZE]"},
    {Tag::SCANT_DEFECT_COVERAGE, "[TAGNAME_SCANT_DEFECT_COVERAGE]"},
    {Tag::PATTERN_MODE, "[TAGNAME_PATTERN_MODE]"},
    {Tag::FORMAT_TYPE2, "[TAGNAME_FORMAT_TYPE2]"},
    {Tag::DISK_TYPE, "[TAGNAME_DISK_TYPE]"},
    {Tag::DISK_TYPE2, "[TAGNAME_DISK_TYPE2]"},
    {Tag::RW_TEST_TYPE, "[TAGNAME_RW_TEST_TYPE]"},
    {Tag::RW_TEST_PERCENT, "[TAGNAME_RW_TEST_PERCENT]"},
    {Tag::REBUILD_LVL, "[TAGNAME_REBUILD_LVL]"},
    {Tag::RSA_LIST, "[TAGNAME_RSA_LIST]"},
    {Tag::PARTITION_NUM, "[TAGNAME_PARTITION_NUM]"},
    {Tag::AG_SIZE_LIST, "[TAGNAME_AG_SIZE_LIST]"},
    {Tag::FLASH_CURRENT, "[TAGNAME_FLASH_CURRENT]"},
    {Tag::CDROM_IMG, "[TAGNAME_CDROM_IMG]"},
    {Tag::CDROM_IMG_SIZE, "[TAGNAME_CDROM_IMG_SIZE]"},
    {Tag::AUTORUN_COUNT, "[TAGNAME_AUTORUN_COUNT]"},
    {Tag::MBR_FILE_PATH, "[TAGNAME_MBR_FILE_PATH]"},
    {Tag::PBR_FILE_PATH, "[TAGNAME_PBR_FILE_PATH]"},
    {Tag::PWD, "[TAGNAME_PWD]"},
    {Tag::ERASE_ALL, "[TAGNAME_ERASE_ALL]"},
    {Tag::FLASH_PARA, "[TAGNAME_FLASH_PARA]"},
    {Tag::CODEBANK_VER, "[TAGNAME_CODEBANK_VER]"},
    {Tag::USB_PARA, "[TAGNAME_USB_PARA]"},
    {Tag::CARD_SIZE_MODE, "[TAGNAME_CARD_SIZE_MODE]"},
    {Tag::DEFINED_CARD_SIZE, "[TAGNAME_DEFINED_CARD_SIZE]"},
    {Tag::MINIMUM_GRADING_SIZE, "[TAGNAME_MINIMUM_GRADING_SIZE]"},
    {Tag::FDM_CHECKSUM, "[TAGNAME_FDM_CHECKSUM]"},
    {Tag::CODESWAP_CHECKSUM, "[TAGNAME_CODESWAP_CHECKSUM]"},
    {Tag::PORT, "[TAGNAME_PORT]"},
    {Tag::POWER_ON_DELAY, "[TAGNAME_POWER_ON_DELAY]"},
    {Tag::KTXSpecial, "[TAGNAME_KTXSpecial]"},
    {Tag::RS232, "[TAGNAME_RS232]"},
    {Tag::SET_SPARE_AREA, "[TAGNAME_SET_SPARE_AREA]"},
    {Tag::AUTO_SET_SPARE, "[TAGNAME_AUTO_SET_SPARE]"},
    {Tag::COM_NO, "[TAGNAME_COM_NO]"},
    {Tag::BAUD_RATE, "[TAGNAME_BAUD_RATE]"},
    {Tag::COPYBACK, "[TAGNAME_COPYBACK]"},
    {Tag::CACHE_READ, "[TAGNAME_CACHE_READ]"},
    {Tag::CACHE_PROGRAM, "[TAGNAME_CACHE_PROGRAM]"},
};

// Returns the first table entry whose text occurs anywhere in the line, so characters before or
// after the tag do no harm. The comparison is case-sensitive.
Tag FindTag(const std::string& line, ConfigDialog dialog) {
  for (const auto& t : kTags) {
    if (dialog == ConfigDialog::Settings && (t.tag == Tag::COM_NO || t.tag == Tag::BAUD_RATE)) continue;
    if (line.find(t.text) != std::string::npos) return t.tag;
  }
  return Tag::None;
}

// What ParseConfigLines carries from one value to the next. The last tag stays current until
// another is found, and the flags are set once and not cleared again, so they speak for the whole
// file.
struct ReadState {
  Tag current = Tag::None;
  bool anyValue = false;
  bool haveCurrent = false;
  bool haveLed = false;
};

// Turns a stored digit or English text into the string-table text that the record holds while in
// use; ToDigit goes the other way when saving. The whole value must match, so "0 " with a trailing
// blank is not taken for "0".
void MapOption(CString& field, const std::string& value, const ConfigEnvironment& env,
               std::initializer_list<std::pair<const char*, UINT>> map) {
  for (const auto& [from, id] : map) {
    if (value == from) {
      field = env.OptionText(id).c_str();
      return;
    }
  }
  // A value outside the map is kept as it stands, which lets a field hold texts that have no
  // digit.
  field = value.c_str();
}

// Stores one value under its tag. The cursor is passed along because FLASH_PARA and
// DEFINED_CARD_SIZE span several lines and read the rest themselves. Fixed character arrays are
// filled through SetFieldText, while CString fields take the value directly; where a number is
// needed too, it is derived here so that text and number start out equal.
void HandleValue(PRODUCTION_CONFIG& c, Tag tag, const std::string& value, LineCursor& in, ConfigDialog dialog,
                 const ConfigEnvironment& env, ReadState& st) {
  const char* v = value.c_str();
  const bool settings = dialog == ConfigDialog::Settings;
  switch (tag) {
    // These tags are recognised so that their value line is consumed under its own name, but
    // nothing is stored. They still count as a value for anyValue.
    case Tag::CONFIG_VER: case Tag::USB_PARA: case Tag::FDM_CHECKSUM: case Tag::CODESWAP_CHECKSUM:
    case Tag::PORT: case Tag::POWER_ON_DELAY: case Tag::KTXSpecial: case Tag::RS232: case Tag::SET_SPARE_AREA:
    case Tag::AUTO_SET_SPARE: case Tag::COM_NO: case Tag::BAUD_RATE: case Tag::None:
      break;
    case Tag::DATE: c.DATE = v; break;
    case Tag::MAX_PRODUCT_COUNT:
      SetFieldText(c.MAX_PRODUCT_COUNT, v);
      c.productionLimit = LeadingDecimal(v);
      break;
    case Tag::MAX_CURRENT:
      SetFieldText(c.MAX_CURRENT, v);
      // Integer halving: "100" and "101" both give 50. The result has to fit 8 bits, so 511 is the
      // largest value that is kept whole.
      c.currentUnits = static_cast<uint8_t>(LeadingDecimal(v) / 2);
      st.haveCurrent = true;
      break;
    case Tag::LED_SETTING:
      SetFieldText(c.LED_SETTING, v);
      // Parses the copy in the record, not the raw value, so the text must be stored first.
      ParseLedSetting(c, c.LED_SETTING);
      st.haveLed = true;
      break;
    case Tag::PASS:
      SetFieldText(c.PASS, v);
      c.passCount = LeadingDecimal(v);
      break;
    case Tag::FAIL:
      SetFieldText(c.FAIL, v);
      c.failCount = LeadingDecimal(v);
      break;
    case Tag::SN_START: c.snStartValue = LeadingDecimal(v); break;
    case Tag::SN_END: c.snEndValue = LeadingDecimal(v); break;
    case Tag::PHYSCAN: SetFieldText(c.PHYSCAN, v); break;
    case Tag::SN_MODE: SetFieldText(c.SN_MODE, v); break;
    case Tag::LINE:
      // With useIni the number from the environment replaces the one in the file, whose value is
      // then ignored. Above 999, Settings empties the field, while the main dialog shows a message
      // and leaves the field as it was.
      if (env.useIni) {
        if (env.productLine <= 999) {
          SetFieldText(c.LINE, std::to_string(env.productLine).c_str());
        } else if (settings) {
          c.LINE[0] = '\0';
        } else {
          env.Message("Product Line Exceed Range(0 -999) !!!", nullptr, 0 /* MB_OK */);
        }
      } else {
        SetFieldText(c.LINE, v);
      }
      break;
    case Tag::VID:
      SetFieldText(c.VID, v);
      // Converted from the stored field, so the number always matches the text that the record
      // holds; the same goes for PID below.
      c.vidValue = HexTextToInt(c.VID, 4);
      break;
    case Tag::PID:
      SetFieldText(c.PID, v);
      c.pidValue = HexTextToInt(c.PID, 4);
      break;
    case Tag::VENDOR_NAME:
      // Clears the whole array first, so that no tail of a longer earlier text stays behind the
      // new one.
      std::memset(c.VENDOR_NAME, 0, sizeof c.VENDOR_NAME);
      SetFieldText(c.VENDOR_NAME, v);
      break;
    case Tag::PRODUCT_NAME:
      std::memset(c.PRODUCT_NAME, 0, sizeof c.PRODUCT_NAME);
      SetFieldText(c.PRODUCT_NAME, v);
      break;
    case Tag::PRODUCT_REVISION:
      // Prefills with ten '0' characters, not zero bytes, and ends the text at index 10; the value
      // is then written over the start. The array must therefore have at least 11 bytes.
      std::memset(c.PRODUCT_REVISION, '0', 10);
      c.PRODUCT_REVISION[10] = '\0';
      SetFieldText(c.PRODUCT_REVISION, v);
      break;
    case Tag::SN:
      SetFieldText(c.SN, v);
      // Counts the characters of the line as read, not those of the stored field.
      // ApplySerialRewrites may change the text of SN later but does not touch this length.
      c.serialLength = static_cast<int32_t>(value.size());
      break;
    case Tag::TIME_OUT: SetFieldText(c.TIME_OUT, v); break;
    case Tag::CARDTYPE: c.CARDTYPE = v; break;
    case Tag::PRECOPY: c.PRECOPY = v; break;
    case Tag::PRECOPY_CMP: c.PRECOPY_CMP = v; break;
    case Tag::LUN0_PRECOPY_PATH: c.LUN0_PRECOPY_PATH = v; break;
    case Tag::PRIVATE_PRECOPY: c.PRIVATE_PRECOPY = v; break;
    case Tag::LUN0_PRIVATE_PRECOPY_PATH: c.LUN0_PRIVATE_PRECOPY_PATH = v; break;
    case Tag::HIDDEN_PRECOPY_PATH: c.HIDDEN_PRECOPY_PATH = v; break;
    case Tag::PRECOPY2: c.PRECOPY2 = v; break;
    case Tag::WP: c.WP = v; break;
    case Tag::PRIVATE_WP: c.PRIVATE_WP = v; break;
    case Tag::WP2: c.WP2 = v; break;
    case Tag::PRIVATE_WP2: c.PRIVATE_WP2 = v; break;
    case Tag::CDROM: c.CDROM = v; break;
    case Tag::CDROM_CMP: c.CDROM_CMP = v; break;
    case Tag::AES_KEY_LENGTH: c.AES_KEY_LENGTH = v; break;
    case Tag::INTERLEAVE_PARA: c.INTERLEAVE_PARA = v; break;
    case Tag::INTERLEAVE_ON: c.INTERLEAVE_ON = v; break;
    case Tag::LABEL: c.LABEL = v; break;
    case Tag::LABEL2: c.LABEL2 = v; break;
    case Tag::CONTROLLER_TYPE: c.CONTROLLER_TYPE = v; break;
    case Tag::FLASH_PART_NUMBER: c.FLASH_PART_NUMBER = v; break;
    case Tag::CHECK_FLASH_SIZE:
      SetFieldText(c.CHECK_FLASH_SIZE, v);
      c.checkFlashSizeValue = LeadingDecimal(v);
      break;
    case Tag::TOTAL_FLASH_SIZE:
      SetFieldText(c.TOTAL_FLASH_SIZE, v);
      c.totalFlashSizeValue = LeadingDecimal(v);
      break;
    case Tag::FLASH_BYTE_WORD: c.flashByteWordValue = LeadingDecimal(v); break;
    case Tag::NUMBER_OF_FLASH: c.NUMBER_OF_FLASH = v; break;
    case Tag::PRE_SCAN_ONLY:
      SetFieldText(c.PRE_SCAN_ONLY, v);
      c.preScanOnlyValue = LeadingDecimal(v);
      break;
    case Tag::HARDWARE_WP: c.HARDWARE_WP = v; break;
    case Tag::SPARE_AREA:
      SetFieldText(c.SPARE_AREA, v);
      // Kept in tenths, so "3.5" gives 35; further decimals are cut off, and "2.58" gives 25.
      c.spareAreaTenths = SpareAreaTenths(v);
      break;
    case Tag::HIDDEN: c.HIDDEN = v; break;
    case Tag::LUN0: c.LUN0 = v; break;
    case Tag::LUN1: c.LUN1 = v; break;
    case Tag::LUN0_PRIVATE: c.LUN0_PRIVATE = v; break;
    case Tag::LUN0_PRIVATE_SIZE: c.LUN0_PRIVATE_SIZE = v; break;
    case Tag::LUN0_PRIVATE_PWD: c.LUN0_PRIVATE_PWD = v; break;
    case Tag::LUN0_PRIVATE_PWD_HINT: c.LUN0_PRIVATE_PWD_HINT = v; break;
    case Tag::LUN1_PRIVATE: c.LUN1_PRIVATE = v; break;
    case Tag::LUN1_PRIVATE_SIZE: c.LUN1_PRIVATE_SIZE = v; break;
    case Tag::LUN1_PRIVATE_PWD: c.LUN1_PRIVATE_PWD = v; break;
    case Tag::LUN1_PRIVATE_PWD_HINT: c.LUN1_PRIVATE_PWD_HINT = v; break;
    case Tag::FORCE_NORMAL_SPEED:
      SetFieldText(c.FORCE_NORMAL_SPEED, v);
      c.forceNormalSpeedValue = LeadingDecimal(v);
      break;
    case Tag::MODE_384M:
      SetFieldText(c.MODE_384M, v);
      c.mode384MValue = LeadingDecimal(v);
      break;
    case Tag::FORMAT_TYPE:
      MapOption(c.FORMAT_TYPE, value, env, {{"0", IDS_OPT_FORMAT_AUTO}, {"Auto", IDS_OPT_FORMAT_AUTO}});
      break;
    case Tag::FORMAT_TYPE2:
      MapOption(c.FORMAT_TYPE2, value, env, {{"0", IDS_OPT_FORMAT_AUTO}, {"Auto", IDS_OPT_FORMAT_AUTO}});
      break;
    case Tag::LUN0_ALLOCATION_UNIT_SIZE:
      MapOption(c.LUN0_ALLOCATION_UNIT_SIZE, value, env,
                {{"0", IDS_OPT_BASIC_VALUE}, {"Basic Value", IDS_OPT_BASIC_VALUE}});
      break;
    case Tag::SCANT_DEFECT_COVERAGE: c.SCANT_DEFECT_COVERAGE = v; break;
    case Tag::PATTERN_MODE:
      // Each pattern is accepted as digit or as English text: "1" and "Fixed Pattern(0xFFFF)" both
      // end up as the text of IDS_OPT_PATTERN_FFFF.
      MapOption(c.PATTERN_MODE, value, env,
                {{"0", IDS_OPT_PATTERN_RANDOM}, {"Random Pattern", IDS_OPT_PATTERN_RANDOM},
                 {"1", IDS_OPT_PATTERN_FFFF}, {"Fixed Pattern(0xFFFF)", IDS_OPT_PATTERN_FFFF},
                 {"2", IDS_OPT_PATTERN_0000}, {"Fixed Pattern(0x0000)", IDS_OPT_PATTERN_0000},
                 {"3", IDS_OPT_PATTERN_00FF}, {"Fixed Pattern(0x00FF)", IDS_OPT_PATTERN_00FF},
                 {"4", IDS_OPT_PATTERN_FF00}, {"Fixed Pattern(0xFF00)", IDS_OPT_PATTERN_FF00}});
      break;
    case Tag::DISK_TYPE:
    case Tag::DISK_TYPE2: {
      CString& field = tag == Tag::DISK_TYPE ? c.DISK_TYPE : c.DISK_TYPE2;
      // Settings translates both disk types in either spelling. The main dialog translates "0"
      // alone and keeps every other value as written, so code that uses the field there must
      // expect "1" or "Fixed" as well.
      if (settings)
        MapOption(field, value, env, {{"0", IDS_OPT_REMOVABLE}, {"Removable", IDS_OPT_REMOVABLE},
                                      {"1", IDS_OPT_FIXED}, {"Fixed", IDS_OPT_FIXED}});
      else
        MapOption(field, value, env, {{"0", IDS_OPT_REMOVABLE}});
      break;
    }
    case Tag::RW_TEST_TYPE:
      MapOption(c.RW_TEST_TYPE, value, env, {{"0", IDS_OPT_QUICK_TEST}, {"Quick Test", IDS_OPT_QUICK_TEST}});
      break;
    case Tag::RW_TEST_PERCENT: c.RW_TEST_PERCENT = v; break;
    case Tag::REBUILD_LVL: c.REBUILD_LVL = v; break;
    case Tag::RSA_LIST:
      // The two dialogs differ in one entry: the main dialog leaves "Manual Set" as it is instead
      // of replacing it by the string-table text.
      if (settings)
        MapOption(c.RSA_LIST, value, env, {{"0", IDS_OPT_RSA_BY_SPEC}, {"By Flash Spec.", IDS_OPT_RSA_BY_SPEC},
                                           {"1", IDS_OPT_RSA_MANUAL}, {"Manual Set", IDS_OPT_RSA_MANUAL}});
      else
        MapOption(c.RSA_LIST, value, env, {{"0", IDS_OPT_RSA_BY_SPEC}, {"By Flash Spec.", IDS_OPT_RSA_BY_SPEC},
                                           {"1", IDS_OPT_RSA_MANUAL}});
      break;
    case Tag::PARTITION_NUM: c.PARTITION_NUM = v; break;
    case Tag::AG_SIZE_LIST:
      // Further values beyond the list's 14 places are dropped.
      if (c.gradingCount >= 0 && c.gradingCount < kGradingListSize) c.AG_SIZE_LIST[c.gradingCount++] = v;
      break;
    case Tag::FLASH_CURRENT:
      // Keeps the first character alone; an empty value gives an empty text.
      c.FLASH_CURRENT[0] = value.empty() ? '\0' : value[0];
      c.FLASH_CURRENT[1] = '\0';
      break;
    case Tag::CDROM_IMG: c.CDROM_IMG = v; break;
    case Tag::CDROM_IMG_SIZE: c.CDROM_IMG_SIZE = v; break;
    case Tag::AUTORUN_COUNT: c.AUTORUN_COUNT = v; break;
    case Tag::MBR_FILE_PATH: c.MBR_FILE_PATH = v; break;
    case Tag::PBR_FILE_PATH: c.PBR_FILE_PATH = v; break;
    case Tag::PWD: SetFieldText(c.PWD, v); break;
    case Tag::ERASE_ALL: c.ERASE_ALL = v; break;
    // The value line supplies bytes 0 to 15 and the call takes 31 more lines from the cursor, 32
    // lines of 16 bytes in all. If the file ends early, the remaining bytes become 0.
    case Tag::FLASH_PARA: ReadFlashParaLines(value, in, c.FLASH_PARA); break;
    case Tag::CODEBANK_VER: SetFieldText(c.CODEBANK_VER, v); break;
    case Tag::CARD_SIZE_MODE: c.cardSizeMode = LeadingDecimal(v); break;
    case Tag::DEFINED_CARD_SIZE: {
      std::string line = value;
      // Stores a size and then reads one line ahead, so after the last place one more line is
      // consumed. In a file written by FormatConfigText this is the blank line that ends the
      // block; without it, the next tag line would be taken. Past the end of the file NextValue
      // gives "", which fills the places that are left with 0.
      while (c.cardSizeCount >= 0 && c.cardSizeCount < kDefinedCardSizes) {
        c.definedCardSizes[c.cardSizeCount++] = LeadingUnsigned(line);
        line = in.NextValue();
      }
      break;  // the line just read is dropped
    }
    case Tag::MINIMUM_GRADING_SIZE:
      SetFieldText(c.MINIMUM_GRADING_SIZE, v);
      c.minimumGradingSizeValue = LeadingDecimal(v);
      break;
    case Tag::COPYBACK: SetFieldText(c.COPYBACK, v); break;
    case Tag::CACHE_READ: SetFieldText(c.CACHE_READ, v); break;
    case Tag::CACHE_PROGRAM: SetFieldText(c.CACHE_PROGRAM, v); break;
  }
}

}  // namespace

namespace prodcfg {

// Walks through the lines, finding a tag and then its value, and hands each pair to HandleValue.
// It changes just the fields whose tags occur, so the caller must clear the record and set the
// defaults beforehand. The returned flags tell whether any value, a MAX_CURRENT and an LED_SETTING
// were seen.
ConfigReadResult ParseConfigLines(PRODUCTION_CONFIG& c, const std::vector<std::string>& lines, ConfigDialog dialog,
                                  const ConfigEnvironment& env) {
  ReadState st;
  LineCursor in(lines);
  std::string line;
  while (in.Next(line)) {
    // Skips blank separators and comments between blocks. This test comes before FindTag, so a tag
    // inside a comment line has no effect.
    if (line.empty() || line[0] == '/') continue;
    Tag tag = FindTag(line, dialog);
    if (tag != Tag::None) {
      st.current = tag;
      // The count starts again at the tag line and not at each value, so values stored under the
      // same tag are appended, while a second AG_SIZE_LIST block overwrites the first.
      if (tag == Tag::AG_SIZE_LIST) c.gradingCount = 0;
    }
    // Takes the first line that is not a comment, even an empty one; this is how an empty value is
    // read back. A value that begins with "/" would be passed over as a comment.
    std::string value = in.NextValue();
    // Before the first tag there is no field to store into, so such a value is dropped and does
    // not set anyValue.
    if (st.current == Tag::None) continue;
    st.anyValue = true;
    HandleValue(c, st.current, value, in, dialog, env, st);
  }
  return {st.anyValue, st.haveCurrent, st.haveLed};
}

// Splits text as a text-mode file reads it: LF ends a line, a CR before it is dropped.
std::vector<std::string> SplitTextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A line end at the very end of the text adds no empty line: "a\n" gives one line, while
  // "a\n\nb" gives "a", "" and "b". Empty text gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t stop = end == std::string::npos ? text.size() : end;
    std::string line = text.substr(start, stop - start);
    // Removes a single CR, and just at the end of the line; one in the middle stays part of the
    // text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Overwrites the start of SN with the date, with characters of the computer name and a time stamp,
// or with both in that order. Characters of SN beyond the written part stay. When both options are
// on, the name part is written from position 1 again and so covers the date.
void ApplySerialRewrites(PRODUCTION_CONFIG& c, const ConfigEnvironment& env, const CalendarTime& t) {
  // Writes text into SN from a given position and lengthens the string when needed. With SN "AB",
  // put(5, "X") first fills up to "AB00" and then appends, giving "AB00X". The filling moves len
  // up to pos, so the append step below also writes the new terminator.
  auto put = [&c](std::size_t from, const std::string& text) {
    // Characters are counted from 1; a gap after the old end is filled with "0".
    std::size_t len = std::strlen(c.SN);
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::size_t pos = from - 1 + i;
      // Leaves room for the terminator and the kFieldSpare bytes; characters that no longer fit
      // are dropped.
      if (pos >= sizeof c.SN - kFieldSpare - 1) break;
      while (len < pos) c.SN[len++] = '0';
      c.SN[pos] = text[i];
      if (pos == len) c.SN[++len] = '\0';
    }
  };
  char buf[32];
  if (env.dateAppSn) {
    // Always eight characters, as month and day are padded: year 2009, month 3, day 5 gives
    // "20090305", and SN "ABCDEFGHIJ" becomes "20090305IJ".
    std::snprintf(buf, sizeof buf, "20%02d%02d%02d", t.year % 100, t.month, t.day);
    put(1, buf);
  }
  if (env.pcNameAppSn) {
    const std::string& name = env.computerName;
    std::size_t n = name.size();
    // Number of characters after which the time stamp begins: the length of a name of up to 8
    // characters, otherwise the 3 taken from it below.
    std::size_t k = n <= 8 ? n : 3;
    std::string three;
    // Takes characters 9 to 11 of the name, with '0' for each one missing. "LINE-PC07" has nine
    // characters and gives "700"; a name of eight or fewer gives "000".
    for (std::size_t i = 9; i <= 11; ++i) three += i <= n ? name[i - 1] : '0';
    put(1, three);
    std::snprintf(buf, sizeof buf, "20%02d%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day, t.hour, t.minute,
                  t.second);
    // The stamp has 14 digits and must follow the name part, which it may overlap. For the name
    // "ABCDE" k is 5: "000" goes to positions 1 to 3, the stamp starts at 6, and positions 4 and 5
    // keep their old characters or are filled with '0'. An empty name gives k = 0, so the stamp
    // replaces the three zeros.
    put(k + 1, buf);
  }
}

// Turns a record whose code bank version begins with "3185" into the newer naming. It has to run
// after parsing, since it needs both the version and the part number. The new version begins with
// "C", so a second call changes nothing.
void Apply3185Conversion(PRODUCTION_CONFIG& c, ConfigDialog dialog) {
  if (std::strncmp(c.CODEBANK_VER, "3185", 4) != 0) return;
  c.CONTROLLER_TYPE = "QV4764";
  const std::string& part = c.FLASH_PART_NUMBER.str();
  bool cut = dialog == ConfigDialog::Main;
  // Settings cuts the part number only if its last eight characters begin with "2007"; the main
  // dialog cuts it in any case. The length test keeps the position from going below 0.
  if (!cut && part.size() >= 8) cut = part.compare(part.size() - 8, 4, "2007") == 0;
  // Nine characters go, the last eight and the one before them: "ABC_20071234" becomes "ABC". A
  // part number of nine characters or fewer becomes empty.
  if (cut) c.FLASH_PART_NUMBER = part.size() > 9 ? part.substr(0, part.size() - 9) : std::string();
  // Skips "3185" and the one character after it, whatever it is. "3185-0801" leaves "0801" and
  // gives "C0801_F0801"; a version of five characters or fewer gives "C_F".
  std::string tail = std::strlen(c.CODEBANK_VER) > 5 ? std::string(c.CODEBANK_VER + 5) : std::string();
  std::string converted = "C" + tail + "_F" + tail;
  SetFieldText(c.CODEBANK_VER, converted.c_str());
}

}  // namespace prodcfg

namespace {

// Replaces a held string-table text by its digit, in the record itself.
void ToDigit(CString& field, const ConfigEnvironment& env, std::initializer_list<std::pair<UINT, const char*>> map) {
  // Compares with the texts that env supplies now, so a field filled under other string-table
  // texts finds no match. It is then left unchanged and saved as text.
  for (const auto& [id, digit] : map) {
    if (field == env.OptionText(id).c_str()) {
      field = digit;
      return;
    }
  }
}

// Collects the file text in memory, so that the caller can write it in one go.
class ConfigWriter {
 public:
  // Writes one block in the shape ParseConfigLines expects: tag line, comment lines, value line.
  // The value line is written even for an empty value; without it the reader would take the next
  // line that is not a comment, such as the following tag.
  void Block(const char* tag, std::initializer_list<const char*> comments, const std::string& value,
             bool emptyLine = true) {
    out_ += "[TAGNAME_";
    out_ += tag;
    out_ += "]\n";
    // Each comment must begin with "/", or the reader would take it for the value.
    for (const char* comment : comments) (out_ += comment) += '\n';
    (out_ += value) += '\n';
    if (emptyLine) out_ += '\n';
  }
  void Raw(const std::string& text) { out_ += text; }
  std::string& text() { return out_; }

 private:
  std::string out_;
};

std::string Num(int32_t v) { return std::to_string(v); }

}  // namespace

// Does for text in memory what ReadConfigFile does for a file, with the clock passed in by the
// caller. It does not set the working directory and builds no summary. The result tells whether
// any value was found, not whether the text was well formed. A change to the order of steps here
// is likely to be needed in ReadConfigFile too.
bool ParseConfigText(PRODUCTION_CONFIG& cfg, const std::string& text, ConfigDialog dialog,
                     const ConfigEnvironment& env, const prodcfg::CalendarTime& localNow) {
  ClearConfigFields(cfg);
  SetConfigDefaults(cfg, env);
  if (dialog == ConfigDialog::Main) {
    // Fills with the character '0' (0x30), not with zero bytes.
    for (auto& block : cfg.portParamBlocks) std::memset(block, '0', sizeof block);
  }
  prodcfg::ConfigReadResult r = prodcfg::ParseConfigLines(cfg, prodcfg::SplitTextLines(text), dialog, env);
  // For the main dialog the serial number is rewritten even if the text held no value; Settings
  // then leaves the default alone.
  if (dialog == ConfigDialog::Main || r.anyValue) prodcfg::ApplySerialRewrites(cfg, env, localNow);
  prodcfg::Apply3185Conversion(cfg, dialog);
  return r.anyValue;
}

// Builds the complete file text from the record. The record is changed on the way: ToDigit
// replaces option texts by digits, so a caller that goes on showing these fields must translate
// them again or pass a copy.
std::string FormatConfigText(PRODUCTION_CONFIG& c, ConfigDialog dialog, const ConfigEnvironment& env,
                             bool withChecksums, const prodcfg::CalendarTime& now) {
  const bool settings = dialog == ConfigDialog::Settings;
  ConfigWriter w;
  if (settings)
    w.Block("CONFIG_VER", {"//Config version : Add TAGNAME_CONFIG_VER, TAGNAME_CDROM_CMP, TAGNAME_CODESWAP_CHECKSUM"},
            "001");
  char date[48];
  // Month and day are written without leading zeros, so March 5 ends in "/3/5".
  std::snprintf(date, sizeof date, "%d/%d/%d", now.year, now.month, now.day);
  w.Block("DATE", {"// SYSTEM DATE", "// FORMAT: YY/MM/DD"}, date);
  w.Block("MAX_PRODUCT_COUNT", {"// STOP WHEN PASS_NUMBER > PRODUCT_COUNT", "// DEFAULT 999999999"},
          c.MAX_PRODUCT_COUNT);
  w.Block("MAX_CURRENT", {"//exp 50 ==> max current = 50*2 = 100 mA"}, c.MAX_CURRENT);
  w.Block("LED_SETTING", {"//total 7 parameters==>00-00-00-00-00-00-00"}, c.LED_SETTING);
  // This and the next three blocks are written from the numeric fields. A change to the text in
  // c.PASS or c.FAIL alone is therefore not saved.
  w.Block("PASS", {"//RECORD PASS NUMBER"}, Num(c.passCount));
  w.Block("FAIL", {"//RECORD FAIL NUMBER"}, Num(c.failCount));
  w.Block("SN_START", {"//RECORD PASS NUMBER"}, Num(c.snStartValue));
  w.Block("SN_END", {"//RECORD FAIL NUMBER"}, Num(c.snEndValue));
  w.Block("PHYSCAN",
          {"// 0: no", "// 1: yes, do physical read/write check beforce run LLF", "// 2: yes, erase all blocks",
           "// 3: yes, erase all good blocks"},
          c.PHYSCAN);
  w.Block("SN_MODE", {"// 0: fixed 1:random 2:increase 3:don't change SN 4:increase with daily 5.ranged"},
          c.SN_MODE);
  w.Block("LINE", {"//PRODUCTION LINE 0~999"}, c.LINE);
  w.Block("VID", {"//HEX format"}, c.VID);
  w.Block("PID", {"//HEX format"}, c.PID);
  w.Block("VENDOR_NAME", {"//Character array Max 8 bytes"}, c.VENDOR_NAME);
  w.Block("PRODUCT_NAME", {"//Character array Max 16 bytes"}, c.PRODUCT_NAME);
  w.Block("PRODUCT_REVISION", {"//HEX format ( 1.0 )"}, c.PRODUCT_REVISION);
  w.Block("SN", {"//Character array Max 25 bytes"}, c.SN);
  w.Block("TIME_OUT", {"//0(disable),1-16"}, c.TIME_OUT);
  w.Block("CARDTYPE", {"//SD OR MMC OR SD+MMC"}, c.CARDTYPE.str());
  w.Block("PRECOPY", {"//Enable Pre-Copy Files"}, c.PRECOPY.str());
  w.Block("PRECOPY_CMP", {"//Enable Pre-Copy Files Comparison"}, c.PRECOPY_CMP.str());
  w.Block("LUN0_PRECOPY_PATH", {"//LUN0 precopy folder path"}, c.LUN0_PRECOPY_PATH.str());
  w.Block("PRIVATE_PRECOPY", {"//Enable Preivate Zone Pre-Copy Files"}, c.PRIVATE_PRECOPY.str());
  w.Block("LUN0_PRIVATE_PRECOPY_PATH", {"//LUN0 private zone precopy folder path"},
          c.LUN0_PRIVATE_PRECOPY_PATH.str());
  // Left out for other series, but HandleValue accepts the tag in any case, so a file with this
  // block can be read everywhere. The two private size blocks below follow the same rule.
  if (env.opalixSeries)
    w.Block("HIDDEN_PRECOPY_PATH", {"//LUN 0 Hidden Area Precopy Path"}, c.HIDDEN_PRECOPY_PATH.str());
  w.Block("PRECOPY2", {"//Enable LUN1 Pre-Copy Files"}, c.PRECOPY2.str());
  w.Block("WP", {"//Enable LUN0 Write Protect"}, c.WP.str());
  w.Block("PRIVATE_WP", {"//Enable LUN0 Private Write Protect"}, c.PRIVATE_WP.str());
  w.Block("WP2", {"//Enable LUN1 Write Protect"}, c.WP2.str());
  w.Block("PRIVATE_WP2", {"//Enable LUN1 Private Write Protect"}, c.PRIVATE_WP2.str());
  w.Block("CDROM", {"//Enable CDROM"}, c.CDROM.str());
  w.Block("CDROM_CMP", {"//Enable CDROM Comparison"}, c.CDROM_CMP.str());
  w.Block("AES_KEY_LENGTH", {"//AES Key Length"}, c.AES_KEY_LENGTH.str());
  w.Block("INTERLEAVE_PARA", {"//0:Disable   1:2-Way   2:4-Way"}, c.INTERLEAVE_PARA.str());
  w.Block("INTERLEAVE_ON", {"//0:Disable   1:2-Way   2:4-Way"}, c.INTERLEAVE_ON.str());
  w.Block("LABEL", {"//LUN0 Format Label"}, c.LABEL.str());
  w.Block("LABEL2", {"//LUN1 Format Label"}, c.LABEL2.str());
  w.Block("CONTROLLER_TYPE", {"//Controller Type"}, c.CONTROLLER_TYPE.str());
  w.Block("FLASH_PART_NUMBER", {"//Flash Part Number"}, c.FLASH_PART_NUMBER.str());
  w.Block("CHECK_FLASH_SIZE", {"//Check Flash Size"}, c.CHECK_FLASH_SIZE);
  w.Block("TOTAL_FLASH_SIZE", {"//Total Flash Size"}, c.TOTAL_FLASH_SIZE);
  w.Block("FLASH_BYTE_WORD", {"//Byte or Word Mode"}, Num(c.flashByteWordValue));
  w.Block("NUMBER_OF_FLASH", {"//Number of Flash"}, c.NUMBER_OF_FLASH.str());
  w.Block("PRE_SCAN_ONLY", {"//Pre. Scan Only"}, c.PRE_SCAN_ONLY);
  w.Block("HARDWARE_WP", {"//Enable Hardware Write Protect for QV4736AB"}, c.HARDWARE_WP.str());
  w.Block("SPARE_AREA", {"//Spare Area Percentage"}, c.SPARE_AREA);
  w.Block("HIDDEN", {"//Hidden Area LBA"}, c.HIDDEN.str());
  w.Block("LUN0", {"//LUN0 Area Percentage"}, c.LUN0.str());
  w.Block("LUN1", {"//LUN1 Area Percentage"}, c.LUN1.str());
  w.Block("LUN0_PRIVATE", {"//LUN0 Private Area Percentage"}, c.LUN0_PRIVATE.str());
  if (env.opalixSeries)
    w.Block("LUN0_PRIVATE_SIZE", {"//LUN0 Private Area Size (OPALIX use)", "//x512KB"}, c.LUN0_PRIVATE_SIZE.str());
  w.Block("LUN0_PRIVATE_PWD", {"//LUN0 Private Area Password"}, c.LUN0_PRIVATE_PWD.str());
  w.Block("LUN0_PRIVATE_PWD_HINT", {"//LUN0 Private Area Password Hint"}, c.LUN0_PRIVATE_PWD_HINT.str());
  w.Block("LUN1_PRIVATE", {"//LUN1 Private Area Percentage"}, c.LUN1_PRIVATE.str());
  if (env.opalixSeries)
    w.Block("LUN1_PRIVATE_SIZE", {"//LUN1 Private Area Size (OPALIX use)", "//x512KB"}, c.LUN1_PRIVATE_SIZE.str());
  w.Block("LUN1_PRIVATE_PWD", {"//LUN1 Private Area Password"}, c.LUN1_PRIVATE_PWD.str());
  w.Block("LUN1_PRIVATE_PWD_HINT", {"//LUN1 Private Area Password Hint"}, c.LUN1_PRIVATE_PWD_HINT.str());
  w.Block("FORCE_NORMAL_SPEED", {"//Force Normal Speed for High Speed Flash"}, c.FORCE_NORMAL_SPEED);
  w.Block("384M_MODE", {"//384M Mode (2G + 1G flash)"}, c.MODE_384M);

  // The conversion must come before the block is written, here and for the option fields below;
  // otherwise the file would hold the string-table text instead of the digit.
  ToDigit(c.FORMAT_TYPE, env, {{IDS_OPT_FORMAT_AUTO, "0"}});
  w.Block("FORMAT_TYPE", {"//LUN0 Format Type"}, c.FORMAT_TYPE.str());
  ToDigit(c.LUN0_ALLOCATION_UNIT_SIZE, env, {{IDS_OPT_BASIC_VALUE, "0"}});
  // The wording of the comment depends on the dialog. The reader skips comment lines, so this has
  // no effect on reading.
  w.Block("LUN0_ALLOCATION_UNIT_SIZE",
          {settings ? "//LUN0 Allocation Unit Size" : "//LUN0 AllocationUnit Size"}, c.LUN0_ALLOCATION_UNIT_SIZE.str());
  w.Block("SCANT_DEFECT_COVERAGE", {"//Scan Defect Coverage"}, c.SCANT_DEFECT_COVERAGE.str());
  ToDigit(c.PATTERN_MODE, env,
          {{IDS_OPT_PATTERN_RANDOM, "0"}, {IDS_OPT_PATTERN_FFFF, "1"}, {IDS_OPT_PATTERN_0000, "2"},
           {IDS_OPT_PATTERN_00FF, "3"}, {IDS_OPT_PATTERN_FF00, "4"}});
  w.Block("PATTERN_MODE", {"//Scan Defect Pattern Mode"}, c.PATTERN_MODE.str());
  ToDigit(c.FORMAT_TYPE2, env, {{IDS_OPT_FORMAT_AUTO, "0"}});
  w.Block("FORMAT_TYPE2", {"//LUN1 Format Type"}, c.FORMAT_TYPE2.str());
  // Just the removable type has a digit here. Any other text, such as that of IDS_OPT_FIXED, is
  // written as held.
  ToDigit(c.DISK_TYPE, env, {{IDS_OPT_REMOVABLE, "0"}});
  w.Block("DISK_TYPE", {"//LUN0 Disk Type"}, c.DISK_TYPE.str());
  ToDigit(c.DISK_TYPE2, env, {{IDS_OPT_REMOVABLE, "0"}});
  w.Block("DISK_TYPE2", {"//LUN1 Disk Type"}, c.DISK_TYPE2.str());
  ToDigit(c.RW_TEST_TYPE, env, {{IDS_OPT_QUICK_TEST, "0"}});
  w.Block("RW_TEST_TYPE", {"//Read/Write Test Type"}, c.RW_TEST_TYPE.str());
  w.Block("RW_TEST_PERCENT", {"//Read/Write Test Type"}, c.RW_TEST_PERCENT.str());
  w.Block("REBUILD_LVL", {"//Rebuild Level"}, c.REBUILD_LVL.str());
  ToDigit(c.RSA_LIST, env, {{IDS_OPT_RSA_BY_SPEC, "0"}, {IDS_OPT_RSA_MANUAL, "1"}});
  w.Block("RSA_LIST", {"//Reserved Spare Area List"}, c.RSA_LIST.str());
  w.Block("PARTITION_NUM", {"//1,2"}, c.PARTITION_NUM.str());
  std::string grading;
  // Bounded by the count and by the size of the array, as the count is a plain field of the
  // record. All sizes go on one line, each followed by a blank; an empty list gives an empty value
  // line.
  for (int i = 0; i < c.gradingCount && i < kGradingListSize; ++i) (grading += c.AG_SIZE_LIST[i].str()) += ' ';
  w.Block("AG_SIZE_LIST", {"//Auto Grading Size List"}, grading, false);
  // Going through c_str() matters when the character is '\0': the value is then empty. Without it
  // a zero byte would enter the text, and WriteConfigFile, which passes a C string to WriteString,
  // would stop there.
  w.Block("FLASH_CURRENT", {"//Flash Driving Current"}, std::string(1, c.FLASH_CURRENT[0]).c_str());
  w.Block("CDROM_IMG", {"//Image file path"}, c.CDROM_IMG.str());
  w.Block("CDROM_IMG_SIZE", {"//Image file size"}, c.CDROM_IMG_SIZE.str());
  w.Block("AUTORUN_COUNT", {"//CDROM auto run count"}, c.AUTORUN_COUNT.str());
  w.Block("MBR_FILE_PATH", {"//MBR File Path"}, c.MBR_FILE_PATH.str());
  w.Block("PBR_FILE_PATH", {"//PBR File Path"}, c.PBR_FILE_PATH.str());
  w.Block("PWD", {"//Encoded format"}, c.PWD);
  w.Block("ERASE_ALL", {"//Enable ERASE ALL"}, c.ERASE_ALL.str());
  std::string para;
  char hex[4];
  for (int i = 0; i < 512; ++i) {
    // Two digits and a blank make three characters, so with the terminator the buffer of 4 is
    // exactly full. The reader relies on this width: byte 17 is looked up at column 3 of the
    // second line.
    std::snprintf(hex, sizeof hex, "%.2x ", c.FLASH_PARA[i]);
    para += hex;
    // Breaks after each 16 bytes, except after byte 511, where Block adds the line end itself. An
    // extra break there would add a second blank line.
    if (i % 16 == 15 && i != 511) para += '\n';
  }
  w.Block("FLASH_PARA", {"//All Flash Parameters"}, para);
  w.Block("CODEBANK_VER", {}, c.CODEBANK_VER);
  // This tag has no value. The blank line is read as its empty value and must stay, or the reader
  // would take the CARD_SIZE_MODE tag line for it.
  w.Raw("[TAGNAME_USB_PARA]\n//All USB Parameters\n\n");
  w.Block("CARD_SIZE_MODE", {"//Card Size Mode", "//0 => (1) Default Density, 1 => (2) User Defined Density"},
          Num(c.cardSizeMode));
  std::string sizes;
  // Writes every place, one per line and used or not, because the reader counts kDefinedCardSizes
  // lines and not the sizes in use.
  for (int i = 0; i < kDefinedCardSizes; ++i) {
    if (i) sizes += '\n';
    sizes += Num(c.definedCardSizes[i]);
  }
  // Puts one more bracket in front, so the line reads "[[TAGNAME_DEFINED_CARD_SIZE]". FindTag
  // searches within the line and still finds the tag.
  w.Raw("[");
  w.Block("DEFINED_CARD_SIZE", {"//Defined Card Size"}, sizes);
  w.Block("MINIMUM_GRADING_SIZE", {"//MINIMUM GRADING SIZE"}, c.MINIMUM_GRADING_SIZE);
  // Both conditions are needed: the main dialog writes no checksums even when asked to. On
  // reading, the two values are recognised and dropped, so the fields must be filled before this
  // call.
  if (settings && withChecksums) {
    w.Block("FDM_CHECKSUM", {}, c.fdmChecksum);
    w.Block("CODESWAP_CHECKSUM", {}, c.codeSwapChecksum);
  }
  // text() returns a reference, so without the move the whole text would be copied; w is not used
  // after this.
  return std::move(w.text());
}

