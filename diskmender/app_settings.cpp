#include "diskmender/app_settings.h"

#include "platform/win/profile.h"

AppSettings g_AppSettings;

AppSettings ReadAppSettingsFrom(const std::string& folder) {
  AppSettings s;
  const std::string file = folder + "\\default.ini";
  GetPrivateProfileString("AP_SETTING", "AP_VER", "__", s.apVer, sizeof s.apVer, file.c_str());
  s.apType = static_cast<int>(GetPrivateProfileInt("AP_SETTING", "AP_TYPE", 0, file.c_str()));
  s.cMode = static_cast<BYTE>(GetPrivateProfileInt("AP_SETTING", "C_MODE", 0, file.c_str()));
  // A limit of 0 or below would fail every poll at once; the default stands in for it.
  const int limit = static_cast<int>(GetPrivateProfileInt("AP_SETTING", "BusyLimit", 600, file.c_str()));
  s.busyLimit = limit > 0 ? static_cast<DWORD>(limit) : 600;
  return s;
}
