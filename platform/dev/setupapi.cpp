/*
 * Keeps a snapshot of matching interfaces and devices behind an HDEVINFO handle and serves
 * enumeration, details and class installer calls from it. SetupDiGetClassDevs queries the current
 * device tree once and fills the set; later calls turn the handle back into that set and pick
 * entries by index or by DevInst. The two lists do not change once the handle is registered, so
 * they are read without the mutex, which guards only the stored install parameters. Class GUIDs,
 * the presence check before a property change and the installer work itself are asked of the tree
 * at call time.
 */
#include "platform/dev/setupapi.h"

#include <cstring>
#include <mutex>

namespace platform {
namespace {

class DeviceInfoSet : public KernelObject {
 public:
  const char* TypeName() const override { return "device-info-set"; }

  // Held for the life of the set, so that the DevInst values in the lists are resolved against the
  // tree they came from.
  std::shared_ptr<UsbDeviceTree> tree;
  std::vector<InterfaceRecord> interfaces;
  std::vector<InterfaceRecord> devices;  // one per node, in the order first met
  std::mutex mutex;
  std::vector<BYTE> setParams;                    // for the whole set
  // Keyed by DevInst. An entry here takes the place of setParams for its device, even when the
  // entry is empty.
  std::map<DEVINST, std::vector<BYTE>> deviceParams;

  // A device with several interfaces arrives once for each of them. The first record stands for
  // the device, so a DevInst occurs once in devices.
  void AddDevice(const InterfaceRecord& r) {
    for (const auto& d : devices)
      if (d.devInst == r.devInst) return;
    devices.push_back(r);
  }
};

// The shared reference keeps the set alive until the calling function returns, even if another
// thread closes the handle meanwhile. On null the last error is already set, so callers just
// return.
std::shared_ptr<DeviceInfoSet> SetOf(HDEVINFO h) {
  auto set = LookupHandleAs<DeviceInfoSet>(h);
  if (!set) SetLastError(ERROR_INVALID_HANDLE);
  return set;
}

// Matches on DevInst alone; the ClassGuid the caller passes is not looked at. The result points
// into set.devices, so it is valid only while the caller holds the set.
const InterfaceRecord* DeviceOf(DeviceInfoSet& set, PSP_DEVINFO_DATA device) {
  if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  for (const auto& d : set.devices)
    if (d.devInst == device->DevInst) return &d;
  SetLastError(ERROR_NO_SUCH_DEVINST);
  return nullptr;
}

// Leaves cbSize as the caller set it. If the tree has no node for the record, the class GUID is
// all zeros and the call still succeeds.
void FillDevInfo(const InterfaceRecord& r, const std::shared_ptr<UsbDeviceTree>& tree, SP_DEVINFO_DATA& out) {
  auto node = tree->Node(r.devInst);
  out.ClassGuid = node ? node->classGuid : GUID{};
  out.DevInst = r.devInst;
  out.Reserved = 0;
}

}  // namespace
}  // namespace platform

using namespace platform;

