// DiskMender: brings a damaged drive back to a formatted, working state with one button.
#include "diskmender/disk_mender_app.h"
#include "platform/machine/machine_select.h"

int main(int argc, char** argv) {
  // The machine first (the world named by QV_WORLD, else this host): the settings, the language
  // bundle and the code bank are read from its current directory.
  platform::LoadCurrentMachineOrExit();
  static CDiskMenderApp theApp;
  return platform::ui::RunApplication(argc, argv);
}
