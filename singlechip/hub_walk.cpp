/*
 * Links hub positions to drive letters in stages that meet on the USB serial number. MapHubPorts
 * drives it: it resets the table, then hands each host controller's root hub to WalkHub, which
 * calls WalkHubPorts and is called back for each hub found below. The whole recursion shares one
 * table, so slot numbers run on from one controller to the next. Only after the walk are letters
 * written through the volumes and read back through the disk interfaces. A device that cannot be
 * opened or queried is passed over, and its letter stays 0.
 */
#include "singlechip/hub_walk.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dev/letter_volume.h"
#include "platform/dev/setupapi.h"
#include "platform/dev/usb_ioctl.h"
#include "platform/dev/usb_string_descriptor.h"
#include "platform/win/codepage.h"
#include "platform/win/files.h"
#include "singlechip/port_command.h"

namespace {

// The length -1 makes both conversions count the ending NUL, so the resize cuts it off again. A
// failed conversion gives an empty string, which callers treat as no name.
std::string WideToAnsi(const WCHAR* text) {
  int need = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return {};
  std::string out(static_cast<std::size_t>(need), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), need, nullptr, nullptr) <= 0) return {};
  out.resize(std::strlen(out.c_str()));
  return out;
}

HANDLE OpenForIoctl(const std::string& path) {
  return CreateFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool SlotEmpty(const HUB_PORT_TABLE& t, int slot) { return t.slots[slot][0] == '\\'; }

}  // namespace

void ClearHubPortTable(HUB_PORT_TABLE* table) {
  std::memset(table, 0, sizeof *table);
  // Zeroing alone is not enough, since SlotEmpty looks for the backslash.
  for (auto& slot : table->slots) slot[0] = '\\';
}

std::vector<std::string> PresentInterfacePaths(const GUID& interfaceClass) {
  std::vector<std::string> paths;
  HDEVINFO set = SetupDiGetClassDevs(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, i, &data); ++i) {
    DWORD need = 0;
    // Called without a buffer just to learn the size. If that fails, need stays 0 and the entry is
    // skipped.
    SetupDiGetDeviceInterfaceDetail(set, &data, nullptr, 0, &need, nullptr);
    if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA)) continue;
    std::vector<BYTE> buffer(need + 1, 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA>(buffer.data());
    // Must be the size of the fixed structure, not of the allocated buffer, or the call is
    // refused.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA);
    if (SetupDiGetDeviceInterfaceDetail(set, &data, detail, need, nullptr, nullptr)) paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

std::string GetRootHubName(HANDLE hostController) {
  USB_ROOT_HUB_NAME probe{};
  DWORD returned = 0;
  if (!DeviceIoControl(hostController, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, &probe, sizeof probe, &returned,
                       nullptr))
    return {};
  const ULONG length = probe.ActualLength;
  if (length <= sizeof probe) return {};
  // The two extra zero bytes end the wide string even if the driver fills the whole length.
  std::vector<BYTE> answer(length + 2, 0);
  if (!DeviceIoControl(hostController, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, answer.data(), length, &returned,
                       nullptr))
    return {};
  return WideToAnsi(reinterpret_cast<const WCHAR*>(answer.data() + 4));
}

std::string GetNodeConnectionName(ULONG port, HANDLE hub) {
  USB_NODE_CONNECTION_NAME probe{};
  probe.ConnectionIndex = port;
  DWORD returned = 0;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, &probe, sizeof probe, &probe, sizeof probe, &returned,
                       nullptr))
    return {};
  const ULONG length = probe.ActualLength;
  if (length <= sizeof probe) return {};
  std::vector<BYTE> answer(length + 2, 0);
  // This is a fresh buffer, so the port number has to be put in again before the second request.
  std::memcpy(answer.data(), &port, sizeof port);
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, answer.data(), length, answer.data(), length,
                       &returned, nullptr))
    return {};
  return WideToAnsi(reinterpret_cast<const WCHAR*>(answer.data() + 8));
}

bool GetStringDescriptor(HANDLE hub, ULONG port, BYTE index, WORD languageId, BYTE out[50]) {
  return GetHubPortStringDescriptor(&DeviceIoControl, hub, port, index, languageId, out);
}

// The handle stays open while the hubs below are walked, so a chain of hubs holds one handle per
// level.
void WalkHub(HUB_PORT_TABLE* table, const std::string& hubName) {
  HANDLE hub = OpenForIoctl("\\\\.\\" + hubName);
  if (hub == INVALID_HANDLE_VALUE) return;
  USB_NODE_INFORMATION info{};
  DWORD returned = 0;
  // Byte 6 is the port count: four bytes of node type, then the hub descriptor's length, type and
  // number of ports.
  if (DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, &info, sizeof info, &returned, nullptr))
    WalkHubPorts(table, hub, reinterpret_cast<const BYTE*>(&info)[6]);
  CloseHandle(hub);
}

