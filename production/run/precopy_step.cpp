// The port's pre-copy step: the configured content for LUN 0's public and private volumes, each a
// disc image written raw or a host folder copied into the volume's FAT.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ui/afx.h"
#include "platform/win/files.h"
#include "production/config/tool_settings.h"
#include "production/device/port_error_codes.h"
#include "production/device/topology.h"
#include "platform/win/debug_output.h"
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
