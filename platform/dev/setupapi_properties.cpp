/*
 * Answers registry property queries and opens hardware keys for devices of an information set.
 * Both entry points first turn the device into its instance id and then into a node of the current
 * machine's tree. Descriptions and hardware ids are worked out from the instance id's text, not
 * read from the registry. The hardware key lies under Enum and is created on demand; for disks on
 * a machine of the Windows 9x platform it is also filled on opening, partly with answers from the
 * disk itself.
 */
#include "platform/dev/setupapi_properties.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/dev/aspi_stand_in.h"
#include "platform/dev/ntddscsi_defs.h"
#include "platform/dev/usb_device_tree.h"
#include "platform/dev/usb_ioctl.h"
#include "platform/win/files.h"

namespace {

using platform::DevNodeInfo;

// Looks the id up in the current machine's tree, not in the one the set holds, so a device from an
// older set can fail here with ERROR_NO_SUCH_DEVINST. When the id itself cannot be had, the last
// error is the one SetupDiGetDeviceInstanceId left.
std::optional<DevNodeInfo> NodeOf(HDEVINFO set, PSP_DEVINFO_DATA device, std::string& instanceId) {
  char id[512] = {};
  if (!SetupDiGetDeviceInstanceId(set, device, id, sizeof id, nullptr)) return std::nullopt;
  instanceId = id;
  auto tree = platform::DeviceTreeOf(platform::Machine::Current());
  auto number = tree ? tree->Locate(id) : std::nullopt;
  if (!number) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return std::nullopt;
  }
  return tree->Node(*number);
}

// "USBSTOR\DISK&VEN_QELVORA&PROD_USB_DRIVE&REV_1.00\..." -> the part after key ("QELVORA").
std::string IdPart(const std::string& instanceId, const char* key) {
  // In the id above, "PROD_" gives "USB DRIVE": the part stops at the next "&" or backslash, and
  // underscores become spaces. A missing key gives an empty string.
  const std::size_t at = instanceId.find(key);
  if (at == std::string::npos) return {};
  const std::size_t from = at + std::strlen(key);
  const std::size_t end = instanceId.find_first_of("&\\", from);
  std::string part = instanceId.substr(from, end == std::string::npos ? std::string::npos : end - from);
  for (char& c : part)
    if (c == '_') c = ' ';
  return part;
}

std::optional<ULONG> DeviceNumber(const std::string& path) {
  // Access 0 is enough to ask for the device number, and sharing both ways lets the open succeed
  // beside other users of the device.
  HANDLE h = CreateFile(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                                  nullptr);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return number.DeviceNumber;
}

// The letter whose volume lies on the disk, 0 when none.
char LetterOf(const std::string& diskPath) {
  const auto disk = DeviceNumber(diskPath);
  if (!disk) return 0;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    char volume[8];
    std::snprintf(volume, sizeof volume, "\\\\.\\%c:", letter);
    // A letter without a volume gives nullopt, which cannot equal disk, since disk is known to
    // hold a number.
    if (DeviceNumber(volume) == disk) return letter;
  }
  return 0;
}

std::string InquiryVendor(const std::string& diskPath) {
  // SCSI INQUIRY (0x12) asking for 36 bytes. The vendor takes bytes 8 to 15, padded with spaces,
  // which are trimmed below.
  const BYTE cdb[16] = {0x12, 0, 0, 0, 36};
  BYTE data[36] = {};
  if (!platform::aspi::PassThrough(diskPath, cdb, 6, true, data, sizeof data, 2)) return {};
  std::string vendor(reinterpret_cast<const char*>(data + 8), 8);
  while (!vendor.empty() && (vendor.back() == ' ' || vendor.back() == '\0')) vendor.pop_back();
  return vendor;
}

