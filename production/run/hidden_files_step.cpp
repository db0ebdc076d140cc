// The drive-series step: the files of the configured host folder copied into the drive's hidden
// file store, which is created afresh each time.
#include <string>

#include "platform/ui/message_box.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "production/config/tool_settings.h"
#include "production/device/hidden_area.h"
#include "production/run/production_tool_dlg.h"

namespace {

constexpr int kHiddenAreaError = 100;
constexpr int kHiddenStoreNotCreated = 1;
constexpr int kHiddenFileNotStored = 2;
constexpr int kHiddenFolderNotSearched = 3;
constexpr int kHiddenSizeUnreadable = 4;
// The folder and each file's path are held in buffers of this size, terminator included.
constexpr std::size_t kPathBuffer = 300;

void SetHiddenAreaError(PORT_RECORD& record, int secondary) {
  if (record.nErrorCode != 0) return;
  record.nErrorCode = kHiddenAreaError;
  record.nSecondaryCode = secondary;
}

}  // namespace

int CProductionToolDlg::WriteHiddenAreaFiles(int port) {
  PORT_RECORD& record = m_ports[port];
  if (record.nErrorCode != 0) return 0;
  CVendorCmd cmd;
  HIDDEN_AREA_CONTEXT ctx{port, &m_ports, &cmd};
  HIDDEN_AREA_INFO info{};

  const long long size = ReadHiddenCapacity(ctx);
  if (size == 0) return 1;
  if (size < 0) {
    SetHiddenAreaError(record, kHiddenSizeUnreadable);
    return 0;
  }
  if (!InitHiddenFat(ctx)) {
    SetHiddenAreaError(record, kHiddenStoreNotCreated);
    return 0;
  }

  // An empty folder setting would search the root of the current drive: refused like a folder that
  // cannot be searched.
  const std::string folder = m_config.HIDDEN_PRECOPY_PATH.GetString();
  const std::string pattern = folder + "\\*.*";
  WIN32_FIND_DATA found{};
  HANDLE search = folder.empty() || pattern.size() >= kPathBuffer ? INVALID_HANDLE_VALUE
                                                                   : FindFirstFile(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    m_ports.ClosePort(port);
    SetHiddenAreaError(record, kHiddenFolderNotSearched);
    return 0;
  }
  bool appendFailed = false;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string path = folder + "\\" + found.cFileName;
    if (path.size() >= kPathBuffer || !WriteFileToHidden(ctx, path.c_str(), found.cFileName, info)) {
      appendFailed = true;
      break;
    }
  } while (FindNextFile(search, &found));
  const DWORD searchEnd = appendFailed ? ERROR_SUCCESS : GetLastError();
  FindClose(search);
  m_ports.ClosePort(port);

  if (appendFailed) {
    SetHiddenAreaError(record, kHiddenFileNotStored);
    return 0;
  }
  if (searchEnd == ERROR_NO_MORE_FILES) return record.nErrorCode != 0 ? 0 : 1;
  // The files after the failure were not stored: the drive must not pass.
  SetHiddenAreaError(record, kHiddenFolderNotSearched);
  if (!g_ToolSettings.AutoHandlerEnable) AfxMessageBox("Error Occurs while finding file!!");
  return 0;
}
