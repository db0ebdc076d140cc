#include "production/edition13/run/production_tool_app13.h"

#include <string>

#include "production/config/tool_settings.h"
#include "production/device/topology.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/edition13/res/resources13.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/run/app_globals.h"

namespace e13 {

// The shared dialog reads the common settings; edition 1.3's own keys, its counter file and the
// configuration load options come from its own reader.
void CProductionToolApp::LoadSettings() {
  ::ReadToolSettings();
  ReadToolSettings(g_WorkingDirectory, g_ToolSettings13, g_ConfigLoadOptions);
  g_ConfigLoadOptions.counterFile = std::string(g_WorkingDirectory) + "\\information.ini";
  g_DeviceSettings.checkPolicy = kCheckPolicy13;
}

void CProductionToolApp::RegisterResources() { RegisterEdition13Resources(); }

void CProductionToolApp::RunMainDialog() { RunModal<CProductionToolDlg>(); }

}  // namespace e13
