// Edition 1.3's tool settings reader.
#include "production/edition13/config/tool_settings13.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win/files.h"
#include "platform/win/profile.h"
#include "production/config/atomic_file.h"
#include "production/config/config_time.h"

namespace e13 {

// ApplySerialStart changes the serial in this and in the options below together, under
// LoadOptionsMutex. ReadToolSettings takes no lock and writes only to the objects it is handed.
TOOL_SETTINGS g_ToolSettings13;
CONFIG_LOAD_OPTIONS g_ConfigLoadOptions;

namespace {

// Reads keys of one INI file into fields. The value a field already holds serves as the default,
// so a missing key leaves a number or text as it was, and fields must be set before they are read.
class Ini {
 public:
  explicit Ini(std::string file) : file_(std::move(file)) {}
  // The cast cuts the number to the field's width: 65537 read into a 16-bit field gives 1.
  template <typename T>
  void Num(const char* section, const char* key, T& value) {
    value = static_cast<T>(GetPrivateProfileInt(section, key, static_cast<INT>(value), file_.c_str()));
  }
  // Tests the low byte alone and stores 0 or 1, so 5 gives 1 and 256 gives 0. A default taken from
  // the field is reduced in the same way.
  void Flag(const char* section, const char* key, BYTE& value) {
    value = (GetPrivateProfileInt(section, key, value, file_.c_str()) & 0xFF) != 0 ? 1 : 0;
  }
  // The array reference supplies the buffer size, so longer text is cut to fit. The default is
  // copied first because the same buffer receives the result.
  template <std::size_t N>
  void Text(const char* section, const char* key, char (&value)[N]) {
    const std::string def = value;
    GetPrivateProfileString(section, key, def.c_str(), value, N, file_.c_str());
  }

