// Drive reads of the scan display: the production mark, the formatted size, the capacity from the
// flash geometry, the port release. They open the port through the port table and leave it open.
#pragma once

#include <string>

#include "production/config/flash_tables.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"

// CheckProductionMark: 1 when the drive carries the production mark, else 0; buffer (512 bytes)
// holds what was read.
int ReadLunStatusPatched(PORT_TABLE& ports, int port, BYTE* buffer, const FlashListTables& tables, int listIndex);
// Size of the formatted data area of the drive's first partition in MB; false (mb unchanged) when
// the port does not open or a sector read or signature check fails. fat32Size: a boot sector
// whose 16-bit FAT size is 0 counts its 32-bit one (edition 1.3); off, only the 16-bit one counts.
bool GetFormattedSizeMb(PORT_TABLE& ports, int port, int& mb, bool fat32Size = false);
// 384 in 384M mode, else the product of the port's flash geometry in MB.
int GetPortCapacityMb(const PORT_RECORD& record, const PRODUCTION_CONFIG& config);

// The scan display's view of the topology tables (kept apart from the dialog's headers).
struct SCAN_PORT_VIEW {
  bool present = false;
  bool changed = false;
  bool busy = false;
  BYTE kind = 0;  // the hub slot's status byte
  int transportMode = 1;
  bool restart = false;  // the port check restarted the drive's controller
  char devicePath[200] = {};
};
// One ScanUsbTopology pass on a DEVICE_TOOL of its own.
void RunTopologyScan();
// Tool port 1-16 as the last scan left it.
SCAN_PORT_VIEW TopologyPort(int port);
// Marks port 1-16's map entry changed (a new configuration redraws it).
void MarkTopologyPortChanged(int port);
// Marks every present port that no run holds changed: a new configuration redraws them all.
void MarkIdlePortsChanged();
// A changed port's record takes the scan's device path, transport mode and restart mark; its volume
// start is read again.
void TakeChangedPortView(PORT_RECORD& record, const SCAN_PORT_VIEW& view);
// Every tool port's view of the last scan into views[1..16]: an absent port's record loses its
// device path, a changed one takes the view. The number of present ports.
int TakeScanViews(PORT_TABLE& ports, SCAN_PORT_VIEW (&views)[kToolPortCount + 1]);
// Marks it not present: dropped from the display until the next scan reports it again.
void MarkTopologyPortAbsent(int port);
// Clears the changed mark after the port was drawn.
void ClearTopologyPortChanged(int port);
// Both hub tables and the port map as at dialog start.
void ResetScanTopology();

// ReadStoredFlashPartName: the flash part name recorded on the drive's flash (byte 416 of the
// first sector of the block that the flash record names); empty when there is none.
std::string ReadCodeVersionText(PORT_TABLE& ports, int port);
