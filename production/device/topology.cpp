/*
 * Finds the drives behind the machine's USB hubs and gives their hub ports stable tool port
 * numbers. A scan either walks down from the host controllers, with WalkHub and EnumHubPorts
 * calling each other for nested hubs, or only re-checks the drives already known. It then compares
 * the hub table with the previous one, keeps or reassigns the numbers and updates the port map.
 * Table, previous table and port map live in g_Topology under TopologyMutex. The busy and failed
 * flags set between scans decide the next scan's mode and how a vanished drive is treated.
 */
#include "production/device/topology.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dev/cfgmgr32.h"
#include "platform/dev/setupapi.h"
#include "platform/dev/usb_ioctl.h"
#include "platform/dev/usb_string_descriptor.h"
#include "platform/win/codepage.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "platform/win/timers.h"
#include "production/device/interface_paths.h"

// The initializer takes TopologyMutex before main runs, which works because that mutex is a
// function-local static, built on first use.
TOPOLOGY_STATE g_Topology = [] {
  TOPOLOGY_STATE s;
  ResetTopologyState(s);
  return s;
}();
DEVICE_SETTINGS g_DeviceSettings;

// The first-scan mode makes the next scan a full one without the settle wait. The memset requires
// the state to stay plain data without constructors or owning members.
void ResetTopologyState(TOPOLOGY_STATE& state) {
  std::lock_guard lock(TopologyMutex());
  std::memset(&state, 0, sizeof state);
  for (auto& entry : state.portMap) entry.nState = kMapUnassigned;
  state.nScanMode = kScanModeFirst;
}

namespace {

constexpr const char* kFixtureHubA = "USB#Vid_3185&Pid_1688";  // tool ports 1 to 4
constexpr const char* kFixtureHubB = "USB#Vid_3185&Pid_1689";  // tool ports 5 to 8

HANDLE OpenForIoctl(const char* path) {
  return CreateFile(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The settle wait after a run: 6 seconds on "ENUM_TIMER" while the scanning thread's messages go on.
void SettleAfterRun() {
  HANDLE timer = CreateWaitableTimer(nullptr, TRUE, "ENUM_TIMER");
  if (!timer) return;
  LARGE_INTEGER due;
  // A negative due time is relative and counts in 100 ns units: 60,000,000 units are 6 seconds.
  due.QuadPart = -60000000LL;
  if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    for (;;) {
      if (g_DeviceSettings.pumpMessages) g_DeviceSettings.pumpMessages();
      // The 50 ms timeout sets how often messages are pumped. Any result but a timeout ends the
      // loop, so a failed wait cannot keep it running.
      if (WaitForSingleObject(timer, 50) != WAIT_TIMEOUT) break;
    }
  }
  CloseHandle(timer);
}

// The counter goes on rising after the numbers run out, and further callers get kNoToolPort
// instead of a number that wrapped around.
BYTE TakeNumber(int& next) {
  BYTE n = next < kNoToolPort ? static_cast<BYTE>(next) : kNoToolPort;
  ++next;
  return n;
}

int Slots(const HUB_ENTRY& hub) { return std::min<int>(hub.bPortCount, kHubPortSlots); }

// True for root hubs and hubs with another hub below them, which number only the ports that hold a
// drive. Leaf hubs below a root number all their ports, empty ones too.
bool NumbersDrivePorts(const HUB_ENTRY& hub) { return hub.bHasChildHub || hub.bDepth == 0; }

}  // namespace

DEVICE_TOOL::DEVICE_TOOL() : m_pfnTransport(&DeviceIoControl) {}

// The first conversion only measures, terminator included, and the second fills the buffer. The
// result comes from calloc, so the caller releases it with std::free; null input or a failed
// conversion gives null.
char* DEVICE_TOOL::WideToAnsi(const WCHAR* text) {
  if (!text) return nullptr;
  int need = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return nullptr;
  auto* out = static_cast<char*>(std::calloc(static_cast<std::size_t>(need) + 1, 1));
  if (!out) return nullptr;
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, out, need, nullptr, nullptr) <= 0) {
    std::free(out);
    return nullptr;
  }
  return out;
}

