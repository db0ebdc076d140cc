#include "production/run/scan_display_device.h"

#include <cmath>
#include <cstring>

#include "production/device/patch_window.h"
#include "platform/win/threads.h"
#include "production/device/vendor_cmd.h"

namespace {

DWORD PlatformOf(DWORD chipId) { return chipId >> 16; }

DWORD Le32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}
DWORD Le16(const BYTE* p) { return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8; }

}  // namespace

int ReadLunStatusPatched(PORT_TABLE& ports, int port, BYTE* buffer, const FlashListTables& tables, int listIndex) {
  std::memset(buffer, 0, 512);
  if (!ports.OpenPort(port)) return 0;
  PORT_RECORD& r = ports[port];
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  const DWORD platform = PlatformOf(r.dwChipId);
  if (platform == 0x3185) {
    cmd.ReadMemory(0, buffer);
    const DWORD ispBlock = static_cast<DWORD>(buffer[134]) << 8 | buffer[135];
    int exponent = 0;
    if (listIndex >= 0 && listIndex < tables.DetailCount() && r.nMatchedEntryIndex >= 0 &&
        r.nMatchedEntryIndex < kFlashListEntries)
      exponent = tables.detail[listIndex].values[r.nMatchedEntryIndex][9];
    if (exponent < 0 || exponent > 16) exponent = 0;
    cmd.ReadBlockInfo(ispBlock << exponent, buffer, 512);
    return buffer[0] == 0x03 && buffer[1] == 0xFD ? 1 : 0;
  }
  if (platform == 0x3417) {
    for (WORD reg = 0x904C; reg <= 0x904F; ++reg) cmd.WriteRegister(reg, 0xFF);
    static constexpr BYTE kRoutine[8] = {0xB0, 0xC1, 0x24, 0x21, 0xA6, 0x68, 0x5A, 0x06};
    cmd.LoadPatchCode(0xFFF0, kRoutine, 8);
    cmd.WriteRegister(0x904F, 0xF0);
    cmd.WriteRegister(0x904E, 0xFF);
    cmd.WriteRegister(0x904D, 0x7F);
    cmd.WriteRegister(0x904C, 0x4C);
    const int status = cmd.ReadLunStatus(buffer);
    for (WORD reg = 0x904C; reg <= 0x904F; ++reg) cmd.WriteRegister(reg, 0xFF);
    if (status != CVendorCmd::kStatusOk) return 0;
    return buffer[0] == 1 ? 1 : 0;
  }
  return 0;
}

bool GetFormattedSizeMb(PORT_TABLE& ports, int port, int& mb) {
  if (!ports.OpenPort(port)) return false;
  PORT_RECORD& r = ports[port];
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  BYTE sector[512];
  const DWORD volume = r.dwVolumeStart;
  if (cmd.Read10(volume, sector, 512) != CVendorCmd::kStatusOk) return false;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  const DWORD start = Le32(sector + 454);
  const DWORD sectors = Le32(sector + 458);
  if (cmd.Read10(volume + start, sector, 512) != CVendorCmd::kStatusOk) return false;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  // Only the 16-bit FAT size counts: on FAT32 it is 0, so the FATs stay in the figure.
  const long long overhead = static_cast<long long>(Le16(sector + 14)) +
                             static_cast<long long>(sector[16]) * Le16(sector + 22) + 32;
  mb = static_cast<int>((static_cast<long long>(sectors) - overhead) * 512 / 0x100000);
  return true;
}

int GetPortCapacityMb(const PORT_RECORD& r, const PRODUCTION_CONFIG& config) {
  if (config.mode384MValue != 0) return 384;
  const long long bytes = static_cast<long long>(r.nBlocksPerChip) * r.nPagesPerBlock * r.nBytesPerPage * r.nFlashCount;
  return static_cast<int>(bytes / 0x100000);
}

