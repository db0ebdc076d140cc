// Edition 1.3's content steps on a formatted drive: the pre-copy of a host folder into LUN 0's
// public volume, the CD-ROM image and the hidden-area file store.
#pragma once

#include "production/step/step_context.h"
#include "production/format/precopy.h"
#include "production/step/content_steps.h"

namespace e13 {

// 1 when skipped, -2 when the port had failed before, -1 when turned off, else the port's code
// after the step: 0, or 20 with the reason as secondary code (6 folder missing, 4 listing, 5 not
// FAT, 3 host file, 2 no cluster left, 1 FAT16 root full, 7 a sector read or write failed).
int RunPreCopy(STEP_CONTEXT& ctx, int port);
// The host folder's contents into the root directory of the volume the geometry describes, clusters
// handed out in increasing order; 0 or the secondary code of the first failure.
int PlanPreCopyClusters(const char* path, FAT_GEOMETRY& geometry, CVendorCmd& cmd, const PRECOPY_MESSAGE& message);

// True when the image was written or the port has no CD-ROM area; false when the image cannot be
// opened or a write fails.
bool WriteCdromImage(STEP_CONTEXT& ctx, int port);

// 1 when skipped or done, 0 when it failed (code 100, secondary 1 header, 2 a file, 3 the folder
// listing, 4 the capacity) or the port had failed before. Leaves the port's handle closed.
int WriteHiddenAreaFiles(STEP_CONTEXT& ctx, int port);

}  // namespace e13
