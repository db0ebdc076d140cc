// PRODUCTION_CONFIG_V1: the single-chip tool's configuration record, its two readers (the main
// dialog's and the settings dialog's copy differ in their defaults), its writer and the small
// conversions they use. The file is "<name>.cfg" in the working directory: tag lines, comment
// lines beginning with '/', value lines (the last one after a tag wins).
#pragma once

#include <string>

#include "platform/win/win_types.h"

// Text fields hold the value line as read, cut to their capacity (terminating NUL included).
struct PRODUCTION_CONFIG_V1 {
  static constexpr int kGradingCapacity = 256;

  DWORD snLength = 0;
  DWORD maxProductCount = 0;
  int passNumber = -1;
  int failNumber = -1;
  char maxProductCountText[20] = {};
  char maxCurrentText[20] = {};
  char ledSettingText[40] = {};
  BYTE currentUnit = 0;  // main copy only: mA / 2
  BYTE ledBytes[7] = {};  // main copy only
  char passText[128] = {};
  char failText[128] = {};
  char physcanText[10] = {};
  char snModeText[10] = {};
  char lineText[10] = {};
  char vidText[12] = {};
  DWORD vid = 0;
  char pidText[12] = {};
  DWORD pid = 0;
  char vendorName[10] = {};
  char productName[20] = {};
  char productRevision[10] = {};
  char snText[30] = {};
  char pwdText[30] = {};
  char workingDirectory[256] = {};
  char label[16] = {};
  DWORD checkFlashSize = 0;
  char checkFlashSizeText[16] = {};
  DWORD totalFlashSize = 0;  // MB
  char totalFlashSizeText[16] = {};
  DWORD preScanOnly = 0;
  char preScanOnlyText[16] = {};
  DWORD hardwareWp = 0;
  char hardwareWpText[16] = {};
  DWORD spareArea = 0;  // percent
  char spareAreaText[16] = {};
  DWORD forceNormalSpeed = 0;
  char forceNormalSpeedText[16] = {};
  DWORD mode384M = 0;
  char mode384MText[16] = {};
  DWORD bin2 = 0;
  char bin2Text[12] = {};
  std::string formatType;
  std::string rwTestType;
  std::string rwTestPercent;
  std::string rebuildLevel;
  std::string rebuildLevel2;
  std::string rsaList;
  std::string gradingSizes[kGradingCapacity];
  DWORD gradingCount = 0;
  // Main copy only: the MAX_CURRENT and LED lines of the last load, for the summary (empty: none).
  std::string maxCurrentLine;
  std::string ledSettingLine;
};

enum class ConfigCopy { Main, Settings };

// Reads exactly count characters as hex digits; any other character (the NUL included) counts as
// all ones, shifted in like a digit.
DWORD HexTextToInt(int count, const char* text);

// The 7 LED bytes of a 20-character "xx-xx-xx-xx-xx-xx-xx" text (any case); other lengths give the
// built-in levels.
void ParseLedSettingText(const char* text, BYTE out[7]);

// What the main dialog clears before each load.
void ResetConfigFields(PRODUCTION_CONFIG_V1& c);

// "<current directory>\<name>.cfg".
std::string ConfigFilePath(const std::string& name);

// Loads the file at path over the record's defaults for that copy; false when it cannot be opened
// (the defaults are then in place).
bool ReadConfigRecord(PRODUCTION_CONFIG_V1& c, const std::string& path, ConfigCopy copy);

// The file's text as the writers lay it out (CR LF line ends).
std::string ConfigRecordText(const PRODUCTION_CONFIG_V1& c, ConfigCopy copy);

// Replaces a text file whole: a crash leaves the old contents or the new ones.
bool ReplaceTextFile(const std::string& path, const std::string& text);

// Replaces the file with the record's text: a crash leaves the old file or the new one. The
// working directory field is refreshed first.
bool WriteConfigRecord(PRODUCTION_CONFIG_V1& c, const std::string& path, ConfigCopy copy);