HDEVINFO SetupDiGetClassDevs(const GUID* classGuid, LPCSTR enumerator, HWND, DWORD flags) {
  bool allClasses = flags & DIGCF_ALLCLASSES;
  if (!classGuid && !allClasses) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_shared<DeviceInfoSet>();
  set->tree = CurrentDeviceTree();
  // A nonzero code from the tree fails the call before anything is queried and becomes the last
  // error.
  if (DWORD err = set->tree->setupOpenError()) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  bool presentOnly = flags & DIGCF_PRESENT;
  std::string filter = enumerator ? enumerator : "";
  if (flags & DIGCF_DEVICEINTERFACE) {
    // DIGCF_ALLCLASSES gets a null class past the first check, but an interface query dereferences
    // the GUID and so needs one.
    if (!classGuid) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    set->interfaces = set->tree->Interfaces(*classGuid, filter, presentOnly);
    for (const auto& r : set->interfaces) set->AddDevice(r);
  } else {
    // Here interfaces stays empty, so SetupDiEnumDeviceInterfaces on such a set ends at once with
    // ERROR_NO_MORE_ITEMS.
    for (const auto& r : set->tree->Devices(allClasses ? nullptr : classGuid, filter, presentOnly)) set->AddDevice(r);
  }
  HANDLE h = RegisterHandle(set);
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h) {
  // Checks the handle's type first, so that a handle to some other kind of object is refused and
  // not closed.
  if (!SetOf(h)) return FALSE;
  return CloseHandle(h);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO h, PSP_DEVINFO_DATA device, const GUID* interfaceClass, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
  auto set = SetOf(h);
  if (!set) return FALSE;
  if (!interfaceClass || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(!data || !interfaceClass ? ERROR_INVALID_PARAMETER : ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // index counts only the entries that pass both filters. With interfaces of classes A, B, A,
  // asking for class A at index 1 skips the first two and returns the third, with Reserved set to
  // 3.
  DWORD seen = 0;
  for (std::size_t i = 0; i < set->interfaces.size(); ++i) {
    const auto& r = set->interfaces[i];
    if (!(r.classGuid == *interfaceClass)) continue;
    if (device && r.devInst != device->DevInst) continue;
    if (seen++ != index) continue;
    data->InterfaceClassGuid = r.classGuid;
    data->Flags = r.present ? SPINT_ACTIVE : 0;
    // The position plus one, so that zero can mean a structure that was never filled in.
    // SetupDiGetDeviceInterfaceDetail takes the one off again.
    data->Reserved = i + 1;
    return TRUE;
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data,
                                     PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize, PDWORD required,
                                     PSP_DEVINFO_DATA device) {
  auto set = SetOf(h);
  if (!set) return FALSE;
  if (!data || data->Reserved == 0 || data->Reserved > set->interfaces.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const InterfaceRecord& r = set->interfaces[data->Reserved - 1];
  // The path starts after the 4-byte cbSize and ends with a zero: a path of 50 characters needs 4
  // + 50 + 1 = 55 bytes.
  DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + r.path.size() + 1);
  if (required) *required = need;
  if (detail && detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // A null detail is how a caller asks for the size: required is already filled in when the call
  // fails here.
  if (!detail || detailSize < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, r.path.c_str(), r.path.size() + 1);
  if (device) {
    if (device->cbSize != sizeof(SP_DEVINFO_DATA)) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    FillDevInfo(r, set->tree, *device);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, PSP_DEVINFO_DATA device) {
  auto set = SetOf(h);
  if (!set) return FALSE;
  if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (index >= set->devices.size()) {
    // Past the last device the tree may put its own error in place of the usual end marker.
    const DWORD err = set->tree->setupEnumError();
    SetLastError(err ? err : ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  FillDevInfo(set->devices[index], set->tree, *device);
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceId(HDEVINFO h, PSP_DEVINFO_DATA device, LPSTR buffer, DWORD size, PDWORD required) {
  auto set = SetOf(h);
  if (!set) return FALSE;
  const InterfaceRecord* d = DeviceOf(*set, device);
  if (!d) return FALSE;
  DWORD need = static_cast<DWORD>(d->instanceId.size() + 1);
  if (required) *required = need;
  if (!buffer || size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, d->instanceId.c_str(), need);
  return TRUE;
}

BOOL SetupDiSetClassInstallParams(HDEVINFO h, PSP_DEVINFO_DATA device, PSP_CLASSINSTALL_HEADER params, DWORD size) {
  auto set = SetOf(h);
  if (!set) return FALSE;
  std::vector<BYTE> bytes;
  // Null params leave bytes empty, which clears what was stored. For a single device the empty
  // entry still hides the parameters of the whole set.
  if (params) {
    if (params->cbSize != sizeof(SP_CLASSINSTALL_HEADER) || size < sizeof(SP_CLASSINSTALL_HEADER)) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    // Copies all size bytes, header included, so the caller's buffer is not needed after the call.
    bytes.assign(reinterpret_cast<BYTE*>(params), reinterpret_cast<BYTE*>(params) + size);
  }
  std::lock_guard lock(set->mutex);
  if (device) {
    const InterfaceRecord* d = DeviceOf(*set, device);
    if (!d) return FALSE;
    set->deviceParams[d->devInst] = std::move(bytes);
  } else {
    set->setParams = std::move(bytes);
  }
  return TRUE;
}

// Gathers function, instance id and parameters into a request of its own and passes that to the
// tree. The parameters are copied under the mutex, which is released before the installer runs, so
// a slow installer does not block other threads that set parameters.
BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO h, PSP_DEVINFO_DATA device) {
  auto set = SetOf(h);
  if (!set) return FALSE;
  if (!device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const InterfaceRecord* d = DeviceOf(*set, device);
  if (!d) return FALSE;
  ClassInstallRequest request;
  request.function = function;
  request.instanceId = d->instanceId;
  {
    std::lock_guard lock(set->mutex);
    auto it = set->deviceParams.find(d->devInst);
    request.params = it != set->deviceParams.end() ? it->second : set->setParams;
  }
  // Parameters prepared for another function are dropped from this request only; the stored copy
  // stays. After a property change was set up, DIF_REMOVE thus runs with empty parameters.
  if (request.params.size() >= sizeof(SP_CLASSINSTALL_HEADER)) {
    SP_CLASSINSTALL_HEADER header;
    std::memcpy(&header, request.params.data(), sizeof header);
    if (header.InstallFunction != function) request.params.clear();
  }
  // Only a property change insists on parameters, at least the 20 bytes of SP_PROPCHANGE_PARAMS.
  if ((function == DIF_PROPERTYCHANGE) && request.params.size() < sizeof(SP_PROPCHANGE_PARAMS)) {
    SetLastError(ERROR_NO_CLASSINSTALL_PARAMS);
    return FALSE;
  }
  if (!set->tree->IsPresent(d->devInst) && function == DIF_PROPERTYCHANGE) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  DWORD err = ERROR_SUCCESS;
  if (!set->tree->CallClassInstaller(request, err)) {
    // The tree may fail without giving a code; the caller must still not see ERROR_SUCCESS after
    // FALSE.
    SetLastError(err == ERROR_SUCCESS ? ERROR_GEN_FAILURE : err);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
