#include "qelpad/lock_drive_id.h"

#include <openssl/sha.h>

#include <cstring>

#include "qelpad/drive_access.h"

namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Qelvora\\Qelpad";
constexpr char kValueName[] = "LockDriveId";

// Only what stays the drive's own for its life: the tag, vendor and product ids and texts, the revision
// and the serial number (bytes 0-58). The zone table, write protection, passwords and result codes
// behind them change with QelPad's own commands, on this computer or another.
constexpr std::size_t kIdentityBytes = 59;

bool DriveIdentity(BYTE (&id)[SHA256_DIGEST_LENGTH]) {
  BYTE info[512] = {};
  if (!g_driveAccess.ReadInfoSector(info, 1)) return false;
  SHA256(info, kIdentityBytes, id);
  return true;
}

}  // namespace

bool StoreLockDriveId(HKEY settingsKey) {
  BYTE id[SHA256_DIGEST_LENGTH];
  if (!settingsKey || !DriveIdentity(id)) return false;
  return RegSetValueEx(settingsKey, kValueName, 0, REG_BINARY, id, sizeof id) == ERROR_SUCCESS;
}

bool IsLockDrive() {
  BYTE stored[SHA256_DIGEST_LENGTH] = {};
  DWORD size = sizeof stored;
  DWORD type = 0;
  HKEY key = nullptr;
  bool have = false;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    have = RegQueryValueEx(key, kValueName, nullptr, &type, stored, &size) == ERROR_SUCCESS && type == REG_BINARY &&
           size == sizeof stored;
    RegCloseKey(key);
  }
  if (!have) return true;
  if (!g_driveAccess.FindDrive()) return false;
  BYTE id[SHA256_DIGEST_LENGTH];
  const bool read = DriveIdentity(id);
  g_driveAccess.CloseDrive();
  return read && std::memcmp(id, stored, sizeof id) == 0;
}
