/*
 * Fetches the flash ids into a local 512-byte reply and hands the first 40 bytes on only after the
 * command has succeeded.
 */
#include "production/edition13/run/flash_ids13.h"

#include <cstring>

namespace e13 {

int ReadFlashIds(CVendorCmd& cmd, BYTE (&ids)[40], int& count) {
  BYTE reply[512] = {};
  int same = 0;
  const int status = cmd.ReadFlashIds(reply, &same);
  if (status == CVendorCmd::kStatusPortClosed) return status;
  count = 0;
  if (status != CVendorCmd::kStatusOk) return status;
  std::memcpy(ids, reply, sizeof ids);
  count = same;
  return status;
}

}  // namespace e13
