// The pre-copy step's folder walks as members of the dialog; the step itself runs over the port
// context (production/step/precopy_step.cpp).
#include "platform/ui/afx.h"
#include "production/config/tool_settings.h"
#include "production/format/precopy.h"
#include "production/run/production_tool_dlg.h"

int CProductionToolDlg::PreCopyRootFolder(const char* source, FAT_GEOMETRY& geometry, CVendorCmd& cmd) {
  const PRECOPY_MESSAGE message = [](const char* text) {
    if (g_ToolSettings.AutoHandlerEnable == 0) AfxMessageBox(text, MB_OK);
  };
  return PreCopyRootFolderWalk(source, geometry, cmd, message);
}

int CProductionToolDlg::PreCopyFolder(char* path, FAT_GEOMETRY& geometry, DWORD parentCluster, DWORD& nextFree,
                                      CVendorCmd& cmd, DWORD bytesPerCluster, BYTE* clusterBuffer,
                                      DIR_ENTRY_SET& set) {
  return PreCopyFolderWalk(path, geometry, parentCluster, nextFree, cmd, bytesPerCluster, clusterBuffer, set);
}
