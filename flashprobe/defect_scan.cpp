// The defect scan (ScanDef: full erase, then every page written and read back) and the defect
// table query (GetDef: the controller's table plus the blocks that carry the bad-block mark).
#include <cstdio>
#include <cstring>
#include <vector>

#include "flashprobe/flash_test_page.h"
#include "flashprobe/pattern_stream.h"
#include "flashprobe/res/resource.h"

namespace {

// Checks the whole flash against one pattern and lists the blocks known to be bad. The scan
// prepares a page-sized pattern, erases, reads the device information again because the geometry
// may have changed, brings the controls in line with it, and then makes one pass of writes and one
// of reads. The defect query merges two sources into a table of two bytes per block and prints it
// as two lists. Both work on the current device record and append to m_infoText, and both first
// check that the geometry fits their fixed buffers.
constexpr int kScanBufferBytes = 8192;
constexpr int kMaxBlocks = 32768;

void Append(std::string& text, const char* format, long long value) {
  char line[160];
  std::snprintf(line, sizeof line, format, value);
  text += line;
}

// Why a geometry does not fit the scan's buffers; null when it does.
const char* Oversized(const TEST_DEVICE_RECORD& d, bool pages) {
  // 16 sectors of 512 bytes are 8192 bytes, exactly the scan buffer. The defect query passes false
  // because it handles sectors singly and needs no page buffer.
  if (pages && d.sectorsPerPage * 512 > kScanBufferBytes) return "Pages of more than 16 sectors do not fit the scan buffer\r\n";
  // At two table bytes per block, 32768 blocks fill the 65536-byte table of TestGetDefectInfo
  // exactly.
  if (d.blockCount > kMaxBlocks) return "More than 32768 blocks do not fit the defect table\r\n";
  return nullptr;
}

}  // namespace

