/*
 * Walks the USB tree from each host controller down, records hubs and drives in a shared table,
 * and gives ports slot numbers that last from scan to scan. ScanUsbTopology runs the steps in a
 * fixed order: WalkHub and EnumHubPorts call each other to fill the hub table, NumberSlots
 * compares it with the previous scan, and UpdateSlotMap turns the numbers into map entries with
 * change flags. All of this works on the global g_Scan, so scans must not overlap.
 */
#include "flashprobe/usb_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dev/usb_ioctl.h"
#include "production/device/interface_paths.h"

namespace flashprobe {

SCAN_STATE g_Scan = [] {
  SCAN_STATE s;
  std::memset(&s, 0, sizeof s);
  for (auto& m : s.map) m.changed = kSlotUnassigned;
  return s;
}();

void ResetScanState() {
  std::memset(&g_Scan, 0, sizeof g_Scan);
  for (auto& m : g_Scan.map) m.changed = kSlotUnassigned;
}

namespace {

// Both values, 18 and 6, have bit 0x02 set while the empty and hub values do not; UpdateSlotMap
// tests that bit for the same purpose.
bool HasDrive(BYTE status) { return status == kStatusReady || status == kStatusFrontEndError; }

int PortsOf(const HUB_ENTRY& hub) { return std::min<int>(hub.portCount, kPortsPerHub); }

// Root hubs and hubs with a further hub on them number only the ports that hold a drive. Other
// hubs get a slot for each port, occupied or not.
bool NumbersDrives(const HUB_ENTRY& hub) { return hub.depth == 0 || hub.hasHub; }

// The counter stops at 0xFE, so 0xFF, which is kNoSlot, is never handed out.
BYTE NextSlot(BYTE& counter) {
  BYTE n = counter;
  if (counter < 0xFE) ++counter;
  return n;
}

}  // namespace

DEVICE_TOOL::DEVICE_TOOL() : m_pfnIo(&DeviceIoControl) {}

HUB_ENTRY* DEVICE_TOOL::AddHub(const char* name, int depth) {
  // Hubs beyond the table are left out.
  if (g_Scan.hubCount >= kHubs) return nullptr;
  // Entries live in a fixed array, so pointers to them stay valid while the walk adds child hubs.
  HUB_ENTRY* e = &g_Scan.hubs[g_Scan.hubCount++];
  std::memset(e, 0, sizeof *e);
  std::snprintf(e->name, sizeof e->name, "%s", name);
  std::memset(e->slot, kNoSlot, sizeof e->slot);
  e->depth = static_cast<BYTE>(depth);
  g_Scan.maxDepth = std::max(g_Scan.maxDepth, depth);
  return e;
}

void DEVICE_TOOL::ScanUsbTopology() {
  m_nDrives = 0;
  m_nHubs = 0;
  g_Scan.hubCount = 0;
  g_Scan.maxDepth = 0;
  g_Scan.slotCounter = 0;
  std::memset(g_Scan.hubs, 0, sizeof g_Scan.hubs);

  ForEachInterfacePath(GUID_DEVINTERFACE_USB_HOST_CONTROLLER, nullptr, [&](const char* path) {
    HANDLE hc = CreateFile(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hc == INVALID_HANDLE_VALUE) return;
    if (char* root = names_.GetRootHubName(hc)) {
      if (HUB_ENTRY* e = AddHub(root, 0)) WalkHub(e->name, e);
      std::free(root);
    }
    CloseHandle(hc);
  });

  NumberSlots();

  // Saved only after NumberSlots, which still needs the older scan to compare with.
  g_Scan.previousSlotCounter = g_Scan.slotCounter;
  g_Scan.previousHubCount = g_Scan.hubCount;
  g_Scan.previousMaxDepth = g_Scan.maxDepth;
  std::memcpy(g_Scan.previousHubs, g_Scan.hubs, sizeof g_Scan.hubs);

  UpdateSlotMap();
}

void DEVICE_TOOL::NumberSlots() {
  SCAN_STATE& s = g_Scan;
  bool renumber = s.hubCount != s.previousHubCount || s.maxDepth != s.previousMaxDepth;
  // A hub recorded without ports, for instance because it could not be opened, has no usable slots
  // to carry over.
  for (int h = 0; h < s.previousHubCount; ++h)
    if (s.previousHubs[h].portCount == 0) renumber = true;

  if (renumber) {
    // Deepest hubs come first. With a 4-port hub on a root hub that also holds one drive directly,
    // the outer hub's ports get slots 0 to 3 here and the drive gets slot 4 in the second pass.
    for (int d = s.maxDepth; d >= 1; --d)
      for (int h = 0; h < s.hubCount; ++h) {
        HUB_ENTRY& hub = s.hubs[h];
        if (hub.depth != d || hub.hasHub) continue;
        for (int p = 0; p < PortsOf(hub); ++p) hub.slot[p] = NextSlot(s.slotCounter);
      }
    for (int d = s.maxDepth; d >= 0; --d)
      for (int h = 0; h < s.hubCount; ++h) {
        HUB_ENTRY& hub = s.hubs[h];
        if (hub.depth != d || !NumbersDrives(hub)) continue;
        for (int p = 0; p < PortsOf(hub); ++p)
          if (HasDrive(hub.status[p])) hub.slot[p] = NextSlot(s.slotCounter);
      }
    std::memset(s.map, 0, sizeof s.map);
    for (auto& m : s.map) m.changed = kSlotUnassigned;
    return;
  }
  // The scan zeroed the counter; taking the old value back keeps new numbers from repeating ones
  // in use.
  s.slotCounter = s.previousSlotCounter;
  for (int h = 0; h < s.hubCount; ++h) {
    HUB_ENTRY& hub = s.hubs[h];
    // Relies on the walk meeting the hubs in the same order as last time, since entries are
    // matched by index alone. A port keeps its number even after its drive has gone.
    std::memcpy(hub.slot, s.previousHubs[h].slot, sizeof hub.slot);
    if (!NumbersDrives(hub)) continue;
    for (int p = 0; p < PortsOf(hub); ++p)
      if (HasDrive(hub.status[p]) && hub.slot[p] == kNoSlot && s.previousHubs[h].status[p] == kStatusNothing)
        hub.slot[p] = NextSlot(s.slotCounter);
  }
  for (auto& m : s.map) m.changed = 0;
}

void DEVICE_TOOL::UpdateSlotMap() {
  SCAN_STATE& s = g_Scan;
  bool met[kSlotsUsed] = {};
  for (int h = 0; h < s.hubCount; ++h) {
    const HUB_ENTRY& hub = s.hubs[h];
    for (int p = 0; p < PortsOf(hub); ++p) {
      BYTE n = hub.slot[p];
      // This also drops ports without a slot, as kNoSlot is 255.
      if (n >= kSlotsUsed) continue;
      met[n] = true;
      PORT_MAP_ENTRY& m = s.map[n];
      bool drive = (hub.status[p] & 0x02) != 0;
      if (m.changed == kSlotUnassigned) {
        m.changed = 1;
        m.present = HasDrive(hub.status[p]) ? 1 : 0;
        m.hubIndex = static_cast<BYTE>(h);
        m.hubPort = static_cast<BYTE>(p);
        m.state[0] = m.state[1] = 0;
      } else if (m.present) {
        if (!drive) {
          m.present = 0;
          // If both state values are nonzero, neither branch runs: present falls to 0 but changed
          // is left as it was.
          if (m.state[0] == 0) {
            m.changed = 1;
          } else if (m.state[1] == 0) {
            m.changed = 1;
            m.state[0] = 0;
          }
        }
      } else if (drive && m.state[0] == m.state[1]) {
        m.present = 1;
        m.changed = 1;
        m.state[0] = m.state[1] = 0;
        m.hubIndex = static_cast<BYTE>(h);
        m.hubPort = static_cast<BYTE>(p);
      }
    }
  }
  for (int n = 0; n < kSlotsUsed; ++n) {
    if (met[n]) continue;
    PORT_MAP_ENTRY& m = s.map[n];
    if (m.changed == kSlotUnassigned) {
      m.present = 0;
      m.state[0] = m.state[1] = 0;
      m.changed = 1;
    } else {
      m.changed = 0;
    }
  }
}

void DEVICE_TOOL::WalkHub(const char* name, HUB_ENTRY* entry) {
  std::string path = std::string("\\\\.\\") + name;
  HANDLE hub = CreateFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // The entry then keeps a port count of 0, which makes the next scan renumber everything.
  if (hub == INVALID_HANDLE_VALUE) return;
  alignas(4) BYTE info[76] = {};
  DWORD returned = 0;
  if (m_pfnIo(hub, IOCTL_USB_GET_NODE_INFORMATION, info, sizeof info, info, sizeof info, &returned, nullptr)) {
    // Ports beyond the entry's eight are left out.
    entry->portCount = std::min<BYTE>(info[6], kPortsPerHub);
    EnumHubPorts(hub, entry->portCount, entry);
  }
  CloseHandle(hub);
}

void DEVICE_TOOL::EnumHubPorts(HANDLE hub, int portCount, HUB_ENTRY* entry) {
  for (int port = 1; port <= std::min(portCount, kPortsPerHub); ++port) {
    int p = port - 1;
    alignas(4) BYTE info[kUsbConnectionInfoBufferSize] = {};
    ULONG index = static_cast<ULONG>(port);
    // The request reads the port number from the start of the buffer. USB ports count from 1, the
    // entry's arrays from 0.
    std::memcpy(info, &index, 4);
    DWORD returned = 0;
    if (!m_pfnIo(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, info, sizeof info, info, sizeof info, &returned,
                 nullptr))
      continue;
    // Byte 24 is the DeviceIsHub flag of the connection information. Byte 20, tested further down,
    // is the serial number string index of the device descriptor, so devices without a serial
    // number are passed over.
    if (info[24] != 0) {
      entry->hasHub = 1;
      entry->status[p] = kStatusHub;
      ++m_nHubs;
      char* name = names_.GetChildHubName(hub, index);
      if (!name) continue;
      HUB_ENTRY* child = AddHub(name, entry->depth + 1);
      std::free(name);
      // A null child means the hub table is full; the port still counts as a hub, but nothing
      // below it is scanned.
      if (child) WalkHub(child->name, child);
    } else if (info[20] != 0) {
      BYTE mode = 0;
      int transport = 0;
      // Any result other than the two handled below leaves the status at 0, so the port counts as
      // empty.
      LONG r = CheckPortDevice(hub, index, entry->devicePath[p], &mode, &transport);
      if (r == kDriveReady) {
        entry->status[p] = kStatusReady;
        entry->modeByte[p] = mode;
        entry->transportMode[p] = transport;
        ++m_nDrives;
      } else if (r == kDriveUnreadable) {
        entry->status[p] = kStatusFrontEndError;
        ++m_nDrives;
      }
    }
  }
}

}  // namespace flashprobe
