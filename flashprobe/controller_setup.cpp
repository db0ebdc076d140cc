// Single register writes, the unique-ID read set-up, the RW test's skip patch and the mapping of a
// logical flash position onto the chips.
#include <cstdio>

#include "base/chip_ids.h"
#include "flashprobe/flash_test_page.h"
#include "flashprobe/res/resource.h"
#include "platform/ui/file_dialog.h"
#include "platform/win/files.h"
#include "platform/win/threads.h"

// Turns a single register write into vendor command 0xC1, with the register in the upper 16 bits
// and the value in bits 8 to 15, so 0x0F to 0x7006 travels as 0x70060F00; the result is 0 for
// success and 1 for failure. The unique-ID sequence is built from such writes, while the skip
// patch goes through the caller's CVendorCmd. The address conversion reads an LBA, takes its block
// from the controller's status window and maps it with geometry that must already be in the device
// record.
int CPropertyPageFlashTest::WriteRegister(BYTE value, WORD reg) {
  CVendorCmd cmd(&Current().hDevice);
  cmd.SetTransportMode(1);
  DWORD address = (static_cast<DWORD>(reg) << 16) | (static_cast<DWORD>(value) << 8);
  return cmd.SendVendorCommand(Current().hDevice, 0xC1, address, 0, 0, nullptr, SCSI_IOCTL_DATA_IN, 0, 0) ? 0 : 1;
}

int CPropertyPageFlashTest::IssueUniqueIdCommand(int chip, BYTE kind) {
  // The chosen chip's bit is cleared among the low four and the others stay set, so chip 2 writes
  // 0x0B. ReadDeviceInfo later writes 0x0F to the same register, which sets them all again.
  WriteRegister(static_cast<BYTE>(0x0F & ~(1 << chip)), 0x7006);
  if (kind == 0xF7) {
    for (BYTE v : {0x30, 0x65, 0x00}) WriteRegister(v, 0x70F5);
    for (BYTE v : {0x00, 0x00, 0x02, 0x00, 0x00}) WriteRegister(v, 0x70F3);
    WriteRegister(0x30, 0x70F5);
  } else {
    WriteRegister(0xED, 0x70F5);
    WriteRegister(0x00, 0x70F3);
  }
  return 0;
}

void CPropertyPageFlashTest::WriteSkipPatch(CVendorCmd* cmd, int device) {
  struct Patch {
    DWORD chip;
    WORD first;
    WORD patched, resume;
    BYTE clear;
  };
  static constexpr Patch kPatches[] = {{kChip3185_1109, 0x9018, 0x8654, 0x865B, 0x00},
                                       {kChip3185_0801, 0x9018, 0x5F53, 0x5F5A, 0x00},
                                       {kChip3417_0200, 0x9010, 0x2412, 0x2419, 0xFF}};
  const TEST_DEVICE_RECORD& d = m_devices[device];
  for (const Patch& p : kPatches) {
    if (p.chip != d.chipId) continue;
    for (int i = 0; i < 4; ++i) cmd->WriteRegister(static_cast<WORD>(p.first + i), p.clear);
    const BYTE bytes[4] = {static_cast<BYTE>(p.resume & 0xFF), static_cast<BYTE>(p.resume >> 8),
                           static_cast<BYTE>(p.patched & 0xFF), static_cast<BYTE>(p.patched >> 8)};
    // Writing runs from first + 3 down to first, so the resume address is complete before the
    // patched one. For kChip3185_1109, registers 0x901B down to 0x9018 receive 0x5B, 0x86, 0x54,
    // 0x86. The first failed write ends the patch, and the caller gets no sign of it.
    for (int i = 0; i < 4; ++i)
      if (cmd->WriteRegister(static_cast<WORD>(p.first + 3 - i), bytes[i]) != CVendorCmd::kStatusOk) return;
    Sleep(100);
    return;
  }
}

void CPropertyPageFlashTest::MapLogicalToPhysical(int& block, int& page, int& sector) const {
  const TEST_DEVICE_RECORD& d = m_devices[m_nCurrentDevice];
  const int p2 = d.parameterBlock[2], p3 = d.parameterBlock[3], p5 = d.parameterBlock[5];
  const int blocksPerChip = d.blockCode;
  if (d.dualChannel) {
    // Parity and half are taken before sector is overwritten. With p5 = 3, p2 = 0, p3 = 1 and 4096
    // blocks per chip, sector 13 is odd with e = 6 and span 4: it becomes sector 2, and block
    // grows by 4096 + 8192.
    bool odd = (sector & 1) != 0;
    int e = sector / 2;
    int span = p5 >= 1 ? 1 << (p5 - 1) : 1;
    sector = e % span;
    block = block + (e / span) * blocksPerChip + (odd ? blocksPerChip * (1 << (p2 + p3)) : 0);
  } else {
    int t = sector / (1 << p5);
    sector = d.sectorModulus > 0 ? sector % d.sectorModulus : sector;
    block = block + t * blocksPerChip;
  }
  (void)page;
}

void CPropertyPageFlashTest::OnLogicalToPhysical() {
  TEST_DEVICE_RECORD& d = Current();
  long lba = ReadNumberField(IDC_LBA);
  CVendorCmd cmd(&d.hDevice);
  cmd.SetTransportMode(1);
  BYTE sector[512] = {};
  // The sector data itself is not used; the block comes from the status window fetched right after
  // this read, so the two calls must stay in this order.
  cmd.Read10(static_cast<DWORD>(lba), sector, 512);
  BYTE window[512] = {};
  cmd.ReadMemory(0x7000, window);
  int block = flashprobe::StatusWindowBlock(window);
  int spp = d.sectorsPerPage > 0 ? d.sectorsPerPage : 1;
  int ppb = d.pagesPerBlock > 0 ? d.pagesPerBlock : 1;
  int page = static_cast<int>((lba / spp) % ppb);
  int part = static_cast<int>(lba % spp);
  SetDlgItemInt(IDC_BLOCK, static_cast<UINT>(block), FALSE);
  SetDlgItemInt(IDC_PAGE, static_cast<UINT>(page), FALSE);
  SetDlgItemInt(IDC_PARTITION, static_cast<UINT>(part), FALSE);
  // The mapping overwrites its arguments, so the logical numbers have to be shown before this
  // call.
  MapLogicalToPhysical(block, page, part);
  SetDlgItemInt(IDC_PHYS_BLOCK, static_cast<UINT>(block), FALSE);
  SetDlgItemInt(IDC_PHYS_PAGE, static_cast<UINT>(page), FALSE);
  SetDlgItemInt(IDC_PHYS_PARTITION, static_cast<UINT>(part), FALSE);
}

void CPropertyPageFlashTest::OnOpenPatternFile() {
  char dir[MAX_PATH] = {};
  GetCurrentDirectory(MAX_PATH, dir);
  CFileDialog dialog(TRUE, nullptr, (std::string(dir) + "\\").c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     "test pattern files (*.bin)|*.bin||", this);
  if (dialog.DoModal() == IDOK) SetDlgItemText(IDC_PATTERN_FILE, dialog.GetPathName().c_str());
}
