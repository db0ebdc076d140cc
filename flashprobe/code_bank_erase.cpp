// The code bank's erase image run in the controller: patch, dismount, download, mount, the part's
// flash parameters, and in mode 1 the erase of every good block.
#include <cstring>

#include "base/chip_ids.h"
#include "flashprobe/flash_test_page.h"
#include "platform/win/threads.h"
#include "platform/dev/image_files.h"
#include "platform/dev/patch_window.h"

namespace {
constexpr DWORD kEraseChip = kChip3185_0801;
constexpr int kImageSize = 8192;
}  // namespace

// Fills the sector sent with command 0xC2 from the current device's part: values of its list entry
// first, then its tables, each at a fixed offset with zeros in the gaps. The parameter is a
// reference to the array, so sizeof s covers the whole sector.
void CPropertyPageFlashTest::BuildParameterSector(FLASH_PARAMETER_SECTOR& s) const {
  std::memset(s, 0, sizeof s);
  const TEST_DEVICE_RECORD& d = m_devices[m_nCurrentDevice];
  // Without a matching part the sector stays all zero, and the marks at 508 and 510 are absent
  // too.
  if (d.detailIndex < 0 || d.detailIndex >= static_cast<int>(m_detail.size()) || d.listEntryIndex < 0) return;
  const auto& det = *m_detail[static_cast<std::size_t>(d.detailIndex)];
  const int32_t* v = det.values[d.listEntryIndex];
  auto put = [&](int at, const int32_t* src, int n) {
    for (int i = 0; i < n; ++i) s[at + i] = static_cast<BYTE>(src[i]);
  };
  // Copies v[5] to v[23] into bytes 0 to 18, so v[7] lands in s[2] and v[19] in s[14]. The
  // dual-channel line must follow, as it replaces s[2]: v[7] = 3 gives 4.
  put(0, v + 5, 19);
  if (d.dualChannel == 1) s[2] = static_cast<BYTE>(v[7] + 1);
  s[20] = static_cast<BYTE>(v[25]);
  s[23] = static_cast<BYTE>(v[28]);
  s[24] = static_cast<BYTE>(v[29]);
  put(32, det.mmcCid, 16);
  put(48, det.sdCid, 16);
  put(64, det.mmcCsd, 16);
  put(80, det.sdCsd, 16);
  put(96, det.mmcCompParas, 32);
  put(128, det.version, 2);
  put(144, det.mmcExtCsd, 32);
  put(176, det.sdCompParas, 32);
  put(208, det.writeCmdSet[0], 10);
  put(224, det.readCmdSet[0], 10);
  put(240, det.cbCmdSet[0], 10);
  put(256, det.eraseCmdSet[0], 10);
  put(272, det.sdScr, 8);
  put(288, det.sdProtectedArea, 3);
  put(304, det.sdExtCsd, 32);
  s[508] = 0xA5;
  s[509] = static_cast<BYTE>(d.dualChannel);
  s[510] = 0x5A;
  s[511] = static_cast<BYTE>(d.numberOfFlash);
}

// Sends kImageSize bytes whatever the file's length, so the buffer must be that large, with zeros
// after a shorter image.
bool CPropertyPageFlashTest::DownloadCodeImage(BYTE* buffer, int slot) {
  HANDLE h = m_devices[slot].hDevice;
  CVendorCmd cmd(&h);
  cmd.SetTransportMode(1);
  return cmd.SendVendorCommand(h, 0xDE, 0, 0, kImageSize, buffer, 0, 0, 0) != 0;
}

