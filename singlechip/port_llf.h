// The port worker's low-level-format step: the parameter page from the matched flash-list entry
// and the settings, the engine of the port's type, and its outcome in the port record.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "singlechip/llf/llf_context.h"
#include "singlechip/config/production_config.h"
#include "singlechip/port_record.h"

struct PORT_LLF_SETTINGS {
  char physicalScan = '0';           // TAGNAME_PHYSCAN
  std::string spareAreaMode = "By Flash Spec.";  // TAGNAME_RSA_LIST
  int spareAreaPercent = 0;          // TAGNAME_SPARE_AREA
  bool forceNormalSpeed = false;
  bool hardwareWriteProtect = false;
  bool preScanOnly = false;
  bool bin2 = false;
  bool lowEnd = false;               // TAGNAME_REBUILD_LVL "Low End"
  std::string rebuildLevel2;         // TAGNAME_REBUILD_LVL2: its first digit is the Bin 2 tolerance
  bool mode384M = false;
  std::vector<std::string> gradingSizes;  // TAGNAME_AG_SIZE_LIST, MB
  // The flash list of the port's revision: the matched entry, the list's largest value count,
  // its common values and its two version values.
  std::vector<BYTE> entryValues;
  int maxValueCount = 0;
  std::vector<BYTE> commonValues;
  BYTE versionValues[2] = {};
  // The program's USB parameter block for the port, the context's second page: the type-0 engine
  // leaves it in the drive's info sector 1.
  USB_PARAM_BLOCK paramBlock{};
};

// The step's settings from the loaded configuration; the flash-list values are the caller's.
PORT_LLF_SETTINGS LlfSettingsFromConfig(const PRODUCTION_CONFIG_V1& config);

void BuildLlfParameterPage(const PORT_RECORD_V1& port, const PORT_LLF_SETTINGS& s, LLF_PARAMETER_PAGE* page);
// The free-block cap of "Manual Set" on the type-2 engine.
WORD ManualSetFreeBlockCap(const LLF_PARAMETER_PAGE& page, int percent);
// The port's error code for a non-zero engine result.
int MapEngineError(DWORD engineType, int result);
// Runs the step on one port record (the worker's own); returns the result code.
int RunPortLlf(PORT_RECORD_V1* port, const PORT_LLF_SETTINGS& s, bool stopRequested);