 private:
  std::string file_;
};

}  // namespace

// Fills s from three files in dir, then derives the options from it. The information file is
// created if it is missing, so a read can write to the folder.
void ReadToolSettings(const std::string& dir, TOOL_SETTINGS& s, CONFIG_LOAD_OPTIONS& o) {
  // Starts from the built-in defaults, so keys missing now do not keep values from an earlier
  // read. The options are not reset; just the fields assigned at the end change.
  s = TOOL_SETTINGS{};
  Ini(dir + "\\MRXVer.txt").Text("MRX", "VERSION", s.VERSION);
  Ini d(dir + "\\default.ini");
  d.Num("KTX", "KTXSpecial", s.KTXSpecial);
  d.Num("RS232", "RS232Enable", s.RS232Enable);
  d.Num("RS232", "DelayTime", s.DelayTime);
  d.Num("RS232", "DUT", s.DUT);
  d.Num("RS232", "MaxWaitTimeAfterHubPwrEn", s.MaxWaitTimeAfterHubPwrEn);
  d.Num("RS232", "HubDevEqlMRXDevTimes", s.HubDevEqlMRXDevTimes);
  d.Num("OTHERS", "LLFTimeOut", s.LLFTimeOut);
  d.Num("OTHERS", "EnumHubDelay", s.EnumHubDelay);
  d.Num("OTHERS", "EnumInterval", s.EnumInterval);
  d.Num("OTHERS", "FindDrvLetterDelay", s.FindDrvLetterDelay);
  d.Num("OTHERS", "WL", s.WL);
  d.Num("OTHERS", "TIMEOUT", s.TIMEOUT);
  d.Num("OTHERS", "DefaultConfigEn", s.DefaultConfigEn);
  d.Text("OTHERS", "ROOTHUBCALIBRATION", s.ROOTHUBCALIBRATION);
  d.Text("OTHERS", "CONTROLLER", s.CONTROLLER);
  d.Num("OTHERS", "BYPASSDRIVER", s.BYPASSDRIVER);
  // Has to come before the read of CONFIGPATH, which takes the folder as its default.
  std::snprintf(s.CONFIGPATH, sizeof s.CONFIGPATH, "%s", dir.c_str());
  d.Text("OTHERS", "CONFIGPATH", s.CONFIGPATH);
  d.Text("OTHERS", "CTRL_TYPE", s.CTRL_TYPE);
  d.Flag("OTHERS", "EN_RW_DEFAULT", s.EN_RW_DEFAULT);
  d.Flag("OTHERS", "EN_CTRL_AUTO_DETECT", s.EN_CTRL_AUTO_DETECT);
  d.Flag("OTHERS", "EN_CH_AUTO_DETECT", s.EN_CH_AUTO_DETECT);
  d.Flag("AES", "UseExtKey", s.UseExtKey);
  // An exact, case-sensitive match is needed; anything else, an empty text or qv4739 included,
  // falls back to QV4752.
  if (std::strcmp(s.CTRL_TYPE, "QV4752") != 0 && std::strcmp(s.CTRL_TYPE, "QV4739") != 0)
    std::snprintf(s.CTRL_TYPE, sizeof s.CTRL_TYPE, "QV4752");
  // Every user joins the folder with a backslash.
  for (std::size_t n = std::strlen(s.CONFIGPATH); n > 0 && s.CONFIGPATH[n - 1] == '\\'; --n) s.CONFIGPATH[n - 1] = '\0';
  d.Num("OTHERS", "CHECKODBTEN", s.CHECKODBTEN);
  d.Num("OTHERS", "DATEAPPSN ", s.DATEAPPSN);
  d.Flag("OTHERS", "SUPPORTLISTEN", s.SUPPORTLISTEN);
  d.Flag("OTHERS", "WRITE_LOG", s.WRITE_LOG);
  d.Flag("OTHERS", "OPALIX_SERIES", s.OPALIX_SERIES);
  d.Num("ProductLine", "UseIni", s.UseIni);
  d.Num("ProductLine", "ProductLine", s.ProductLine);
  d.Num("AutoHandler", "AutoHandlerEnable", s.AutoHandlerEnable);
  d.Num("AutoHandler", "LLF_MAXTIME", s.LLF_MAXTIME);
  d.Num("OTHERS", "EN_PRE_RW", s.EN_PRE_RW);
  d.Flag("OTHERS", "BARCODEEN", s.BARCODEEN);
  d.Text("OTHERS", "CBVer", s.CBVer);

  const std::string info = dir + "\\information.ini";
  const prodcfg::CalendarTime now = prodcfg::MachineUtcTime();
  char today[32];
  // Eight digits of date and a 16-digit counter starting at 1: 7 March 2026 gives
  // 202603070000000000000001.
  std::snprintf(today, sizeof today, "%d%02d%02d0000000000000001", now.year, now.month, now.day);
  // The file is written only when it does not exist, which preserves a serial and counts already
  // stored there.
  if (GetFileAttributes(info.c_str()) == INVALID_FILE_ATTRIBUTES)
    prodcfg::ReplaceFileAtomically(info, std::string("[Serial NO]\r\nSNStart=") + today +
                                             "\r\n[Test Result]\r\nPass Num=0\r\nFail Num=0\r\n");
  // A date beyond year 9999 would not fit: the field keeps what fits.
  const std::size_t length = std::min(std::strlen(today), sizeof s.SNStart - 1);
  // The length is at most one less than the field, which leaves room for the terminator that
  // memcpy does not add here.
  std::memcpy(s.SNStart, today, length);
  s.SNStart[length] = '\0';
  // Today's serial is already in the field as the default, so it stands if the file could not be
  // created or has no SNStart.
  Ini(info).Text("Serial NO", "SNStart", s.SNStart);

  // Copied after the last read, so the options carry the final values, already cut to width and
  // reduced to flags.
  o.useIni = s.UseIni != 0;
  o.productLine = s.ProductLine;
  o.driveSeries = s.OPALIX_SERIES != 0;
  o.dateAppSn = s.DATEAPPSN != 0;
  o.snStart = s.SNStart;
}

// The static is built on the first call, which C++ makes thread-safe, so the mutex is ready even
// for code that runs during static initialization.
std::mutex& LoadOptionsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Updates both copies of the serial under one lock, so a reader holding the same mutex never sees
// them differ.
void ApplySerialStart(const std::string& serial) {
  std::lock_guard lock(LoadOptionsMutex());
  // Cut to the fixed field's capacity first, so that the string and the field below hold the same
  // text even for a serial that is too long.
  g_ConfigLoadOptions.snStart = serial.substr(0, sizeof g_ToolSettings13.SNStart - 1);
  SetFixedText(g_ToolSettings13.SNStart, g_ConfigLoadOptions.snStart.c_str());
}

}  // namespace e13
