// The configuration of one product run (PRODUCTION_CONFIG) and the .cfg file it is kept in.
// Numbers are held as the texts of the file; the readers derive a few numeric fields while reading.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/cstring.h"
#include "platform/win/win_types.h"
#include "production/config/config_time.h"

// String-table ids whose texts stand as option values (the language offset is added).
enum : UINT {
  IDS_OPT_REMOVABLE = 2087,
  IDS_OPT_FIXED = 2088,
  IDS_OPT_FORMAT_AUTO = 2094,
  IDS_OPT_RSA_BY_SPEC = 2097,
  IDS_OPT_RSA_MANUAL = 2098,
  IDS_OPT_PATTERN_RANDOM = 2132,
  IDS_OPT_PATTERN_FFFF = 2133,
  IDS_OPT_PATTERN_0000 = 2134,
  IDS_OPT_QUICK_TEST = 2135,
  IDS_OPT_BASIC_VALUE = 2172,
  IDS_OPT_PATTERN_00FF = 2173,
  IDS_OPT_PATTERN_FF00 = 2174,
};

inline constexpr int kConfigPortCount = 17;
inline constexpr int kGradingListSize = 14;
inline constexpr int kDefinedCardSizes = 8;

// Fixed text fields: edition 2.0 keeps at most the field's width less one character, and the
// fields that its file format declares without room for a terminator (LINE, the two-byte flags,
// TIME_OUT, PRODUCT_REVISION) are one byte wider. Every field has one spare byte beyond that
// (kFieldSpare): edition 1.3's fields hold their whole width and still end in a zero byte.
// The .cfg file is opened by the reader or writer that uses it, not held in the record.
inline constexpr std::size_t kFieldSpare = 1;