// A USB device's hardware ids as Windows XP reports them: "USB\Vid_2c5a&Pid_7d3b&Rev_0100" and
// "USB\Vid_2c5a&Pid_7d3b", zero-separated, lower-case hex. Empty for other devices.
std::string HardwareIds(const std::string& instanceId) {
  unsigned vid = 0, pid = 0;
  char tail = 0;
  // The third conversion must read the backslash right after the product id. An id that goes on
  // with "&MI_00", or that ends there, gives no hardware ids.
  if (std::sscanf(instanceId.c_str(), "USB\\VID_%4x&PID_%4x%c", &vid, &pid, &tail) != 3 || tail != '\\') return {};
  char ids[96];
  // The %c conversions write zero bytes into the text, and n counts them: 30 + 1 + 21 + 1 = 53.
  // The string must be built with that length, or it would end after the first id.
  const int n = std::snprintf(ids, sizeof ids, "USB\\Vid_%04x&Pid_%04x&Rev_0100%cUSB\\Vid_%04x&Pid_%04x%c", vid, pid,
                              0, vid, pid, 0);
  return std::string(ids, static_cast<std::size_t>(n));
}

void SetText(HKEY key, const char* name, const std::string& text) {
  // The size of a REG_SZ value includes its terminating zero.
  RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

}  // namespace

// text stays empty for a property or a device class that has no value here, and the one check on
// it then reports ERROR_INVALID_DATA.
BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property, PDWORD type,
                                      PBYTE buffer, DWORD size, PDWORD required) {
  std::string instanceId;
  const auto node = NodeOf(set, device, instanceId);
  if (!node) return FALSE;
  std::string text;
  if (property == SPDRP_DEVICEDESC) {
    // "VEN_QELVORA&PROD_USB_DRIVE" becomes "QELVORA USB DRIVE USB Device".
    if (node->classGuid == GUID_DEVCLASS_DISKDRIVE || node->classGuid == GUID_DEVCLASS_CDROM)
      text = IdPart(instanceId, "VEN_") + " " + IdPart(instanceId, "PROD_") + " USB Device";
    else if (node->classGuid == GUID_DEVCLASS_USB && instanceId.rfind("USB\\VID_", 0) == 0)
      text = "USB Mass Storage Device";
  }
  if (property == SPDRP_HARDWAREID) text = HardwareIds(instanceId);
  if (text.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // Texts end with one zero byte, id lists (already zero-separated) with another.
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  // Written before the buffer is checked, so a call with a null buffer still learns the size.
  if (required) *required = needed;
  if (type) *type = REG_SZ;
  if (!buffer || size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), needed);
  return TRUE;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD, DWORD, DWORD keyType, REGSAM access) {
  HKEY failed = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  std::string instanceId;
  const auto node = NodeOf(set, device, instanceId);
  if (!node) return failed;
  if (keyType != DIREG_DEV) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return failed;
  }
  const std::string path = "Enum\\" + instanceId;
  HKEY key = nullptr;
  // Opened with full access whatever the caller asked for, since the key may have to be created
  // and its values written.
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return failed;
  // Platform id 1 is VER_PLATFORM_WIN32_WINDOWS: Windows 95, 98 and ME.
  const bool windows9x = platform::Machine::Current().facts().platformId == 1;
  if (windows9x && node->classGuid == GUID_DEVCLASS_DISKDRIVE && !node->interfaces.empty()) {
    const std::string disk = node->interfaces[0].path;
    SetText(key, "Manufacturer", InquiryVendor(disk));
    const char letter = LetterOf(disk);
    if (letter) SetText(key, "CurrentDriveLetterAssignment", std::string(1, letter));
    // Each disk is its own ASPI host adapter, at target 0, LUN 0.
    SetText(key, "SCSITargetID", "0");
    SetText(key, "SCSILUN", "0");
  }
  RegCloseKey(key);
  // Opened a second time so that the caller's handle carries the rights in access and not the full
  // ones used above.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key) != ERROR_SUCCESS) return failed;
  return key;
}
