/*
 * Restarts one port's controller and waits for its drive, and finds or awaits the drive letter of
 * a disk. The restart loads the chip's routine and entry registers where it has them, sends the
 * start command, gives up the old handle and then polls the hub port until the drive opens again.
 * The new path and transport mode go both into the shared hub table and into the caller's port
 * record. Waitable timers, polled between attempts, bound both waits.
 */
#include "production/device/controller_restart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/dev/patch_window.h"
#include "production/device/chip_ids.h"
#include "platform/win/threads.h"
#include "platform/win/timers.h"

namespace {

constexpr BYTE kRestartRoutine[kRestartRoutineSize] = {
    0xC2, 0x46, 0xC2, 0x04, 0x90, 0xA0, 0x08, 0xE0, 0x44, 0x01, 0xF0, 0x90, 0x00, 0xEE, 0xE4, 0xF0, 0xA3, 0x74,
    0x55, 0xF0, 0x12, 0xB8, 0x30, 0x30, 0x04, 0xFD, 0x90, 0x70, 0x07, 0xE4, 0xF0, 0x74, 0x03, 0xF0, 0x90, 0x40,
    0x30, 0x74, 0x5A, 0xF0, 0x74, 0x00, 0xF0, 0x90, 0x40, 0x2E, 0x74, 0x11, 0xF0, 0x02, 0x00, 0x00};

struct RestartVariant {
  DWORD chip;
  BYTE byte13, byte21, byte22;
  BYTE entry[4];  // registers 0x9013, 0x9012, 0x9011, 0x9010
  BYTE routine[kRestartRoutineSize];
};

// The chips share one routine and differ in its bytes 13, 21 and 22, which are patched into a copy
// so that the template stays unchanged.
RestartVariant MakeVariant(DWORD chip, BYTE b13, BYTE b21, BYTE b22, BYTE e0, BYTE e1, BYTE e2, BYTE e3) {
  RestartVariant v{chip, b13, b21, b22, {e0, e1, e2, e3}, {}};
  std::memcpy(v.routine, kRestartRoutine, sizeof v.routine);
  v.routine[13] = b13;
  v.routine[21] = b21;
  v.routine[22] = b22;
  return v;
}

// Filled during static initialisation, so initialisers in other source files must not rely on it.
// Pointers into it stay valid while the program runs.
const RestartVariant kVariants[] = {
    MakeVariant(kChip3185_0801, 0xEE, 0xB8, 0x30, 0xA0, 0xFF, 0xF9, 0x44),
    MakeVariant(kChip3185_1109, 0xEE, 0xAD, 0x19, 0xA0, 0xFF, 0x61, 0x83),
    MakeVariant(kChip3417_0100, 0x3A, 0x0F, 0xD0, 0xA0, 0xFF, 0x52, 0x35),
};

const RestartVariant* VariantFor(DWORD chip) {
  for (const auto& v : kVariants)
    if (v.chip == chip) return &v;
  return nullptr;
}

// A negative due time is relative and counts 100 ns units: 40 seconds become -400000000. The
// period 0 makes the timer fire once.
bool StartTimer(HANDLE timer, LONGLONG seconds) {
  LARGE_INTEGER due;
  due.QuadPart = -seconds * 10000000LL;
  return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE;
}

// Looks without waiting. The timers here are created with manual reset, so a fired one stays fired
// for later looks; a failed wait also counts as fired and so ends the polling loops.
bool Fired(HANDLE timer) { return WaitForSingleObject(timer, 0) != WAIT_TIMEOUT; }

// Opens with access 0, which is enough to query the device number. The caller's number is left
// alone on failure.
bool DeviceNumberOf(LPCSTR path, ULONG& number) {
  HANDLE h = CreateFile(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  STORAGE_DEVICE_NUMBER n{};
  DWORD returned = 0;
  bool ok = DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &returned, nullptr) != FALSE;
  CloseHandle(h);
  if (ok) number = n.DeviceNumber;
  return ok;
}

}  // namespace