// Asks twice: the fixed-size probe yields the full length, then a buffer of that length takes the
// name. The caller frees the result.
char* DEVICE_TOOL::GetRootHubName(HANDLE hostController) {
  USB_ROOT_HUB_NAME probe{};
  DWORD returned = 0;
  if (!m_pfnTransport(hostController, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, &probe, sizeof probe, &returned,
                      nullptr))
    return nullptr;
  ULONG length = probe.ActualLength;
  if (length <= sizeof probe) return nullptr;
  // The two extra zero bytes leave a wide terminator behind the answer, so the conversion stops
  // even if the name comes back unterminated.
  auto* answer = static_cast<USB_ROOT_HUB_NAME*>(std::calloc(length + 2, 1));
  if (!answer) return nullptr;
  char* name = nullptr;
  if (m_pfnTransport(hostController, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, answer, length, &returned, nullptr))
    name = WideToAnsi(answer->RootHubName);
  std::free(answer);
  return name;
}

char* DEVICE_TOOL::GetChildHubName(HANDLE hub, ULONG port) {
  USB_NODE_CONNECTION_NAME probe{};
  probe.ConnectionIndex = port;
  DWORD returned = 0;
  if (!m_pfnTransport(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, &probe, sizeof probe, &probe, sizeof probe, &returned,
                      nullptr))
    return nullptr;
  ULONG length = probe.ActualLength;
  if (length <= sizeof probe) return nullptr;
  auto* answer = static_cast<USB_NODE_CONNECTION_NAME*>(std::calloc(length + 2, 1));
  if (!answer) return nullptr;
  // The port, counted from 1, is set again because the second request uses a fresh zeroed buffer
  // and the driver reads the index from it.
  answer->ConnectionIndex = port;
  char* name = nullptr;
  if (m_pfnTransport(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, answer, length, answer, length, &returned, nullptr))
    name = WideToAnsi(answer->NodeName);
  std::free(answer);
  return name;
}

int DEVICE_TOOL::GetPortStringDescriptor(HANDLE hub, ULONG port, UCHAR index, USHORT languageId, BYTE* output) {
  return GetHubPortStringDescriptor(m_pfnTransport, hub, port, index, languageId, output) ? 1 : 0;
}

// If the hub cannot be opened or queried, its entry keeps a port count of 0, which step 4 of a
// later scan takes as a reason to number again. The handle stays open while the hubs below are
// walked.
void DEVICE_TOOL::WalkHub(const char* name, HUB_ENTRY* entry) {
  std::string path = std::string("\\\\.\\") + name;
  HANDLE hub = OpenForIoctl(path.c_str());
  if (hub == INVALID_HANDLE_VALUE) return;
  USB_NODE_INFORMATION info{};
  DWORD returned = 0;
  if (m_pfnTransport(hub, IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, &info, sizeof info, &returned, nullptr)) {
    // Byte 6 is the port count of the hub descriptor: 4 bytes of node type come first, then the
    // descriptor's length and type bytes.
    BYTE ports = reinterpret_cast<const BYTE*>(&info)[6];
    // A hub entry holds 8 ports; further ports of a bigger hub are left out.
    entry->bPortCount = std::min<BYTE>(ports, kHubPortSlots);
    EnumHubPorts(hub, entry->bPortCount, entry);
  }
  CloseHandle(hub);
}

