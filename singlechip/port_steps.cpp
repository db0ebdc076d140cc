/*
 * Adapts the tool's port routines to one function signature taking the dialog and a port number,
 * and collects them in a table. The low-level format step builds its settings from the
 * configuration, the flash list and the parameter block before it starts the format. The part name
 * lookup chooses its list by the same revision rule, so both refer to the same entry.
 */
#include "singlechip/port_steps.h"

#include <algorithm>
#include <cstring>

#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_codeswap.h"
#include "singlechip/port_format.h"
#include "singlechip/port_identify.h"
#include "singlechip/port_llf.h"
#include "singlechip/port_tests.h"

PORT_STEPS DefaultPortSteps() {
  PORT_STEPS steps;
  steps.openDevice = [](CMpToolV1Dlg& dlg, int port) { return OpenPortDevice(&dlg, port); };
  // The drive call's outcome is not passed on; this step returns 0 in every case.
  steps.identify = [](CMpToolV1Dlg& dlg, int port) {
    dlg.IdentifyDrive(port);
    return 0;
  };
  steps.llf = &RunPortLlfStep;
  steps.codeSwap = [](CMpToolV1Dlg& dlg, int port) {
    UpdateCodeSwap(&dlg, port);
    return dlg.ports[port].codeSwapResult;
  };
  steps.uBlock = [](CMpToolV1Dlg& dlg, int port) { return WriteUBlockV1(&dlg, port, g_stopRequested.load()); };
  steps.readWriteTest = &ReadWriteTest;
  steps.format = &FormatDriveV1;
  steps.preCopy = &PreCopyFolder;
  steps.fileCopyTest = &FileCopyTest;
  return steps;
}

int RunPortLlfStep(CMpToolV1Dlg& dlg, int port) {
  PORT_RECORD_V1& r = dlg.ports[port];
  PORT_LLF_SETTINGS s = LlfSettingsFromConfig(dlg.config);
  const FLASH_TABLE_V1& table = dlg.flashTables[r.revision == 1 ? 1 : 0];
  // An index at or past entryCount means no entry matched, and then no entry values are added.
  if (r.entryIndex < table.entryCount) {
    for (DWORD value : table.values[r.entryIndex]) s.entryValues.push_back(static_cast<BYTE>(value));
  }
  s.maxValueCount = static_cast<int>(table.largestValueCount);
  // The count comes from the table, so it is capped at the array's size.
  for (DWORD i = 0; i < std::min<DWORD>(table.commonCount, FLASH_TABLE_V1::kMaxCommon); ++i)
    s.commonValues.push_back(static_cast<BYTE>(table.commonValues[i]));
  s.versionValues[0] = static_cast<BYTE>(table.versionValues[0]);
  s.versionValues[1] = static_cast<BYTE>(table.versionValues[1]);
  BuildUBlockV1(dlg, port, s.paramBlock);
  // The stop flag is read once, here; the callee receives a plain value.
  return RunPortLlf(&r, s, g_stopRequested.load());
}

std::string MatchedPartName(const CMpToolV1Dlg& dlg, int port) {
  const PORT_RECORD_V1& r = dlg.ports[port];
  const FLASH_TABLE_V1& table = dlg.flashTables[r.revision == 1 ? 1 : 0];
  if (r.entryIndex >= table.entryCount) return {};
  // strnlen stops at the field size, so a name that fills the field needs no terminator.
  return std::string(table.names[r.entryIndex], strnlen(table.names[r.entryIndex], FLASH_TABLE_V1::kNameSize));
}