const BYTE* RestartRoutineFor(DWORD chipId) {
  const RestartVariant* v = VariantFor(chipId);
  return v ? v->routine : nullptr;
}

int RebootPortAndWait(int port, PORT_RECORD& record, const RESTART_RULES& rules) {
  if (port < kFirstToolPort || port > kLastToolPort) return 0;
  DEVICE_TOOL tool;
  CVendorCmd cmd(&record.hDevice);
  cmd.SetTransportMode(record.nTransportMode);

  // Load the restart routine behind a clean patch table, then start it.
  for (WORD reg = 0x9000; reg <= 0x904F; ++reg) cmd.WriteRegister(reg, 0xFF);
  // An unknown chip gets the window opened but nothing loaded, and it stays open.
  const DWORD* chipsEnd = rules.chips + rules.chipCount;
  // An empty chip list admits all chips; a chip must then still have a variant in the table to get
  // a routine.
  const bool listed = rules.chipCount == 0 || std::find(rules.chips, chipsEnd, record.dwChipId) != chipsEnd;
  if (const RestartVariant* v = listed ? VariantFor(record.dwChipId) : nullptr) {
    cmd.LoadPatchCode(0xFFA0, v->routine, kRestartRoutineSize);
    for (int i = 0; i < 4; ++i) cmd.WriteRegister(static_cast<WORD>(0x9013 - i), v->entry[i]);
  } else {
    cmd.WriteRegister(kPatchWindowRegister, kPatchWindowUnlock);
  }
  cmd.SendVendorCommand(record.hDevice, 0xC7, 0, 0, 0, nullptr, SCSI_IOCTL_DATA_IN, 0, 0);

  // The old handle does not carry over to the drive that comes back. Marking it invalid keeps the
  // record from naming a closed handle if the wait fails.
  if (record.hDevice != INVALID_HANDLE_VALUE) CloseHandle(record.hDevice);
  record.hDevice = INVALID_HANDLE_VALUE;
  // With the 600 ms pause at the head of the loop, the first port check comes at least 2.6 seconds
  // after the start command.
  Sleep(2000);

  // The scan thread walks the same tables: every access goes through the topology lock, held only
  // for the access itself so the scan is not kept waiting through the restart.
  int hubIndex = 0;
  int slot = 0;
  std::string hubPath;
  {
    std::lock_guard lock(TopologyMutex());
    const PORT_MAP_ENTRY& map = g_Topology.portMap[port - 1];
    if (map.bHubIndex >= kHubTableSize) return 0;
    hubIndex = map.bHubIndex;
    slot = map.bHubSlot % kHubPortSlots;
    HUB_ENTRY& hubEntry = g_Topology.table.hubs[hubIndex];
    hubPath = std::string("\\\\.\\") + hubEntry.szName;
    // Clears the old path so that the slot does not show the drive while it is away.
    hubEntry.szDevicePath[slot][0] = 0;
  }

  HANDLE hub = CreateFile(hubPath.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (hub == INVALID_HANDLE_VALUE) return 0;

  char timerName[32];
  // The port number keeps the timers of different ports apart, since creating a timer under an
  // existing name returns that same timer.
  std::snprintf(timerName, sizeof timerName, "RebootTimer%d", port);
  HANDLE timer = CreateWaitableTimer(nullptr, TRUE, timerName);
  // Set before the wait and cleared only once the drive is open, so a timeout leaves it in the
  // record.
  record.nSecondaryCode = kSecondaryTimeOut;
  if (!timer || !StartTimer(timer, g_DeviceSettings.nLlfTimeOut)) {
    if (timer) CloseHandle(timer);
    CloseHandle(hub);
    return 0;
  }
  bool back = false;
  while (!back && !Fired(timer)) {
    Sleep(600);
    int mode = 0;
    DWORD node = 0;
    char path[sizeof g_Topology.table.hubs[0].szDevicePath[0]] = {};
    // Table slots count from 0 and hub ports from 1: slot 2 is port 3.
    const LONG check = tool.CheckPortDevice(hub, static_cast<ULONG>(slot + 1), path, nullptr, &mode, nullptr,
                                            kCheckPolicy20, rules.storeDeviceNode ? &node : nullptr);
    {
      std::lock_guard lock(TopologyMutex());
      HUB_ENTRY& hubEntry = g_Topology.table.hubs[hubIndex];
      // The path is stored whatever the check returned; a check that failed early leaves it empty,
      // so the slot stays cleared. Mode and node are stored only for a usable drive.
      std::memcpy(hubEntry.szDevicePath[slot], path, sizeof path);
      if (check == kCheckUsable) {
        hubEntry.nTransportMode[slot] = mode;
        if (rules.storeDeviceNode) hubEntry.dwDeviceNode[slot] = node;
      }
    }
    // Other results, a drive restarted by the check among them, lead to another attempt until the
    // timer fires.
    if (check != kCheckUsable) continue;
    std::snprintf(record.szDevicePath, sizeof record.szDevicePath, "%s", path);
    record.nTransportMode = mode;
    // The check closed the handle it used, so the port needs one of its own. If this open fails,
    // the next pass checks the port again.
    HANDLE device = CreateFile(record.szDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) continue;
    record.hDevice = device;
    record.nSecondaryCode = 0;
    CancelWaitableTimer(timer);
    back = true;
  }
  CloseHandle(hub);
  CloseHandle(timer);
  return back ? 1 : 0;
}

char DriveLetterOf(LPCSTR devicePath) {
  ULONG disk = 0;
  if (!DeviceNumberOf(devicePath, disk)) return 0;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    char volume[8] = {'\\', '\\', '.', '\\', letter, ':', 0};
    ULONG number = 0;
    // Letters that cannot be opened or queried are passed over, and the lowest matching letter
    // wins.
    if (DeviceNumberOf(volume, number) && number == disk) return letter;
  }
  return 0;
}