// Slots are handed out in port order. Behind a hub, a port without a serial still uses up a slot,
// so positions stay fixed: with serials on ports 1 and 3 of a 4-port hub, slots 0 and 2 are
// filled, 1 and 3 stay empty and slotCount grows by 4. On a root port only a device with a serial
// counts.
void WalkHubPorts(HUB_PORT_TABLE* table, HANDLE hub, int portCount) {
  for (int port = 1; port <= portCount; ++port) {
    BYTE info[kUsbConnectionInfoBufferSize] = {};
    const ULONG index = static_cast<ULONG>(port);
    std::memcpy(info, &index, sizeof index);
    DWORD returned = 0;
    if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, info, sizeof info, info, sizeof info,
                         &returned, nullptr))
      continue;
    // Offsets into the packed connection record: the device descriptor starts at 4, its serial
    // string index is at 4 + 16 = 20, and the hub flag is at 24.
    const bool isHub = info[24] != 0;
    const BYTE serialIndex = info[20];
    if (isHub) {
      ++table->hubCount;
      const std::string child = GetNodeConnectionName(index, hub);
      if (!child.empty()) {
        table->inHub = true;
        WalkHub(table, child);
        table->inHub = false;  // cleared, not restored: later ports of this hub count as on a root port
      }
      continue;
    }
    if (serialIndex != 0) {
      BYTE languages[50] = {}, serial[50] = {};
      // String index 0 returns the language list; its first entry, low byte first, is the language
      // used to ask for the serial.
      if (GetStringDescriptor(hub, index, 0, 0, languages) &&
          GetStringDescriptor(hub, index, serialIndex, static_cast<WORD>(languages[0] | languages[1] << 8), serial) &&
          table->slotCount < kHubSlots) {
        char* slot = table->slots[table->slotCount];
        // Takes the low byte of each 16-bit character, at most 25 of them.
        for (int i = 0; i < 25; ++i) slot[i] = static_cast<char>(serial[2 * i]);
        slot[25] = 0;
      }
      // Counts even when the serial could not be read or the table is full, so slotCount can pass
      // kHubSlots and is not a safe bound for indexing slots.
      ++table->slotCount;
    } else if (table->inHub) {
      ++table->slotCount;
    }
  }
}

std::string DiskSerialText(const std::string& devicePath) {
  const std::string head = devicePath.substr(0, 256);
  std::size_t first = head.find('#');
  if (first == std::string::npos) return {};
  std::size_t second = head.find('#', first + 1);
  if (second == std::string::npos) return {};
  std::string text = head.substr(second + 1);
  text = text.substr(0, text.find('&'));
  for (char& c : text)
    if (static_cast<unsigned char>(c) > 0x60) c = static_cast<char>(c - 0x20);
  return text;
}

void MapHubPorts(HUB_PORT_TABLE* table, BYTE letters[kHubSlots]) {
  ClearHubPortTable(table);
  std::memset(letters, 0, kHubSlots);
  for (const std::string& controllerPath : PresentInterfacePaths(GUID_DEVINTERFACE_USB_HOST_CONTROLLER)) {
    HANDLE controller = OpenForIoctl(controllerPath);
    if (controller == INVALID_HANDLE_VALUE) continue;
    const std::string root = GetRootHubName(controller);
    if (!root.empty()) WalkHub(table, root);
    CloseHandle(controller);
  }

  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    HANDLE drive = OpenLetterVolume(letter);
    if (drive == INVALID_HANDLE_VALUE) continue;
    // Each volume's cell now holds its own letter. This loop must finish before the next one,
    // which reaches the same cells by disk path, where no letter is known.
    HubWriteRegister(drive, kLetterCell, static_cast<BYTE>(letter));
    CloseHandle(drive);
  }

  for (const std::string& disk : PresentInterfacePaths(GUID_DEVINTERFACE_DISK)) {
    const std::string text = DiskSerialText(disk);
    if (text.empty()) continue;  // a path without a serial would match any slot
    for (int slot = 0; slot < kHubSlots; ++slot) {
      // The path's text need only be the start of the slot's serial: "AB12" matches "AB12CD".
      if (SlotEmpty(*table, slot) || std::strncmp(table->slots[slot], text.c_str(), text.size()) != 0) continue;
      HANDLE h = CreateFile(disk.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        BYTE reply[512] = {};
        if (HubReadMemory(h, kLetterCell, reply)) letters[slot] = reply[0];
        CloseHandle(h);
      }
      // The first matching slot settles the disk, even if opening or reading it failed.
      break;
    }
  }
}