// Writes straight into g_Topology.table without locking, so the caller must hold TopologyMutex.
// The entry must arrive zeroed, since ports that do not answer or hold nothing of interest are
// left untouched.
void DEVICE_TOOL::EnumHubPorts(HANDLE hub, int portCount, HUB_ENTRY* entry) {
  HUB_TABLE& table = g_Topology.table;
  for (int port = 1; port <= std::min(portCount, kHubPortSlots); ++port) {
    int slot = port - 1;
    alignas(4) BYTE buffer[kUsbConnectionInfoBufferSize] = {};
    ULONG index = static_cast<ULONG>(port);
    std::memcpy(buffer, &index, 4);
    DWORD returned = 0;
    if (!m_pfnTransport(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer, sizeof buffer, buffer, sizeof buffer,
                        &returned, nullptr))
      continue;
    USB_NODE_CONNECTION_INFORMATION info;
    // Copies only the fixed part of the answer; the pipe list after it varies in length and is not
    // used here.
    std::memcpy(&info, buffer, offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList));
    if (info.DeviceIsHub) {
      // Set before the name is read, so the hub counts as having a child even if that child cannot
      // be named or no longer fits the table. This decides how its ports are numbered.
      entry->bHasChildHub = 1;
      entry->bKind[slot] = kPortKindHub;
      char* name = GetChildHubName(hub, static_cast<ULONG>(port));
      if (!name) continue;
      // More than 16 hubs do not fit the table; the extra hubs are left out.
      if (table.nHubCount < kHubTableSize) {
        // The entry is claimed before the recursion, so a hub always precedes its descendants. The
        // pointer stays valid during the walk because the table is a fixed array.
        HUB_ENTRY* child = &table.hubs[table.nHubCount++];
        std::memset(child, 0, sizeof *child);
        std::snprintf(child->szName, sizeof child->szName, "%s", name);
        std::memset(child->bToolPort, kNoToolPort, sizeof child->bToolPort);
        child->bDepth = static_cast<BYTE>(entry->bDepth + 1);
        table.nMaxDepth = std::max<int>(table.nMaxDepth, child->bDepth);
        WalkHub(child->szName, child);
      }
      std::free(name);
    } else if (info.DeviceDescriptor.iSerialNumber != 0) {
      // Only devices that report a serial number string get this far. CheckPortDevice fills in the
      // path, address, transport mode and node, and its result decides the port kind.
      BYTE address = 0;
      int mode = 0;
      DWORD node = 0;
      LONG result = CheckPortDevice(hub, static_cast<ULONG>(port), entry->szDevicePath[slot], &address, &mode, nullptr,
                                    m_policy, &node);
      // A device that was just restarted counts as a drive only if the policy says so; bRestart
      // then records it for the slot.
      const bool restarted = result == kCheckRestarted && m_policy.restartedIsDrive;
      if (result == kCheckUsable || result == kCheckNeedsDriver || restarted) {
        entry->bKind[slot] = result == kCheckNeedsDriver ? kPortKindDriveNeedsDriver : kPortKindDrive;
        entry->bUsbAddress[slot] = address;
        entry->nTransportMode[slot] = mode;
        entry->dwDeviceNode[slot] = node;
        entry->bRestart[slot] = restarted ? 1 : 0;
      } else if (result == kCheckAccessFailed) {
        entry->bKind[slot] = kPortKindDriveFailed;
        entry->dwDeviceNode[slot] = node;
      }
    }
  }
}

// Recursive because ScanUsbTopology holds it during the settle wait, where pumped messages may
// call the locking functions here on the same thread.
std::recursive_mutex& TopologyMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

int PresentToolPortCount() {
  std::lock_guard lock(TopologyMutex());
  int count = 0;
  for (int port = 1; port <= kToolPortCount; ++port) count += g_Topology.portMap[port - 1].nPresent ? 1 : 0;
  return count;
}

// Ports count from 1 here and from 0 in the map. A port out of range is reported as absent.
bool ToolPortPresent(int port) {
  if (port < 1 || port > kToolPortCount) return false;
  std::lock_guard lock(TopologyMutex());
  return g_Topology.portMap[port - 1].nPresent != 0;
}

