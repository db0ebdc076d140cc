/*
 * Puts this edition's skips, port opening and messages around the shared content steps. RunPreCopy
 * checks the source folder, reads the geometry of the volume at the record's dwVolumeStart and
 * passes both to the root folder walk; the outcome goes into the port record's two code fields.
 * The format step has to run first, because it sets dwVolumeStart.
 */
#include "production/edition13/finish/content13.h"

#include <string>

#include "platform/win/files.h"
#include "production/device/port_error_codes.h"
#include "production/format/precopy.h"

namespace e13 {
namespace {

// The pre-copy folder is kept in a 256-byte buffer.
constexpr std::size_t kPreCopyPathBuffer = 256;

void Message(const STEP_CONTEXT& ctx, const char* text) {
  if (ctx.messageBox) ctx.messageBox(text);
}

}  // namespace

int PlanPreCopyClusters(const char* path, FAT_GEOMETRY& geometry, CVendorCmd& cmd, const PRECOPY_MESSAGE& message) {
  return PreCopyRootFolderWalk(path, geometry, cmd, message);
}

int RunPreCopy(STEP_CONTEXT& ctx, int port) {
  const ::PRODUCTION_CONFIG& c = *ctx.config;
  PORT_RECORD& rec = (*ctx.ports)[port];
  // Tested before the port's own code, so a failed port in erase mode still reports 1 and not -2.
  if (c.FORMAT_TYPE.CompareNoCase("none") == 0 || ctx.eraseSelected) return 1;
  if (rec.nErrorCode != 0) return -2;
  if (c.preScanOnlyValue != 0 || c.PRECOPY == "0") return -1;
  ctx.ports->OpenPort(port);
  CVendorCmd cmd(&rec.hDevice);
  cmd.SetTransportMode(rec.nTransportMode);
  const std::string source = c.LUN0_PRECOPY_PATH.GetString();
  // The buffer's last byte belongs to the terminating null: a path of 255 characters passes, one
  // of 256 fails like a missing folder.
  if (source.size() >= kPreCopyPathBuffer || GetFileAttributes(source.c_str()) == INVALID_FILE_ATTRIBUTES) {
    rec.nSecondaryCode = kPreCopyNoSource;
    rec.nErrorCode = MAIN_COPY_FILE_FAIL;
    return rec.nErrorCode;
  }
  FAT_GEOMETRY geometry{};
  int reason = ReadPreCopyGeometry(cmd, rec.dwVolumeStart, geometry);
  if (reason == 0) reason = PlanPreCopyClusters(source.c_str(), geometry, cmd, ctx.messageBox);
  // Stored on success too, which resets an older secondary code to 0.
  rec.nSecondaryCode = reason;
  if (reason != 0) rec.nErrorCode = MAIN_COPY_FILE_FAIL;
  return rec.nErrorCode;
}

bool WriteCdromImage(STEP_CONTEXT& ctx, int port) {
  // This edition opens the port itself and tells of a failed write.
  ctx.ports->OpenPort(port);
  if (::WriteCdromImage(ctx, port)) return true;
  Message(ctx, "Write CDROM Image Error");
  return false;
}

int WriteHiddenAreaFiles(STEP_CONTEXT& ctx, int port) {
  if (ctx.eraseSelected) return 1;
  return ::WriteHiddenAreaFiles(ctx, port);
}

}  // namespace e13
