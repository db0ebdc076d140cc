// The device paths of the present interfaces of a class, as the set-up API lists them.
#pragma once

#include <cstdlib>
#include <functional>

#include "platform/dev/setupapi.h"

// Calls visit with the path of each present interface of cls (of the device instanceId only,
// when it is not null); the number of paths visited.
inline int ForEachInterfacePath(const GUID& cls, const char* instanceId,
                                const std::function<void(const char* devicePath)>& visit) {
  HDEVINFO set = SetupDiGetClassDevs(&cls, instanceId, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return 0;
  int found = 0;
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &itf); ++i) {
    DWORD need = 0;
    SetupDiGetDeviceInterfaceDetail(set, &itf, nullptr, 0, &need, nullptr);
    if (need == 0) continue;
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::calloc(need, 1));
    if (!detail) continue;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetail(set, &itf, detail, need, &need, nullptr)) {
      visit(detail->DevicePath);
      ++found;
    }
    std::free(detail);
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}