int DiskHasDriveLetter(LPCSTR devicePath) { return DriveLetterOf(devicePath) != 0 ? 1 : 0; }

// Runs 11-second periods inside a 40-second limit and succeeds with the first period in which each
// probe found a letter. The limit is looked at between periods, so a period begun at 39 seconds
// still runs to its end.
int WaitForDriveLetter(int port, LPCSTR devicePath, CRITICAL_SECTION* section,
                       const std::function<int(LPCSTR)>& hasDriveLetter) {
  char name2[32], name1[32];
  std::snprintf(name2, sizeof name2, "WaitDrvTimer2_%d", port);
  std::snprintf(name1, sizeof name1, "WaitDrvTimer1_%d", port);
  HANDLE overall = CreateWaitableTimer(nullptr, TRUE, name2);
  HANDLE period = CreateWaitableTimer(nullptr, TRUE, name1);
  if (!overall || !period) {
    if (overall) CloseHandle(overall);
    if (period) CloseHandle(period);
    return 0;
  }
  if (!StartTimer(overall, 40)) {
    CloseHandle(overall);
    CloseHandle(period);
    return 0;
  }
  bool stable = false;
  while (!stable && !Fired(overall)) {
    if (!StartTimer(period, 11)) continue;
    bool miss = false;
    while (!Fired(period)) {
      if (section) EnterCriticalSection(section);
      int has = hasDriveLetter(devicePath);
      if (section) LeaveCriticalSection(section);
      if (!has) {
        // The pause comes after the section is left, so other ports can probe meanwhile. The
        // period then starts afresh: a letter lost after 10 seconds must hold for 11 again.
        Sleep(g_DeviceSettings.dwFindDrvLetterDelay);
        CancelWaitableTimer(period);
        miss = true;
        break;
      }
    }
    if (!miss) stable = true;
  }
  CancelWaitableTimer(overall);
  CloseHandle(overall);
  CloseHandle(period);
  return stable ? 1 : 0;
}
