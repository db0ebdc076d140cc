// The production tool's view of its 16 tool ports through the USB tree: DEVICE_TOOL with the
// topology scan, the hub table, the previous table, the port map and the scan modes; the device
// check of a hub port (device_check.cpp) and the hub reset.
#pragma once

#include <functional>
#include <mutex>

#include "production/device/port_record.h"
#include "production/device/vendor_cmd.h"

constexpr int kHubTableSize = 16;
constexpr int kHubPortSlots = 8;
constexpr int kPortMapSize = 24;

// What sits on a hub port (HUB_ENTRY kind).
constexpr BYTE kPortKindNone = 0x00;
constexpr BYTE kPortKindHub = 0x01;
constexpr BYTE kPortKindDrive = 0x12;
constexpr BYTE kPortKindDriveFailed = 0x06;
constexpr BYTE kPortKindDriveNeedsDriver = 0x22;
inline bool IsDriveKind(BYTE kind) { return (kind & 0x02) != 0; }

constexpr BYTE kNoToolPort = 0xFF;

struct HUB_ENTRY {
  char szName[120];
  BYTE bPortCount;
  BYTE bHasChildHub;
  int nTransportMode[kHubPortSlots];
  BYTE bKind[kHubPortSlots];
  BYTE bToolPort[kHubPortSlots];  // 0-based tool port; kNoToolPort none
  BYTE bUsbAddress[kHubPortSlots];
  char szDevicePath[kHubPortSlots][200];
  BYTE bDepth;
  DWORD dwDeviceNode[kHubPortSlots];  // the drive's USB device node
  BYTE bRestart[kHubPortSlots];       // 1 when the check restarted the drive's controller
};

struct HUB_TABLE {
  HUB_ENTRY hubs[kHubTableSize];
  int nHubCount;
  int nMaxDepth;
  int nNextToolPort;  // the previous table: the last tool port number handed out
};

// Port map states.
constexpr int kMapUnassigned = 0xFF;
constexpr int kMapChanged = 1;
constexpr int kMapUnchanged = 0;

struct PORT_MAP_ENTRY {
  int nPresent;
  int nState;
  BYTE bHubIndex;
  BYTE bHubSlot;
  int nBusy;
  int nLastRunFailed;
};

// Scan modes.
constexpr int kScanModeFirst = 1;
constexpr int kScanModeFull = 2;
constexpr int kScanModeReverify = 4;

// The process-wide scan state: written by the scan thread, one path slot and transport mode by
// the controller restart; the run sets busy, the result display last run failed.
struct TOPOLOGY_STATE {
  HUB_TABLE table;
  HUB_TABLE previous;
  PORT_MAP_ENTRY portMap[kPortMapSize];
  int nScanMode;
  int nPreviousScanMode;
  BYTE bLost[kToolPortCount];
};
extern TOPOLOGY_STATE g_Topology;
// Held by a topology scan for its whole pass and by every other reader or writer of g_Topology that
// runs beside the scan (the run, the drive wait, the board clean-up, the scan display).
std::recursive_mutex& TopologyMutex();
// Tool ports 1-16 whose map entry shows a drive.
int PresentToolPortCount();
// Whether tool port 1-16's map entry (entry port - 1) shows a drive.
bool ToolPortPresent(int port);

// The run's marks on tool port 1-16's map entry: busy (its run-state word) and last run failed.
void SetPortMapBusy(int port, int busy);
void SetPortMapLastRunFailed(int port, int failed);
// After the board switched the ports off: the next scan only re-verifies, and the hub slots of the
// ports that were present are emptied so that it sees them as gone.
void ForgetSwitchedOffPorts();
// Dialog start-up: both tables, the counters and the port map cleared, every map state 0xFF, mode 1.
void ResetTopologyState(TOPOLOGY_STATE& state = g_Topology);

// What differs between the editions' port check; the default is edition 2.0's.
struct CHECK_POLICY {
  // Every chip of platform 0x3417 takes the logical-unit path of chip 3417-0100.
  bool wholePlatform3417 = false;
  // The patch window cleared before the multi-LUN restart: 0x9000 up to windowLast with windowValue.
  WORD windowLast = 0x9003;
  BYTE windowValue = 0xFF;
  // A restarted drive stays on its hub port (with its restart flag) until it comes back.
  bool restartedIsDrive = false;
  // With the power board, the maker's two fixture hubs give tool ports 1-4 and 5-8 by their slots.
  bool fixtureHubNumbering = true;
};
inline constexpr CHECK_POLICY kCheckPolicy20{};
inline constexpr CHECK_POLICY kCheckPolicy13{true, 0x904F, 0x00, true, false};

