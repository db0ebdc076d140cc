// The flash test tool's check of one occupied hub port: is it a drive of the maker's controller,
// can it be read, and does it need the configure restart or the serial-number repair first.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/chip_ids.h"
#include "flashprobe/usb_scan.h"
#include "platform/dev/cfgmgr32.h"
#include "platform/dev/usb_ioctl.h"
#include "platform/win/threads.h"
#include "production/device/device_nodes.h"
#include "production/device/interface_paths.h"
#include "platform/dev/patch_window.h"
#include "production/device/port_check_tables.h"
#include "production/device/serial_repair.h"

namespace flashprobe {

namespace {

constexpr const char* kUsbClassKey = "{36FC9E60-C465-11CF-8056-444553540000}";

// This tool's configure values for chip kChip3417_0100 (0x9003 down to 0x9000), restarted with D8 10 0x60.
constexpr BYTE kConfigure3417[4] = {0x46, 0x05, 0x53, 0x25};

}  // namespace

// Works through numbered checks from the hub port down to the controller's memory, and the first
// one that fails decides the result. *transportMode is set only together with kDriveReady.
// *modeByte may already be written when a later read fails, so it counts only with that result,
// and path may be filled even when the result is not kDriveReady.
LONG DEVICE_TOOL::CheckPortDevice(HANDLE hub, ULONG port, char* path, BYTE* modeByte, int* transportMode) {
  // 1. The driver key of the port's device.
  alignas(4) BYTE probe[12] = {};
  // The request carries the port number in its first four bytes. This first call serves to learn
  // the full length, returned in the next four, and the second call fetches the whole key.
  std::memcpy(probe, &port, 4);
  DWORD returned = 0;
  if (!m_pfnIo(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, probe, sizeof probe, probe, sizeof probe, &returned,
               nullptr))
    return kNoDrive;
  ULONG length = 0;
  std::memcpy(&length, probe + 4, 4);
  if (length <= 12) return kNoDrive;
  // The two extra zero bytes end the wide string even if the answer fills the whole length.
  auto* answer = static_cast<USB_NODE_CONNECTION_DRIVERKEY_NAME*>(std::calloc(length + 2, 1));
  if (!answer) return kNoDrive;
  answer->ConnectionIndex = port;
  char* key = nullptr;
  if (m_pfnIo(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, answer, length, answer, length, &returned, nullptr))
    key = ::DEVICE_TOOL::WideToAnsi(answer->DriverKeyName);
  std::free(answer);
  if (!key) return kNoDrive;
  // 38 characters are the class GUID with its braces; what follows in the key differs by device.
  bool usbClass = std::strncmp(key, kUsbClassKey, 38) == 0;
  // 2. Its node in the device tree.
  DEVINST usb = 0;
  bool found = usbClass && FindNodeByDriverKey(key, usb);
  std::free(key);
  if (!found) return kNoDrive;
  // 3. Started, with an id.
  char usbId[101] = {};
  // The length passed is one less than the zeroed buffer, so the id always ends in a zero.
  if (!DevNodeStatusIs(usb, kUsbStatusA, kUsbStatusB) || CM_Get_Device_ID(usb, usbId, 100, 0) != CR_SUCCESS) return kNoDrive;

  // 4. The maker's driver, else 5. the storage LUNs.
  path[0] = 0;
  int mode = 0;
  int interfaces = 1;
  // A result of 0 means no such interface. The path then comes from the first child node, and mode
  // becomes 1 so that CVendorCmd uses the other transport.
  if (LastInterfacePath(GUID_DEVINTERFACE_QV_BULK, usbId, path) == 0) {
    DEVINST child = 0;
    char childId[101] = {};
    if (CM_Get_Child(&child, usb, 0) != CR_SUCCESS || !DevNodeStatusIs(child, kLunStatusA, kLunStatusB) ||
        CM_Get_Device_ID(child, childId, 100, 0) != CR_SUCCESS)
      return kNoDrive;
    const GUID* cls = LunInterfaceClass(childId);
    if (!cls || LastInterfacePath(*cls, childId, path) == 0) return kNoDrive;
    if (!FurtherLunsStable(child, interfaces)) return kNoDrive;
    mode = 1;
  }

  // 6. Open and identify; every exit from here closes the device.
  HANDLE h = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  // From here on the drive is known to exist, so failures report kDriveUnreadable instead of
  // kNoDrive.
  if (h == INVALID_HANDLE_VALUE) return kDriveUnreadable;
  auto done = [&h](LONG r) {
    CloseHandle(h);
    return r;
  };
  // cmd is given the address of h, so h must stay valid for as long as commands are sent.
  CVendorCmd cmd(&h);
  cmd.SetTransportMode(mode);
  DWORD chip = 0;
  if (cmd.ReadChipId(&chip) != CVendorCmd::kStatusOk) return done(kDriveUnreadable);
  if (PlatformOfChip(chip) != kPlatform3185 && PlatformOfChip(chip) != kPlatform3417) return done(kDriveOtherPlatform);

  // 7. Configured drives.
  BYTE mem[512] = {};
  if (cmd.ReadMemory(0x0178, mem) != CVendorCmd::kStatusOk) return done(kDriveUnreadable);
  // These two letters mark a configured drive. The mode byte's source depends on the chip; for a
  // chip not listed here, or after a failed LUN status read, it is 0 and the drive is still ready.
  if (mem[73] == 'U' && mem[74] == 'f') {
    BYTE value = 0;
    if (chip == kChip3185_0801) {
      value = mem[0];
    } else if (chip == kChip3185_1109) {
      value = mem[20];
    } else if (chip == kChip3417_0100) {
      BYTE lun[512] = {};
      if (cmd.ReadLunStatus(lun) == CVendorCmd::kStatusOk) value = lun[0];
    }
    *modeByte = value;
    *transportMode = mode;
    return done(kDriveReady);
  }

  // 8. Unconfigured kChip3185_1109, kChip3417_0100, kChip3417_0200.
  if (chip == kChip3185_1109 || chip == kChip3417_0100 || chip == kChip3417_0200) {
    if (interfaces > 1) {
      // All four registers are set to 0xFF before the values go in from 0x9003 down, so
      // kConfigure3417 puts 0x46 in 0x9003 and 0x25 in 0x9000. kChip3417_0200 has no values and
      // restarts with 0xFF in all four.
      for (WORD r = 0x9000; r <= 0x9003; ++r) cmd.WriteRegister(r, 0xFF);
      const BYTE* values = chip == kChip3185_1109 ? kRestartGroups[0].values : chip == kChip3417_0100 ? kConfigure3417 : nullptr;
      if (values)
        for (int i = 0; i < 4; ++i) cmd.WriteRegister(static_cast<WORD>(0x9003 - i), values[i]);
      cmd.RebootController(0);
      Sleep(100);
      // No mode byte is delivered here; it takes another check of the port after the restart.
      return done(kDriveRestarted);
    }
    BYTE answer[512] = {};
    int status = CVendorCmd::kStatusOk;
    if (chip == kChip3185_1109) {
      status = cmd.ReadMemory(0x018C, answer);
      *modeByte = answer[0];
    } else if (chip == kChip3417_0100) {
      status = cmd.ReadLunStatus(answer);
      *modeByte = answer[0];
    } else {
      *modeByte = mem[0];
    }
    if (status != CVendorCmd::kStatusOk) return done(kDriveUnreadable);
    BYTE lun[512] = {};
    if (cmd.ReadLunStatus(lun) != CVendorCmd::kStatusOk) return done(kDriveUnreadable);
    // With the top bit of byte 2 set, write protection is switched off and the unit waited for
    // before the drive is reported ready.
    if (lun[2] & 0x80) {
      if (cmd.SetWriteProtect(0) != CVendorCmd::kStatusOk) return done(kDriveUnreadable);
      WaitUnitReady(32, &cmd, mode);
    }
    *transportMode = mode;
    return done(kDriveReady);
  }

  // 9. Chip kChip3185_0801 without configuration.
  if (chip == kChip3185_0801) {
    BYTE serial[512] = {}, patch[512] = {};
    if (cmd.ReadMemory(0x011D, serial) != CVendorCmd::kStatusOk || cmd.ReadMemory(0x9000, patch) != CVendorCmd::kStatusOk)
      return done(kDriveUnreadable);
    // Repair needs all three signs: a first serial byte below '0' and 0xFF in both patch bytes. A
    // first byte of 0x20 with FF FF is repaired; 0x41 makes the drive ready as it is.
    if (serial[0] >= 0x30 || patch[0] != 0xFF || patch[1] != 0xFF) {
      *modeByte = serial[91];
      *transportMode = mode;
      return done(kDriveReady);
    }
    // The repair is given byte 91, the same byte that a ready drive reports as its mode byte.
    WriteSerialRepair(cmd, serial[91]);
    cmd.SendC7();
    Sleep(100);
    return done(kDriveRestarted);
  }
  *transportMode = mode;
  // Other chips of the two accepted platforms end here, and *modeByte keeps the caller's value.
  return done(kDriveReady);
}

}  // namespace flashprobe
