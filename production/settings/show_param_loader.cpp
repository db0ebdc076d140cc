// The parameter view's own configuration loader: every tag of the configuration format is known,
// the view keeps the values of the fields it shows and of a few more.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/files.h"
#include "production/settings/show_param_dlg.h"

namespace {

// Tags whose values the view does not keep; knowing them keeps their values from landing in the
// field selected before them.
constexpr const char* kOtherTags[] = {
    "CONFIG_VER",       "TIME_OUT",          "PRECOPY",          "PRECOPY_CMP",          "LUN0_PRECOPY_PATH",
    "PRIVATE_PRECOPY",  "LUN0_PRIVATE_PRECOPY_PATH",             "HIDDEN_PRECOPY_PATH",  "PRECOPY2",
    "WP",               "PRIVATE_WP",        "WP2",              "PRIVATE_WP2",          "CDROM",
    "CDROM_CMP",        "AES_KEY_LENGTH",    "INTERLEAVE_ON",    "LABEL2",               "NUMBER_OF_FLASH",
    "HIDDEN",           "LUN0",              "LUN1",             "LUN0_PRIVATE",         "LUN0_PRIVATE_SIZE",
    "LUN0_PRIVATE_PWD", "LUN0_PRIVATE_PWD_HINT",                 "LUN1_PRIVATE",         "LUN1_PRIVATE_SIZE",
    "LUN1_PRIVATE_PWD", "LUN1_PRIVATE_PWD_HINT",                 "LUN0_ALLOCATION_UNIT_SIZE",
    "SCANT_DEFECT_COVERAGE",                 "PATTERN_MODE",     "FORMAT_TYPE2",         "DISK_TYPE2",
    "PARTITION_NUM",    "CDROM_IMG",         "CDROM_IMG_SIZE",   "AUTORUN_COUNT",        "ERASE_ALL",
    "CODEBANK_VER",     "CARD_SIZE_MODE",    "DEFINED_CARD_SIZE", "MINIMUM_GRADING_SIZE", "FDM_CHECKSUM",
    "CODESWAP_CHECKSUM", "SET_SPARE_AREA",   "AUTO_SET_SPARE"};

// Clearing the whole field first leaves no rest of a longer old text and supplies the terminator,
// which std::string::copy does not write. Text that is too long is cut: a field of 10 keeps 9
// characters. N comes from the array type, so a plain pointer can't be passed.
template <std::size_t N>
void Keep(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  text.copy(field, N - 1);
}

// Reads leading blanks, one optional sign and then digits up to the first other character: "12abc"
// gives 12, while an empty text or "No data" gives 0.
int32_t Decimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Unsigned arithmetic makes an overlong number wrap instead of overflowing a signed type:
  // "4294967297" gives 1.
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + uint32_t(text[i] - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// Reads up to the first character that is no hexadecimal digit, the terminator included, so an
// empty text gives 0. There is no limit on the count; beyond eight digits only the last eight
// remain.
uint32_t HexNumberAt(const char* text) {
  uint32_t value = 0;
  for (int d; (d = QV3185_SHOW_PARAM::HexDigitValue(*text)) >= 0; ++text) value = value << 4 | uint32_t(d);
  return value;
}

// A 512-byte block from 32 lines of 16 two-digit hexadecimal values.
void ReadBlock(CStdioFile& file, const std::string& firstLine, uint8_t* block) {
  // The caller has already read the first line, so this function reads 31 more, at j = 16, 32 and
  // so on up to 496. It takes them as they come, without the caller's checks for blank, comment or
  // tag lines, so a block must be complete in the file.
  std::string line = firstLine;
  for (int j = 0; j < 512; ++j) {
    if (j > 0 && j % 16 == 0) {
      CString next;
      // At the end of the file the line becomes empty, and the remaining bytes are set to zero.
      line = file.ReadString(next) ? next.str() : std::string();
    }
    // Each value takes three columns, two digits and a separator: j = 17 is the second value of
    // its line and starts at column 3. The length test keeps substr from throwing on a short line,
    // whose missing values become 0.
    const std::size_t at = std::size_t(j % 16) * 3;
    const std::string digits = at < line.size() ? line.substr(at, 2) : std::string();
    block[j] = static_cast<uint8_t>(HexNumberAt(digits.c_str()));
  }
}

}  // namespace

// The -1 for any other character, the terminator included, is what ends the loop in HexNumberAt.
int QV3185_SHOW_PARAM::HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes at most length digits, the first being the most significant: "12AB" with length 4 gives
// 0x12AB, or 4779. The shift is done unsigned so that a high bit moving out is no signed overflow.
int QV3185_SHOW_PARAM::HexToInt(const char* text, int length) {
  int value = 0;
  // The text's end stops the digits: nothing behind a short text is read.
  for (int i = 0; i < length && text[i] != '\0'; ++i)
    value = static_cast<int>(static_cast<unsigned>(value) << 4) | HexDigitValue(text[i]);
  return value;
}

void QV3185_SHOW_PARAM::ParseHexFields(const char* ledSetting) {
  static constexpr uint8_t kFixed[7] = {50, 4, 50, 50, 7, 7, 0};
  // Seven two-digit groups with one separator between them make 7 * 2 + 6 = 20 characters. Any
  // other length, an empty text included, selects the fixed values.
  if (std::strlen(ledSetting) != 20) {
    std::memcpy(m_record.ledValues, kFixed, sizeof kFixed);
    return;
  }
  // Group k starts at 3 * k, so the last one covers characters 18 and 19. "32 04 32 32 07 07 00"
  // gives 50, 4, 50, 50, 7, 7, 0.
  for (int k = 0; k < 7; ++k) m_record.ledValues[k] = static_cast<uint8_t>(HexToInt(ledSetting + 3 * k, 2));
}

// Resets numbers and byte arrays only; the texts are left to SetDefaults, which must run
// afterwards because it also restores the defaults that are not zero, such as spareAreaTenths.
void QV3185_SHOW_PARAM::ClearParamRecord() {
  SHOW_PARAM_RECORD& r = m_record;
  r.snLength = r.maxProductCount = r.passCount = r.failCount = 0;
  r.maxCurrentValue = 0;
  std::memset(r.ledValues, 0, sizeof r.ledValues);
  r.vidValue = r.pidValue = 0;
  r.checkFlashSizeValue = r.totalFlashSizeValue = r.preScanOnlyValue = r.hardwareWpValue = 0;
  r.spareAreaTenths = r.forceNormalSpeedValue = r.mode384MValue = 0;
  r.flashByteWordValue = r.snStartValue = r.snEndValue = r.gradingCount = 0;
  std::memset(r.FLASH_PARA, 0, sizeof r.FLASH_PARA);
  std::memset(r.workingDirectory, 0, sizeof r.workingDirectory);
}

// Texts and numbers are set separately here: VID becomes "No data" while vidValue keeps the 0 from
// ClearParamRecord.
void QV3185_SHOW_PARAM::SetDefaults() {
  SHOW_PARAM_RECORD& r = m_record;
  r.passCount = r.failCount = -1;
  Keep(r.MAX_PRODUCT_COUNT, "No data");
  // Through a char pointer the array size is lost, so Keep can't be used; ending each text at its
  // first character is enough for readers of C strings.
  for (char* text : {r.MAX_CURRENT, r.LED_SETTING, r.PASS, r.FAIL, r.LINE, r.LABEL}) text[0] = '\0';
  Keep(r.PHYSCAN, "No data");
  Keep(r.SN_MODE, "No data");
  Keep(r.VID, "No data");
  Keep(r.PID, "No data");
  Keep(r.VENDOR_NAME, "No data");
  Keep(r.PRODUCT_NAME, "USB_DRIVE");
  Keep(r.PRODUCT_REVISION, "1.01");
  Keep(r.SN, "No");
  Keep(r.PWD, "No data");
  r.checkFlashSizeValue = 1;
  Keep(r.CHECK_FLASH_SIZE, "No data");
  Keep(r.TOTAL_FLASH_SIZE, "No data");
  Keep(r.PRE_SCAN_ONLY, "0");
  Keep(r.HARDWARE_WP, "0");
  // In tenths, so 20 matches the text "2" below.
  r.spareAreaTenths = 20;
  Keep(r.SPARE_AREA, "2");
  Keep(r.FORCE_NORMAL_SPEED, "0");
  Keep(r.MODE_384M, "0");
  r.DISK_TYPE = "";
  r.RW_TEST_TYPE = "Quick Test";
  r.RW_TEST_PERCENT = "0";
  r.REBUILD_LVL = "ECC OFF";
  r.RSA_LIST = "By Flash Spec.";
  // All entries are emptied first, because an earlier load may have stored more than the 14
  // defaults.
  for (CString& size : r.AG_SIZE_LIST) size = "";
  // Doubles from 4 up to 4 << 13 = 32768.
  for (int i = 0; i < 14; ++i) r.AG_SIZE_LIST[i].Format("%d", 4 << i);
  r.gradingCount = 14;
  r.FORMAT_TYPE = "Auto";
  for (CString* text : {&r.CARDTYPE, &r.FLASH_PART_NUMBER, &r.DATE, &r.MBR_FILE_PATH, &r.PBR_FILE_PATH,
                        &r.CONTROLLER_TYPE})
    *text = "";
  r.interleave = 0;
  r.COPYBACK = r.CACHE_READ = r.CACHE_PROGRAM = '0';
  r.FLASH_CURRENT = '1';
}

// Returns TRUE once the file could be opened, whatever it contains; tags that are absent leave
// their defaults. The order matters: ClearParamRecord also wipes workingDirectory, so the
// directory is fetched after it.
BOOL QV3185_SHOW_PARAM::LoadConfigFile(const CString& name) {
  ClearParamRecord();
  BOOL result = FALSE;
  SHOW_PARAM_RECORD& r = m_record;
  GetCurrentDirectory(sizeof r.workingDirectory, r.workingDirectory);
  char path[600];
  // The name comes without its extension and is looked up in the process's current directory, so a
  // change of that directory changes the file that is read.
  std::snprintf(path, sizeof path, "%s\\%s.cfg", r.workingDirectory,
                name.IsEmpty() ? m_selectedConfigName.GetString() : name.GetString());
  SetDefaults();

  using Handler = void (*)(QV3185_SHOW_PARAM&, const std::string&);
  // The lambdas capture nothing and so convert to plain function pointers, which lets the table be
  // constexpr. Each gets the dialog and one value line.
  struct Field {
    const char* tag;
    Handler take;
  };
  static constexpr Field kFields[] = {
      {"MAX_PRODUCT_COUNT", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.MAX_PRODUCT_COUNT, v);
         d.m_record.maxProductCount = Decimal(v);
       }},
      {"MAX_CURRENT", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.MAX_CURRENT, v);
         // The byte holds half the number: 500 gives 250, and 510 gives 255, the largest that
         // fits.
         d.m_record.maxCurrentValue = static_cast<uint8_t>(Decimal(v) / 2);
       }},
      {"LED_SETTING", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.LED_SETTING, v);
         d.ParseHexFields(d.m_record.LED_SETTING);
       }},
      {"PASS", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.PASS, v);
         d.m_record.passCount = Decimal(v);
       }},
      {"FAIL", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.FAIL, v);
         d.m_record.failCount = Decimal(v);
       }},
      {"PHYSCAN", [](QV3185_SHOW_PARAM& d, const std::string& v) { Keep(d.m_record.PHYSCAN, v); }},
      {"SN_MODE", [](QV3185_SHOW_PARAM& d, const std::string& v) { Keep(d.m_record.SN_MODE, v); }},
      {"LINE", [](QV3185_SHOW_PARAM& d, const std::string& v) { Keep(d.m_record.LINE, v); }},
      {"VID", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.VID, v);
         d.m_record.vidValue = HexToInt(d.m_record.VID, 4);
       }},
      {"PID", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.PID, v);
         d.m_record.pidValue = HexToInt(d.m_record.PID, 4);
       }},
      {"VENDOR_NAME", [](QV3185_SHOW_PARAM& d, const std::string& v) { Keep(d.m_record.VENDOR_NAME, v); }},
      {"PRODUCT_NAME", [](QV3185_SHOW_PARAM& d, const std::string& v) { Keep(d.m_record.PRODUCT_NAME, v); }},
      {"PRODUCT_REVISION",
       [](QV3185_SHOW_PARAM& d, const std::string& v) { Keep(d.m_record.PRODUCT_REVISION, v); }},
      {"SN", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.SN, v);
         // The length of the line in the file, which may exceed the 29 characters SN keeps.
         // RewriteSerial later replaces SN but not this length.
         d.m_record.snLength = static_cast<int32_t>(v.size());
       }},
      {"PWD", [](QV3185_SHOW_PARAM& d, const std::string& v) { Keep(d.m_record.PWD, v); }},
      {"LABEL", [](QV3185_SHOW_PARAM& d, const std::string& v) { Keep(d.m_record.LABEL, v); }},
      {"CHECK_FLASH_SIZE", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.CHECK_FLASH_SIZE, v);
         d.m_record.checkFlashSizeValue = Decimal(v);
       }},
      {"TOTAL_FLASH_SIZE", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.TOTAL_FLASH_SIZE, v);
         d.m_record.totalFlashSizeValue = Decimal(v);
       }},
      {"PRE_SCAN_ONLY", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.PRE_SCAN_ONLY, v);
         d.m_record.preScanOnlyValue = Decimal(v);
       }},
      {"HARDWARE_WP", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.HARDWARE_WP, v);
         d.m_record.hardwareWpValue = Decimal(v);
       }},
      {"SPARE_AREA", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.SPARE_AREA, v);
         const float tenths = std::strtof(d.m_record.SPARE_AREA, nullptr) * 10.0f;
         // The cast drops what is left behind the first decimal: "2.5" gives 25, "1.25" gives 12.
         d.m_record.spareAreaTenths = static_cast<int32_t>(tenths);
       }},
      {"FORCE_NORMAL_SPEED", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.FORCE_NORMAL_SPEED, v);
         d.m_record.forceNormalSpeedValue = Decimal(v);
       }},
      {"384M_MODE", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         Keep(d.m_record.MODE_384M, v);
         d.m_record.mode384MValue = Decimal(v);
       }},
      {"DISK_TYPE", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.DISK_TYPE = v.c_str(); }},
      {"RW_TEST_TYPE", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.RW_TEST_TYPE = v.c_str(); }},
      {"RW_TEST_PERCENT",
       [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.RW_TEST_PERCENT = v.c_str(); }},
      {"REBUILD_LVL", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.REBUILD_LVL = v.c_str(); }},
      {"RSA_LIST", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.RSA_LIST = v.c_str(); }},
      {"AG_SIZE_LIST", [](QV3185_SHOW_PARAM& d, const std::string& v) {
         SHOW_PARAM_RECORD& rec = d.m_record;
         // Each line after the tag adds one entry; when the array is full, further ones are
         // dropped.
         if (rec.gradingCount < kShowParamGradingCapacity) rec.AG_SIZE_LIST[rec.gradingCount++] = v.c_str();
       }},
      {"FORMAT_TYPE", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.FORMAT_TYPE = v.c_str(); }},
      {"CARDTYPE", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.CARDTYPE = v.c_str(); }},
      {"FLASH_PART_NUMBER",
       [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.FLASH_PART_NUMBER = v.c_str(); }},
      {"DATE", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.DATE = v.c_str(); }},
      {"MBR_FILE_PATH", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.MBR_FILE_PATH = v.c_str(); }},
      {"PBR_FILE_PATH", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.PBR_FILE_PATH = v.c_str(); }},
      {"CONTROLLER_TYPE",
       [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.CONTROLLER_TYPE = v.c_str(); }},
      {"FLASH_BYTE_WORD",
       [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.flashByteWordValue = Decimal(v); }},
      {"INTERLEAVE_PARA", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.interleave = v[0]; }},
      {"SN_START", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.snStartValue = Decimal(v); }},
      {"SN_END", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.snEndValue = Decimal(v); }},
      {"COPYBACK", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.COPYBACK = v[0]; }},
      {"CACHE_READ", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.CACHE_READ = v[0]; }},
      {"CACHE_PROGRAM", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.CACHE_PROGRAM = v[0]; }},
      {"FLASH_CURRENT", [](QV3185_SHOW_PARAM& d, const std::string& v) { d.m_record.FLASH_CURRENT = v[0]; }},
  };
  // The closing bracket is part of the search text, so a tag can't match a longer one that begins
  // the same: SN does not match the line of SN_MODE.
  auto bracketed = [](const char* tag) { return std::string("[TAGNAME_") + tag + "]"; };

  if (r.file.Open(path, CFile::modeRead | CFile::typeText)) {
    // What the last tag line selected: a field, a block, or a tag whose values are dropped.
    enum class Block { None, FlashPara, UsbPara };
    // At most one of field and block is set at a time; every recognised tag line sets or clears
    // both.
    const Field* field = nullptr;
    Block block = Block::None;
    CString text;
    while (r.file.ReadString(text)) {
      const std::string line = text.str();
      // Lines starting with a slash are comments. Skipping empty lines also means that the
      // handlers taking v[0] get a real character.
      if (line.empty() || line[0] == '/') continue;
      bool isTag = false;
      for (const Field& f : kFields)
        if (line.find(bracketed(f.tag)) != std::string::npos) {
          field = &f;
          block = Block::None;
          isTag = true;
          // The file's list replaces the 14 defaults instead of extending them. Old entries stay
          // behind the new end, so gradingCount, not an empty text, marks how many are valid:
          // after three lines it is 3, while entries 3 to 13 still hold defaults.
          if (std::strcmp(f.tag, "AG_SIZE_LIST") == 0) r.gradingCount = 0;
          break;
        }
      if (!isTag && line.find(bracketed("FLASH_PARA")) != std::string::npos) {
        field = nullptr;
        block = Block::FlashPara;
        isTag = true;
      } else if (!isTag && line.find(bracketed("USB_PARA")) != std::string::npos) {
        field = nullptr;
        block = Block::UsbPara;
        isTag = true;
        // Allocated as soon as the tag is seen, so the pointer is set before ReadBlock writes its
        // 512 bytes. The memory starts zeroed, and a repeated tag replaces the earlier block.
        m_usbParaBlock = std::make_unique<uint8_t[]>(512);
      }
      for (const char* other : kOtherTags)
        if (!isTag && line.find(bracketed(other)) != std::string::npos) {
          // Deselecting makes the value lines of this tag fall through both branches below.
          field = nullptr;
          block = Block::None;
          isTag = true;
        }
      if (isTag) continue;
      if (field != nullptr) {
        // The field stays selected until the next tag, so AG_SIZE_LIST can take many lines; for a
        // single value the last line wins.
        field->take(*this, line);
      } else if (block != Block::None) {
        ReadBlock(r.file, line, block == Block::FlashPara ? r.FLASH_PARA : m_usbParaBlock.get());
        // A block is read once per tag; further lines are ignored until another tag selects
        // something.
        block = Block::None;
      }
    }
    r.file.Close();
    result = TRUE;
  }
  // Also runs when the file could not be opened. The default serial "No" holds no hexadecimal
  // digit at its start, so SN then becomes "0".
  RewriteSerial();
  return result;
}

