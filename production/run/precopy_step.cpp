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

namespace {

bool SourceExists(const CString& path) { return GetFileAttributes(path.GetString()) != INVALID_FILE_ATTRIBUTES; }

bool IsImageSource(const CString& path) {
  const std::string p = path.GetString();
  return p.size() >= 4 && p.compare(p.size() - 4, 4, ".iso") == 0;
}

}  // namespace

int CProductionToolDlg::RunPreCopy(int port, DEVICE_TOOL /*tool*/) {
  if (IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY)) return 1;
  PORT_RECORD& record = m_ports[port];
  if (record.nErrorCode != 0) {
    record.nPreCopyResult = -2;
    return -2;
  }
  if (record.nFormatResult == -1 || m_config.preScanOnlyValue != 0 ||
      (m_config.PRECOPY == "0" && m_config.PRIVATE_PRECOPY == "0")) {
    record.nPreCopyResult = -1;
    return -1;
  }

  CSingleLock rwTestLock(&m_rwTestLock);
  const bool serialised = PlatformOfChip(record.dwChipId) != kPlatform3417 && (g_ToolSettings.QUICKMODE & 4) == 0;
  if (serialised) {
    rwTestLock.Lock(INFINITE);
    OutputDebugString("Lock RW Test lock");
  }
  CVendorCmd cmd(&record.hDevice);
  cmd.SetTransportMode(record.nTransportMode);

  struct Volume {
    const CString& enabled;
    const CString& source;
    DWORD start;
    DWORD imageSectors;  // the image's room; 0 writes no image
  };
  const DWORD publicSectors = record.dwLun0Size - std::min(record.dwLun0Size, record.dwLun0PrivateSize);
  const Volume volumes[] = {
      {m_config.PRECOPY, m_config.LUN0_PRECOPY_PATH, record.dwVolumeStart, record.dwLun0Size != 0 ? publicSectors : 0},
      {m_config.PRIVATE_PRECOPY, m_config.LUN0_PRIVATE_PRECOPY_PATH, record.dwLun0PrivateStart,
       record.dwLun0PrivateSize},
  };
  for (const Volume& v : volumes) {
    if (!(v.enabled == "1")) continue;
    if (!SourceExists(v.source)) {
      record.nSecondaryCode = kPreCopyNoSource;
      record.nErrorCode = MAIN_COPY_FILE_FAIL;
      break;
    }
    if (IsImageSource(v.source)) {
      if (v.imageSectors == 0) continue;
      const PreCopyImageResult written = PreCopyImage(v.source.GetString(), v.start, v.imageSectors, cmd);
      if (written == PreCopyImageResult::Written) continue;
      record.nErrorCode = MAIN_COPY_FILE_FAIL;
      record.nSecondaryCode = written == PreCopyImageResult::WriteFailed ? kPreCopyDeviceFailed : kPreCopyListFailed;
      if (written == PreCopyImageResult::OpenFailed) continue;
      break;
    }
    LogStepStart("PORT %i PreCopy STRAT", port);
    FAT_GEOMETRY geometry{};
    int result = ReadPreCopyGeometry(cmd, v.start, geometry);
    if (result == 0) result = PreCopyRootFolder(v.source.GetString(), geometry, cmd);
    record.nSecondaryCode = result;
    if (result != 0) record.nErrorCode = MAIN_COPY_FILE_FAIL;
  }

  if (serialised) {
    rwTestLock.Unlock();
    OutputDebugString("UnLock RW Test lock");
  }
  return record.nErrorCode;
}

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
