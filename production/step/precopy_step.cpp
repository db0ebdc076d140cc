// Edition 2.0's pre-copy step over the port context.
#include "production/step/precopy_step.h"

#include <algorithm>
#include <string>

#include "platform/win/debug_output.h"
#include "platform/win/files.h"
#include "production/device/port_error_codes.h"
#include "production/device/topology.h"
#include "production/format/precopy.h"

namespace {

// Any attributes will do, so a folder passes as well as a file.
bool SourceExists(const CString& path) { return GetFileAttributes(path.GetString()) != INVALID_FILE_ATTRIBUTES; }

bool IsImageSource(const CString& path) {
  const std::string p = path.GetString();
  return p.size() >= 4 && p.compare(p.size() - 4, 4, ".iso") == 0;
}

}  // namespace

int RunPreCopy(const STEP_CONTEXT& ctx, int port) {
  if (ctx.eraseGoodManually) return 1;
  const PRODUCTION_CONFIG& config = *ctx.config;
  PORT_RECORD& record = (*ctx.ports)[port];
  if (record.nErrorCode != 0) {
    record.nPreCopyResult = -2;
    return -2;
  }
  // A skipped run is recorded as -1 and leaves the port's error code at 0, so it does not count as
  // a failure.
  if (record.nFormatResult == -1 || config.preScanOnlyValue != 0 ||
      (config.PRECOPY == "0" && config.PRIVATE_PRECOPY == "0")) {
    record.nPreCopyResult = -1;
    return -1;
  }

  CSingleLock rwTestLock(ctx.rwTestLock);
  // The flag is kept so that the release at the end matches what was taken here.
  const bool serialised =
      ctx.rwTestLock != nullptr && PlatformOfChip(record.dwChipId) != kPlatform3417 && (ctx.quickMode & 4) == 0;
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
  // The private part is capped at the LUN's size so that the unsigned subtraction cannot wrap:
  // 1000 sectors with 300 private leave 700, with 1200 private they leave 0.
  const DWORD publicSectors = record.dwLun0Size - std::min(record.dwLun0Size, record.dwLun0PrivateSize);
  const Volume volumes[] = {
      {config.PRECOPY, config.LUN0_PRECOPY_PATH, record.dwVolumeStart, record.dwLun0Size != 0 ? publicSectors : 0},
      {config.PRIVATE_PRECOPY, config.LUN0_PRIVATE_PRECOPY_PATH, record.dwLun0PrivateStart,
       record.dwLun0PrivateSize},
  };
  // The public volume comes first, then the private one. Errors leave the loop by break rather
  // than return, so that the lock is still released below.
  for (const Volume& v : volumes) {
    if (!(v.enabled == "1")) continue;
    if (!SourceExists(v.source)) {
      record.nSecondaryCode = kPreCopyNoSource;
      record.nErrorCode = MAIN_COPY_FILE_FAIL;
      break;
    }
    if (IsImageSource(v.source)) {
      // No room for an image is not an error: the volume is passed over.
      if (v.imageSectors == 0) continue;
      const PreCopyImageResult written = PreCopyImage(v.source.GetString(), v.start, v.imageSectors, cmd);
      if (written == PreCopyImageResult::Written) continue;
      record.nErrorCode = MAIN_COPY_FILE_FAIL;
      record.nSecondaryCode = written == PreCopyImageResult::WriteFailed ? kPreCopyDeviceFailed : kPreCopyListFailed;
      // An image that cannot be opened marks the port, yet the next volume is still tried; the
      // other image failures end the loop.
      if (written == PreCopyImageResult::OpenFailed) continue;
      break;
    }
    if (ctx.logStepStart) ctx.logStepStart("PORT %i PreCopy STRAT", port);
    FAT_GEOMETRY geometry{};
    int result = ReadPreCopyGeometry(cmd, v.start, geometry);
    // The folder walk needs the geometry just read, so it runs only when that read gave 0.
    if (result == 0) result = PreCopyRootFolderWalk(v.source.GetString(), geometry, cmd, ctx.messageBox);
    record.nSecondaryCode = result;
    if (result != 0) record.nErrorCode = MAIN_COPY_FILE_FAIL;
  }

  if (serialised) {
    rwTestLock.Unlock();
    OutputDebugString("UnLock RW Test lock");
  }
  return record.nErrorCode;
}