// For "01 0A 0B 0C" the groups are 1, 10, 11 and 12; the first is not used, and (10 & 7) << 16 |
// 11 << 8 | 12 gives "133900". Groups that are absent count as 0.
CString RewriteSerialGroups(const char* serial) {
  uint32_t groups[4] = {};
  int found = 0;
  const std::size_t length = std::strlen(serial);
  // Nine steps over the text, each a blank or a group of one or two characters.
  std::size_t i = 0;
  for (int step = 0; step < 9 && i < length; ++step) {
    if (serial[i] == ' ') {
      ++i;
      continue;
    }
    // HexNumberAt reads on to the next character that is no digit, so groups must be separated by
    // blanks. Groups after the fourth are stepped over without being stored.
    if (found < 4) groups[found++] = HexNumberAt(serial + i);
    i += (i + 1 < length && serial[i + 1] != ' ') ? 2 : 1;
  }
  // Only the low three bits of the second group count; with two-digit groups the result is at most
  // 0x7FFFF, or 524287.
  const uint32_t value = (groups[1] & 7u) << 16 | groups[2] << 8 | groups[3];
  CString text;
  text.Format("%u", value);
  return text;
}

// The new text is complete before Keep clears SN, its source. The result is decimal and no longer
// in groups, so this must run once per load, after SN has been set afresh.
void QV3185_SHOW_PARAM::RewriteSerial() { Keep(m_record.SN, RewriteSerialGroups(m_record.SN).str()); }
