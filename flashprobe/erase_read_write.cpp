// The script functions Erase, Read and Write, and the block-status table with which bypassing
// tests leave system and defect blocks alone.
#include <cstdio>
#include <cstring>
#include <vector>

#include "flashprobe/flash_test_page.h"
#include "flashprobe/pattern_stream.h"
#include "flashprobe/res/resource.h"
#include "flashprobe/sector_dump.h"
#include "flashprobe/test_range.h"

namespace {

// The status table gives each block two bytes, so its 65536 bytes are full at 32768 blocks;
// bypassing is refused for a larger drive.
constexpr int kMaxTableBlocks = 32768;

// The format must hold exactly one %lld, because value is the only argument passed and narrower
// counts are widened on the way in. Anything past 159 characters is cut off.
void Append(std::string& text, const char* format, long long value) {
  char line[160];
  std::snprintf(line, sizeof line, format, value);
  text += line;
}

}  // namespace

// Fills the table with two status bytes per block, read sector by sector from the page after
// parameterBlockPage. The caller must supply 65536 bytes. The 0xFF preset means "not marked", so
// entries that no sector covers count as usable blocks. A stop takes the same way out as a failed
// read: error 65 and false.
bool CPropertyPageFlashTest::ReadBlockStatusTable(CVendorCmd& cmd, BYTE* table) {
  TEST_DEVICE_RECORD& d = Current();
  std::memset(table, 0xFF, 65536);
  // A count that is not a multiple of 256 takes the sector that holds the last entries too.
  const int sectors = (d.blockCount + 255) / 256;
  const DWORD from = static_cast<DWORD>(d.parameterBlockPage + 1) * static_cast<DWORD>(d.sectorsPerPage);
  // One sector holds 256 entries, so 1000 blocks take (1000 + 255) / 256 = 4 sectors. The cap of
  // 128 sectors, or 65536 bytes, keeps the reads inside the table.
  for (int i = 0; i < sectors && i < 128; ++i) {
    if (Stopped() || !cmd.SendVendorCommand(d.hDevice, 0xC4, from + static_cast<DWORD>(i), 1, 512, table + i * 512,
                                            SCSI_IOCTL_DATA_IN, 0, 0)) {
      ReportTestError(65);
      return false;
    }
  }
  return true;
}

// Adds the blocks that show themselves by their own info bytes, read at each block's first page.
// It must run after ReadBlockStatusTable, whose memset would wipe these marks. On false the table
// is only partly marked and must not be used for writing.
bool CPropertyPageFlashTest::MarkSystemBlocks(CVendorCmd& cmd, BYTE* table) {
  TEST_DEVICE_RECORD& d = Current();
  BYTE info[512];
  for (int b = 0; b < d.blockCount && b < kMaxTableBlocks; ++b) {
    if (Stopped() || cmd.ReadBlockInfo(static_cast<DWORD>(b) * static_cast<DWORD>(d.pagesPerBlock), info, 512) !=
                         CVendorCmd::kStatusOk) {
      ReportTestError(20);
      return false;
    }
    // Clearing one byte is enough, since a block is skipped as soon as either of its two bytes
    // differs from 0xFF.
    if ((info[0] & 3) == 3 && info[1] == 0xF7) table[2 * b] = 0;
  }
  return true;
}

