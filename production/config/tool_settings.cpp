/*
 * Reads MRXVer.txt and default.ini through the profile functions into the process-wide
 * g_ToolSettings, then derives the language offset and copies five of the values into
 * g_DeviceSettings for the device layer. ReadToolSettings does this in one pass whose order
 * matters, since some values override others or serve as their default. ApplyEnglishUiSwitch
 * changes only the offset and relies on the languageId stored by that pass.
 */
#include "production/config/tool_settings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win/files.h"
#include "platform/win/profile.h"
#include "platform/win/time_info.h"
#include "production/device/topology.h"

TOOL_SETTINGS g_ToolSettings;

namespace {

std::string CurrentDirectoryText() {
  char dir[256] = "";
  GetCurrentDirectory(sizeof dir, dir);
  return dir;
}

// Number keys keep the low bits of the profile function's value in the setting's width.
template <typename T>
void ReadNumber(T& value, const char* section, const char* key, INT def, const std::string& file) {
  // A key whose text has no digits gives 0 rather than def; the default applies to a missing key.
  value = static_cast<T>(GetPrivateProfileInt(section, key, def, file.c_str()));
}

// N is deduced from the array, so the limit is the buffer's own size: CB_INI_VER with 10 bytes
// keeps 9 characters and the terminator.
template <std::size_t N>
void ReadText(char (&value)[N], const char* section, const char* key, const char* def, const std::string& file) {
  GetPrivateProfileString(section, key, def, value, N, file.c_str());
}

}  // namespace

DWORD LanguageOffsetFor(LANGID languageId, BYTE multiLanguage) {
  if (multiLanguage == 0) return 0;
  // 1028 is 0x404 and 2052 is 0x804, so both have low byte 4; 3076 (0xC04) passes this check too
  // and falls through to the last return.
  if ((languageId & 0xFF) != 4) return 0;
  if (languageId == 1028) return 3000;
  if (languageId == 2052) return 6000;
  return 0;
}

void ApplyEnglishUiSwitch(bool englishUi) {
  TOOL_SETTINGS& s = g_ToolSettings;
  if (englishUi) {
    s.languageOffset = 0;
    return;
  }
  if ((s.languageId & 0xFF) != 4) {
    s.languageOffset = 0;
  } else if (s.languageId == 1028) {
    s.languageOffset = 3000;
  } else if (s.languageId == 2052) {
    s.languageOffset = 6000;
  }
}