// Returns true only after the closing dismount. Mode 1 erases; another mode stops at the
// parameters. Error 10 stands for a dismount, 11 for the chip, image or download, 12 for the
// mount, 13 for the erase command and 14 for its status.
bool CPropertyPageFlashTest::EraseWithCodeBank(int mode) {
  TEST_DEVICE_RECORD& d = Current();
  // The patch and the image are those of chip kChip3185_0801: another controller would run foreign code.
  if (d.chipId != kEraseChip) {
    ShowTestError(11);
    return false;
  }
  // The image is found before anything is sent.
  char dir[MAX_PATH] = {};
  GetCurrentDirectory(MAX_PATH, dir);
  std::string bank = std::string(dir) + "\\CodeBank";
  DWORD attributes = GetFileAttributes(bank.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    MessageBox("NO CodeBank Directory!", nullptr, MB_OK);
    return false;
  }
  static BYTE image[kImageSize];
  // The static buffer outlives the call, so bytes of an earlier, longer image must go.
  std::memset(image, 0, sizeof image);
  WIN32_FIND_DATA found{};
  HANDLE find = FindFirstFile((bank + "\\3185B*ERASE*.*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    ShowTestError(11);
    return false;
  }
  FindClose(find);
  imagefile::ImageLoad load = imagefile::LoadImageFile(bank + "\\" + found.cFileName, image, sizeof image);
  if (!load.opened) {
    ShowTestError(11);
    return false;
  }

  FLASH_PARAMETER_SECTOR sector;
  BuildParameterSector(sector);
  CVendorCmd cmd(&d.hDevice);
  cmd.SetTransportMode(1);
  // The sweep covers 0x9000 to 0x9003 too, so it must come before their final values, written
  // after the patch.
  for (WORD r = 0x9000; r <= 0x904F; ++r) cmd.WriteRegister(r, 0xFF);
  cmd.WriteRegister(kPatchWindowRegister, kPatchWindowUnlock);
  const BYTE patch[7] = {0xA9, 0x45, 0xE6, 0x47, 0x75, 0x84, 0x78};
  for (int i = 0; i < 7; ++i) cmd.WriteRegister(static_cast<WORD>(0xFC00 + i), patch[i]);
  cmd.WriteRegister(kPatchWindowRegister, kPatchWindowLock);
  cmd.WriteRegister(0x9003, 0x00);
  cmd.WriteRegister(0x9002, 0xFC);
  cmd.WriteRegister(0x9001, 0x24);
  cmd.WriteRegister(0x9000, 0x46);
  auto dismount = [&] { return cmd.SendVendorCommand(d.hDevice, 0xDF, 1, 1, 0, nullptr, SCSI_IOCTL_DATA_IN, 0, 0) != 0; };
  if (!dismount()) {
    ShowTestError(10);
    return false;
  }
  if (!DownloadCodeImage(image, m_nCurrentDevice)) {
    ShowTestError(11);
    return false;
  }
  if (!cmd.SendVendorCommand(d.hDevice, 0xDF, 0, 1, 0, nullptr, SCSI_IOCTL_DATA_IN, 0, 0)) {
    ShowTestError(12);
    return false;
  }
  // dualChannel 1 with numberOfFlash 4 gives 0x01040000.
  DWORD address = (static_cast<DWORD>(d.dualChannel & 0xFF) << 24) | (static_cast<DWORD>(d.numberOfFlash & 0xFF) << 16);
  cmd.SendVendorCommand(d.hDevice, 0xC2, address, 0, 512, sector, 0, 0, 0);
  if (d.dualChannel == 1) cmd.WriteRegister(0x701F, static_cast<BYTE>(sector[14] | 0x20));
  if (mode == 1) {
    if (!cmd.SendVendorCommand(d.hDevice, 0xC6, 2, 1, 0, nullptr, SCSI_IOCTL_DATA_IN, 0, 0)) {
      ShowTestError(13);
      return false;
    }
    Sleep(1000);
    DWORD started = GetTickCount();
    for (;;) {
      BYTE cap[8] = {};
      if (!cmd.SendVendorCommand(d.hDevice, 0x25, 0, 0, 8, cap, SCSI_IOCTL_DATA_IN, 0, 0)) {
        ShowTestError(14);
        return false;
      }
      // The erase counts as running while at least one of the first four bytes reads 0x55.
      if (cap[0] != 0x55 && cap[1] != 0x55 && cap[2] != 0x55 && cap[3] != 0x55) break;
      // Unsigned subtraction holds across the tick counter's wrap: started 0xFFFFFFF0 and now 0x10
      // give 32 ms. The check follows a status read, so a finished erase passes even when the time
      // is up.
      if (GetTickCount() - started >= static_cast<DWORD>(m_nLlfTimeOutSeconds) * 1000) {
        ShowTestError(14);
        return false;
      }
      Sleep(200);
    }
  }
  if (!dismount()) {
    ShowTestError(10);
    return false;
  }
  return true;
}
