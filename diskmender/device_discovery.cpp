// Finding the drive by its letter, and the waits for it to be ready and to come back.
#include <cstdio>

#include "diskmender/disk_mender_dlg.h"
#include "platform/dev/volume_device.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "platform/win/timers.h"
#include "platform/dev/patch_window.h"

namespace {

bool KnownChip(DWORD chipId) {
  return chipId == 0x31850801 || chipId == 0x31851109 || chipId == 0x34170100 || chipId == 0x34170200;
}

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

}  // namespace

void CDiskMenderDlg::CloseVolume() {
  if (m_hVolume != INVALID_HANDLE_VALUE) CloseHandle(m_hVolume);
  m_hVolume = INVALID_HANDLE_VALUE;
}

BOOL CDiskMenderDlg::FindDevice() {
  if (!m_pDevice) return FALSE;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    char path[8];
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    HANDLE h = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    m_pDevice->SetHandlePtr(&h);
    DWORD chip = 0;
    // Other revisions of the two platforms have no images and no patches: they are not taken.
    if (m_pDevice->ReadChipId(&chip) != 0 || !KnownChip(chip)) {
      CloseHandle(h);
      continue;
    }
    char root[4] = {letter, ':', '\0', '\0'};
    if (GetDriveType(root) == DRIVE_CDROM) {
      CloseHandle(h);
      continue;
    }
    CloseVolume();
    m_chipId = chip;
    std::snprintf(m_devicePath, sizeof m_devicePath, "%s", path);
    m_hVolume = h;
    DWORD returned = 0;
    DeviceIoControl(m_hVolume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    m_pDevice->SetHandlePtr(&m_hVolume);
    TakeModeByte();
    return TRUE;
  }
  m_pDevice->SetHandlePtr(&m_hVolume);
  return FALSE;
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
  while (!found) {
    if (Signalled(timer)) break;
    found = dlg.FindDevice();
    Sleep(1000);
  }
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
constexpr RestartPatch kRestartPatches[] = {{0x31850801, 0x44F9}, {0x31851109, 0x8361}, {0x34170100, 0x37BD}};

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
