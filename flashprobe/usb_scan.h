// The flash test tool's picture of the USB tree: a hub table of 16 hubs with 8 ports each, the
// previous scan's table, and the slot map whose slots 1-8 the Flash Test page offers. Rebuilt by
// each "ReScan Device" on the UI thread; slot numbers stay while the hub tree is unchanged.
#pragma once

#include "platform/win/win_types.h"
#include "production/device/topology.h"

namespace flashprobe {

inline constexpr int kHubs = 16;
inline constexpr int kPortsPerHub = 8;
inline constexpr int kSlotMapSize = 24;
inline constexpr int kSlotsUsed = 16;
inline constexpr BYTE kNoSlot = 0xFF;

// Port status values.
inline constexpr BYTE kStatusNothing = 0;
inline constexpr BYTE kStatusHub = 1;
inline constexpr BYTE kStatusReady = 18;
inline constexpr BYTE kStatusFrontEndError = 6;

struct HUB_ENTRY {
  char name[120];
  BYTE portCount;
  BYTE hasHub;
  int transportMode[kPortsPerHub];
  BYTE status[kPortsPerHub];
  BYTE slot[kPortsPerHub];
  BYTE modeByte[kPortsPerHub];
  char devicePath[kPortsPerHub][200];
  BYTE depth;
};

inline constexpr int kSlotUnassigned = 255;
struct PORT_MAP_ENTRY {
  int present;
  int changed;
  BYTE hubIndex;
  BYTE hubPort;  // 0-based port of the hub
  int state[2];
};

struct SCAN_STATE {
  HUB_ENTRY hubs[kHubs];
  int hubCount;
  int maxDepth;
  BYTE slotCounter;
  HUB_ENTRY previousHubs[kHubs];
  int previousHubCount;
  int previousMaxDepth;
  BYTE previousSlotCounter;
  PORT_MAP_ENTRY map[kSlotMapSize];
};
extern SCAN_STATE g_Scan;
// Start of the process (and of each test): empty tables, every map entry unassigned.
void ResetScanState();

// Results of CheckPortDevice (those of the production tool's check).
inline constexpr LONG kDriveReady = kCheckUsable;
inline constexpr LONG kDriveUnreadable = kCheckAccessFailed;
inline constexpr LONG kDriveOtherPlatform = kCheckWrongChip;
inline constexpr LONG kDriveRestarted = kCheckRestarted;
inline constexpr LONG kNoDrive = kCheckNoDevice;

class DEVICE_TOOL {
 public:
  SEND_SLOT m_pfnIo;
  int m_nDrives = 0;
  int m_nHubs = 0;

  DEVICE_TOOL();
  ~DEVICE_TOOL() {}

  void ScanUsbTopology();
  void WalkHub(const char* name, HUB_ENTRY* entry);
  void EnumHubPorts(HANDLE hub, int portCount, HUB_ENTRY* entry);
  LONG CheckPortDevice(HANDLE hub, ULONG port, char* path, BYTE* modeByte, int* transportMode);

 private:
  HUB_ENTRY* AddHub(const char* name, int depth);
  void NumberSlots();
  void UpdateSlotMap();
  ::DEVICE_TOOL names_;  // the device layer's hub-name requests
};

}  // namespace flashprobe
