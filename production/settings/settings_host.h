// What the environment setting dialog reaches of the main dialog that opens it: the active
// configuration, the flash list tables, the port records and the scan it paused. The main dialog
// fills it before DoModal; tests fill it by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/afx.h"
#include "platform/win/cstring.h"
#include "production/config/flash_tables.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"

struct SETTINGS_HOST {
  PRODUCTION_CONFIG* activeConfig = nullptr;  // the main dialog's configuration
  FlashListTables* flashTables = nullptr;
  PORT_TABLE* ports = nullptr;
  CString* currentConfigName = nullptr;       // the active configuration's name
  CString* runInterleave = nullptr;           // the interleave the next run uses
  // The configuration folder, the tool settings and the message boxes of the readers and writers.
  std::function<ConfigEnvironment()> environment;
  // Clears the main dialog's paused flag and resumes its scan thread.
  std::function<void()> resumeScan;
  // Asks the next scan to identify every present drive again.
  std::function<void()> requestReidentify;
  // Dialogs of their own that the settings dialog opens; unset: the button has nothing to open.
  std::function<void(CWnd* parent)> snSetting;                  // edits the text of the S/N edit 1032
  std::function<void(CWnd* parent, int port)> partitionDialog;  // port -1: the 4764 partition dialog
  std::function<bool(CWnd* parent, const std::string& title, std::string& folder)> pickFolder;
  std::function<bool(CWnd* parent, const char* filter, std::string& path)> pickFile;
};
