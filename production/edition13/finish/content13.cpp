#include "production/edition13/finish/content13.h"

#include <string>

#include "platform/win/files.h"
#include "production/device/cdrom_area.h"
#include "production/device/hidden_folder_store.h"
#include "production/device/port_error_codes.h"
#include "production/format/precopy.h"

namespace e13 {
namespace {

// The pre-copy folder is kept in a 256-byte buffer.
constexpr std::size_t kPreCopyPathBuffer = 256;

void Message(const STEP_CONTEXT& ctx, const char* text) {
  if (ctx.messageBox) ctx.messageBox(text);
}

void Status(const STEP_CONTEXT& ctx, int text) {
  if (ctx.showStatus) ctx.showStatus(text);
}

}  // namespace

int PlanPreCopyClusters(const char* path, FAT_GEOMETRY& geometry, CVendorCmd& cmd, const PRECOPY_MESSAGE& message) {
  return PreCopyRootFolderWalk(path, geometry, cmd, message);
}

int RunPreCopy(STEP_CONTEXT& ctx, int port) {
  const ::PRODUCTION_CONFIG& c = *ctx.config;
  PORT_RECORD& rec = (*ctx.ports)[port];
  if (c.FORMAT_TYPE.CompareNoCase("none") == 0 || ctx.eraseSelected) return 1;
  if (rec.nErrorCode != 0) return -2;
  if (c.preScanOnlyValue != 0 || c.PRECOPY == "0") return -1;
  ctx.ports->OpenPort(port);
  CVendorCmd cmd(&rec.hDevice);
  cmd.SetTransportMode(rec.nTransportMode);
  const std::string source = c.LUN0_PRECOPY_PATH.GetString();
  if (source.size() >= kPreCopyPathBuffer || GetFileAttributes(source.c_str()) == INVALID_FILE_ATTRIBUTES) {
    rec.nSecondaryCode = kPreCopyNoSource;
    rec.nErrorCode = MAIN_COPY_FILE_FAIL;
    return rec.nErrorCode;
  }
  FAT_GEOMETRY geometry{};
  int reason = ReadPreCopyGeometry(cmd, rec.dwVolumeStart, geometry);
  if (reason == 0) reason = PlanPreCopyClusters(source.c_str(), geometry, cmd, ctx.messageBox);
  rec.nSecondaryCode = reason;
  if (reason != 0) rec.nErrorCode = MAIN_COPY_FILE_FAIL;
  return rec.nErrorCode;
}

bool WriteCdromImage(STEP_CONTEXT& ctx, int port) {
  PORT_RECORD& rec = (*ctx.ports)[port];
  ctx.ports->OpenPort(port);
  CVendorCmd cmd(&rec.hDevice);
  cmd.SetTransportMode(rec.nTransportMode);
  Status(ctx, kStatusCopyCdrom);
  if (rec.dwCdromSize == 0) return true;
  if (!WriteCdromArea(cmd, ctx.config->CDROM_IMG.GetString(), rec.dwCdromStart)) {
    Message(ctx, "Write CDROM Image Error");
    return false;
  }
  return true;
}

int WriteHiddenAreaFiles(STEP_CONTEXT& ctx, int port) {
  if (ctx.eraseSelected) return 1;
  if ((*ctx.ports)[port].nErrorCode != 0) return 0;
  return StoreHiddenFolder(*ctx.ports, port, ctx.config->HIDDEN_PRECOPY_PATH.GetString(), ctx.messageBox);
}

}  // namespace e13
