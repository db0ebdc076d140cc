// QelPad: the drive utility.
#include <string>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "qelpad/drive_access.h"
#include "qelpad/program_path.h"
#include "qelpad/utility_app.h"

// g_driveAccess is set up before the application object exists; that object is static, so it lives
// on after RunApplication returns, until the program exits.
int main(int argc, char** argv) {
  platform::LoadCurrentMachineOrExit();
  qelpad::NameRunningProgram();
  g_driveAccess.Initialize();
  static CUtilityApp theApp(std::vector<std::string>(argv + 1, argv + argc));
  return platform::ui::RunApplication(argc, argv);
}