bool ReleasePortDevice(PORT_TABLE& ports, int port) {
  if (!ports.OpenPort(port)) return false;
  PORT_RECORD& r = ports[port];
  if (PlatformOf(r.dwChipId) != 0x3417) {
    CVendorCmd cmd(&r.hDevice);
    cmd.SetTransportMode(r.nTransportMode);
    cmd.WriteRegister(0x1C1, 0xFF);
    cmd.WriteRegister(0x1C2, 0xFF);
  }
  ports.ClosePort(port);
  return true;
}

#include "production/device/topology.h"

void RunTopologyScan() {
  DEVICE_TOOL tool;
  tool.ScanUsbTopology();
}

SCAN_PORT_VIEW TopologyPort(int port) {
  SCAN_PORT_VIEW v;
  if (port < 1 || port > kToolPortCount) return v;
  const PORT_MAP_ENTRY& e = g_Topology.portMap[port - 1];
  v.present = e.nPresent != 0;
  v.changed = e.nState == kMapChanged;
  v.busy = e.nBusy != 0;
  if (e.bHubIndex < kHubTableSize && e.bHubSlot < kHubPortSlots) {
    const HUB_ENTRY& hub = g_Topology.table.hubs[e.bHubIndex];
    v.kind = hub.bKind[e.bHubSlot];
    v.transportMode = hub.nTransportMode[e.bHubSlot];
    std::memcpy(v.devicePath, hub.szDevicePath[e.bHubSlot], sizeof v.devicePath);
    v.devicePath[sizeof v.devicePath - 1] = 0;
  }
  return v;
}

void MarkTopologyPortChanged(int port) {
  if (port >= 1 && port <= kToolPortCount) g_Topology.portMap[port - 1].nState = kMapChanged;
}

void MarkTopologyPortAbsent(int port) {
  if (port >= 1 && port <= kToolPortCount) g_Topology.portMap[port - 1].nPresent = 0;
}

void ClearTopologyPortChanged(int port) {
  if (port >= 1 && port <= kToolPortCount && g_Topology.portMap[port - 1].nState == kMapChanged)
    g_Topology.portMap[port - 1].nState = kMapUnchanged;
}

void ResetScanTopology() { ResetTopologyState(); }

namespace {

// Prepares the controller for physical page reads.
int PreparePageRead(CVendorCmd& cmd, bool clear) {
  int first = CVendorCmd::kStatusOk;
  auto write = [&](WORD reg, BYTE value) {
    const int status = cmd.WriteRegister(reg, value);
    if (first == CVendorCmd::kStatusOk) first = status;
  };
  if (clear)
    for (int i = 0; i < 4; ++i) write(0x9010, 0xFF);
  write(0x9013, 0xF7);
  write(0x9012, 0x1C);
  write(0x9011, 0xF0);
  write(0x9010, 0x1C);
  Sleep(100);
  return first;
}

}  // namespace

std::string ReadCodeVersionText(PORT_TABLE& ports, int port) {
  if (!ports.OpenPort(port)) return {};
  PORT_RECORD& r = ports[port];
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  BYTE sector[512] = {};
  PreparePageRead(cmd, false);
  cmd.ReadPhysical(0, sector, 512);
  const int at = PlatformOf(r.dwChipId) == 0x3417 ? 186 : 194;
  const double block = static_cast<double>(static_cast<DWORD>(sector[at]) << 8 | sector[at + 1]);
  const double address = block * static_cast<double>(1ull << (sector[8] & 63)) *
                         static_cast<double>(1ull << (sector[5] & 63)) * (sector[2] + 1.0) * (sector[3] + 1.0) *
                         static_cast<double>(1ull << (sector[4] & 63));
  const double wrap = 18446744073709551616.0;  // 2^64
  const DWORD flashAddress =
      static_cast<DWORD>(static_cast<unsigned long long>(address < wrap ? address : std::fmod(address, wrap)));
  if (flashAddress == 0) return {};
  PreparePageRead(cmd, false);
  if (cmd.ReadPhysical(flashAddress, sector, 512) != CVendorCmd::kStatusOk) return {};
  const char* text = reinterpret_cast<const char*>(sector + 416);
  return std::string(text, strnlen(text, 512 - 416));
}