// Each way out goes through FinishWorker: null after a refusal, stop or failure, and the address
// of m_bEraseOk only once the loop has covered the whole range. The range and bypass checks come
// before the first block is read or erased.
void CPropertyPageFlashTest::TestErase() {
  TEST_DEVICE_RECORD& d = Current();
  const SCRIPT_ENTRY e = Entry();
  CVendorCmd cmd(&d.hDevice);
  cmd.SetTransportMode(1);
  const flashprobe::TestRange range = flashprobe::EraseRange(e, static_cast<DWORD>(d.blockCount));
  if (!range.fits) {
    MessageBox("Blocks Over Range", "Info...", MB_OK | MB_ICONERROR);
    return FinishWorker(nullptr);
  }
  if (e.bypass && (m_bNoParameterBlock || d.blockCount > kMaxTableBlocks)) {
    MessageBox("Can Not Bypass Block In This Device", "Info...", MB_OK | MB_ICONERROR);
    return FinishWorker(nullptr);
  }
  m_infoText += "\r\nERASE-------------------------------------------------------------------------\r\n";
  Append(m_infoText, "Physical Block Address = PBA(%lld)\r\n", range.first);
  Append(m_infoText, "Total Blocks(%lld)\r\n", range.count);
  std::vector<BYTE> table(65536, 0xFF);
  if (e.bypass) {
    m_infoText += "BYPASS System and Defect Block\r\n";
    if (!ReadBlockStatusTable(cmd, table.data())) return FinishWorker(nullptr);
  }
  for (DWORD j = 0; j < range.count; ++j) {
    const DWORD b = range.first + j;
    // The product is formed in 64 bits so that large block counts do not overflow, and the result
    // stays below 99: block 100 of 200 gives 49. The division is reached only with a count above
    // zero.
    SetProgress(static_cast<int>(static_cast<long long>(j) * 99 / range.count));
    if (e.bypass) {
      // The table is asked first, which saves a device read for blocks it already marks. The info
      // bytes are then tested here block by block, with the same condition as MarkSystemBlocks, so
      // erasing needs no separate marking pass.
      if (table[2 * b] != 0xFF || table[2 * b + 1] != 0xFF) continue;
      BYTE info[512];
      if (Stopped() || cmd.ReadBlockInfo(b * static_cast<DWORD>(d.pagesPerBlock), info, 512) != CVendorCmd::kStatusOk) {
        ReportTestError(20);
        return FinishWorker(nullptr);
      }
      if ((info[0] & 3) == 3 && info[1] == 0xF7) continue;
    }
    // A block takes one command per four sectors of a page: with 8 sectors per page, k is 0 and
    // then 4. The first failure ends the whole erase, not just this block.
    for (int k = 0; k < d.sectorsPerPage; k += 4) {
      if (Stopped()) return FinishWorker(nullptr);
      if (cmd.SendC5Sub(static_cast<WORD>(b), 0, static_cast<BYTE>(k)) != CVendorCmd::kStatusOk) {
        Append(m_infoText, "Block(%lld) Erase Fail  ", b);
        return FinishWorker(nullptr);
      }
    }
  }
  m_infoText += "-->Pass\r\n";
  m_infoText += "Erase Done-------------------------------------------------------------------\r\n";
  FinishWorker(&m_bEraseOk);
}

// Takes its script entry by index and hands the outcome back as a bool, leaving FinishWorker to
// others, unlike TestErase and TestWrite. Sectors are read one at a time and dumped into
// m_infoText, so those before a failure stay in the text.
bool CPropertyPageFlashTest::TestRead(int index) {
  TEST_DEVICE_RECORD& d = Current();
  const SCRIPT_ENTRY e = m_entries[index];
  CVendorCmd cmd(&d.hDevice);
  cmd.SetTransportMode(1);
  const auto count = static_cast<DWORD>(e.rangeValue);
  auto refuse = [this](const char* text) {
    MessageBox(text, "Info...", MB_OK | MB_ICONERROR);
    return false;
  };
  // A negative rangeValue is caught here too, because the cast to DWORD turns it into a huge
  // count.
  if (count > 128) return refuse("Max number of Read Sectors is 128");
  BYTE sector[512];
  if (e.addressMode == 1) {
    const auto lba = static_cast<DWORD>(e.lba);
    // lastLba is itself readable, hence the + 1, and the 64-bit sum cannot wrap. With lastLba 999,
    // ten sectors from 990 pass (1000 > 1000 is false) and eleven are refused.
    if (std::uint64_t(lba) + count > std::uint64_t(static_cast<DWORD>(d.lastLba)) + 1) return refuse("LBA Over Range");
    m_infoText += "\r\nREAD--------------------------------------------------------------------------\r\n";
    Append(m_infoText, "Logical Block Address = LBA(%lld)\r\n", e.lba);
    Append(m_infoText, "Total Sectors(%lld)\r\n", count);
    for (DWORD i = 0; i < count; ++i) {
      if (cmd.Read10(lba + i, sector, 512) != CVendorCmd::kStatusOk) {
        Append(m_infoText, "Read LBA(%lld) Fail\r\n", lba + i);
        return false;
      }
      flashprobe::AppendSectorDump(m_infoText, sector, static_cast<int>(i));
    }
  } else {
    const auto ppb = static_cast<DWORD>(d.pagesPerBlock), spp = static_cast<DWORD>(d.sectorsPerPage);
    const DWORD total = static_cast<DWORD>(d.blockCount) * ppb * spp;
    // Turns block, page and partition into one absolute sector number. With 64 pages per block and
    // 4 sectors per page, block 2, page 3, partition 1 gives (128 + 3) * 4 + 1 = 525.
    const DWORD start = (static_cast<DWORD>(e.block) * ppb + static_cast<DWORD>(e.page)) * spp + static_cast<DWORD>(e.partition);
    if (std::uint64_t(total) < std::uint64_t(start) + count) return refuse("Sectors Over Range");
    m_infoText += "\r\nREAD--------------------------------------------------------------------------\r\n";
    Append(m_infoText, "Physical Address = Block(%lld)", e.block);
    Append(m_infoText, " Page(%lld)", e.page);
    Append(m_infoText, " Partition(%lld)\r\n", e.partition);
    Append(m_infoText, "Total Sectors(%lld)\r\n", count);
    for (DWORD i = 0; i < count; ++i) {
      if (!cmd.SendVendorCommand(d.hDevice, 0xC4, start + i, 1, 512, sector, SCSI_IOCTL_DATA_IN, 0, 0)) {
        ReportTestError(30);
        return false;
      }
      flashprobe::AppendSectorDump(m_infoText, sector, static_cast<int>(i));
    }
  }
  m_infoText += "-->Pass\r\n";
  m_infoText += "Read Operation Done-----------------------------------------------------------\r\n";
  return true;
}

