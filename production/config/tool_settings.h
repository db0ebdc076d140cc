// The production tool's own settings: default.ini and the tool-version file MRXVer.txt in the
// working directory, read once at start into process-wide values, and the language offset.
#pragma once

#include "platform/win/win_types.h"

struct TOOL_SETTINGS {
  char toolVersion[30] = "QV47XX_MRX";  // MRXVer.txt [MRX] VERSION; the window caption
  char workingDirectory[256] = "";      // the current directory when the settings were read

  // [DEBUG]
  BYTE OUTPUTLOG = 0;
  // [KTX]
  BYTE KTXSpecial = 0;  // station mode
  // [RS232]
  BYTE RS232Enable = 0;  // power-board mode
  DWORD DelayTime = 0;
  WORD DUT = 0;
  WORD MaxWaitTimeAfterHubPwrEn = 40;
  WORD HubDevEqlMRXDevTimes = 4;
  BYTE AutoHubPower = 0;
  BYTE MeasureVoltage = 0;
  BYTE MeasureCurrent = 0;
  WORD CURRENTLIMIT = 60;
  // [OTHERS]
  WORD LLFTimeOut = 20;
  DWORD EnumHubDelay = 2500;
  DWORD EnumInterval = 500;
  DWORD FindDrvLetterDelay = 2500;
  BYTE WL = 0;
  DWORD TIMEOUT = 0;
  BYTE ScanDefault = 0;
  BYTE MIXEDFLASH = 0;
  char ROOTHUBCALIBRATION[128] = "";
  char CB_INI_VER[10] = "2.1.0.0";
  BYTE BYPASSDRIVER = 1;
  char CONFIGPATH[128] = "";
  BYTE CHECKODBTEN = 1;
  BYTE QUICKMODE = 0;
  BYTE DATEAPPSN = 0;
  BYTE SUPPORTLISTEN = 0;
  BYTE OPALIX_SERIES = 0;  // drive series mode, 0 or 1
  BYTE DefaultConfigEn = 0;
  // [ProductLine]
  BYTE UseIni = 1;
  WORD ProductLine = 899;
  // [AutoHandler]
  BYTE AutoHandlerEnable = 0;
  DWORD LLF_MAXTIME = 2000;
  BYTE PCNAMEAPPSN = 0;
  BYTE SEPPWREN = 0;
  // [MultiLanguage]
  BYTE MULTILANGUAGE = 1;

  LANGID languageId = 0;     // the system's default language when the settings were read
  DWORD languageOffset = 0;  // added to every user-text id: 0, 3000 or 6000
};

// The process-wide settings; read by every part of the tool.
extern TOOL_SETTINGS g_ToolSettings;

// Reads MRXVer.txt and default.ini from the current directory into g_ToolSettings (defaults for
// whatever is missing) and fixes the language offset.
void ReadToolSettings();

// Language offset of user texts: 3000 for 1028, 6000 for 2052, else 0; 0 whenever multiLanguage is 0.
DWORD LanguageOffsetFor(LANGID languageId, BYTE multiLanguage);

// The English-UI switch: on gives offset 0; off applies the language rule again without
// MULTILANGUAGE, where a Chinese language other than 1028 and 2052 leaves the offset as it is.
void ApplyEnglishUiSwitch(bool englishUi);