// Holds the mutex from start to end, settle wait included, so other threads asking about ports
// wait until the map is consistent again.
void DEVICE_TOOL::ScanUsbTopology() {
  std::lock_guard lock(TopologyMutex());
  TOPOLOGY_STATE& s = g_Topology;
  HUB_TABLE& table = s.table;
  HUB_TABLE& previous = s.previous;

  // 1. The mode.
  if (s.nScanMode == kScanModeFirst) {
    s.nScanMode = kScanModeFull;
    s.nPreviousScanMode = kScanModeFull;
  } else {
    bool busy = false;
    for (int i = 0; i < kToolPortCount; ++i)
      if (s.portMap[i].nPresent && s.portMap[i].nBusy) busy = true;
    // One present busy port is enough to keep the hub table and only re-check its drives, since a
    // full rescan clears the table.
    int mode = busy ? kScanModeReverify : kScanModeFull;
    // Waits only on the first full rescan after re-verifying; later full rescans in a row start at
    // once.
    if (s.nPreviousScanMode == kScanModeReverify && mode == kScanModeFull) SettleAfterRun();
    s.nScanMode = mode;
    s.nPreviousScanMode = mode;
  }

  int next = table.nNextToolPort;
  if (s.nScanMode == kScanModeFull) {
    // 2. Full rescan.
    std::memset(s.bLost, 0, sizeof s.bLost);
    std::memset(&table, 0, sizeof table);
    next = 0;
    ForEachInterfacePath(GUID_DEVINTERFACE_USB_HOST_CONTROLLER, nullptr, [&](const char* devicePath) {
      HANDLE hc = OpenForIoctl(devicePath);
      if (hc == INVALID_HANDLE_VALUE) return;
      char* root = GetRootHubName(hc);
      // The root hub named in the settings is left out together with everything below it. Root and
      // child hubs share the same table limit.
      if (root && std::strcmp(root, g_DeviceSettings.szRootHubCalibration) != 0 && table.nHubCount < kHubTableSize) {
        HUB_ENTRY* entry = &table.hubs[table.nHubCount++];
        // Zeroing also sets the depth to 0, which marks a root hub in the numbering passes.
        std::memset(entry, 0, sizeof *entry);
        std::snprintf(entry->szName, sizeof entry->szName, "%s", root);
        std::memset(entry->bToolPort, kNoToolPort, sizeof entry->bToolPort);
        WalkHub(entry->szName, entry);
      }
      std::free(root);
      CloseHandle(hc);
    });
  } else {
    // 3. Re-verify the present ports only.
    for (int i = 0; i < kToolPortCount; ++i) {
      PORT_MAP_ENTRY& m = s.portMap[i];
      // A port once marked lost is not tried again until a full rescan clears bLost.
      if (!m.nPresent || s.bLost[i] || m.bHubIndex >= kHubTableSize) continue;
      HUB_ENTRY& hub = table.hubs[m.bHubIndex];
      int slot = m.bHubSlot % kHubPortSlots;
      HANDLE h = CreateFile(hub.szDevicePath[slot], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
      bool ok = false;
      if (h != INVALID_HANDLE_VALUE) {
        CVendorCmd cmd(&h);
        cmd.SetTransportMode(hub.nTransportMode[slot]);
        DWORD chip = 0;
        // The upper 16 bits of the chip id must match one of two values; 0x31851109, for example,
        // gives 0x3185 and passes.
        ok = cmd.ReadChipId(&chip) == CVendorCmd::kStatusOk && ((chip >> 16) == 0x3185 || (chip >> 16) == 0x3417);
        CloseHandle(h);
      }
      if (!ok) {
        // Clearing the kind makes step 8 see a slot without a drive and take the port out of the
        // map.
        s.bLost[i] = 1;
        hub.szDevicePath[slot][0] = 0;
        hub.bKind[slot] = kPortKindNone;
      }
    }
  }

  // 4. Did the hub set change?
  bool changed = table.nHubCount != previous.nHubCount || table.nMaxDepth != previous.nMaxDepth;
  for (int h = 0; h < previous.nHubCount; ++h)
    if (previous.hubs[h].bPortCount == 0) changed = true;

  if (changed) {
    // 5. Number again: leaf hubs deepest first, all their ports; then drive ports of the other hubs.
    for (int depth = table.nMaxDepth; depth >= 1; --depth)
      for (int h = 0; h < table.nHubCount; ++h) {
        HUB_ENTRY& hub = table.hubs[h];
        if (hub.bDepth != depth || hub.bHasChildHub) continue;
        // Empty ports take numbers too, so a drive plugged in later already has one. With a 4-port
        // leaf hub and one drive on its root hub, the leaf's slots get 0 to 3 and the root's drive
        // gets 4.
        for (int slot = 0; slot < Slots(hub); ++slot) hub.bToolPort[slot] = TakeNumber(next);
      }
    for (int depth = table.nMaxDepth; depth >= 0; --depth)
      for (int h = 0; h < table.nHubCount; ++h) {
        HUB_ENTRY& hub = table.hubs[h];
        if (hub.bDepth != depth || !NumbersDrivePorts(hub)) continue;
        for (int slot = 0; slot < Slots(hub); ++slot)
          if (IsDriveKind(hub.bKind[slot])) hub.bToolPort[slot] = TakeNumber(next);
      }
    // New numbers make the old entries meaningless, so busy and failed flags go as well and step 8
    // fills each entry afresh.
    std::memset(s.portMap, 0, sizeof s.portMap);
    for (auto& m : s.portMap) m.nState = kMapUnassigned;
  } else {
    // 6. Keep the numbers; new drives on hubs with child hubs or root hubs take the next ones.
    next = previous.nNextToolPort;
    // Numbers are carried over by table index, as a full rescan has just reset them to
    // kNoToolPort.
    for (int h = 0; h < table.nHubCount; ++h)
      std::memcpy(table.hubs[h].bToolPort, previous.hubs[h].bToolPort, sizeof table.hubs[h].bToolPort);
    for (int depth = table.nMaxDepth; depth >= 0; --depth)
      for (int h = 0; h < table.nHubCount; ++h) {
        HUB_ENTRY& hub = table.hubs[h];
        if (hub.bDepth != depth || !NumbersDrivePorts(hub)) continue;
        for (int slot = 0; slot < Slots(hub); ++slot)
          if (hub.bToolPort[slot] == kNoToolPort && IsDriveKind(hub.bKind[slot]) &&
              previous.hubs[h].bKind[slot] == kPortKindNone)
            hub.bToolPort[slot] = TakeNumber(next);
      }
    for (auto& m : s.portMap) m.nState = kMapUnchanged;
  }

  // 7. This table becomes the previous one.
  table.nNextToolPort = next;
  // Must come after step 6, which still reads the old numbers and port kinds from the previous
  // table.
  std::memcpy(&previous, &table, sizeof table);

  // 8. The port map.
  bool seen[kToolPortCount] = {};
  for (int h = 0; h < table.nHubCount; ++h) {
    const HUB_ENTRY& hub = table.hubs[h];
    for (int slot = 0; slot < Slots(hub); ++slot) {
      BYTE number = hub.bToolPort[slot];
      // With the fixture hubs the slot position alone decides the number: slot 2 of the second hub
      // gives 6, which is tool port 7. The 21 characters compared are just the vendor and product
      // part of the name. Other hubs drop out of the map, while the numbers in the hub table stay
      // as they are.
      if (g_DeviceSettings.nRs232Enable == 1 && m_policy.fixtureHubNumbering) {
        if (std::strncmp(hub.szName, kFixtureHubA, 21) == 0)
          number = static_cast<BYTE>(slot);
        else if (std::strncmp(hub.szName, kFixtureHubB, 21) == 0)
          number = static_cast<BYTE>(slot + 4);
        else
          number = kNoToolPort;
      }
      // Drops slots without a number and numbers past the map, which would index outside seen and
      // portMap.
      if (number >= kToolPortCount) continue;
      seen[number] = true;
      PORT_MAP_ENTRY& m = s.portMap[number];
      bool drive = IsDriveKind(hub.bKind[slot]);
      if (m.nState == kMapUnassigned) {
        m.nState = kMapChanged;
        m.nPresent = drive ? 1 : 0;
        m.bHubIndex = static_cast<BYTE>(h);
        m.bHubSlot = static_cast<BYTE>(slot);
        m.nBusy = 0;
        m.nLastRunFailed = 0;
      } else if (m.nPresent && !drive) {
        // The drive is gone. An idle port, or a busy one whose run did not fail, is reported as
        // changed and ends up not busy. After a failed run the busy flag and state stay, so the
        // drive's return can be recognized.
        m.nPresent = 0;
        if (!m.nBusy) {
          m.nState = kMapChanged;
        } else if (!m.nLastRunFailed) {
          m.nState = kMapChanged;
          m.nBusy = 0;
        }
      } else if (!m.nPresent && drive && m.nBusy == m.nLastRunFailed) {
        // Reached when both flags are clear, as for an ordinary new drive, or both set, as after a
        // failed run whose drive came back. With only one set, the port stays absent.
        m.nState = kMapChanged;
        m.nPresent = 1;
        m.nBusy = 0;
        m.nLastRunFailed = 0;
        m.bHubIndex = static_cast<BYTE>(h);
        m.bHubSlot = static_cast<BYTE>(slot);
      }
    }
  }
  // 9. Tool ports without a hub port.
  for (int i = 0; i < kToolPortCount; ++i) {
    if (seen[i]) continue;
    PORT_MAP_ENTRY& m = s.portMap[i];
    // After this loop no entry is left unassigned: each one is either changed or unchanged.
    if (m.nState == kMapUnassigned) {
      m.nPresent = 0;
      m.nBusy = 0;
      m.nLastRunFailed = 0;
      m.nState = kMapChanged;
    } else {
      m.nState = kMapUnchanged;
    }
  }
}

// Restarts the hubs through a property change and returns 0 on success, 1 on failure. A hub that
// refuses is reported through showError and the loop goes on.
int DEVICE_TOOL::ResetUsbHubs() {
  HDEVINFO set = SetupDiGetClassDevs(&GUID_DEVINTERFACE_USB_HUB, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    std::fputs("ERROR  -  SetupDiGetClassDevs()", stdout);
    std::fflush(stdout);
    return 1;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    ULONG status = 0, problem = 0;
    // The device set is not limited to present devices, so entries without a live device node fail
    // here and are skipped.
    if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_SUCCESS) continue;
    // Leaves only hubs that can be disabled and are not removable.
    if (!(status & DN_DISABLEABLE) || (status & DN_REMOVABLE)) continue;
    SP_PROPCHANGE_PARAMS params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    params.StateChange = DICS_PROPCHANGE;
    params.Scope = DICS_FLAG_GLOBAL;
    params.HwProfile = 0;
    if (!SetupDiSetClassInstallParams(set, &device, &params.ClassInstallHeader, sizeof params) ||
        !SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &device)) {
      if (g_DeviceSettings.showError) g_DeviceSettings.showError("error");
    }
  }
  // ERROR_NO_MORE_ITEMS is how the enumeration normally ends, so it counts as success.
  DWORD err = GetLastError();
  if (err == ERROR_SUCCESS || err == ERROR_NO_MORE_ITEMS) {
    SetupDiDestroyDeviceInfoList(set);
    return 0;
  }
  return 1;
}

