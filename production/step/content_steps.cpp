/*
 * Puts the CD-ROM image and the hidden files on a port's drive and checks the image, using the
 * port record and configuration in the step context. The write relies on the CD-ROM size and start
 * that FormatPortDisk stores for two-LUN chips, so formatting comes first.
 */
#include "production/step/content_steps.h"

#include <cstdlib>

#include "production/device/cdrom_area.h"
#include "production/device/hidden_folder_store.h"

bool WriteCdromImage(const STEP_CONTEXT& ctx, int port) {
  if (ctx.showStatus) ctx.showStatus(kStatusCopyCdrom);
  PORT_RECORD& record = (*ctx.ports)[port];
  if (record.dwCdromSize == 0) return true;
  CVendorCmd cmd(&record.hDevice);
  cmd.SetTransportMode(record.nTransportMode);
  return WriteCdromArea(cmd, ctx.config->CDROM_IMG.GetString(), record.dwCdromStart);
}

bool VerifyCdromImage(const STEP_CONTEXT& ctx, int port, CVendorCmd& cmd) {
  PORT_RECORD& record = (*ctx.ports)[port];
  const PRODUCTION_CONFIG& config = *ctx.config;
  // Text without a leading number gives 0 sectors.
  const DWORD configured = static_cast<DWORD>(std::strtoul(config.CDROM_IMG_SIZE.GetString(), nullptr, 10));
  const int code = VerifyCdromArea(cmd, record.dwChipId, config.CDROM_IMG.GetString(), configured);
  if (code == 0) return true;
  record.nErrorCode = code;
  return false;
}

int WriteHiddenAreaFiles(const STEP_CONTEXT& ctx, int port) {
  // Returning 0 here leaves the earlier error code on the port.
  if ((*ctx.ports)[port].nErrorCode != 0) return 0;
  return StoreHiddenFolder(*ctx.ports, port, ctx.config->HIDDEN_PRECOPY_PATH.GetString(), ctx.messageBox);
}
