// QV47XX_AP, edition 1.3: the multi-port production tool.
#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "production/edition13/run/production_tool_app13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/run/app_globals.h"

int main(int argc, char** argv) {
  platform::LoadCurrentMachineOrExit();

  // Made in this order and torn down in reverse, so the mutex handle is closed last.
  static CInstanceMutex instanceMutex(e13::kInstanceMutexName);
  static e13::CProductionToolApp theApp(instanceMutex);
  SerialNumberLock();
  LogLineLock();

  return platform::ui::RunApplication(argc, argv);
}