void ReadToolSettings() {
  TOOL_SETTINGS& s = g_ToolSettings;

  // A full path is needed, because the profile functions look for a bare file name in the Windows
  // directory.
  const std::string version = CurrentDirectoryText() + "\\MRXVer.txt";
  ReadText(s.toolVersion, "MRX", "VERSION", "QV47XX_MRX", version);

  const std::string ini = CurrentDirectoryText() + "\\default.ini";
  ReadNumber(s.OUTPUTLOG, "DEBUG", "OUTPUTLOG", 0, ini);
  ReadNumber(s.KTXSpecial, "KTX", "KTXSpecial", 0, ini);
  ReadNumber(s.RS232Enable, "RS232", "RS232Enable", 0, ini);
  ReadNumber(s.DelayTime, "RS232", "DelayTime", 0, ini);
  ReadNumber(s.DUT, "RS232", "DUT", 0, ini);
  ReadNumber(s.MaxWaitTimeAfterHubPwrEn, "RS232", "MaxWaitTimeAfterHubPwrEn", 40, ini);
  ReadNumber(s.HubDevEqlMRXDevTimes, "RS232", "HubDevEqlMRXDevTimes", 4, ini);
  ReadNumber(s.AutoHubPower, "RS232", "AutoHubPower", 0, ini);
  ReadNumber(s.MeasureVoltage, "RS232", "MeasureVoltage", 0, ini);
  ReadNumber(s.MeasureCurrent, "RS232", "MeasureCurrent", 0, ini);
  ReadNumber(s.CURRENTLIMIT, "RS232", "CURRENTLIMIT ", 60, ini);
  ReadNumber(s.LLFTimeOut, "OTHERS", "LLFTimeOut", 20, ini);
  ReadNumber(s.EnumHubDelay, "OTHERS", "EnumHubDelay", 2500, ini);
  ReadNumber(s.EnumInterval, "OTHERS", "EnumInterval", 500, ini);
  ReadNumber(s.FindDrvLetterDelay, "OTHERS", "FindDrvLetterDelay", 2500, ini);
  ReadNumber(s.WL, "OTHERS", "WL", 0, ini);
  ReadNumber(s.TIMEOUT, "OTHERS", "TIMEOUT", 0, ini);
  ReadNumber(s.ScanDefault, "OTHERS", "ScanDefault", 0, ini);
  ReadNumber(s.MIXEDFLASH, "OTHERS", "MIXEDFLASH", 0, ini);
  // Must follow the reads of both keys, or the ScanDefault read would undo it.
  if (s.MIXEDFLASH != 0) s.ScanDefault = 1;
  ReadText(s.ROOTHUBCALIBRATION, "OTHERS", "ROOTHUBCALIBRATION", "", ini);
  ReadText(s.CB_INI_VER, "OTHERS", "CB_INI_VER ", "2.1.0.0", ini);
  ReadNumber(s.BYPASSDRIVER, "OTHERS", "BYPASSDRIVER", 1, ini);
  // Filled before CONFIGPATH is read, because it is that key's default. Zeroing the buffer and
  // copying at most 255 bytes keeps the last byte as the terminator.
  const std::string working = CurrentDirectoryText();
  std::memset(s.workingDirectory, 0, sizeof s.workingDirectory);
  std::memcpy(s.workingDirectory, working.data(), std::min(working.size(), sizeof s.workingDirectory - 1));
  ReadText(s.CONFIGPATH, "OTHERS", "CONFIGPATH", s.workingDirectory, ini);
  ReadNumber(s.CHECKODBTEN, "OTHERS", "CHECKODBTEN", 1, ini);
  ReadNumber(s.QUICKMODE, "OTHERS", "QUICKMODE", 0, ini);
  ReadNumber(s.DATEAPPSN, "OTHERS", "DATEAPPSN ", 0, ini);
  ReadNumber(s.SUPPORTLISTEN, "OTHERS", "SUPPORTLISTEN ", 0, ini);
  ReadNumber(s.OPALIX_SERIES, "OTHERS", "OPALIX_SERIES", 0, ini);
  // Works on the value already narrowed to a byte: 5 becomes 1, but 256 has become 0 and stays 0.
  if (s.OPALIX_SERIES != 0) s.OPALIX_SERIES = 1;
  ReadNumber(s.DefaultConfigEn, "OTHERS", "DefaultConfigEn", 0, ini);
  ReadNumber(s.UseIni, "ProductLine", "UseIni", 1, ini);
  ReadNumber(s.ProductLine, "ProductLine", "ProductLine", 899, ini);
  ReadNumber(s.AutoHandlerEnable, "AutoHandler", "AutoHandlerEnable", 0, ini);
  ReadNumber(s.LLF_MAXTIME, "AutoHandler", "LLF_MAXTIME", 2000, ini);
  ReadNumber(s.PCNAMEAPPSN, "AutoHandler", "PCNAMEAPPSN ", 0, ini);
  ReadNumber(s.SEPPWREN, "AutoHandler", "SEPPWREN", 0, ini);
  ReadNumber(s.MULTILANGUAGE, "MultiLanguage", "MULTILANGUAGE", 1, ini);

  s.languageId = GetSystemDefaultLangID();
  // Depends on MULTILANGUAGE, so it has to come after that key is read.
  s.languageOffset = LanguageOffsetFor(s.languageId, s.MULTILANGUAGE);

  // The device layer keeps its own copy of the settings its scans, checks and waits read.
  DEVICE_SETTINGS& d = g_DeviceSettings;
  std::memset(d.szRootHubCalibration, 0, sizeof d.szRootHubCalibration);
  // The length is bounded by both buffers, and the zeroed last byte of the target stays as the
  // terminator.
  std::memcpy(d.szRootHubCalibration, s.ROOTHUBCALIBRATION,
              strnlen(s.ROOTHUBCALIBRATION, std::min(sizeof s.ROOTHUBCALIBRATION, sizeof d.szRootHubCalibration - 1)));
  d.nRs232Enable = s.RS232Enable;
  d.nBypassDriver = s.BYPASSDRIVER;
  d.nLlfTimeOut = s.LLFTimeOut;
  d.dwFindDrvLetterDelay = s.FindDrvLetterDelay;
}
