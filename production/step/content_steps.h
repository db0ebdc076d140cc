// The content steps on a formatted drive that both editions run: the CD-ROM image in the port's
// CD-ROM area and the hidden-area file store.
#pragma once

#include "production/device/vendor_cmd.h"
#include "production/step/step_context.h"

inline constexpr int kStatusCopyCdrom = 31;  // "copy cdrom image..."

// Shows status 31 and writes the configured image into the port's CD-ROM area on the handle the
// run opened: true when written or when the port has no CD-ROM area, false when the image cannot
// be opened or a write fails.
bool WriteCdromImage(const STEP_CONTEXT& ctx, int port);
// Compares the area with the image over CDROM_IMG_SIZE sectors: true when they agree, else false
// with the difference's code on the port.
bool VerifyCdromImage(const STEP_CONTEXT& ctx, int port, CVendorCmd& cmd);

// The files of the configured host folder into the drive's hidden file store: 0 when the port had
// failed before, else as StoreHiddenFolder, with the context's message box for a failed listing.
int WriteHiddenAreaFiles(const STEP_CONTEXT& ctx, int port);
