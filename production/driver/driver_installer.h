// CDriverInstaller: installs the maker's USB bulk-only driver (service ZIVAZE) for the drives on the
// tool's ports when the tool starts and removes it when it ends, from default.ini [DRV_INSTALL].
// The driver's files come from the working folder's "inf" folder: the INF template zivaze_org.fni
// and the driver image zivaze.sys.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui_types.h"
#include "platform/win/registry.h"
#include "platform/win/win_types.h"

inline constexpr int kMaxDriverIdPairs = 20;
inline constexpr int kDriverDeviceInstances = 32;
inline constexpr int kClassIndexCount = 10000;

struct DRIVER_ID_PAIR {
  char vendorId[5];
  char productId[5];
};

class CDriverInstaller {
 public:
  void LoadSettings(int isWindows2000, HWND owner);
  int CanInstall() const { return m_onTheFly; }
  int CanUninstall() const { return m_isWindows2000 ? m_onTheFly : 0; }
  int PrepareInfFile();

  int Install();
  int Uninstall();

  void RemoveMakerDevices();
  int RemoveDriverFiles();
  int PurgeEnumKeys(int stack);
  bool PurgeDeviceClassKeys(int kind);
  bool ReadUsedClassIndexes();
  bool WriteServiceKey();
  bool WriteDeviceKeys(int instance, int classIndex);
  bool RestoreMassStorageKeys(int instance, int classIndex);
  void DisableDriverSigningWarning();
  BOOL CopyOemInf();
  // Deletes every subkey of the key, leaves first. A subkey that cannot be deleted is skipped;
  // false when one stays.
  bool DeleteKeyTree(HKEY key);

  // "USB\VID_vvvv&PID_pppp" for each id pair, then the maker's default.
  std::vector<std::string> DeviceIdPatterns() const;
  // The notes of [DRV_INSTALL] id values that LoadSettings skipped, in key order.
  const std::vector<std::string>& SkippedIdNotes() const { return m_skippedIdNotes; }

  int m_isWindows2000 = 0;
  int m_onTheFly = 0;
  int m_warnOnChange = 0;
  int m_idPairCount = 0;
  DRIVER_ID_PAIR m_idPairs[kMaxDriverIdPairs] = {};
  BYTE m_usedClassIndex[kClassIndexCount] = {};
  HWND m_owner = nullptr;

 private:
  // Install and uninstall: write the 32 instance keys over the lowest free class numbers.
  int WriteInstanceKeys(bool install);
  bool WriteInstanceKey(int instance, int classIndex, bool install);

  std::vector<std::string> m_skippedIdNotes;
};

// The installer of the main dialog.
extern CDriverInstaller g_DriverInstaller;
