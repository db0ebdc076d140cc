// The drive-series step: the files of the configured host folder copied into the drive's hidden
// file store, which is created afresh each time.
#include <string>

#include "platform/ui/message_box.h"
#include "production/config/tool_settings.h"
#include "production/device/hidden_folder_store.h"
#include "production/run/production_tool_dlg.h"

int CProductionToolDlg::WriteHiddenAreaFiles(int port) {
  if (m_ports[port].nErrorCode != 0) return 0;
  return StoreHiddenFolder(m_ports, port, m_config.HIDDEN_PRECOPY_PATH.GetString(), [](const char* text) {
    if (!g_ToolSettings.AutoHandlerEnable) AfxMessageBox(text);
  });
}
