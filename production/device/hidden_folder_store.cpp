#include "production/device/hidden_folder_store.h"

#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "production/device/hidden_area.h"

namespace {

constexpr int kHiddenAreaError = 100;
constexpr int kStoreNotCreated = 1;
constexpr int kFileNotStored = 2;
constexpr int kFolderNotListed = 3;
constexpr int kSizeUnreadable = 4;
// The folder and each file's path are held in buffers of this size, terminator included.
constexpr std::size_t kPathBuffer = 300;

void SetError(PORT_RECORD& record, int secondary) {
  if (record.nErrorCode != 0) return;
  record.nErrorCode = kHiddenAreaError;
  record.nSecondaryCode = secondary;
}

}  // namespace

int StoreHiddenFolder(PORT_TABLE& ports, int port, const std::string& folder,
                      const std::function<void(const char*)>& message) {
  PORT_RECORD& record = ports[port];
  CVendorCmd cmd;
  HIDDEN_AREA_CONTEXT ctx{port, &ports, &cmd};
  HIDDEN_AREA_INFO info{};

  const long long size = ReadHiddenCapacity(ctx);
  if (size == 0) return 1;
  if (size < 0) {
    SetError(record, kSizeUnreadable);
    return 0;
  }
  if (!InitHiddenFat(ctx)) {
    SetError(record, kStoreNotCreated);
    return 0;
  }

  // An empty folder setting would search the root of the current drive: refused like a folder that
  // cannot be searched.
  const std::string pattern = folder + "\\*.*";
  WIN32_FIND_DATA found{};
  HANDLE search = folder.empty() || pattern.size() >= kPathBuffer ? INVALID_HANDLE_VALUE
                                                                   : FindFirstFile(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    ports.ClosePort(port);
    SetError(record, kFolderNotListed);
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
  ports.ClosePort(port);

  if (appendFailed) {
    SetError(record, kFileNotStored);
    return 0;
  }
  if (searchEnd == ERROR_NO_MORE_FILES) return record.nErrorCode != 0 ? 0 : 1;
  // The files after the failure were not stored: the drive must not pass.
  SetError(record, kFolderNotListed);
  if (message) message("Error Occurs while finding file!!");
  return 0;
}
