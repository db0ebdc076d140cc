// CDriveAccess::RemoveMakerDevices: every present device whose hardware id names the maker's USB
// vendor id is removed through its class installer.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/setupapi.h"
#include "platform/dev/setupapi_properties.h"
#include "qelpad/drive_access.h"

namespace {

// Windows reports the hex digits of hardware ids in lower case ("USB\Vid_2c5a&..."), so the
// maker's prefix is compared without regard to case; byte for byte it would never match.
bool NamesMaker(const char* id, const std::string& prefix) {
  return std::strlen(id) >= prefix.size() && strncasecmp(id, prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

int CDriveAccess::RemoveMakerDevices() {
  HDEVINFO devices = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return 0;
  const std::string prefix = std::string("USB\\Vid_") + g_makerVidText;
  int result = 0;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    std::vector<BYTE> ids(256);
    DWORD needed = 0;
    bool read = false;
    while (!read) {
      if (SetupDiGetDeviceRegistryProperty(devices, &device, SPDRP_HARDWAREID, nullptr, ids.data(),
                                           static_cast<DWORD>(ids.size()), &needed))
        read = true;
      else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > ids.size())
        ids.resize(needed);
      else
        break;
    }
    if (!read) {
      if (GetLastError() == ERROR_INVALID_DATA) continue;
      result = 0;
      break;
    }
    ids.push_back(0);
    ids.push_back(0);
    for (const char* id = reinterpret_cast<const char*>(ids.data()); *id; id += std::strlen(id) + 1) {
      if (!NamesMaker(id, prefix)) continue;
      SP_REMOVEDEVICE_PARAMS params{};
      params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
      params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
      params.Scope = DI_REMOVEDEVICE_GLOBAL;
      SetupDiSetClassInstallParams(devices, &device, &params.ClassInstallHeader, sizeof params);
      result = SetupDiCallClassInstaller(DIF_REMOVE, devices, &device);
      break;
    }
  }
  SetupDiDestroyDeviceInfoList(devices);
  return result;
}