void CPropertyPageFlashTest::TestScanDefect() {
  const SCRIPT_ENTRY e = Entry();
  BYTE pattern[kScanBufferBytes];
  const char* patternLine = flashprobe::FillPattern(e.pattern, pattern, sizeof pattern);
  if (e.pattern == 8) {
    // The chosen pattern file, repeated from its start to fill the buffer.
    char path[MAX_PATH] = {};
    GetDlgItemText(IDC_PATTERN_FILE, path, sizeof path);
    flashprobe::PatternFile file;
    auto opened = file.Open(path);
    if (opened != flashprobe::PatternFile::OpenResult::Ok) {
      MessageBox(opened == flashprobe::PatternFile::OpenResult::Empty ? "Test Pattern file is empty!"
                                                                      : "Open test pattern file fail!",
                 "Info...", MB_OK | MB_ICONERROR);
      return FinishWorker(nullptr);
    }
    std::vector<BYTE> whole(flashprobe::kPatternBytes);
    if (!file.Refill(whole.data(), m_infoText)) return FinishWorker(nullptr);
    std::memcpy(pattern, whole.data(), sizeof pattern);
  }
  // Refuses on the geometry already held, before the erase destroys any data. The check is
  // repeated after ReadDeviceInfo, which may bring other numbers.
  if (const char* why = Oversized(Current(), true)) {
    m_infoText += why;
    return FinishWorker(nullptr);
  }
  // Stop is disabled for the whole erase and enabled again on both outcomes; a new exit placed in
  // between must do the same.
  GetDlgItem(IDC_STOP)->EnableWindow(FALSE);
  if (!EraseWithCodeBank(1)) {
    GetDlgItem(IDC_STOP)->EnableWindow(TRUE);
    return FinishWorker(nullptr);
  }
  GetDlgItem(IDC_STOP)->EnableWindow(TRUE);
  if (Stopped() || !ReadDeviceInfo()) return FinishWorker(nullptr);
  TEST_DEVICE_RECORD& d = Current();
  if (const char* why = Oversized(d, true)) {
    m_infoText += why;
    return FinishWorker(nullptr);
  }
  // The page as Get Info leaves it, for the geometry just read.
  char label[64];
  std::snprintf(label, sizeof label, "Block(0~%i)", d.blockCount - 1);
  SetDlgItemText(IDC_BLOCK_GROUP, label);
  std::snprintf(label, sizeof label, "Page(0~%i)", d.pagesPerBlock - 1);
  SetDlgItemText(IDC_PAGE_GROUP, label);
  std::snprintf(label, sizeof label, "Partition(0~%i)", d.sectorsPerPage - 1);
  SetDlgItemText(IDC_PARTITION_GROUP, label);
  std::snprintf(label, sizeof label, "LBA(0~%i)", d.lastLba);
  SetDlgItemText(IDC_LBA_GROUP, m_bNoParameterBlock ? "LBA" : label);
  CheckDlgButton(IDC_PBA, BST_CHECKED);
  CheckDlgButton(IDC_LOGICAL_ADDRESS, BST_UNCHECKED);
  OnPbaRadio();
  GetDlgItem(IDC_LOGICAL_ADDRESS)->EnableWindow(m_bNoParameterBlock ? FALSE : TRUE);
  m_bGotInfo = 1;
  SetDlgItemText(IDC_GET_INFO, "Get Info*");
  for (int id : {IDC_SAVE_INFO, IDC_LOAD_SCRIPT, IDC_SAVE_SCRIPT, IDC_DELETE_SCRIPT, IDC_CLEAR_SCRIPT, IDC_ADD_SCRIPT,
                 IDC_ERASE, IDC_READ})
    GetDlgItem(id)->EnableWindow(TRUE);
  OnReadRadio();
  for (int id : {IDC_WRITE, IDC_RW_TEST, IDC_RW_MODE1, IDC_RW_MODE2, IDC_RW_MODE3, IDC_SCAN_DEFECT})
    GetDlgItem(id)->EnableWindow(TRUE);
  // TestGetDefectInfo refuses a device without a parameter block, so its button is disabled for
  // one.
  GetDlgItem(IDC_GET_DEFECT)->EnableWindow(m_bNoParameterBlock ? FALSE : TRUE);
  GetDlgItem(IDC_RANGE_ALL)->EnableWindow(TRUE);
  CheckDlgButton(IDC_RANGE_ALL, BST_CHECKED);
  for (int id : {IDC_RANGE_SECTORS, IDC_RANGE_PERCENT, IDC_BYPASS, IDC_CHECK_ECC}) {
    GetDlgItem(id)->EnableWindow(FALSE);
    CheckDlgButton(id, BST_UNCHECKED);
  }
  for (int id : {IDC_SECTORS_EDIT, IDC_PERCENT}) GetDlgItem(id)->EnableWindow(FALSE);

  m_infoText += "Scan Defect-------------------------------------------------------------------\r\n";
  m_infoText += patternLine;
  CVendorCmd cmd(&d.hDevice);
  cmd.SetTransportMode(1);
  const auto blocks = static_cast<DWORD>(d.blockCount), ppb = static_cast<DWORD>(d.pagesPerBlock),
             spp = static_cast<DWORD>(d.sectorsPerPage);
  const DWORD bytes = spp * 512;
  // The write pass moves the progress from 0 up to 49 and the read pass from 50 up to 98. With
  // 4096 blocks, block 2048 shows 25 and later 74.
  for (DWORD b = 0; b < blocks; ++b) {
    SetProgress(static_cast<int>(b * 50 / blocks));
    for (DWORD p = 0; p < ppb; ++p) {
      // Absolute sector number of the page: with 64 pages of 8 sectors, block 2 page 3 starts at
      // (2 * 64 + 3) * 8 = 1048.
      const DWORD at = (b * ppb + p) * spp;
      if (Stopped()) return FinishWorker(nullptr);
      if (cmd.WritePhysical(at, pattern, bytes, 6) != CVendorCmd::kStatusOk) {
        Append(m_infoText, "Write Physical ABS Patition(%lld) Fail ", at);
        return FinishWorker(nullptr);
      }
    }
  }
  BYTE readBack[kScanBufferBytes];
  for (DWORD b = 0; b < blocks; ++b) {
    SetProgress(static_cast<int>(b * 49 / blocks + 50));
    for (DWORD p = 0; p < ppb; ++p) {
      const DWORD at = (b * ppb + p) * spp;
      if (Stopped()) return FinishWorker(nullptr);
      if (cmd.ReadPhysical(at, readBack, bytes) != CVendorCmd::kStatusOk) {
        Append(m_infoText, "Read Physical ABS Patition(%lld) Fail ", at);
        return FinishWorker(nullptr);
      }
      // One differing page is enough to list the block, so its remaining pages are skipped. A
      // mismatch does not end the scan: the Pass line below tells that the commands went through,
      // not that no defect was listed.
      if (std::memcmp(readBack, pattern, bytes) != 0) {
        Append(m_infoText, "Defect Block number(%lld)", b);
        break;
      }
    }
  }
  m_infoText += "\r\n-->Pass\r\n";
  m_infoText += "Scan Defect Done--------------------------------------------------------------\r\n";
  FinishWorker(&m_bScanDefectOk);
}

