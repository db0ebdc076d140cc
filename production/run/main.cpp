// QV47XX_AP: the multi-port production tool.
#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_app.h"

int main(int argc, char** argv) {
  // The machine first (the world named by QV_WORLD, else this host): the mutex and the working
  // directory below already belong to it. Its current directory is the folder the tool was started in.
  platform::LoadCurrentMachineOrExit();

  // Made in this order and torn down in reverse, so the mutex handle is closed last.
  static CInstanceMutex instanceMutex;
  static CProductionToolApp theApp(instanceMutex);
  SerialNumberLock();
  LogLineLock();

  return platform::ui::RunApplication(argc, argv);
}
