// FlashProbe: the flash test tool.
#include "flashprobe/flashprobe_app.h"
#include "platform/machine/machine_select.h"

int main(int argc, char** argv) {
  platform::LoadCurrentMachineOrExit();
  static CFlashProbeApp theApp;
  return platform::ui::RunApplication(argc, argv);
}
