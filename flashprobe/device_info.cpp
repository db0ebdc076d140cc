// "Get Info": flash and unique IDs, the chosen part's geometry, the parameter block, the capacity,
// the code block, the USB parameter block and the system blocks, shown as the device information text.
#include <array>
#include <cmath>
#include <vector>
#include <cstdio>
#include <cstring>

#include "base/chip_ids.h"
#include "flashprobe/flash_test_page.h"
#include "flashprobe/res/resource.h"
#include "flashprobe/usb_scan.h"
#include "platform/win/threads.h"

namespace {

// Gathers the selected drive's identity and layout into its TEST_DEVICE_RECORD and renders them as
// text. OnGetInfo calls FormatDeviceInfo, which calls ReadDeviceInfo; that reopens the drive,
// matches the flash ID against the part lists, looks for the parameter block and derives the
// geometry that the later reads use for their addresses. m_bNoParameterBlock decides how much
// follows: without the block, reading stops after the geometry and the text after the IDs. The
// controller's status window describes recent work, so an ECC check has to follow the read it
// judges directly.
constexpr int kInfoSectorTimeout = 6;

// Tests byte 14 of the status window against the mask; the system block checks pass 0x88 to
// include one more bit. When the window cannot be read the answer is false, the same as for no
// error.
bool EccError(CVendorCmd& cmd, BYTE mask = 0x80) {
  BYTE w[512] = {};
  if (cmd.ReadMemory(0x7000, w) != CVendorCmd::kStatusOk) return false;
  return (w[14] & mask) != 0;
}

// The device's text fields have a fixed width and may fill it without a terminator, so the length
// is capped at n.
std::string Bounded(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

}  // namespace

int CPropertyPageFlashTest::GetFlashSizeMb() const {
  const TEST_DEVICE_RECORD& d = m_devices[m_nCurrentDevice];
  // The product is formed in 64 bits because bytes overflow an int early: 4096 blocks of 128 pages
  // of 16 sectors are 4294967296 bytes, giving 4096 MB.
  return static_cast<int>(static_cast<long long>(d.blockCount) * d.pagesPerBlock * d.sectorsPerPage * 512 / 1048576);
}

bool CPropertyPageFlashTest::GetFormattedSizeMb(int* sizeMb) {
  if (!OpenDevice()) return false;
  HANDLE h = Current().hDevice;
  CVendorCmd cmd(&h);
  BYTE mbr[512] = {};
  if (!cmd.SendVendorCommand(h, 0x28, 0, 1, 512, mbr, SCSI_IOCTL_DATA_IN, 0, 0) || mbr[510] != 0x55 || mbr[511] != 0xAA)
    return false;
  // Start and length of the first MBR partition entry, both little-endian. The top byte is widened
  // to DWORD so that its shift cannot run into the sign bit of an int.
  DWORD start = mbr[454] | (mbr[455] << 8) | (mbr[456] << 16) | (static_cast<DWORD>(mbr[457]) << 24);
  DWORD count = mbr[458] | (mbr[459] << 8) | (mbr[460] << 16) | (static_cast<DWORD>(mbr[461]) << 24);
  BYTE boot[512] = {};
  if (!cmd.SendVendorCommand(h, 0x28, start, 1, 512, boot, SCSI_IOCTL_DATA_IN, 0, 0) || boot[510] != 0x55 ||
      boot[511] != 0xAA)
    return false;
  // Subtracts the reserved sectors, the FAT copies and a fixed 32 sectors for the root directory.
  // With 2048000 sectors, 1 reserved and 2 FATs of 250, 2047467 remain, which is 999 MB after
  // truncation.
  long long reserved = boot[14] | (boot[15] << 8);
  long long fatSize = boot[22] | (boot[23] << 8);
  long long sectors = static_cast<long long>(count) - reserved - fatSize * boot[16] - 32;
  *sizeMb = static_cast<int>(sectors * 512 / 1048576);
  return true;
}

bool CPropertyPageFlashTest::LocateParameterBlock(int slot, BYTE* buffer, int detail) {
  // Cleared first, so the caller finds zeros rather than stale bytes when the search ends before
  // the block is read.
  std::memset(buffer, 0, 512);
  if (!OpenDevice()) return false;
  TEST_DEVICE_RECORD& d = m_devices[slot];
  CVendorCmd cmd(&d.hDevice);
  BYTE mem[512] = {};
  if (!cmd.SendVendorCommand(d.hDevice, 0xC0, 0, 0, 512, mem, SCSI_IOCTL_DATA_IN, 0, 0)) return false;
  int p = mem[134] * 256 + mem[135];
  int shift = m_detail[static_cast<std::size_t>(detail)]->values[d.listEntryIndex][9] & 31;
  // Turns the big-endian block number into its first page: block 5 with a shift of 7 is page 640.
  // The caller must have checked listEntryIndex, which is used here as an index without a test.
  DWORD page = static_cast<DWORD>(p) << shift;
  if (cmd.ReadBlockInfo(page, buffer, 512) != CVendorCmd::kStatusOk) return false;
  // The page is accepted by its two leading bytes, and parameterBlockPage changes only on such a
  // match.
  if (buffer[0] == 0x03 && buffer[1] == 0xFD) {
    d.parameterBlockPage = static_cast<int>(page);
    return true;
  }
  return false;
}

bool CPropertyPageFlashTest::ReadDeviceInfo() {
  if (m_nCurrentDevice < 1 || m_nCurrentDevice > 16) {
    ShowTestError(999);
    return false;
  }
  TEST_DEVICE_RECORD& d = Current();
  // A handle left from an earlier run is closed so that the drive is opened afresh, with the path
  // the latest scan found for this slot.
  if (d.hDevice != INVALID_HANDLE_VALUE) CloseHandle(d.hDevice);
  d.hDevice = INVALID_HANDLE_VALUE;
  {
    const auto& m = flashprobe::g_Scan.map[m_nCurrentDevice - 1];
    const char* path = m.hubIndex < flashprobe::kHubs && m.hubPort < flashprobe::kPortsPerHub
                           ? flashprobe::g_Scan.hubs[m.hubIndex].devicePath[m.hubPort]
                           : "";
    std::snprintf(d.devicePath, sizeof d.devicePath, "%s", path);
  }
  if (!OpenDevice()) {
    ShowTestError(999);
    return false;
  }
  CVendorCmd cmd(&d.hDevice);
  cmd.SetTransportMode(1);
  BYTE ids[512] = {};
  cmd.ReadFlashIds(ids, nullptr);
  int count = 0;
  // Each chip has five ID bytes. One counts when its first byte is non-zero and equals that of the
  // first chip, so a differing maker code is left out.
  for (int k = 0; k < 8; ++k)
    if (ids[k * 5] != 0 && ids[k * 5] == ids[0]) ++count;

  // Unique IDs, one 512-byte page per part.
  std::vector<std::array<BYTE, 512>> pages(8, std::array<BYTE, 512>{});
  if (m_bUniqueId == 1) {
    auto readPage = [&](int k) {
      // Each window read yields two bytes, at offsets 0 and 256, so 256 reads fill the 512-byte
      // page.
      for (int i = 0; i < 256; ++i) {
        BYTE w[512] = {};
        cmd.ReadMemory(0x70F1, w);
        pages[k][i * 2] = w[0];
        pages[k][i * 2 + 1] = w[256];
      }
    };
    for (int k = 0; k < count && k < 8; ++k) {
      SelectUniqueIdPage(k, 0xF7);
      Sleep(1000);
      readPage(k);
      const BYTE* p = pages[k].data();
      // Bytes 16 to 31 should be the complement of bytes 0 to 15, and four pairs are sampled: 0x2C
      // with 0xD3 adds up to 255. If a pair fails, the page is selected again with the other
      // command kind and read once more, without a second check.
      bool valid = p[0] + p[16] == 255 && p[6] + p[22] == 255 && p[3] + p[19] == 255 && p[15] + p[31] == 255;
      if (!valid) {
        SelectUniqueIdPage(k, 0xF5);
        Sleep(1000);
        readPage(k);
      }
    }
    // Sets the select bits again that IssueUniqueIdCommand clears for the chosen chip.
    WriteRegister(0x0F, 0x7006);
  }
  // Offsets 5, 15 and 25 are the first ID bytes of the second, fourth and sixth chip. This must be
  // set before MatchFlashId, which takes the list's value only when the flag is still 0.
  d.dualChannel = (ids[5] != 0 || ids[15] != 0 || ids[25] != 0) ? 1 : 0;
  std::memcpy(d.flashIds, ids, sizeof d.flashIds);
  std::memset(d.uniqueIds, 0, sizeof d.uniqueIds);
  if (m_bUniqueId == 1)
    for (int k = 0; k < 8; ++k) std::memcpy(d.uniqueIds[k], pages[k].data(), 16);
  d.numberOfFlash = count;
  // Gives listEntryIndex for the chosen part name and reloads m_detail when the ID has changed, so
  // it has to run before the loop over m_detail.
  MatchFlashId(d.flashIds, m_nCurrentDevice, d.partNumber);
  cmd.ReadChipId(&d.chipId);
  d.sBlockCount = 0;
  std::memset(d.sBlock, 0, sizeof d.sBlock);
  std::memset(d.sBlockEcc, 0, sizeof d.sBlockEcc);
  d.sBlock7Found = 0;

  bool found = false;
  for (std::size_t j = 0; j < m_detail.size(); ++j) {
    const auto& det = *m_detail[j];
    // MatchFlashId leaves listEntryIndex at -1 when no entry bears the chosen name; the range test
    // keeps that from being used as an index.
    if (d.listEntryIndex < 0 || d.listEntryIndex >= det.entryCount || d.partNumber != det.partNames[d.listEntryIndex])
      continue;
    found = true;
    d.detailIndex = static_cast<int>(j);
    BYTE block[512];
    if (LocateParameterBlock(m_nCurrentDevice, block, static_cast<int>(j))) {
      m_bNoParameterBlock = 0;
    } else {
      m_bNoParameterBlock = 1;
      if (PlatformOfChip(d.chipId) == kPlatform3417) {
        cmd.WriteRegisterEx(0xE7, 0x38);
        cmd.WriteRegisterEx(0xE8, 0x1F);
      }
      // Without the erase image the flash cannot be addressed: its error stays in view.
      if (!EraseWithCodeBank(0)) return false;
    }
    BYTE m[512] = {};
    if (cmd.ReadMemory(0x7000, m) != CVendorCmd::kStatusOk) {
      ShowTestError(21);
      return false;
    }
    if (!m_bNoParameterBlock) {
      // The window holds exponents, and their sum multiplies the factors: 0, 1, 0 and 4 give 32
      // sectors per page, of which a single chip contributes 16.
      d.sectorsPerPage = 1 << ((m[18] + m[19] + m[20] + m[21]) & 31);
      d.chipSectorsPerPage = 1 << (m[21] & 31);
    } else {
      d.sectorsPerPage = 1 << (m[21] & 31);
    }
    d.sectorModulus = 1 << (m[21] & 31);
    d.pagesPerBlock = 1 << (m[24] & 31);
    d.blockCode = m[17] * 256 + 256;
    d.pageGeometryBit = (m[14] & 0x40) ? 0 : 1;
    int shift = m[20] + ((d.pageGeometryBit == 1 && d.dualChannel == 1) ? 1 : 0);
    // Blocks of all chips, divided by the chips that work together: 4096 blocks on 2 chips with a
    // shift of 1 leave 4096 larger blocks.
    d.blockCount = (d.blockCode * d.numberOfFlash) >> (shift & 31);
  }
  // A typed name that no entry carries: nothing of another drive's geometry stays.
  if (!found) {
    ShowTestError(1);
    return false;
  }
  // Success with the geometry alone. Capacity, code bank, USB data and system blocks are not read
  // on this path, so callers must test m_bNoParameterBlock before using them.
  if (m_bNoParameterBlock == 1) return true;

  for (int n = 0; n < 4; ++n) {
    DWORD address = static_cast<DWORD>(d.parameterBlockPage) * static_cast<DWORD>(d.sectorsPerPage) + static_cast<DWORD>(n);
    if (cmd.ReadPhysical(address, d.parameterBlock + n * 512, 512) != CVendorCmd::kStatusOk) {
      ShowTestError(22);
      return false;
    }
    if (EccError(cmd)) return false;
  }
  DWORD lastLba = 0;
  if (cmd.ReadCapacity(&lastLba) != CVendorCmd::kStatusOk) {
    ShowTestError(2);
    return false;
  }
  d.lastLba = static_cast<int>(lastLba);

  const bool p3185 = PlatformOfChip(d.chipId) == kPlatform3185;
  BYTE s0[512] = {};
  if (cmd.SendVendorCommand(d.hDevice, 0xC4, 0, 1, 512, s0, SCSI_IOCTL_DATA_IN, 0, 0)) {
    int v = p3185 ? (s0[194] << 8 | s0[195]) : (s0[186] << 8 | s0[187]);
    // Scales a block number to a sector address by the geometry factors. With v = 3, s0[8] = 7,
    // s0[5] = 3, s0[3] = 1 and the others 0, it is 3 * 128 * 8 * 2 = 6144. A result of 0 skips the
    // code block below.
    double sector = v * std::pow(2.0, s0[8]) * std::pow(2.0, s0[5]) * (s0[2] + 1) * (s0[3] + 1) * std::pow(2.0, s0[4]);
    DWORD codeSector = static_cast<DWORD>(sector);
    BYTE code[512] = {};
    if (codeSector != 0 && cmd.ReadPhysical(codeSector, code, 512) == CVendorCmd::kStatusOk) {
      d.codeSwap[0] = code[510];
      d.codeSwap[1] = code[511];
      d.codeBankText = Bounded(reinterpret_cast<char*>(code + 480), 30);
      d.toolVersionText = Bounded(reinterpret_cast<char*>(code + 448), 32);
      if (EccError(cmd)) return false;
      BYTE usb[512] = {};
      if (cmd.ReadInfoSector(p3185 ? 16 : 1, usb, kInfoSectorTimeout) == CVendorCmd::kStatusOk) {
        // The IDs are stored low byte first and swapped here, so bytes 34 12 are printed as 12 34.
        d.vid[0] = usb[3], d.vid[1] = usb[2], d.pid[0] = usb[5], d.pid[1] = usb[4];
        std::memcpy(d.vendorName, usb + 6, 8);
        // The default place of the name; some chips overwrite it below with the text from their
        // own offset.
        std::memcpy(d.productName, usb + 77, 16);
        d.errorCode = usb[300];
        if (d.chipId == kChip3185_0801) {
          std::memcpy(d.serialNumber, usb + 18, 24);
        } else if (d.chipId == kChip3185_1109) {
          std::memcpy(d.productName, usb + 14, 16);
          std::memcpy(d.serialNumber, usb + 34, 24);
        } else if (!p3185) {
          std::memcpy(d.productName, usb + 43, 16);
          std::memcpy(d.serialNumber, usb + 18, 24);
        }
        // The 24 serial bytes bring no terminator, and FormatDeviceInfo prints the field with a
        // plain string format.
        d.serialNumber[24] = 0;
      }
    }
  }

  // System blocks.
  const int tagAt = p3185 ? 239 : 227;
  const int at3 = p3185 ? 226 : 218, at4 = p3185 ? 230 : 222, at5 = p3185 ? 194 : 186, at6 = p3185 ? 210 : 202;
  const DWORD blockSectors = static_cast<DWORD>(d.pagesPerBlock) * static_cast<DWORD>(d.sectorsPerPage);
  // Searches the first page of each of the first ten blocks for the tag. An unreadable sector is
  // passed over, and the first tagged one ends the search in its block.
  for (int b = 0; b < 10; ++b) {
    for (int s = 0; s < d.sectorsPerPage; ++s) {
      BYTE sec[512] = {};
      if (cmd.ReadPhysical(static_cast<DWORD>(b) * blockSectors + static_cast<DWORD>(s), sec, 512) != CVendorCmd::kStatusOk)
        continue;
      if (std::memcmp(sec + tagAt, "QELVORA", 7) != 0) continue;
      ++d.sBlockCount;
      // The first two tagged blocks are recorded as entries 1 and 2; further ones are counted
      // without a position.
      int which = d.sBlockCount == 1 ? 1 : d.sBlockCount == 2 ? 2 : 0;
      if (which) d.sBlock[which] = b;
      if (EccError(cmd)) {
        if (which) d.sBlockEcc[which] = 1;
      } else {
        // Positions 3 to 6 are taken only from a copy without ECC error, big-endian, so 01 2C is
        // block 300. A later good copy replaces the values of an earlier one.
        d.sBlock[3] = sec[at3] << 8 | sec[at3 + 1];
        d.sBlock[4] = sec[at4] << 8 | sec[at4 + 1];
        d.sBlock[5] = sec[at5] << 8 | sec[at5 + 1];
        d.sBlock[6] = sec[at6] << 8 | sec[at6 + 1];
      }
      break;
    }
  }
  std::vector<BYTE> bigBuffer(22528);
  BYTE* big = bigBuffer.data();
  for (int k : {3, 4}) {
    if (cmd.ReadPhysical(static_cast<DWORD>(d.sBlock[k]) * blockSectors, big, 2048) == CVendorCmd::kStatusOk &&
        EccError(cmd, 0x88))
      d.sBlockEcc[k] = 1;
  }
  // The position of block 7 lies in the data just read for entries 3 and 4, so this must come
  // before the next loop reuses the buffer. It is taken only if neither shows an ECC error.
  if (!d.sBlockEcc[3] && !d.sBlockEcc[4]) {
    d.sBlock7Found = 1;
    d.sBlock[7] = big[50] << 8 | big[51];
  }
  for (int k : {5, 6}) {
    if (cmd.ReadPhysical(static_cast<DWORD>(d.sBlock[k]) * blockSectors, big, static_cast<DWORD>(bigBuffer.size())) == CVendorCmd::kStatusOk &&
        EccError(cmd, 0x88))
      d.sBlockEcc[k] = 1;
  }
  if (d.sBlock7Found && cmd.ReadPhysical(static_cast<DWORD>(d.sBlock[7]) * blockSectors, big, 512) == CVendorCmd::kStatusOk &&
      EccError(cmd, 0x88))
    d.sBlockEcc[7] = 1;
  return true;
}

bool CPropertyPageFlashTest::FormatDeviceInfo(DEVICE_INFO_TEXT& text) {
  if (!ReadDeviceInfo()) return false;
  TEST_DEVICE_RECORD& d = Current();
  char line[512];
  // Formats one piece at a time; anything beyond 511 characters is cut off by snprintf.
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    text += line;
  };
  add("Flash Part No.: %s//\r\n", d.partNumber.c_str());
  add("Total Flash Size: %d MB//\r\n", GetFlashSizeMb());
  add("Number of Flash: %d//\r\n", d.numberOfFlash);
  for (int k = 0; k < 8; ++k) {
    const BYTE* f = d.flashIds + k * 5;
    add("Flash ID %d: 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X//\r\n", k + 1, f[0], f[1], f[2], f[3], f[4]);
  }
  if (m_bUniqueId == 1)
    for (int k = 0; k < 8; ++k) {
      const BYTE* u = d.uniqueIds[k];
      add("Unique Flash ID %d: 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X "
          "0x%02X 0x%02X 0x%02X 0x%02X//\r\n",
          k + 1, u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    }
  if (m_bNoParameterBlock) return true;
  add("CodeBank: %s//\r\n", d.codeBankText.c_str());
  add("CodeSwap: %02X %02X//\r\n", d.codeSwap[0], d.codeSwap[1]);
  add("MRX Version: %s//\r\n", d.toolVersionText.c_str());
  add("VID & PID: %02X %02X &  %02X %02X//\r\n", d.vid[0], d.vid[1], d.pid[0], d.pid[1]);
  add("Vendor Name: %s//\r\n", Bounded(d.vendorName, 8).c_str());
  add("Product Name: %s//\r\n", Bounded(d.productName, 16).c_str());
  add("Serial Number: %24s//\r\n", d.serialNumber);
  int size = 0;
  // A drive without a readable partition still gets its full report, with the density shown as
  // unknown. From 1024 MB on the figure changes to GB, so 1536 prints as 1.500 GB.
  if (!GetFormattedSizeMb(&size))
    text += "Real Density: unknown//\r\n";
  else if (size >= 1024)
    add("Real Density: %.3f GB//\r\n", size / 1024.0);
  else
    add("Real Density: %d MB//\r\n", size);
  add("Error Code: %d//\r\n", d.errorCode);
  if (m_bFANormal == 0 && d.sBlockCount != 0) {
    for (int k = 1; k <= 6; ++k) add("S-Block%d Address(%d) %s\r\n", k, d.sBlock[k], d.sBlockEcc[k] ? "ECC Error" : "ECC Pass");
    if (d.sBlock7Found)
      add("S-Block7 Address(%d) %s\r\n", d.sBlock[7], d.sBlockEcc[7] ? "ECC Error" : "ECC Pass");
    else
      text += "Can not find S-Block7\r\n";
  }
  return true;
}

void CPropertyPageFlashTest::OnGetInfo() {
  // State from the previous run is withdrawn before reading, so after a failure Save and Compare
  // stay disabled and no old text remains in m_currentInfo.
  m_bNoParameterBlock = 0;
  m_bGotInfo = 0;
  SetDlgItemText(IDC_GET_INFO, "Get Info");
  GetDlgItem(IDC_SAVE_INFO)->EnableWindow(FALSE);
  m_currentInfo.clear();
  DEVICE_INFO_TEXT text;
  if (FormatDeviceInfo(text)) {
    m_infoText = text;
    ShowInfoText();
    m_currentInfo = text.substr(0, 2048);
    TEST_DEVICE_RECORD& d = Current();
    char label[64];
    std::snprintf(label, sizeof label, "Block(0~%i)", d.blockCount - 1);
    SetDlgItemText(IDC_BLOCK_GROUP, label);
    std::snprintf(label, sizeof label, "Page(0~%i)", d.pagesPerBlock - 1);
    SetDlgItemText(IDC_PAGE_GROUP, label);
    std::snprintf(label, sizeof label, "Partition(0~%i)", d.sectorsPerPage - 1);
    SetDlgItemText(IDC_PARTITION_GROUP, label);
    if (m_bNoParameterBlock)
      SetDlgItemText(IDC_LBA_GROUP, "LBA");
    else {
      std::snprintf(label, sizeof label, "LBA(0~%i)", d.lastLba);
      SetDlgItemText(IDC_LBA_GROUP, label);
    }
    CheckDlgButton(IDC_PBA, BST_CHECKED);
    CheckDlgButton(IDC_LOGICAL_ADDRESS, BST_UNCHECKED);
    OnPhysicalAddress();
    if (m_bNoParameterBlock) {
      GetDlgItem(IDC_LOGICAL_ADDRESS)->EnableWindow(FALSE);
      GetDlgItem(IDC_BYPASS)->EnableWindow(FALSE);
      CheckDlgButton(IDC_BYPASS, BST_UNCHECKED);
    } else {
      GetDlgItem(IDC_LOGICAL_ADDRESS)->EnableWindow(TRUE);
      GetDlgItem(IDC_BYPASS)->EnableWindow(TRUE);
      CheckDlgButton(IDC_BYPASS, BST_CHECKED);
      GetDlgItem(IDC_CHECK_ECC)->EnableWindow(TRUE);
    }
    m_bGotInfo = 1;
    SetDlgItemText(IDC_GET_INFO, "Get Info*");
    for (int id : {IDC_SAVE_INFO, IDC_LOAD_SCRIPT, IDC_SAVE_SCRIPT, IDC_EXECUTION, IDC_DELETE_SCRIPT, IDC_CLEAR_SCRIPT,
                   IDC_ADD_SCRIPT, IDC_ERASE, IDC_READ, IDC_WRITE, IDC_RW_TEST, IDC_RW_MODE1, IDC_RW_MODE2,
                   IDC_RW_MODE3, IDC_SCAN_DEFECT})
      GetDlgItem(id)->EnableWindow(TRUE);
    for (int id : {IDC_ERASE, IDC_WRITE, IDC_RW_TEST, IDC_RW_MODE1, IDC_RW_MODE2, IDC_RW_MODE3, IDC_SCAN_DEFECT})
      CheckDlgButton(id, BST_UNCHECKED);
    CheckDlgButton(IDC_READ, BST_CHECKED);
    OnReadFunction();
    if (m_bNoParameterBlock) {
      GetDlgItem(IDC_GET_DEFECT)->EnableWindow(FALSE);
      if (m_bFANormal) {
        GetDlgItem(IDC_WRITE)->EnableWindow(FALSE);
        GetDlgItem(IDC_RW_TEST)->EnableWindow(FALSE);
      }
    } else {
      GetDlgItem(IDC_GET_DEFECT)->EnableWindow(TRUE);
    }
    CheckDlgButton(IDC_GET_DEFECT, BST_UNCHECKED);
    GetDlgItem(IDC_LOGICAL_TO_PHYSICAL)->ShowWindow(SW_SHOW);
    if (m_bNoParameterBlock) {
      ResetControls();
      GetDlgItem(IDC_LOAD_INFO)->EnableWindow(FALSE);
      MessageBox("LLF Fail! Please check the Backend or Nand Flash", "Info...", MB_OK | MB_ICONERROR);
    }
  }
  // Comparing needs both a loaded information text and a fresh one, so this also runs when reading
  // failed.
  GetDlgItem(IDC_COMPARE)->EnableWindow(m_bLoaded && m_bGotInfo ? TRUE : FALSE);
}