// Prepares one pattern buffer, then writes it over a logical range in 128-sector pieces or over a
// physical range page by page. Only the full run passes m_bWriteOk to FinishWorker; the other
// exits pass null.
void CPropertyPageFlashTest::TestWrite() {
  TEST_DEVICE_RECORD& d = Current();
  const SCRIPT_ENTRY e = Entry();
  CVendorCmd cmd(&d.hDevice);
  cmd.SetTransportMode(1);
  std::vector<BYTE> pattern(flashprobe::kPatternBytes);
  const char* patternLine = flashprobe::FillPattern(e.pattern, pattern.data(), pattern.size());
  flashprobe::PatternFile file;
  const bool fromFile = e.pattern == 8;
  if (fromFile) {
    char path[MAX_PATH] = {};
    GetDlgItemText(IDC_PATTERN_FILE, path, sizeof path);
    auto opened = file.Open(path);
    if (opened != flashprobe::PatternFile::OpenResult::Ok) {
      MessageBox(opened == flashprobe::PatternFile::OpenResult::Empty ? "Test Pattern file is empty!"
                                                                      : "Open test pattern file fail!",
                 "Info...", MB_OK | MB_ICONERROR);
      return FinishWorker(nullptr);
    }
  }
  // Fixed patterns keep the buffer filled once above; a pattern file supplies new data before each
  // write, and a failed refill ends the test.
  auto refill = [&] { return !fromFile || file.Refill(pattern.data(), m_infoText); };
  // Also ends the worker, so a caller must return at once after it.
  auto refuse = [this](const char* text) {
    MessageBox(text, "Info...", MB_OK | MB_ICONERROR);
    FinishWorker(nullptr);
  };
  if (e.addressMode == 1) {
    const flashprobe::TestRange range = flashprobe::LogicalRange(e, static_cast<DWORD>(d.lastLba));
    if (!range.fits) return refuse("LBA Over Range");
    m_infoText += "\r\nWRITE-------------------------------------------------------------------------\r\n";
    m_infoText += patternLine;
    Append(m_infoText, "Logical Block Address = LBA(%lld)\r\n", range.first);
    Append(m_infoText, "Total LBA(%lld)\r\n", range.count);
    DWORD c = 0;
    // Whole pieces of 128 sectors, 65536 bytes each. For 300 sectors the loop runs twice and
    // leaves c at 2, so the remainder below is 300 - 256 = 44 sectors.
    for (; c < range.count / 128; ++c) {
      if (Stopped() || !refill()) return FinishWorker(nullptr);
      SetProgress(static_cast<int>(static_cast<long long>(c) * 99 * 128 / range.count));
      if (cmd.Write10(range.first + c * 128, pattern.data(), 65536) != CVendorCmd::kStatusOk) {
        Append(m_infoText, "Write LBA(%lld) Fail\r\n", range.first + c * 128);
        return FinishWorker(nullptr);
      }
    }
    const DWORD rest = range.count - c * 128;
    if (rest > 0) {
      if (Stopped() || !refill()) return FinishWorker(nullptr);
      if (cmd.Write10(range.first + c * 128, pattern.data(), rest * 512) != CVendorCmd::kStatusOk) {
        Append(m_infoText, "Write LBA(%lld) Fail\r\n", range.first + c * 128);
        return FinishWorker(nullptr);
      }
    }
  } else {
    if (e.bypass && (m_bNoParameterBlock || d.blockCount > kMaxTableBlocks))
      return refuse("Can Not Bypass Block In This Device");
    std::vector<BYTE> table(65536, 0xFF);
    // Both passes finish before the first write, because the write step looks only at the table
    // and never reads a block's info bytes itself.
    if (e.bypass && (!ReadBlockStatusTable(cmd, table.data()) || !MarkSystemBlocks(cmd, table.data())))
      return FinishWorker(nullptr);
    const auto ppb = static_cast<DWORD>(d.pagesPerBlock), spp = static_cast<DWORD>(d.sectorsPerPage);
    // Both values are divisors further down, so a zero has to be refused before the range is
    // worked out.
    if (ppb == 0 || spp == 0) return refuse("Sectors Over Range");
    const flashprobe::TestRange range =
        flashprobe::PhysicalRange(e, static_cast<DWORD>(d.blockCount) * ppb * spp, ppb, spp);
    if (!range.fits) return refuse("Sectors Over Range");
    m_infoText += "\r\nWRITE-------------------------------------------------------------------------\r\n";
    m_infoText += patternLine;
    if (e.rangeKind == 1) {
      m_infoText += "All Physical Address\r\n";
    } else {
      Append(m_infoText, "Physical Address = Block(%lld)", e.block);
      Append(m_infoText, " Page(%lld)", e.page);
      Append(m_infoText, " Partition(%lld)\r\n", e.partition);
      Append(m_infoText, "Total Sectors(%lld)\r\n", range.count);
    }
    // The head goes out first, the middle in whole pages, the tail last. With 4 sectors per page,
    // a start at 3 and a split of 1, 8 and 2, the writes begin at sectors 3, 4, 8 and 12.
    const flashprobe::PhysicalSplit split = flashprobe::SplitRange(range.first, range.count, spp);
    if (e.bypass) m_infoText += "BYPASS System and Defect Block\r\n";
    auto piece = [&](DWORD at, DWORD sectors) {
      if (Stopped() || !refill()) return false;
      const DWORD block = at / (ppb * spp);
      // Returns true so that the callers carry on with the next piece. The block of the first
      // sector decides for the whole piece, and the refill above has already taken place, so a
      // skipped piece uses up pattern data too.
      if (e.bypass && (table[2 * block] != 0xFF || table[2 * block + 1] != 0xFF)) return true;
      if (cmd.WritePhysical(at, pattern.data(), sectors * 512, 6) != CVendorCmd::kStatusOk) {
        Append(m_infoText, "Write Physical ABS Patition(%lld) Fail ", at);
        return false;
      }
      return true;
    };
    if (split.head && !piece(range.first, split.head)) return FinishWorker(nullptr);
    const DWORD pages = split.middle / spp;
    for (DWORD p = 0; p < pages; ++p) {
      SetProgress(static_cast<int>(static_cast<long long>(p) * 99 / pages));
      if (!piece(range.first + split.head + p * spp, spp)) return FinishWorker(nullptr);
    }
    if (split.tail && !piece(range.first + split.head + split.middle, split.tail)) return FinishWorker(nullptr);
  }
  m_infoText += "-->Pass\r\n";
  m_infoText += "Write Operation Done----------------------------------------------------------\r\n";
  FinishWorker(&m_bWriteOk);
}
