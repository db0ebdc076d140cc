// Finding the drive by its letter, and the waits for it to be ready and to come back.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/chip_ids.h"
#include "diskmender/disk_mender_dlg.h"
#include "platform/dev/letter_volume.h"
#include "platform/dev/setupapi.h"
#include "platform/dev/usb_ioctl.h"
#include "platform/dev/volume_device.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "platform/win/timers.h"
#include "platform/dev/patch_window.h"

namespace {

// A manual-reset timer due `seconds` later; null when it cannot be made or set.
HANDLE DueTimer(const char* name, LONGLONG seconds) {
  HANDLE timer = CreateWaitableTimer(nullptr, TRUE, name);
  if (!timer) return nullptr;
  LARGE_INTEGER due;
  due.QuadPart = -seconds * 10000000LL;
  if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    CloseHandle(timer);
    return nullptr;
  }
  return timer;
}

bool Signalled(HANDLE timer) { return WaitForSingleObject(timer, 0) == WAIT_OBJECT_0; }

std::optional<ULONG> DeviceNumberOf(HANDLE h) {
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  if (!DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr))
    return std::nullopt;
  return number.DeviceNumber;
}

// The path of the disk interface under an open volume: it carries the drive's serial, so it names
// the same drive after a restart whatever letter and device number the drive then gets. Empty when
// the system does not say.
std::string DiskInterfaceOf(HANDLE volume) {
  const auto number = DeviceNumberOf(volume);
  if (!number) return {};
  HDEVINFO set = SetupDiGetClassDevs(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return {};
  std::string found;
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  for (DWORD i = 0; found.empty() && SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, i, &itf); ++i) {
    DWORD need = 0;
    SetupDiGetDeviceInterfaceDetail(set, &itf, nullptr, 0, &need, nullptr);
    if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::vector<std::uint8_t> buffer(need);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetail(set, &itf, detail, need, &need, nullptr)) continue;
    HANDLE disk = CreateFile(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    if (disk == INVALID_HANDLE_VALUE) continue;
    if (DeviceNumberOf(disk) == number) found = detail->DevicePath;
    CloseHandle(disk);
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

// The drive part of a disk interface path: "...#<serial>&<unit>#{class}" without "&<unit>#{class}".
std::string DriveOf(const std::string& interfacePath) {
  const std::size_t classAt = interfacePath.rfind('#');
  const std::size_t unitAt = classAt == std::string::npos ? std::string::npos : interfacePath.rfind('&', classAt);
  return unitAt == std::string::npos ? interfacePath : interfacePath.substr(0, unitAt);
}

}  // namespace

void CDiskMenderDlg::CloseVolume() {
  if (m_hVolume != INVALID_HANDLE_VALUE) CloseHandle(m_hVolume);
  m_hVolume = INVALID_HANDLE_VALUE;
}

BOOL CDiskMenderDlg::FindDevice() {
  if (!m_pDevice) return FALSE;
  m_drivesFound = 0;
  HANDLE found = INVALID_HANDLE_VALUE;
  DWORD foundChip = 0;
  char foundPath[8] = {};
  std::string foundInterface;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    HANDLE h = OpenLetterVolume(letter);
    if (h == INVALID_HANDLE_VALUE) continue;
    m_pDevice->SetHandlePtr(&h);
    DWORD chip = 0;
    // Other revisions of the two platforms have no images and no patches: they are not taken.
    const bool taken = m_pDevice->ReadChipId(&chip) == 0 && KnownChip(chip);
    const char root[4] = {letter, ':', '\0', '\0'};
    if (!taken || GetDriveType(root) == DRIVE_CDROM) {
      CloseHandle(h);
      continue;
    }
    std::string itf = DiskInterfaceOf(h);
    // Back from a restart, only the drive that left is the run's: another one would be erased.
    if (m_awaitingReturn && itf != m_driveInterface) {
      CloseHandle(h);
      continue;
    }
    // Further units of the drive already found have letters of their own; they are the same drive.
    if (m_drivesFound == 1 && !itf.empty() && DriveOf(itf) == DriveOf(foundInterface)) {
      CloseHandle(h);
      continue;
    }
    if (++m_drivesFound > 1) {
      CloseHandle(h);
      break;
    }
    found = h;
    foundChip = chip;
    std::snprintf(foundPath, sizeof foundPath, "\\\\.\\%c:", letter);
    foundInterface = std::move(itf);
    // The return wait takes the first answer; the start looks at every letter for a second drive.
    if (m_awaitingReturn) break;
  }
  if (m_drivesFound != 1) {
    if (found != INVALID_HANDLE_VALUE) CloseHandle(found);
    m_pDevice->SetHandlePtr(&m_hVolume);
    return FALSE;
  }
  CloseVolume();
  m_chipId = foundChip;
  std::snprintf(m_devicePath, sizeof m_devicePath, "%s", foundPath);
  m_driveInterface = std::move(foundInterface);
  m_hVolume = found;
  DWORD returned = 0;
  DeviceIoControl(m_hVolume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
  m_pDevice->SetHandlePtr(&m_hVolume);
  TakeModeByte();
  return TRUE;
}

BOOL CDiskMenderDlg::WaitDeviceReady() {
  if (!m_pDevice) return FALSE;
  HANDLE timer = DueTimer("WAITTURTIMER", 8);
  if (!timer) return FALSE;
  bool ready = false;
  while (!ready && !Signalled(timer)) {
    if (m_pDevice->TestUnitReady() == 0) {
      CancelWaitableTimer(timer);
      ready = true;
    }
    Sleep(500);
  }
  CloseHandle(timer);
  return ready;
}

namespace {

BOOL ReturnWait(CDiskMenderDlg& dlg) {
  HANDLE timer = DueTimer("REBOOT_TIMER", 120);
  if (!timer) return FALSE;
  bool found = false;
  dlg.m_awaitingReturn = true;
  while (!found) {
    if (Signalled(timer)) break;
    found = dlg.FindDevice();
    Sleep(1000);
  }
  dlg.m_awaitingReturn = false;
  CancelWaitableTimer(timer);
  CloseHandle(timer);
  if (!found) return FALSE;
  return dlg.WaitDeviceReady();
}

// Restart patches: the firmware address each chip's restart passes through.
struct RestartPatch {
  DWORD chipId;
  WORD patched;
};
constexpr RestartPatch kRestartPatches[] = {{kChip3185_0801, 0x44F9}, {kChip3185_1109, 0x8361}, {kChip3417_0100, 0x37BD}};

constexpr BYTE kResetRoutine[25] = {0x90, 0x00, 0x60, 0x74, 0xA0, 0xF0, 0x90, 0xA0, 0x08, 0xE0, 0x44, 0x01, 0xF0,
                                    0x90, 0x40, 0x2E, 0x74, 0x02, 0xF0, 0x12, 0x0E, 0xA6, 0x02, 0x05, 0x5C};

}  // namespace

BOOL CDiskMenderDlg::RebootDevice() {
  if (!m_pDevice) return FALSE;
  for (WORD r = 0x9000; r <= 0x904F; ++r) m_pDevice->WriteRegister(r, 0xFF);
  m_pDevice->WriteRegister(kPatchWindowRegister, kPatchWindowUnlock);
  const BYTE routine[3] = {0x02, 0x00, 0x00};
  for (int i = 0; i < 3; ++i) m_pDevice->WriteRegister(static_cast<WORD>(0xFFC0 + i), routine[i]);
  for (const auto& p : kRestartPatches) {
    if (p.chipId != m_chipId) continue;
    m_pDevice->WriteRegister(kPatchWindowRegister, kPatchWindowLock);
    m_pDevice->WriteRegister(0x9013, 0xC0);
    m_pDevice->WriteRegister(0x9012, 0xFF);
    m_pDevice->WriteRegister(0x9011, static_cast<BYTE>(p.patched));
    m_pDevice->WriteRegister(0x9010, static_cast<BYTE>(p.patched >> 8));
  }
  m_pDevice->SendVendorCommand(m_hVolume, 0xC7, 0, 0, 0, nullptr, 1, 0, 0);
  CloseVolume();
  Sleep(5000);
  return ReturnWait(*this);
}

BOOL CDiskMenderDlg::RebootDeviceByReset() {
  if (!m_pDevice) return FALSE;
  for (WORD r = 0x9000; r <= 0x904F; ++r) m_pDevice->WriteRegister(r, 0xFF);
  m_pDevice->WriteRegister(kPatchWindowRegister, kPatchWindowUnlock);
  for (int i = 0; i < 25; ++i) m_pDevice->WriteRegister(static_cast<WORD>(0xFF50 + i), kResetRoutine[i]);
  m_pDevice->WriteRegister(kPatchWindowRegister, kPatchWindowLock);
  m_pDevice->WriteRegister(0x9003, 0x50);
  m_pDevice->WriteRegister(0x9002, 0xFF);
  m_pDevice->WriteRegister(0x9001, 0xBC);
  m_pDevice->WriteRegister(0x9000, 0x3F);
  m_pDevice->RebootController(TRUE);
  Sleep(5000);
  return ReturnWait(*this);
}
