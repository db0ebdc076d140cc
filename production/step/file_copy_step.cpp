// The file-copy test: the drive's free space filled with test files through its file system, read
// back and deleted.
#include <algorithm>
#include <cstdio>

#include "platform/win/files.h"
#include "platform/win/mfc_files.h"
#include "production/device/controller_restart.h"
#include "production/device/port_error_codes.h"
#include "production/device/rw_test_pass.h"
#include "production/step/rw_test_step.h"

namespace {

constexpr const char* kFileCopyType = "File Copy";
// The pass numbers sectors with 32 bits.
constexpr long long kMaxTestSectors = 0xFFFFFFFFll;

// The drive letter and colon of the port's volume. A volume path "\\.\X:" carries it; the path a
// scan records is the disk's interface path, whose volume is found by its device number.
std::string DriveRoot(const char* devicePath) {
  const std::string path(devicePath);
  if (path.size() == 6 && path.compare(0, 4, "\\\\.\\") == 0 && path[5] == ':') return path.substr(4);
  const char letter = DriveLetterOf(devicePath);
  return letter != 0 ? std::string{letter, ':'} : std::string();
}

}  // namespace

std::string TestFileName(const std::string& root, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "\\MyFile%d.DAT", index);
  return root + name;
}

int RunFileCopyTest(const STEP_CONTEXT& ctx, int port) {
  const PRODUCTION_CONFIG& c = *ctx.config;
  const PORT_RECORD& r = (*ctx.ports)[port];
  if (ctx.eraseGoodManually) return r.nErrorCode;
  if (ctx.idle || c.preScanOnlyValue != 0 || c.RW_TEST_TYPE.GetString() != std::string(kFileCopyType))
    return r.nErrorCode;
  if (r.nErrorCode != 0) return r.nErrorCode;
  return CopyTestFiles(ctx, port);
}

int CopyTestFiles(const STEP_CONTEXT& ctx, int port) {
  PORT_TABLE& ports = *ctx.ports;
  PORT_RECORD& r = ports[port];
  if (!ports.OpenPort(port)) {
    r.nErrorCode = OPEN_USB_HANDLE_ERROR;
    return r.nErrorCode;
  }
  // The test data is the random pattern whatever the configuration chooses.
  auto pass = [&](DWORD first, DWORD last, int kind, CFile* file) {
    return ctx.rwTestPass(first, last, kind, 0, nullptr, port, file);
  };
  const std::string root = DriveRoot(r.szDevicePath);
  ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
  if (root.empty() || !GetDiskFreeSpaceEx(root.c_str(), &freeToCaller, &total, &totalFree)) {
    // A volume behind a hidden area is not where the host looks until the parameter block step
    // gives the drive its LUN table: the drive shows its raw sectors, so there is no room to test
    // in yet. A volume at sector 0 that cannot be queried leaves no file system to test through.
    if (r.dwVolumeStart != 0) return r.nErrorCode;
    r.nErrorCode = FILE_COPY_RUN_TIME_ERROR;
    return r.nErrorCode;
  }
  const long long n =
      std::min(static_cast<long long>(freeToCaller.QuadPart / kSectorSize) - kFreeSectorsKept, kMaxTestSectors);
  if (n <= 0) return r.nErrorCode;
  const int files = static_cast<int>((n - 1) / kTestFileSectors + 1);
  auto range = [&](int i, DWORD& first, DWORD& last) {
    first = static_cast<DWORD>(static_cast<long long>(i) * kTestFileSectors);
    last = static_cast<DWORD>(std::min<long long>(n - 1, static_cast<long long>(first) + kTestFileSectors - 1));
  };
  auto closeQuietly = [](CFile& f) {
    try {
      f.Close();
      return true;
    } catch (const CFileException&) {
      f.Abort();
      return false;
    }
  };
  auto runtimeError = [&](CFile& f) {
    f.Abort();
    r.nErrorCode = FILE_COPY_RUN_TIME_ERROR;
    ports.ClosePort(port);
    return r.nErrorCode;
  };

  for (int i = 0; i < files; ++i) {
    CFile f;
    if (!f.Open(TestFileName(root, i).c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite)) {
      r.nErrorCode = COPY_FILE_TEST_ERROR;
      return r.nErrorCode;
    }
    DWORD first = 0, last = 0;
    range(i, first, last);
    if (pass(first, last, kPassCompareAll, &f) == kPassFileFailed) return runtimeError(f);
    // Data still in the file's buffers that cannot be written is a file error too.
    if (!closeQuietly(f)) return runtimeError(f);
  }
  for (int j = 0; j < files; ++j) {
    CFile f;
    const std::string name = TestFileName(root, j);
    if (!f.Open(name.c_str(), CFile::modeRead | CFile::shareDenyWrite)) {
      r.nErrorCode = COPY_FILE_TEST_ERROR;
      return r.nErrorCode;
    }
    DWORD first = 0, last = 0;
    range(j, first, last);
    const int result = pass(first, last, kPassFileReadCompare, &f);
    if (result == kPassDataDiffered) {
      r.nErrorCode = COPY_FILE_TEST_ERROR;
      f.Abort();
      for (int k = j; k < files; ++k) DeleteFile(TestFileName(root, k).c_str());
      ports.ClosePort(port);
      return r.nErrorCode;
    }
    if (result == kPassFileFailed) return runtimeError(f);
    f.Abort();
    DeleteFile(name.c_str());
  }
  ports.ClosePort(port);
  return r.nErrorCode;
}
