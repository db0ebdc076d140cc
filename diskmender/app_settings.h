// The [AP_SETTING] values of default.ini, read once at start and read-only afterwards.
#pragma once

#include <string>

#include "platform/win/win_types.h"

struct AppSettings {
  char apVer[11] = "__";  // appended to the window title
  int apType = 0;         // 0 recovery edition ("Disk Mender"), else update edition ("Disk Renewer")
  BYTE cMode = 0;         // customer mode
  DWORD busyLimit = 600;  // seconds an erase or LLF poll may stay busy
  bool UpdateEdition() const { return apType != 0; }
};

extern AppSettings g_AppSettings;

// Reads <folder>\default.ini section AP_SETTING; keys that are missing keep their defaults.
AppSettings ReadAppSettingsFrom(const std::string& folder);
