/*
 * Decides whether the drive on one hub port can be used. The check goes from the port's driver key
 * to its node in the device tree, from there to an interface path, and then opens that path and
 * questions the chip. Each stage needs the result of the one before, and a failure ends the check
 * with a code and a note appended to the caller's message. Some drives are patched and restarted
 * on the way; the caller then has to check the port again.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dev/patch_window.h"
#include "production/device/chip_ids.h"
#include "production/device/port_check_tables.h"
#include "production/device/serial_repair.h"
#include "platform/dev/cfgmgr32.h"
#include "platform/dev/setupapi.h"
#include "platform/dev/usb_ioctl.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "platform/win/timers.h"
#include "production/device/device_nodes.h"
#include "production/device/interface_paths.h"
#include "production/device/topology.h"

namespace {

constexpr const char* kUsbClassKey = "{36FC9E60-C465-11CF-8056-444553540000}";

// Appends without clearing, so the caller passes a terminated string with room for all the notes
// of one check. A null message turns the notes off.
void Note(char* message, const char* text) {
  if (message) std::strcat(message, text);
}

}  // namespace

// Polls the unit for up to 8 seconds, given as -80000000 units of 100 ns. After a failed poll the
// sense data is fetched unless noSense is set. The half-second pause also follows the successful
// poll.
int WaitUnitReady(int timerNumber, CVendorCmd* cmd, int noSense) {
  char name[32];
  std::snprintf(name, sizeof name, "WAITTURTIMER%d", timerNumber);
  HANDLE timer = CreateWaitableTimer(nullptr, TRUE, name);
  if (!timer) return 0;
  LARGE_INTEGER due;
  due.QuadPart = -80000000LL;
  if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    CloseHandle(timer);
    return 0;
  }
  bool ready = false;
  while (!ready && WaitForSingleObject(timer, 0) == WAIT_TIMEOUT) {
    if (cmd->TestUnitReady() == CVendorCmd::kStatusOk) {
      CancelWaitableTimer(timer);
      ready = true;
    } else if (!noSense) {
      cmd->RequestSense();
    }
    Sleep(500);
  }
  CloseHandle(timer);
  return ready ? 1 : 0;
}

LONG DEVICE_TOOL::CheckPortDevice(HANDLE hub, ULONG port, char* path, BYTE* usbAddress, int* transportMode,
                                  char* message, const CHECK_POLICY& policy, DWORD* deviceNode) {
  // 1. The driver key of the port's device.
  USB_NODE_CONNECTION_DRIVERKEY_NAME probe{};
  // The key's length is not known yet, so a first request with the bare structure asks for it. An
  // ActualLength no larger than the structure means that there is no key to fetch.
  probe.ConnectionIndex = port;
  DWORD returned = 0;
  if (!m_pfnTransport(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, &probe, sizeof probe, &probe, sizeof probe,
                      &returned, nullptr) ||
      probe.ActualLength <= sizeof probe)
    return kCheckNoDevice;
  ULONG length = probe.ActualLength;
  // The two extra zeroed bytes end the wide string even when the answer fills its whole length.
  auto* answer = static_cast<USB_NODE_CONNECTION_DRIVERKEY_NAME*>(std::calloc(length + 2, 1));
  if (!answer) return kCheckNoDevice;
  answer->ConnectionIndex = port;
  char* key = nullptr;
  if (m_pfnTransport(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, answer, length, answer, length, &returned,
                     nullptr))
    key = WideToAnsi(answer->DriverKeyName);
  std::free(answer);
  if (!key) return kCheckNoDevice;
  // The 38 characters are the class GUID with its braces; the instance part that follows in the
  // key is not compared.
  if (std::strncmp(key, kUsbClassKey, 38) != 0) {
    std::free(key);
    return kCheckNoDevice;
  }

  // 2. The port's USB device in the device tree.
  DEVINST usbNode = 0;
  bool found = FindNodeByDriverKey(key, usbNode);
  std::free(key);
  if (!found) return kCheckNoDevice;

  // 3. Its state and id.
  Note(message, " : DN_USB Found");
  if (!DevNodeStatusIs(usbNode, kUsbStatusA, kUsbStatusB)) {
    Note(message, " : STS_USB Err");
    return kCheckNoDevice;
  }
  // The call is told of 100 characters, so the last byte stays zero.
  char usbId[101] = {};
  if (CM_Get_Device_ID(usbNode, usbId, 100, 0) != CR_SUCCESS) {
    Note(message, " : ID_USBPDO Err");
    return kCheckNoDevice;
  }
  // Handed out at this early point, so the caller can receive a node even when a later stage
  // fails.
  if (deviceNode) *deviceNode = static_cast<DWORD>(usbNode);

  // 4. The maker's driver, else 5. the system's mass-storage LUNs.
  if (path) path[0] = 0;
  // Mode 0 stands for the maker's driver and 1 for the system's mass-storage path. The LUN count
  // stays 1 with the maker's driver, so the restart for several LUNs in step 10 does not apply
  // there.
  int mode = 0;
  int luns = 1;
  if (LastInterfacePath(GUID_DEVINTERFACE_QV_BULK, usbId, path) == 0) {
    DEVINST child = 0;
    if (CM_Get_Child(&child, usbNode, 0) != CR_SUCCESS) {
      Note(message, " : DN_UMSC Err");
      return kCheckNoDevice;
    }
    if (!DevNodeStatusIs(child, kLunStatusA, kLunStatusB)) {
      Note(message, " : STS_UMSC Err");
      return kCheckNoDevice;
    }
    char childId[101] = {};
    if (CM_Get_Device_ID(child, childId, 100, 0) != CR_SUCCESS) {
      Note(message, " : ID_UMSC Err");
      return kCheckNoDevice;
    }
    // The child's own id decides which interface class is searched for its path.
    const GUID* cls = LunInterfaceClass(childId);
    if (!cls) {
      Note(message, " : INTERFACENAME_UMSC Err");
      return kCheckNoDevice;
    }
    if (LastInterfacePath(*cls, childId, path) == 0) {
      Note(message, " : INTERFACE_UMSC NotFound");
      return kCheckNoDevice;
    }
    // 6. Every further LUN must be as stable as the first.
    if (!FurtherLunsStable(child, luns)) {
      Note(message, " : INTERFACE_UMSCSIBLE Not Stable");
      return kCheckNoDevice;
    }
    mode = 1;
  }

  // 7. Open it; every exit from here closes the handle.
  HANDLE handle = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Note(message, " : OPENINTERFACE_XXX Err");
    return kCheckAccessFailed;
  }
  // Exits after the open go through here, so that the note, the closing of the handle and the
  // result stay together.
  auto finish = [&](LONG result, const char* note) {
    if (note) Note(message, note);
    CloseHandle(handle);
    return result;
  };
  // Shared end for drives that passed. It reports the mode and asks for the driver only when the
  // bypass setting is on, the Windows version setting is 1 and the drive was reached through mass
  // storage.
  auto lastStep = [&]() {
    if (transportMode) *transportMode = mode;
    bool needsDriver = g_DeviceSettings.nBypassDriver != 0 && g_DeviceSettings.nWindowsVersion == 1 && mode == 1;
    return finish(needsDriver ? kCheckNeedsDriver : kCheckUsable, nullptr);
  };

  // 8. The chip.
  CVendorCmd cmd(&handle);
  cmd.SetTransportMode(mode);
  DWORD chip = 0;
  if (cmd.ReadChipId(&chip) != CVendorCmd::kStatusOk) return finish(kCheckAccessFailed, " : RDINTERFACE_XXX Err");
  // Only the high word, the platform, is tested, so any revision of the two platforms goes on.
  if ((chip >> 16) != 0x3185 && (chip >> 16) != 0x3417) return finish(kCheckWrongChip, " : FWVER Not Match");

  // 9. A drive that reports itself configured is taken as it is.
  BYTE memory[512] = {};
  if (cmd.ReadMemory(0x0178, memory) != CVendorCmd::kStatusOk) return finish(kCheckAccessFailed, " : DUMP_0x178 Err");
  if (memory[0x49] == 0x55 && memory[0x4A] == 0x66) {
    Note(message, " : DEV_CONFIGURED");
    if (usbAddress) {
      // The address byte lies at 0x0178 on chip 3185-0801 and 20 bytes further, at 0x018C, on
      // 3185-1109; the others give it in the LUN status. If that last read fails, the address is
      // left as it was and the drive still counts as usable.
      if (chip == kChip3185_0801) {
        *usbAddress = memory[0];
      } else if (chip == kChip3185_1109) {
        *usbAddress = memory[20];
      } else if (chip == kChip3417_0100 || (policy.wholePlatform3417 && PlatformOfChip(chip) == kPlatform3417)) {
        BYTE lun[512] = {};
        if (cmd.ReadLunStatus(lun) == CVendorCmd::kStatusOk) *usbAddress = lun[0];
      }
    }
    // Returns without lastStep, so a configured drive is not reported as needing the driver.
    if (transportMode) *transportMode = mode;
    return finish(kCheckUsable, nullptr);
  }

  // 10. Chips 3185-1109 and 3417-0100.
  const RestartGroup* group = nullptr;
  for (const auto& g : kRestartGroups)
    if (chip == g.chip) group = &g;
  if (group || (policy.wholePlatform3417 && PlatformOfChip(chip) == kPlatform3417)) {
    if (luns >= 2) {
      for (WORD reg = 0x9000; reg <= policy.windowLast; ++reg) cmd.WriteRegister(reg, policy.windowValue);
      // A chip without a restart group gets neither patch nor restart.
      if (group) {
        // The values go to falling addresses: values[0] to 0x9003 and values[3] to 0x9000. They
        // must be in place before the restart.
        for (int i = 0; i < 4; ++i) cmd.WriteRegister(static_cast<WORD>(0x9003 - i), group->values[i]);
        cmd.RebootController(group->rebootHigh);
      }
      Sleep(100);
      return finish(kCheckRestarted, " : Reboot_InterfaceNumBigger");
    }
    if (usbAddress) {
      BYTE answer[512] = {};
      // Reads 0x018C directly, the same byte that step 9 finds at index 20 of its dump from
      // 0x0178.
      int status = chip == kChip3185_1109 ? cmd.ReadMemory(0x018C, answer) : cmd.ReadLunStatus(answer);
      if (status != CVendorCmd::kStatusOk) return finish(kCheckAccessFailed, " : DUMP_USBADDR Err");
      *usbAddress = answer[0];
    }
    BYTE lunStatus[512] = {};
    if (cmd.ReadLunStatus(lunStatus) != CVendorCmd::kStatusOk) return finish(kCheckAccessFailed, " : GET_LUNSTATUS Err");
    // Bit 7 of byte 2 makes the check switch write protection off and wait for the unit. The
    // outcome of the wait does not change the result. Over mass storage no sense data is
    // requested.
    if (lunStatus[2] & 0x80) {
      if (cmd.SetWriteProtect(0) != CVendorCmd::kStatusOk) return finish(kCheckAccessFailed, " : WP_SWITCH Err");
      WaitUnitReady(32, &cmd, mode == 1 ? 1 : 0);
    }
    Note(message, " : ENUM OK");
    return lastStep();
  }

  // 11. Chip 3185-0801: a serial number, or a patch already in place, shows a healthy drive.
  if (chip == kChip3185_0801) {
    BYTE serial[512] = {};
    BYTE patch[512] = {};
    if (cmd.ReadMemory(0x011D, serial) != CVendorCmd::kStatusOk) return finish(kCheckAccessFailed, " : DUMP_SN Err");
    if (cmd.ReadMemory(0x9000, patch) != CVendorCmd::kStatusOk) return finish(kCheckAccessFailed, " : DUMP_CSADDR Err");
    // A first serial character of 0x30, the digit 0, or above counts as a serial number; patch
    // memory that does not start with two 0xFF bytes counts as patched. Index 0x5B from 0x011D is
    // address 0x0178 again, the address byte of this chip.
    if (serial[0] >= 0x30 || patch[0] != 0xFF || patch[1] != 0xFF) {
      if (usbAddress) *usbAddress = serial[0x5B];
      Note(message, " : ENUM OK");
      return lastStep();
    }
    // 12. Serial-number repair.
    WriteSerialRepair(cmd, serial[0x5B]);
    // The repair takes effect through this restart, the same command that RebootPortAndWait sends.
    // The result tells the caller that the drive is on its way out and not yet usable.
    cmd.SendVendorCommand(handle, 0xC7, 0, 0, 0, nullptr, SCSI_IOCTL_DATA_IN, 0, 0);
    Sleep(100);
    return finish(kCheckRestarted, " : Reboot_SNErrIssue");
  }

  // Other revisions of the two platforms have no repair rule: they are taken as they answer.
  Note(message, " : ENUM OK");
  return lastStep();
}
