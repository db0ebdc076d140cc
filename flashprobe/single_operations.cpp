// The single operations on the current slot with the page's address fields: read with a hex dump,
// write and erase all. The page gives them no control; EraseAllByCodeBank runs the code bank's
// erase of every good block.
#include <cstdint>
#include <cstdio>

#include "flashprobe/flash_test_page.h"
#include "flashprobe/res/resource.h"
#include "flashprobe/sector_dump.h"

namespace {

// Each sector becomes 32 rows of dump, so a read of 256 sectors adds 8192 rows to the info text.
constexpr DWORD kMaxSingleSectors = 256;

struct AddressFields {
  DWORD block, page, partition, lba, sectors;
};

// Compared as unsigned 32-bit values, so that an unreadable field (-1) is out of every range.
AddressFields ReadAddressFields(const CPropertyPageFlashTest& p) {
  return {static_cast<DWORD>(p.ReadNumberField(IDC_BLOCK)), static_cast<DWORD>(p.ReadNumberField(IDC_PAGE)),
          static_cast<DWORD>(p.ReadNumberField(IDC_PARTITION)), static_cast<DWORD>(p.ReadNumberField(IDC_LBA)),
          static_cast<DWORD>(p.ReadNumberField(IDC_SECTORS_EDIT))};
}

// The result is false in every case, so that a check can show its message and fail in one return
// statement. The limit is narrowed to int because the formats take it as %d; a format without %d
// ignores it.
bool Refuse(CWnd* page, const char* format, long long limit = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, static_cast<int>(limit));
  page->MessageBox(text, "Info...", MB_OK | MB_ICONERROR);
  return false;
}

bool PhysicalFieldsFit(CWnd* page, const TEST_DEVICE_RECORD& d, const AddressFields& f) {
  // The fields are compared with the last valid index: 1024 blocks accept 0 to 1023, and an
  // unreadable field, 0xFFFFFFFF here, is refused.
  if (f.block > static_cast<DWORD>(d.blockCount) - 1) return Refuse(page, "Block Range 0~%d", d.blockCount - 1);
  if (f.page > static_cast<DWORD>(d.pagesPerBlock) - 1) return Refuse(page, "Page Range 0~%d", d.pagesPerBlock - 1);
  if (f.partition > static_cast<DWORD>(d.sectorsPerPage) - 1)
    return Refuse(page, "Partition Range 0~%d", d.sectorsPerPage - 1);
  return true;
}

void Append(std::string& text, const char* format, long long value) {
  char line[96];
  std::snprintf(line, sizeof line, format, static_cast<int>(value));
  text += line;
}

// The fields of a single read or write, with the count radio set to Sectors.
AddressFields TakeSingleFields(CPropertyPageFlashTest& p) {
  // Copied before the radios change and OnRangeSectors runs, so nothing that handler does to the
  // edits can alter f.
  const AddressFields f = ReadAddressFields(p);
  p.CheckDlgButton(IDC_RANGE_SECTORS, BST_CHECKED);
  p.CheckDlgButton(IDC_RANGE_PERCENT, BST_UNCHECKED);
  p.OnRangeSectors();
  return f;
}

}  // namespace

void CPropertyPageFlashTest::ReadSingle() {
  const AddressFields f = TakeSingleFields(*this);
  TEST_DEVICE_RECORD& d = Current();
  // Assigned, not appended, so the text of an earlier operation is dropped. A refused read returns
  // before the ShowInfoText at the end.
  m_infoText = "\r\nREAD--------------------------------------------------------------------------\r\n";
  CVendorCmd cmd(&d.hDevice);
  cmd.SetTransportMode(1);
  BYTE sector[512];
  if (IsDlgButtonChecked(IDC_PBA) == BST_CHECKED) {
    if (!PhysicalFieldsFit(this, d, f)) return;
    const auto ppb = static_cast<DWORD>(d.pagesPerBlock), spp = static_cast<DWORD>(d.sectorsPerPage);
    // Pages are counted first, then sectors: with 64 pages per block and 4 sectors per page, block
    // 2, page 3, partition 1 is (2 * 64 + 3) * 4 + 1 = 525. The 64-bit type keeps the sum from
    // wrapping before the range check.
    const std::uint64_t start = (std::uint64_t{f.block} * ppb + f.page) * spp + f.partition;
    if (f.sectors > kMaxSingleSectors) return (void)Refuse(this, "Sector count should be 1~256");
    // A read may end exactly at the last sector: of 262144 sectors, one from 262143 on is accepted
    // and two are refused.
    if (std::uint64_t{static_cast<DWORD>(d.blockCount)} * ppb * spp < start + f.sectors)
      return (void)Refuse(this, "Sector Over Range");
    Append(m_infoText, "Physical Address = Block(%d)", f.block);
    Append(m_infoText, " Page(%d)", f.page);
    Append(m_infoText, " Partition(%d)\r\n", f.partition);
    Append(m_infoText, "Total Sectors(%d)\r\n", f.sectors);
    for (DWORD i = 0; i < f.sectors; ++i) {
      // One command per sector, as the buffer holds just 512 bytes. The first failure ends the
      // whole read.
      if (!cmd.SendVendorCommand(d.hDevice, 0xC4, static_cast<DWORD>(start + i), 1, 512, sector, SCSI_IOCTL_DATA_IN,
                                 0, 0)) {
        ReportTestError(30);
        return;
      }
      // The index counts from the start of the read, not of the device: the rows of the third
      // sector begin at 0x0400.
      flashprobe::AppendSectorDump(m_infoText, sector, static_cast<int>(i));
    }
  }
  if (IsDlgButtonChecked(IDC_LOGICAL_ADDRESS) == BST_CHECKED) {
    const auto lastLba = static_cast<DWORD>(d.lastLba);
    if (f.lba > lastLba) return (void)Refuse(this, "LBA Range 0~%d", lastLba);
    if (f.sectors > kMaxSingleSectors) return (void)Refuse(this, "Sector count should be 1~256");
    // lastLba is itself readable, hence the - 1: with lastLba 999, 8 sectors from 992 end at 999
    // and pass, 9 would end at 1000 and are refused. The sum is made in 64 bits so that it cannot
    // wrap.
    if (std::uint64_t{f.lba} + f.sectors - 1 > lastLba) return (void)Refuse(this, "LBA Over Range");
    Append(m_infoText, "Logical Block Address = LBA(%d)\r\n", f.lba);
    Append(m_infoText, "Total Sectors(%d)\r\n", f.sectors);
    for (DWORD i = 0; i < f.sectors; ++i) {
      if (cmd.Read10(f.lba + i, sector, 512) != CVendorCmd::kStatusOk) {
        ReportTestError(31);
        return;
      }
      flashprobe::AppendSectorDump(m_infoText, sector, static_cast<int>(i));
    }
  }
  ShowInfoText();
}

void CPropertyPageFlashTest::WriteSingle() {
  TakeSingleFields(*this);
  m_infoText = "\r\nWrite--------------------------------------------------------------------------\r\n";
}

void CPropertyPageFlashTest::EraseAllBlocks() {
  const AddressFields f = ReadAddressFields(*this);
  if (MessageBox("This function will erase all block!!\n Are you sure?", "Info...", MB_YESNO) != IDYES) return;
  PhysicalFieldsFit(this, Current(), f);
}

bool CPropertyPageFlashTest::EraseAllByCodeBank() { return EraseWithCodeBank(1); }
