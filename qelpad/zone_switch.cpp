#include "qelpad/zone_switch.h"

#include "qelpad/res/resource.h"
#include "qelpad/utility_text.h"

bool PrivateZoneShown(CDriveAccess& access) {
  BYTE info[512] = {};
  if (!access.ReadInfoSector(info, 1)) return false;
  const BYTE* size = info + (info[59] ? 65 : 60);
  const DWORD visible = (DWORD(size[0]) << 24) | (DWORD(size[1]) << 16) | (DWORD(size[2]) << 8) | DWORD(size[3]);
  const int shown = access.ReadCapacity();
  // Right after new zone sizes the drive shows its whole store until the next switch or restart:
  // that is not the private zone.
  return shown != 0 && static_cast<DWORD>(shown) != visible && shown != access.ReadZoneTotal();
}

void LogoutPrivateZone() {
  bool done = false;
  if (g_driveAccess.FindDrive()) {
    done = PrivateZoneShown(g_driveAccess) && g_driveAccess.SwitchZone();
    if (done) g_driveAccess.SendD80B();
    g_driveAccess.CloseDrive();
  }
  ShowUtilityMessage(done ? IDS_LOGOUT_DONE : IDS_LOGOUT_FAIL, done ? kMessageSuccess : kMessageFailure);
}