struct PRODUCTION_CONFIG {
  int32_t serialLength = 0;
  int32_t productionLimit = 0;
  int32_t passCount = -1;
  int32_t failCount = -1;
  char MAX_PRODUCT_COUNT[20 + kFieldSpare] = {};
  char MAX_CURRENT[20 + kFieldSpare] = {};
  char LED_SETTING[40 + kFieldSpare] = {};
  uint8_t currentUnits = 0;
  uint8_t ledParams[7] = {};
  char PASS[128 + kFieldSpare] = {};
  char FAIL[128 + kFieldSpare] = {};
  char PHYSCAN[10 + kFieldSpare] = {};
  char SN_MODE[128 + kFieldSpare] = {};
  char LINE[4 + kFieldSpare] = {};
  int32_t vidValue = 0;
  char VID[10 + kFieldSpare] = {};
  int32_t pidValue = 0;
  char PID[10 + kFieldSpare] = {};
  char VENDOR_NAME[10 + kFieldSpare] = {};
  char PRODUCT_NAME[20 + kFieldSpare] = {};
  char PRODUCT_REVISION[11 + kFieldSpare] = {};
  char SN[30 + kFieldSpare] = {};
  char PWD[30 + kFieldSpare] = {};
  char workingDirectory[256] = {};
  int32_t checkFlashSizeValue = 1;
  int32_t totalFlashSizeValue = 0;
  char CHECK_FLASH_SIZE[16 + kFieldSpare] = {};
  char TOTAL_FLASH_SIZE[16 + kFieldSpare] = {};
  int32_t preScanOnlyValue = 0;
  char PRE_SCAN_ONLY[16 + kFieldSpare] = {};
  int32_t spareAreaTenths = 20;
  char SPARE_AREA[16 + kFieldSpare] = {};
  int32_t forceNormalSpeedValue = 0;
  char FORCE_NORMAL_SPEED[16 + kFieldSpare] = {};
  int32_t mode384MValue = 0;
  char MODE_384M[16 + kFieldSpare] = {};  // tag 384M_MODE
  CString RW_TEST_TYPE, RW_TEST_PERCENT, REBUILD_LVL, RSA_LIST;
  int32_t gradingCount = 0;
  CString AG_SIZE_LIST[kGradingListSize];
  CString CARDTYPE, FLASH_PART_NUMBER, DATE;
  CString MBR_FILE_PATH, PBR_FILE_PATH, CONTROLLER_TYPE, SCANT_DEFECT_COVERAGE, PATTERN_MODE, NUMBER_OF_FLASH;
  int32_t flashByteWordValue = 0;
  CString INTERLEAVE_PARA, INTERLEAVE_ON;
  uint8_t FLASH_PARA[512] = {};
  int32_t snStartValue = 0;
  int32_t snEndValue = 0;
  char COPYBACK[3 + kFieldSpare] = {};
  char CACHE_READ[3 + kFieldSpare] = {};
  char CACHE_PROGRAM[3 + kFieldSpare] = {};
  char FLASH_CURRENT[3 + kFieldSpare] = {};
  uint8_t portParamBlocks[kConfigPortCount][512] = {};
  char TIME_OUT[6 + kFieldSpare] = {};
  char CODEBANK_VER[20 + kFieldSpare] = {};
  int32_t cardSizeMode = 0;
  int32_t definedCardSizes[kDefinedCardSizes] = {};
  int32_t cardSizeCount = 0;
  char MINIMUM_GRADING_SIZE[8 + kFieldSpare] = {};
  int32_t minimumGradingSizeValue = 0;
  char codeSwapChecksum[16 + kFieldSpare] = {};  // written as CODESWAP_CHECKSUM
  char fdmChecksum[16 + kFieldSpare] = {};       // written as FDM_CHECKSUM
  CString PARTITION_NUM, HIDDEN, HIDDEN_PRECOPY_PATH, HARDWARE_WP, AES_KEY_LENGTH, LUN0, LUN0_PRIVATE,
      LUN0_PRIVATE_SIZE, FORMAT_TYPE, LABEL, LUN0_PRIVATE_PWD, LUN0_PRIVATE_PWD_HINT, DISK_TYPE, WP, PRIVATE_WP,
      PRECOPY, PRECOPY_CMP, PRIVATE_PRECOPY, LUN0_PRECOPY_PATH, LUN0_PRIVATE_PRECOPY_PATH, LUN0_ALLOCATION_UNIT_SIZE,
      LUN1, LUN1_PRIVATE, LUN1_PRIVATE_SIZE, FORMAT_TYPE2, LABEL2, LUN1_PRIVATE_PWD;
  CString lun1PasswordConfirm;  // no tag: the partition dialog's second entry of the LUN 1 password
  CString LUN1_PRIVATE_PWD_HINT, DISK_TYPE2, WP2, PRIVATE_WP2, PRECOPY2, CDROM, CDROM_CMP, CDROM_IMG, AUTORUN_COUNT,
      CDROM_IMG_SIZE, ERASE_ALL;
};

// Which dialog's reader or writer runs: the main dialog's (CProductionToolDlg) or the settings
// dialog's (CDialog_AdvanceMode). They differ in small ways only.
enum class ConfigDialog { Main, Settings };

// What the configuration readers and writers take from the tool settings (default.ini) and from
// the main dialog. The application fills it once; tests fill it by hand.
struct ConfigEnvironment {
  std::string configPath;              // CONFIGPATH: the configuration folder
  std::string selectedConfigName;      // the name used when a reader or writer gets an empty name
  std::string startDirectory;          // working directory recorded at start-up (code bank base)
  std::string cbIniVer = "2.1.0.0";    // "CB_INI_VER "
  bool useIni = true;                  // UseIni
  unsigned productLine = 899;          // ProductLine (16 bits)
  bool dateAppSn = false;              // "DATEAPPSN "
  bool pcNameAppSn = false;            // "PCNAMEAPPSN "
  bool opalixSeries = false;           // OPALIX_SERIES
  std::string computerName;            // the main dialog's computer name
  // Private-area password and hint of a configuration that names none (a setting, not a constant).
  std::string defaultPrivatePassword = "480627";
  std::string defaultPrivatePasswordHint = "480627";
  int languageOffset = 0;              // 0, 3000 or 6000
  // Text of a string-table id (offset already added). Unset: the English texts of the option table.
  std::function<std::string(UINT id)> loadString;
  // A message box (text, caption or nullptr for the system's default, MB_* flags). Unset: nothing shown.
  std::function<void(const char* text, const char* caption, UINT flags)> messageBox;

