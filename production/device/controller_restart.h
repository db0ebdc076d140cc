// The controller restart of one port and the waits of the device layer: the drive coming back on
// its hub port after a restart routine in its patch memory, and its disk holding a drive letter.
// The main dialog's RebootPortAndWait and WaitForDriveLetter call these with its port records,
// its drive-letter critical section and DiskHasDriveLetter.
#pragma once

#include <functional>

#include "platform/win/sync.h"
#include "production/device/chip_ids.h"
#include "production/device/port_error_codes.h"
#include "production/device/port_record.h"
#include "production/device/topology.h"

constexpr int kRestartRoutineSize = 52;
constexpr int kSecondaryTimeOut = TIME_OUT;  // the port waits for its restarted drive

// The 52-byte restart routine of a chip; null for a chip without one.
const BYTE* RestartRoutineFor(DWORD chipId);

// What differs between the editions' restart; the default is edition 2.0's.
struct RESTART_RULES {
  // The chips whose restart routine is loaded; none listed: every chip that has one.
  const DWORD* chips = nullptr;
  int chipCount = 0;
  // The drive's device node goes into its hub slot when it is back.
  bool storeDeviceNode = false;
};
inline constexpr RESTART_RULES kRestartRules20{};
inline constexpr DWORD kRestartChips13[] = {kChip3185_0801, kChip3185_1109};
inline constexpr RESTART_RULES kRestartRules13{kRestartChips13, 2, true};

// Restarts the port's controller and waits (timer "RebootTimer<port>", LLFTimeOut seconds) until
// the drive is back on its hub port and open again: 1 back, 0 not (secondary code 99 then stays).
// The caller holds the reboot lock. Reads and rewrites the port's record and its hub-table slot.
int RebootPortAndWait(int port, PORT_RECORD& record, const RESTART_RULES& rules = kRestartRules20);

// The first drive letter D to Z whose volume lies on the disk at the path (the device numbers
// compared), 0 for none.
char DriveLetterOf(LPCSTR devicePath);
// 1 when the disk at the path has a drive letter D: to Z: (only the device number is compared).
int DiskHasDriveLetter(LPCSTR devicePath);

// 1 when the disk at the path held a drive letter for 11 seconds in a row within 40 seconds
// (timers "WaitDrvTimer2_<port>" and "WaitDrvTimer1_<port>"); probes are serialised by section.
int WaitForDriveLetter(int port, LPCSTR devicePath, CRITICAL_SECTION* section,
                       const std::function<int(LPCSTR)>& hasDriveLetter = DiskHasDriveLetter);