bool CPropertyPageFlashTest::TestGetDefectInfo() {
  TEST_DEVICE_RECORD& d = Current();
  if (m_bNoParameterBlock) {
    MessageBox("Can Not Get Defect Info In This Device", "Info...", MB_OK | MB_ICONERROR);
    m_bDone.store(1);
    return false;
  }
  if (const char* why = Oversized(d, false)) {
    m_infoText += why;
    return false;
  }
  CVendorCmd cmd(&d.hDevice);
  cmd.SetTransportMode(1);
  std::vector<BYTE> table(65536, 0xFF);
  // A 512-byte sector holds 256 two-byte entries and the count rounds up, so 1000 blocks need 4
  // sectors and the limit of 32768 needs 128.
  const int sectors = (d.blockCount + 255) / 256;
  // The controller's table starts on the page right after the parameter block page that
  // LocateParameterBlock stored.
  const DWORD from = static_cast<DWORD>(d.parameterBlockPage + 1) * static_cast<DWORD>(d.sectorsPerPage);
  for (int i = 0; i < sectors; ++i)
    if (!cmd.SendVendorCommand(d.hDevice, 0xC4, from + static_cast<DWORD>(i), 1, 512, table.data() + i * 512,
                               SCSI_IOCTL_DATA_IN, 0, 0)) {
      ReportTestError(65);
      return false;
    }
  BYTE info[512];
  for (int b = 0; b < d.blockCount; ++b) {
    if (cmd.ReadBlockInfo(static_cast<DWORD>(b) * static_cast<DWORD>(d.pagesPerBlock), info, 512) != CVendorCmd::kStatusOk) {
      ReportTestError(20);
      return false;
    }
    // A mark found on the block's first page puts 0 into the first table byte, so it takes
    // precedence over the controller's own entry.
    if ((info[0] & 3) == 3 && info[1] == 0xF7) table[2 * static_cast<std::size_t>(b)] = 0;
  }
  // Compares with the positions ReadDeviceInfo stored. Those it did not find stay 0 and so match
  // block 0.
  auto isSystem = [&d](int b) {
    for (int k = 1; k <= 7; ++k)
      if (d.sBlock[k] == b) return true;
    return false;
  };
  m_infoText += "\r\nGet Defect Info---------------------------------------------------------------\r\n";
  m_infoText += "Defect Block No: ";
  long defects = 0;
  for (int b = 0; b < d.blockCount - 1; ++b) {
    const BYTE first = table[2 * static_cast<std::size_t>(b)], second = table[2 * static_cast<std::size_t>(b) + 1];
    // FF FF means no entry, and a first byte of 0 belongs to the marked list below, so no block
    // appears in both lists. An entry of FF 12 counts as a defect unless it is a system block.
    if (isSystem(b) || (first == 0xFF && second == 0xFF) || first == 0) continue;
    Append(m_infoText, "(%lld)", b);
    ++defects;
  }
  Append(m_infoText, "\r\nTotal Defect Block Number: %lld", defects);
  m_infoText += "\r\nMarked Block number: ";
  bool marked = false;
  for (int b = 0; b < d.blockCount; ++b)
    if (table[2 * static_cast<std::size_t>(b)] == 0) {
      Append(m_infoText, "(%lld)", b);
      marked = true;
    }
  if (!marked) m_infoText += "None\r\n";
  m_infoText += "\r\n-->Pass\r\n";
  m_infoText += "Get Defect Info Done------------------------------------------------------\r\n";
  return true;
}
