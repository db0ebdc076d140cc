// QV4736_MP_TOOL_V1: the single-chip production tool.
#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "singlechip/mp_tool_app.h"

int main(int argc, char** argv) {
  // The machine first (the world named by QV_WORLD, else this host): the working directory belongs to it.
  platform::LoadCurrentMachineOrExit();
  static CMpToolV1App theApp;
  return platform::ui::RunApplication(argc, argv);
}
