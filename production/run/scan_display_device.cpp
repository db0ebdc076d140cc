/*
 * Supplies a display with what it needs about a port, from two sources. Drive reads go through the
 * port table, which opens the port and leaves it open, while presence, path and state come from
 * the shared g_Topology tables. Functions touching the port map directly take TopologyMutex for
 * that one call, so a sequence of calls is not atomic. After a scan, TakeScanViews copies the map
 * into views and port records; the mark and clear functions then decide which ports count as
 * changed or present next time.
 */
#include "production/run/scan_display_device.h"

#include <cstring>

#include "base/byte_order.h"
#include "production/device/isp_block.h"
#include "production/device/port_open.h"
#include "production/device/vendor_cmd.h"

int ReadLunStatusPatched(PORT_TABLE& ports, int port, BYTE* buffer, const FlashListTables& tables, int listIndex) {
  int exponent = 0;
  const int entry = ports[port].nMatchedEntryIndex;
  // The exponent stays 0 when the list index or the port's matched entry is out of range, so an
  // unmatched port never indexes the table.
  if (listIndex >= 0 && listIndex < tables.DetailCount() && entry >= 0 && entry < kFlashListEntries)
    exponent = tables.detail[listIndex].values[entry][9];
  return CheckProductionMark(ports, port, buffer, exponent);
}

bool GetFormattedSizeMb(PORT_TABLE& ports, int port, int& mb, bool fat32Size) {
  if (!ports.OpenPort(port)) return false;
  PORT_RECORD& r = ports[port];
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  BYTE sector[512];
  const DWORD volume = r.dwVolumeStart;
  if (cmd.Read10(volume, sector, 512) != CVendorCmd::kStatusOk) return false;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  // Bytes 454 and 458 are the start sector and sector count in the first entry of the partition
  // table. The start is relative to the volume, so dwVolumeStart is added for the second read.
  const DWORD start = qv::Le32(sector + 454);
  const DWORD sectors = qv::Le32(sector + 458);
  if (cmd.Read10(volume + start, sector, 512) != CVendorCmd::kStatusOk) return false;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  // Without fat32Size only the 16-bit FAT size counts: on FAT32 it is 0, so the FATs stay in the figure.
  DWORD fatSectors = qv::Le16(sector + 22);
  if (fat32Size && fatSectors == 0) fatSectors = qv::Le32(sector + 36);
  // Reserved sectors, all FAT copies and 32 more sectors come off the partition. With 2048000
  // sectors, 1 reserved and 2 FATs of 250, the overhead is 533, and 2047467 * 512 / 0x100000
  // truncates to 999 MB.
  const long long overhead = static_cast<long long>(qv::Le16(sector + 14)) +
                             static_cast<long long>(sector[16]) * fatSectors + 32;
  mb = static_cast<int>((static_cast<long long>(sectors) - overhead) * 512 / 0x100000);
  return true;
}

int GetPortCapacityMb(const PORT_RECORD& r, const PRODUCTION_CONFIG& config) {
  return PortCapacityMb(r, config.mode384MValue);
}

#include "production/device/topology.h"

void RunTopologyScan() {
  DEVICE_TOOL tool;
  tool.ScanUsbTopology();
}

SCAN_PORT_VIEW TopologyPort(int port) {
  std::lock_guard lock(TopologyMutex());
  SCAN_PORT_VIEW v;
  // Ports count from 1 but portMap from 0. A port outside the range yields the default view, which
  // reads as not present.
  if (port < 1 || port > kToolPortCount) return v;
  const PORT_MAP_ENTRY& e = g_Topology.portMap[port - 1];
  v.present = e.nPresent != 0;
  v.changed = e.nState == kMapChanged;
  v.busy = e.nBusy != 0;
  // An entry without a valid hub position keeps the default kind, transport mode and empty path,
  // though its present, changed and busy flags are still reported.
  if (e.bHubIndex < kHubTableSize && e.bHubSlot < kHubPortSlots) {
    const HUB_ENTRY& hub = g_Topology.table.hubs[e.bHubIndex];
    v.kind = hub.bKind[e.bHubSlot];
    v.transportMode = hub.nTransportMode[e.bHubSlot];
    v.restart = hub.bRestart[e.bHubSlot] != 0;
    std::memcpy(v.devicePath, hub.szDevicePath[e.bHubSlot], sizeof v.devicePath);
    v.devicePath[sizeof v.devicePath - 1] = 0;
  }
  return v;
}

void MarkTopologyPortChanged(int port) {
  std::lock_guard lock(TopologyMutex());
  if (port >= 1 && port <= kToolPortCount) g_Topology.portMap[port - 1].nState = kMapChanged;
}

// The lock is released between the look and the mark, so a port may become busy in between.
void MarkIdlePortsChanged() {
  for (int port = 1; port <= kToolPortCount; ++port) {
    const SCAN_PORT_VIEW v = TopologyPort(port);
    if (v.present && !v.busy) MarkTopologyPortChanged(port);
  }
}

void TakeChangedPortView(PORT_RECORD& record, const SCAN_PORT_VIEW& view) {
  // The old volume start belongs to the previous drive and would shift each sector address
  // computed from it.
  record.dwVolumeStart = 0;
  std::memset(record.szDevicePath, 0, sizeof record.szDevicePath);
  std::memcpy(record.szDevicePath, view.devicePath, sizeof view.devicePath);
  record.nTransportMode = view.transportMode;
  record.nRestartFlag = view.restart ? 1 : 0;
}

int TakeScanViews(PORT_TABLE& ports, SCAN_PORT_VIEW (&views)[kToolPortCount + 1]) {
  int present = 0;
  for (int port = 1; port <= kToolPortCount; ++port) {
    views[port] = TopologyPort(port);
    PORT_RECORD& r = ports[port];
    if (!views[port].present) {
      // Emptying the first character is enough to make the path read as empty; the record's other
      // fields keep their old values.
      r.szDevicePath[0] = 0;
      continue;
    }
    if (views[port].changed) TakeChangedPortView(r, views[port]);
    ++present;
  }
  return present;
}

void MarkTopologyPortAbsent(int port) {
  std::lock_guard lock(TopologyMutex());
  if (port >= 1 && port <= kToolPortCount) g_Topology.portMap[port - 1].nPresent = 0;
}

void ClearTopologyPortChanged(int port) {
  std::lock_guard lock(TopologyMutex());
  // Just the changed state is reset; an entry in another state keeps it.
  if (port >= 1 && port <= kToolPortCount && g_Topology.portMap[port - 1].nState == kMapChanged)
    g_Topology.portMap[port - 1].nState = kMapUnchanged;
}

void ResetScanTopology() { ResetTopologyState(); }

std::string ReadCodeVersionText(PORT_TABLE& ports, int port) { return ReadStoredFlashPartName(ports, port); }