// The tool settings and services the device layer reads; the application fills them from its
// settings file at start-up (defaults are the settings' own).
struct DEVICE_SETTINGS {
  // The edition's port check and numbering; every DEVICE_TOOL starts with it.
  CHECK_POLICY checkPolicy = kCheckPolicy20;
  char szRootHubCalibration[129] = "";  // [OTHERS] ROOTHUBCALIBRATION
  int nRs232Enable = 0;                 // [RS232] RS232Enable
  int nBypassDriver = 1;                // [OTHERS] BYPASSDRIVER
  int nLlfTimeOut = 20;                 // [OTHERS] LLFTimeOut, seconds
  DWORD dwFindDrvLetterDelay = 2500;    // [OTHERS] FindDrvLetterDelay, ms
  int nWindowsVersion = 2;              // 1 Windows 2000, 2 XP, 0 other
  // One pass of the calling thread's message pump (peek with remove, translate, dispatch); the UI
  // installs it. Without it the waits that pump just wait.
  std::function<void()> pumpMessages;
  // "error" box of the hub reset; the UI installs its message box.
  std::function<void(const char* text)> showError;
};
extern DEVICE_SETTINGS g_DeviceSettings;

// Results of CheckPortDevice.
constexpr LONG kCheckUsable = 0;
constexpr LONG kCheckNoDevice = static_cast<LONG>(0xFF000000);
constexpr LONG kCheckAccessFailed = static_cast<LONG>(0xFF000001);
constexpr LONG kCheckWrongChip = static_cast<LONG>(0xFF000002);
constexpr LONG kCheckRestarted = static_cast<LONG>(0xFF000003);
constexpr LONG kCheckNeedsDriver = static_cast<LONG>(0xFF000004);


class DEVICE_TOOL {
 public:
  // The transport function: DeviceIoControl unless a caller puts the maker's sender here.
  SEND_SLOT m_pfnTransport;
  // The edition's port check and numbering.
  CHECK_POLICY m_policy = g_DeviceSettings.checkPolicy;

  DEVICE_TOOL();
  ~DEVICE_TOOL() {}

  void ScanUsbTopology();
  void WalkHub(const char* name, HUB_ENTRY* entry);
  void EnumHubPorts(HANDLE hub, int portCount, HUB_ENTRY* entry);
  // Names are new zero-filled buffers the caller frees with std::free; null when there is none.
  char* GetRootHubName(HANDLE hostController);
  char* GetChildHubName(HANDLE hub, ULONG port);
  static char* WideToAnsi(const WCHAR* text);
  int GetPortStringDescriptor(HANDLE hub, ULONG port, UCHAR index, USHORT languageId, BYTE* output);
  // 0 success, 1 failure.
  int ResetUsbHubs();

  // path: 200-character output; usbAddress, transportMode, message may be null.
  // deviceNode receives the drive's USB device node once it is found.
  LONG CheckPortDevice(HANDLE hub, ULONG port, char* path, BYTE* usbAddress, int* transportMode, char* message,
                       const CHECK_POLICY& policy = kCheckPolicy20, DWORD* deviceNode = nullptr);

  // Formatter (production/format): the layout of the last volume computed or formatted.
  WORD m_wPartitionStart = 0;       // sectors from the volume's MBR to its boot sector
  BYTE m_bFatType = 0;              // 0 undecided, 12, 16 or 32
  DWORD m_dwFatSize = 0;            // sectors per FAT copy
  BYTE m_bSectorsPerCluster = 0;
  BYTE m_bAlignPartition = 0;       // 1: partition placed by the alignment rule
  DWORD m_dwHighestCluster = 0;     // cluster count + 1; after a FAT32 format the FSInfo free count
  DWORD m_dwNextFreeCluster = 0;    // first free cluster after a format: 3 on FAT32, else 2
  // FAT copier (production/format/fat_copier.cpp): the FAT block holding the next free cluster's
  // entry, and the last cluster added to a directory that outgrew its first cluster.
  DWORD m_dwFatBlockNumber = 0;
  DWORD m_dwDirGrowthCluster = 0;
  BYTE m_MbrImage[512] = {};
  BYTE m_BootImage[512] = {};
  BYTE m_bReservedSectors = 0;
  BYTE m_bFat16Allowed = 0;
  BYTE m_bFat32Allowed = 0;
  WORD m_wFat16BaseReserved = 0;
  BYTE m_bFat16ClusterSectors = 0;  // size-class value; 255 not allowed
  WORD m_wFat32BaseReserved = 0;
  BYTE m_bFat32ClusterSectors = 0;  // size-class value; 255 not allowed
};

// Waits up to 8 seconds (timer "WAITTURTIMER<number>") for TEST UNIT READY to pass; 1 ready, 0 not.
int WaitUnitReady(int timerNumber, CVendorCmd* cmd, int noSense);

