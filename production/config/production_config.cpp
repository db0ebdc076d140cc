/*
 * Gives a PRODUCTION_CONFIG its cleared or default state and turns single settings into values or
 * display text. SetConfigDefaults sets text fields together with the numbers that belong to them
 * and takes option texts and private passwords from the ConfigEnvironment; ClearConfigFields
 * resets a smaller set. The environment's callbacks are optional and supply strings and message
 * boxes. The hex, LED and fixed-width helpers report no error on malformed text, so a caller that
 * needs to know must check the text itself.
 */
#include "production/config/production_config.h"

#include <climits>
#include <cstring>

#include "base/leading_number.h"

namespace {

// The id is the base id, before any language offset is added.
struct OptionText {
  UINT id;
  const char* text;
};

// English texts of the string-table options; the application's string tables give the others.
constexpr OptionText kEnglishOptions[] = {
    {IDS_OPT_REMOVABLE, "Removable"},
    {IDS_OPT_FIXED, "Fixed"},
    {IDS_OPT_FORMAT_AUTO, "Auto (under 2GB -->FAT16)"},
    {IDS_OPT_RSA_BY_SPEC, "By Flash Spec."},
    {IDS_OPT_RSA_MANUAL, "Manual Set"},
    {IDS_OPT_PATTERN_RANDOM, "Random Pattern"},
    {IDS_OPT_PATTERN_FFFF, "Fixed Pattern(0xFFFF)"},
    {IDS_OPT_PATTERN_0000, "Fixed Pattern(0x0000)"},
    {IDS_OPT_QUICK_TEST, "Quick Test"},
    {IDS_OPT_BASIC_VALUE, "Basic Value"},
    {IDS_OPT_PATTERN_00FF, "Fixed Pattern(0x00FF)"},
    {IDS_OPT_PATTERN_FF00, "Fixed Pattern(0xFF00)"},
};

// Writes blanks but keeps the last kFieldSpare + 1 bytes zero, so the text stays terminated. N
// must be greater than kFieldSpare, or the unsigned width would wrap.
template <std::size_t N>
void FillBlanks(char (&field)[N]) {
  constexpr std::size_t kWidth = N - kFieldSpare - 1;
  std::memset(field, 0, N);
  std::memset(field, ' ', kWidth);
}

// Returns -1 for anything else, the terminator included; HexTextToInt depends on that value having
// every bit set.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// With a string loader the id is shifted by languageOffset. Without one the English table is
// searched by the unshifted id, so the offset has no effect, and an id that is not in the table
// gives an empty text.
std::string ConfigEnvironment::OptionText(UINT baseId) const {
  UINT id = baseId + static_cast<UINT>(languageOffset);
  if (loadString) return loadString(id);
  for (const auto& o : kEnglishOptions)
    if (o.id == baseId) return o.text;
  return {};
}

// Without a handler the message is dropped.
void ConfigEnvironment::Message(const char* text, const char* caption, UINT flags) const {
  if (messageBox) messageBox(text, caption, flags);
}

// Copies at most width - 1 characters and terminates: "ABCDE" into width 4 gives "ABC". A null
// text gives an empty field, and a width of 0 leaves the field untouched. Bytes behind the
// terminator keep their old content.
void SetFixedText(char* field, std::size_t width, const char* text) {
  if (width == 0) return;
  std::size_t n = text ? strnlen(text, width - 1) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}

// A character that is no hex digit ORs in -1 and so sets every bit; a text shorter than the count is
// not read past its end, which counts as no digit.
int32_t HexTextToInt(const char* text, int digits) {
  uint32_t value = 0;
  bool ended = false;
  for (int i = 0; i < digits; ++i) {
    char c = ended ? '\0' : text[i];
    if (c == '\0') ended = true;
    // "1F" gives 31. With a bad last digit, as in "1G", the result is -1; with a bad first one, as
    // in "G1", the later shift clears low bits again and the result is -15. A test for -1 alone
    // therefore does not find every bad text.
    value = (value << 4) | static_cast<uint32_t>(HexDigit(c));
  }
  return static_cast<int32_t>(value);
}

int32_t LeadingDecimal(const char* text) { return qv::LeadingDecimalClamped(text); }

void ParseLedSetting(PRODUCTION_CONFIG& cfg, const char* text) {
  static constexpr uint8_t kFallback[7] = {50, 4, 50, 50, 7, 7, 0};
  // Twenty characters are seven two-digit hex values with one separator between them, 7 * 2 + 6,
  // so value i starts at 3 * i. The separators are not checked. Text of another length selects the
  // fallback, whose values are decimal.
  if (std::strlen(text) == 20) {
    for (int i = 0; i < 7; ++i) cfg.ledParams[i] = static_cast<uint8_t>(HexTextToInt(text + 3 * i, 2));
  } else {
    std::memcpy(cfg.ledParams, kFallback, sizeof kFallback);
  }
}

// This is no full reset: PASS, FAIL and string members such as CARDTYPE keep their values.
void ClearConfigFields(PRODUCTION_CONFIG& cfg) {
  cfg.serialLength = 0;
  cfg.vidValue = 0;
  cfg.pidValue = 0;
  cfg.currentUnits = 0;
  std::memset(cfg.LED_SETTING, 0, sizeof cfg.LED_SETTING);
  std::memset(cfg.ledParams, 0, sizeof cfg.ledParams);
  std::memset(cfg.SN_MODE, 0, sizeof cfg.SN_MODE);
  std::memset(cfg.PHYSCAN, 0, sizeof cfg.PHYSCAN);
  std::memset(cfg.LINE, 0, sizeof cfg.LINE);
  std::memset(cfg.VID, 0, sizeof cfg.VID);
  std::memset(cfg.PID, 0, sizeof cfg.PID);
  std::memset(cfg.VENDOR_NAME, 0, sizeof cfg.VENDOR_NAME);
  std::memset(cfg.PRODUCT_NAME, 0, sizeof cfg.PRODUCT_NAME);
  std::memset(cfg.SN, 0, sizeof cfg.SN);
  std::memset(cfg.PWD, 0, sizeof cfg.PWD);
  std::memset(cfg.workingDirectory, 0, sizeof cfg.workingDirectory);
  std::memset(cfg.TIME_OUT, 0, sizeof cfg.TIME_OUT);
  // The revision becomes ten '0' characters instead of an empty text.
  std::memset(cfg.PRODUCT_REVISION, '0', 10);
  cfg.PRODUCT_REVISION[10] = '\0';
  cfg.cardSizeMode = 0;
  std::memset(cfg.definedCardSizes, 0, sizeof cfg.definedCardSizes);
  cfg.cardSizeCount = 0;
}

// Option texts are fetched during the call, so languageOffset and loadString must be set in env
// beforehand.
void SetConfigDefaults(PRODUCTION_CONFIG& cfg, const ConfigEnvironment& env) {
  cfg.DATE = " ";
  FillBlanks(cfg.MAX_PRODUCT_COUNT);
  cfg.productionLimit = 0;
  FillBlanks(cfg.MAX_CURRENT);
  // The number is 32 here, while ClearConfigFields sets it to 0.
  cfg.currentUnits = 0x20;
  FillBlanks(cfg.LED_SETTING);
  std::memset(cfg.ledParams, 0x20, sizeof cfg.ledParams);
  FillBlanks(cfg.PASS);
  cfg.passCount = -1;
  FillBlanks(cfg.FAIL);
  cfg.failCount = -1;
  cfg.snStartValue = 0;
  cfg.snEndValue = 0;
  FillBlanks(cfg.PHYSCAN);
  FillBlanks(cfg.SN_MODE);
  FillBlanks(cfg.LINE);
  FillBlanks(cfg.VID);
  cfg.vidValue = 0;
  FillBlanks(cfg.PID);
  cfg.pidValue = 0;
  FillBlanks(cfg.VENDOR_NAME);
  FillBlanks(cfg.PRODUCT_NAME);
  FillBlanks(cfg.PRODUCT_REVISION);
  FillBlanks(cfg.SN);
  cfg.serialLength = 0;
  SetFieldText(cfg.TIME_OUT, "00000");
  cfg.CARDTYPE = " ";
  cfg.PRECOPY = "0";
  cfg.PRECOPY_CMP = "0";
  cfg.LUN0_PRECOPY_PATH = " ";
  cfg.PRIVATE_PRECOPY = "0";
  cfg.LUN0_PRIVATE_PRECOPY_PATH = " ";
  cfg.HIDDEN_PRECOPY_PATH = "";
  cfg.PRECOPY2 = "0";
  cfg.WP = "0";
  cfg.PRIVATE_WP = "0";
  cfg.WP2 = "0";
  cfg.PRIVATE_WP2 = "0";
  cfg.CDROM = "0";
  cfg.CDROM_CMP = "0";
  cfg.AES_KEY_LENGTH = "128";
  cfg.INTERLEAVE_PARA = "0";
  cfg.INTERLEAVE_ON = "0";
  cfg.LABEL = "UFD";
  cfg.LABEL2 = "UFD";
  cfg.CONTROLLER_TYPE = " ";
  cfg.FLASH_PART_NUMBER = " ";
  FillBlanks(cfg.CHECK_FLASH_SIZE);
  // The text is blank but the number is 1, and spareAreaTenths below is likewise 20, so blank text
  // does not imply a zero value.
  cfg.checkFlashSizeValue = 1;
  FillBlanks(cfg.TOTAL_FLASH_SIZE);
  cfg.totalFlashSizeValue = 0;
  cfg.flashByteWordValue = 0;
  cfg.NUMBER_OF_FLASH = " ";
  FillBlanks(cfg.PRE_SCAN_ONLY);
  cfg.preScanOnlyValue = 0;
  cfg.HARDWARE_WP = "0";
  FillBlanks(cfg.SPARE_AREA);
  cfg.spareAreaTenths = 20;
  cfg.HIDDEN = "0";
  cfg.LUN0 = "0";
  cfg.LUN1 = "0";
  cfg.LUN0_PRIVATE = "0";
  cfg.LUN0_PRIVATE_SIZE = "0";
  cfg.LUN0_PRIVATE_PWD = env.defaultPrivatePassword.c_str();
  cfg.LUN0_PRIVATE_PWD_HINT = env.defaultPrivatePasswordHint.c_str();
  cfg.LUN1_PRIVATE = "0";
  cfg.LUN1_PRIVATE_SIZE = "0";
  cfg.LUN1_PRIVATE_PWD = env.defaultPrivatePassword.c_str();
  cfg.LUN1_PRIVATE_PWD_HINT = env.defaultPrivatePasswordHint.c_str();
  FillBlanks(cfg.FORCE_NORMAL_SPEED);
  cfg.forceNormalSpeedValue = 0;
  FillBlanks(cfg.MODE_384M);
  cfg.mode384MValue = 0;
  // The option is stored as its displayed text, not as an id, so with a string loader the stored
  // value depends on the language. Code comparing it should get its text from OptionText under the
  // same environment.
  cfg.FORMAT_TYPE = env.OptionText(IDS_OPT_FORMAT_AUTO).c_str();
  cfg.LUN0_ALLOCATION_UNIT_SIZE = env.OptionText(IDS_OPT_BASIC_VALUE).c_str();
  cfg.SCANT_DEFECT_COVERAGE = "0";
  cfg.PATTERN_MODE = env.OptionText(IDS_OPT_PATTERN_RANDOM).c_str();
  cfg.FORMAT_TYPE2 = env.OptionText(IDS_OPT_FORMAT_AUTO).c_str();
  cfg.DISK_TYPE = env.OptionText(IDS_OPT_REMOVABLE).c_str();
  cfg.DISK_TYPE2 = env.OptionText(IDS_OPT_REMOVABLE).c_str();
  cfg.RW_TEST_TYPE = env.OptionText(IDS_OPT_QUICK_TEST).c_str();
  cfg.RW_TEST_PERCENT = "0";
  cfg.REBUILD_LVL = "ECC OFF";
  cfg.RSA_LIST = env.OptionText(IDS_OPT_RSA_BY_SPEC).c_str();
  cfg.PARTITION_NUM = "1";
  cfg.gradingCount = kGradingListSize;
  // The sizes double from 4: "4", "8", "16" and so on. More than 29 entries would shift beyond the
  // positive range of int.
  for (int i = 0; i < kGradingListSize; ++i) cfg.AG_SIZE_LIST[i].Format("%d", 1 << (i + 2));
  SetFieldText(cfg.FLASH_CURRENT, "1");
  cfg.CDROM_IMG = " ";
  cfg.CDROM_IMG_SIZE = "0";
  cfg.AUTORUN_COUNT = "0";
  cfg.MBR_FILE_PATH = " ";
  cfg.PBR_FILE_PATH = " ";
  FillBlanks(cfg.PWD);
  cfg.ERASE_ALL = "0";
  // These are '0' characters, not zero bytes, the same filler that a port's FlashParamBlock starts
  // from.
  std::memset(cfg.FLASH_PARA, 0x30, sizeof cfg.FLASH_PARA);
  std::memset(cfg.CODEBANK_VER, 0, sizeof cfg.CODEBANK_VER);
  cfg.cardSizeMode = 0;
  std::memset(cfg.definedCardSizes, 0, sizeof cfg.definedCardSizes);
  cfg.cardSizeCount = 0;
  SetFieldText(cfg.MINIMUM_GRADING_SIZE, "0");
  cfg.minimumGradingSizeValue = 0;
  SetFieldText(cfg.COPYBACK, "00");
  SetFieldText(cfg.CACHE_READ, "00");
  SetFieldText(cfg.CACHE_PROGRAM, "00");
}

// Only the first character of SN_MODE counts, so a blank or cleared field shows the format error.
// The haveCurrent and haveLed flags decide alone whether "No data" replaces the field, whatever it
// contains.
ConfigSummary BuildConfigSummary(const PRODUCTION_CONFIG& cfg, const ConfigEnvironment& env, bool haveCurrent,
                                 bool haveLed) {
  ConfigSummary s;
  switch (cfg.SN_MODE[0]) {
    // The four modes have consecutive string ids: mode 2 loads 2080 plus the language offset. The
    // format error below stays English even with a loader.
    case '0': s.snMode = env.loadString ? env.loadString(2078 + env.languageOffset) : "(0) Fixed S/N num."; break;
    case '1': s.snMode = env.loadString ? env.loadString(2079 + env.languageOffset) : "(1) Random"; break;
    case '2': s.snMode = env.loadString ? env.loadString(2080 + env.languageOffset) : "(2) Increase"; break;
    case '3': s.snMode = env.loadString ? env.loadString(2081 + env.languageOffset) : "(3) Don't Change SN"; break;
    default: s.snMode = "(?) Format error"; break;
  }
  s.maxCurrent = haveCurrent ? cfg.MAX_CURRENT : "No data";
  s.ledSetting = haveLed ? cfg.LED_SETTING : "No data";
  s.pass = cfg.PASS;
  s.fail = cfg.FAIL;
  s.line = cfg.LINE;
  s.vid = cfg.VID;
  s.pid = cfg.PID;
  s.vendor = cfg.VENDOR_NAME;
  s.product = cfg.PRODUCT_NAME;
  s.sn = cfg.SN;
  s.maxProductCount = cfg.MAX_PRODUCT_COUNT;
  s.cardType = cfg.CARDTYPE.str();
  return s;
}

// The whole text must match, so "2 " or a blank-filled field is a format error, as is null, which
// is read as empty. Mode "1" is valid and gives an empty description, so an empty result does not
// signal an error.
std::string PhyscanDescription(const char* physcan) {
  const std::string v = physcan ? physcan : "";
  if (v == "0") return "(0) Skip flash scan/check";
  if (v == "1") return "";
  if (v == "2") return "(2) Erase all blocks";
  if (v == "3") return "(3) Erase all good blocks";
  if (v == "4") return "(4) Rebuild Defect Marks (Temp ODBT)";
  return "(?) Format error";
}