// The flag steers the next scan: set on a present port, it selects re-verifying instead of a full
// rescan. Ports out of range are ignored.
void SetPortMapBusy(int port, int busy) {
  std::lock_guard lock(TopologyMutex());
  if (port >= 1 && port <= kToolPortCount) g_Topology.portMap[port - 1].nBusy = busy;
}

void SetPortMapLastRunFailed(int port, int failed) {
  std::lock_guard lock(TopologyMutex());
  if (port >= 1 && port <= kToolPortCount) g_Topology.portMap[port - 1].nLastRunFailed = failed;
}

// Posing as a re-verify scan makes the next full rescan wait for the devices to settle first. The
// map still shows the ports as present, so that scan can notice and report drives that are gone; a
// re-verify would fail on the emptied path and mark the port lost.
void ForgetSwitchedOffPorts() {
  std::lock_guard lock(TopologyMutex());
  g_Topology.nPreviousScanMode = kScanModeReverify;
  for (int port = 1; port <= kToolPortCount; ++port) {
    const PORT_MAP_ENTRY& m = g_Topology.portMap[port - 1];
    if (!m.nPresent || m.bHubIndex >= kHubTableSize || m.bHubSlot >= kHubPortSlots) continue;
    HUB_ENTRY& hub = g_Topology.table.hubs[m.bHubIndex];
    std::memset(hub.szDevicePath[m.bHubSlot], 0, sizeof hub.szDevicePath[m.bHubSlot]);
    hub.bKind[m.bHubSlot] = kPortKindNone;
  }
}