  std::string OptionText(UINT baseId) const;
  void Message(const char* text, const char* caption, UINT flags) const;
};

// What the main reader shows on the main dialog's summary (dialog 102), by control id.
struct ConfigSummary {
  std::string snMode;         // 1068
  std::string maxCurrent;     // 1091
  std::string ledSetting;     // 1092
  std::string pass;           // 1073
  std::string fail;           // 1090
  std::string line;           // 1066
  std::string vid;            // 1069
  std::string pid;            // 1070
  std::string vendor;         // 1071
  std::string product;        // 1264
  std::string sn;             // 1072
  std::string maxProductCount;  // 1094
  std::string cardType;       // 1096
  bool anyValue = false;      // the file handed a value to at least one tag
};

// The readers: clear the record, set every default, read <CONFIGPATH>\<name>.cfg. True when the
// file was opened and read. The main reader also fills *summary when given.
bool ReadConfigFile(PRODUCTION_CONFIG& cfg, const CString& name, ConfigDialog dialog, const ConfigEnvironment& env,
                    ConfigSummary* summary = nullptr);
// The writers: create or replace <CONFIGPATH>\<name>.cfg. The settings writer also runs the
// code-bank check that fills the two checksums. False (after " creat file(config.txt) fail ") when
// the file cannot be created.
bool WriteConfigFile(PRODUCTION_CONFIG& cfg, const CString& name, ConfigDialog dialog, const ConfigEnvironment& env);

// The same readers over text already in memory (the fuzz target and the tests use it), with the
// local time the serial rewrites take. Returns whether any value was handed to a tag.
bool ParseConfigText(PRODUCTION_CONFIG& cfg, const std::string& text, ConfigDialog dialog,
                     const ConfigEnvironment& env, const prodcfg::CalendarTime& localNow = {});
// The file's text as the writer produces it at the given UTC date (line ends as "\n"; the text-mode
// file makes them CR LF). Replaces held string-table texts of the options by their digits.
std::string FormatConfigText(PRODUCTION_CONFIG& cfg, ConfigDialog dialog, const ConfigEnvironment& env,
                             bool withChecksums, const prodcfg::CalendarTime& utcNow);

// Steps shared with the main dialog.
void ClearConfigFields(PRODUCTION_CONFIG& cfg);
void SetConfigDefaults(PRODUCTION_CONFIG& cfg, const ConfigEnvironment& env);
void ParseLedSetting(PRODUCTION_CONFIG& cfg, const char* text);
int32_t HexTextToInt(const char* text, int digits);
int32_t LeadingDecimal(const char* text);
ConfigSummary BuildConfigSummary(const PRODUCTION_CONFIG& cfg, const ConfigEnvironment& env, bool haveCurrent,
                                 bool haveLed);
std::string ConfigFilePath(const CString& name, const ConfigEnvironment& env);
// The description of a PHYSCAN choice that the settings reader gives ("" for "1").
std::string PhyscanDescription(const char* physcan);
// Copies text into a fixed field, cut to the field's width less one.
void SetFixedText(char* field, std::size_t width, const char* text);
template <std::size_t N>
void SetFixedText(char (&field)[N], const char* text) {
  SetFixedText(field, N, text);
}
// Edition 2.0's store into a fixed field of the record: cut to its width less one.
template <std::size_t N>
void SetFieldText(char (&field)[N], const char* text) {
  SetFixedText(field, N - kFieldSpare, text);
}
