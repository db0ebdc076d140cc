// Where each drive letter sits on the line: a depth-first walk of the host controllers and hubs
// gives the positions (by the devices' serial numbers), and each drive letter written into the
// controller's letter cell is read back through the disk whose serial number matches a position.
#pragma once

#include <string>
#include <vector>

#include "platform/win/win_types.h"

constexpr int kHubSlots = 32;
constexpr WORD kLetterCell = 0x2400;

struct HUB_PORT_TABLE {
  char slots[kHubSlots][26];  // serial text; '\' first: empty
  int slotCount;
  int hubCount;
  bool inHub;
};

void ClearHubPortTable(HUB_PORT_TABLE* table);
// The walk of every present host controller into the table, then the letters by slot (0: none).
void MapHubPorts(HUB_PORT_TABLE* table, BYTE letters[kHubSlots]);

// The parts of the walk, for the walk itself and its tests.
std::string GetRootHubName(HANDLE hostController);
void WalkHub(HUB_PORT_TABLE* table, const std::string& hubName);
void WalkHubPorts(HUB_PORT_TABLE* table, HANDLE hub, int portCount);
std::string GetNodeConnectionName(ULONG port, HANDLE hub);
bool GetStringDescriptor(HANDLE hub, ULONG port, BYTE index, WORD languageId, BYTE out[50]);
// The serial text a disk interface path carries: after the second '#', up to '&', upper case.
std::string DiskSerialText(const std::string& devicePath);
// The device paths of the present interfaces of one class, in enumeration order.
std::vector<std::string> PresentInterfacePaths(const GUID& interfaceClass);
