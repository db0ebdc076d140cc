// Edition 1.3's configuration defaults and the main dialog's summary texts of a record.
#include <cstring>
#include <string>

#include "production/edition13/config/config13.h"

namespace e13 {
namespace {

// Sets a record to edition 1.3's starting values and turns a record into the texts the main dialog
// shows. Both loaders apply the defaults before they parse a file, so a tag the file leaves out
// keeps its value from here. Many fixed text fields start as blanks, while the number beside such
// a text is set on its own and need not match it. The filling helper zeroes the whole field first,
// so a terminator follows the blanks.
template <std::size_t N>
void Fill(char (&field)[N], char c, std::size_t count) {
  std::memset(field, 0, N);
  // A count of N or more is cut to N - 1, which keeps the last byte zero.
  std::memset(field, c, count < N ? count : N - 1);
}

}  // namespace

void SetConfigDefaults(PRODUCTION_CONFIG& c, const CONFIG_LOAD_OPTIONS& o) {
  c.DATE = " ";
  Fill(c.MAX_PRODUCT_COUNT, ' ', 20);
  c.productionLimit = 0;
  Fill(c.MAX_CURRENT, ' ', 20);
  // The reader stores half of the file's number here, so 32 is what a value line of 64 gives,
  // although the text stays blank.
  c.currentUnits = 32;
  Fill(c.LED_SETTING, ' ', 40);
  std::memset(c.ledParams, 0x20, sizeof c.ledParams);
  Fill(c.PASS, ' ', 128);
  Fill(c.FAIL, ' ', 128);
  // Both loaders replace these with the counter file's counts after parsing.
  c.passCount = c.failCount = -1;
  c.snStartValue = c.snEndValue = 0;
  Fill(c.PHYSCAN, ' ', 10);
  Fill(c.SN_MODE, ' ', 128);
  Fill(c.LINE, ' ', 3);
  Fill(c.VID, ' ', 10);
  Fill(c.PID, ' ', 10);
  c.vidValue = c.pidValue = 0;
  Fill(c.VENDOR_NAME, ' ', 10);
  Fill(c.PRODUCT_NAME, ' ', 20);
  Fill(c.PRODUCT_REVISION, ' ', 10);
  Fill(c.SN, ' ', 30);
  Fill(c.PWD, ' ', 30);
  SetFixedText(c.TIME_OUT, "00000");
  c.CARDTYPE = " ";
  c.PRECOPY = "0";
  c.LUN0_PRECOPY_PATH = " ";
  c.HIDDEN_PRECOPY_PATH = "";
  c.PRECOPY2 = c.WP = c.PRIVATE_WP = c.WP2 = c.PRIVATE_WP2 = c.CDROM = "0";
  c.AES_KEY_LENGTH = "128";
  c.INTERLEAVE_PARA = c.INTERLEAVE_ON = "0";
  c.LABEL = c.LABEL2 = "UFD";
  c.CONTROLLER_TYPE = c.FLASH_PART_NUMBER = " ";
  Fill(c.CHECK_FLASH_SIZE, ' ', 16);
  c.checkFlashSizeValue = 1;
  Fill(c.TOTAL_FLASH_SIZE, ' ', 16);
  c.totalFlashSizeValue = 0;
  c.flashByteWordValue = 0;
  c.NUMBER_OF_FLASH = " ";
  Fill(c.PRE_SCAN_ONLY, ' ', 16);
  c.preScanOnlyValue = 0;
  c.HARDWARE_WP = "0";
  Fill(c.SPARE_AREA, ' ', 16);
  c.spareAreaTenths = 20;
  c.HIDDEN = c.LUN0 = c.LUN1 = c.LUN0_PRIVATE = c.LUN0_PRIVATE_SIZE = "0";
  // The options' password holds until a section of the file names another.
  c.LUN0_PRIVATE_PWD = o.defaultPrivatePassword.c_str();
  c.LUN0_PRIVATE_PWD_HINT = o.defaultPrivatePasswordHint.c_str();
  c.LUN1_PRIVATE = c.LUN1_PRIVATE_SIZE = "0";
  c.LUN1_PRIVATE_PWD = o.defaultPrivatePassword.c_str();
  c.LUN1_PRIVATE_PWD_HINT = o.defaultPrivatePasswordHint.c_str();
  Fill(c.FORCE_NORMAL_SPEED, ' ', 16);
  c.forceNormalSpeedValue = 0;
  Fill(c.MODE_384M, ' ', 16);
  c.mode384MValue = 0;
  c.FORMAT_TYPE = c.FORMAT_TYPE2 = "Auto";
  c.DISK_TYPE = c.DISK_TYPE2 = "Removale";
  c.RW_TEST_TYPE = "Quick Test";
  c.RW_TEST_PERCENT = "0";
  c.REBUILD_LVL = "ECC OFF";
  c.RSA_LIST = "By Flash Spec.";
  c.PARTITION_NUM = "1";
  // The list starts full with 4, 8, 16 and so on, so the reader must set this count to 0 before it
  // can add a file's entries.
  c.gradingCount = kGradingListSize;
  for (int i = 0; i < kGradingListSize; ++i) c.AG_SIZE_LIST[i] = std::to_string(1 << (i + 2)).c_str();
  SetFixedText(c.FLASH_CURRENT, "10");
  c.CDROM_IMG = " ";
  c.CDROM_IMG_SIZE = c.AUTORUN_COUNT = "0";
  c.MBR_FILE_PATH = c.PBR_FILE_PATH = " ";
  c.ERASE_ALL = "0";
  // These bytes hold the character '0', not zero; the writer prints each as 30.
  std::memset(c.FLASH_PARA, 0x30, sizeof c.FLASH_PARA);
  for (auto& block : c.portParamBlocks) std::memset(block, 0x30, sizeof block);
  std::memset(c.CODEBANK_VER, 0, sizeof c.CODEBANK_VER);
  c.cardSizeMode = 0;
  c.cardSizeCount = 0;
  std::memset(c.definedCardSizes, 0, sizeof c.definedCardSizes);
  c.fdmCheckSum = c.codeSwapCheckSum = 0;
  c.EN_PRE_RW_TEST = 0;
  SetFixedText(c.COPYBACK, "00");
  SetFixedText(c.CACHE_READ, "00");
  SetFixedText(c.CACHE_PROGRAM, "00");
}

const char* SnModeText(const PRODUCTION_CONFIG& cfg) {
  // Only the first character counts; the blank of a defaulted record ends in the format error.
  switch (cfg.SN_MODE[0]) {
    case '0': return "(0) Fixed S/N num.";
    case '1': return "(1) Random";
    case '2': return "(2) Increase";
    case '3': return "(3) Reserved Existing SN";
    default: return "(?) Format error";
  }
}

ConfigSummary BuildConfigSummary(const PRODUCTION_CONFIG& c, const CONFIG_LOAD_OPTIONS& o) {
  // The field's size bounds the search for the terminator, so a completely filled field is not
  // read past its end.
  auto text = [](const char* field, std::size_t n) { return std::string(field, strnlen(field, n)); };
  ConfigSummary s;
  s.snMode = SnModeText(c);
  s.maxCurrent = text(c.MAX_CURRENT, sizeof c.MAX_CURRENT);
  s.ledSetting = text(c.LED_SETTING, sizeof c.LED_SETTING);
  s.line = text(c.LINE, sizeof c.LINE);
  s.vid = text(c.VID, sizeof c.VID);
  s.pid = text(c.PID, sizeof c.PID);
  s.vendor = text(c.VENDOR_NAME, sizeof c.VENDOR_NAME);
  s.product = text(c.PRODUCT_NAME, sizeof c.PRODUCT_NAME);
  s.pass = text(c.PASS, sizeof c.PASS);
  s.fail = text(c.FAIL, sizeof c.FAIL);
  // Taken from the options, since the record's own SN is cut to 30 characters.
  s.sn = o.snStart;
  s.maxProductCount = text(c.MAX_PRODUCT_COUNT, sizeof c.MAX_PRODUCT_COUNT);
  s.cardType = c.CARDTYPE.str();
  return s;
}

}  // namespace e13
