// Edition 1.3's tool settings: MRXVer.txt, its own keys of default.ini, the counter file
// information.ini (created when missing) and the options every configuration load is given.
#pragma once

#include <mutex>
#include <string>

#include "platform/win/win_types.h"
#include "production/edition13/config/config13.h"

namespace e13 {

inline constexpr char kInstanceMutexName[] = "Global\\{6B1F3D92-A4E7-4C05-8D3A-F2917C4E0B68}";

struct TOOL_SETTINGS {
  char VERSION[30] = "QV47XX_MRX";
  // [KTX] / [RS232]
  BYTE KTXSpecial = 0;
  BYTE RS232Enable = 0;
  DWORD DelayTime = 0;
  WORD DUT = 0;
  WORD MaxWaitTimeAfterHubPwrEn = 40;
  WORD HubDevEqlMRXDevTimes = 4;
  // [OTHERS]
  WORD LLFTimeOut = 20;
  DWORD EnumHubDelay = 2500;
  DWORD EnumInterval = 500;
  DWORD FindDrvLetterDelay = 2500;
  DWORD WL = 0;
  DWORD TIMEOUT = 0;
  BYTE DefaultConfigEn = 0;
  char ROOTHUBCALIBRATION[128] = "";
  char CONTROLLER[10] = "QV4764";
  BYTE BYPASSDRIVER = 1;
  char CONFIGPATH[256] = "";
  char CTRL_TYPE[12] = "QV4752";
  BYTE EN_RW_DEFAULT = 0;
  BYTE EN_CTRL_AUTO_DETECT = 0;
  BYTE EN_CH_AUTO_DETECT = 0;
  BYTE UseExtKey = 0;  // [AES]
  BYTE CHECKODBTEN = 1;
  BYTE DATEAPPSN = 0;
  BYTE SUPPORTLISTEN = 0;
  BYTE WRITE_LOG = 0;
  BYTE OPALIX_SERIES = 0;
  // [ProductLine]
  BYTE UseIni = 1;
  WORD ProductLine = 0;
  // [AutoHandler]
  BYTE AutoHandlerEnable = 0;
  DWORD LLF_MAXTIME = 2000;
  BYTE EN_PRE_RW = 0;
  BYTE BARCODEEN = 0;
  char CBVer[12] = "";
  // information.ini
  char SNStart[25] = "";
};

extern TOOL_SETTINGS g_ToolSettings13;
extern CONFIG_LOAD_OPTIONS g_ConfigLoadOptions;

// Reads the three files of the directory into settings and fills options (all but the counter
// file path); creates information.ini with today's serial start and zero counts when missing.
void ReadToolSettings(const std::string& directory, TOOL_SETTINGS& settings, CONFIG_LOAD_OPTIONS& options);
// The serial start the next configuration load takes (SNStart), set by a confirmed Save.
void ApplySerialStart(const std::string& serial);
// Held over every use of g_ConfigLoadOptions after the start: the run thread moves the serial start
// on while the UI thread may load a configuration.
std::mutex& LoadOptionsMutex();

}  // namespace e13
