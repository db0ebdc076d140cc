// The read-write tests (RWTest, RW1Test to RW3Test): the range is written and read back through
// the controller, logically in 128-sector commands or physically in page pieces in one of four
// orders, each read optionally followed by the controller's ECC status.
#include <cstdio>
#include <cstring>
#include <vector>

#include "flashprobe/flash_test_page.h"
#include "flashprobe/pattern_stream.h"
#include "flashprobe/res/resource.h"
#include "flashprobe/test_range.h"

namespace {

// Writes a pattern over the chosen range of the device, reads it back and logs what differs. Both
// branches share one pattern buffer, which refillAt reloads when the pattern comes from a file, so
// a later read must restore the stream position of its write. The physical branch cuts the range
// into a head, whole pages and a tail; the mode decides when blocks are erased and in which order
// the pieces are written. Each way out passes through FinishWorker, with nullptr unless the test
// ran to its end.
constexpr DWORD kNoBlock = 65536;

// All six values are passed on whatever the format; snprintf ignores those it has no conversion
// for. Each conversion must take a long long, and a line is cut after 255 characters.
void Append(std::string& text, const char* format, long long a, long long b = 0, long long c = 0, long long d = 0,
            long long e = 0, long long f = 0) {
  char line[256];
  std::snprintf(line, sizeof line, format, a, b, c, d, e, f);
  text += line;
}

// The kind also picks the slot for the stream position, decides when the timing registers are set
// before a read, and changes how a mismatch is logged.
enum class PieceKind { Head, Middle, Tail };
struct Piece {
  PieceKind kind;
  DWORD first;
  DWORD sectors;
  DWORD page;  // middle pages: the index among them
};

}  // namespace

void CPropertyPageFlashTest::TestReadWrite() {
  TEST_DEVICE_RECORD& d = Current();
  const SCRIPT_ENTRY e = Entry();
  const int mode = d.rwTestMode;
  CVendorCmd cmd(&d.hDevice);
  cmd.SetTransportMode(1);
  // The logical branch moves 128 sectors of 512 bytes in one command, so both buffers must hold at
  // least 65536 bytes.
  std::vector<BYTE> pattern(flashprobe::kPatternBytes), readBuffer(flashprobe::kPatternBytes);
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
  // Refills from the stream at a given position, so that a read compares what its write wrote.
  auto refillAt = [&](std::uint64_t position) {
    // A built-in pattern is filled in once above and stays the same for the whole run, so there is
    // no position to restore.
    if (!fromFile) return true;
    file.SetPosition(position);
    return file.Refill(pattern.data(), m_infoText);
  };
  auto refuse = [this](const char* text) {
    MessageBox(text, "Info...", MB_OK | MB_ICONERROR);
    FinishWorker(nullptr);
  };
  const char* rule = "RWTest------------------------------------------------------------------------\r\n";
  long errors = 0;

  if (e.addressMode == 1) {
    const flashprobe::TestRange range = flashprobe::LogicalRange(e, static_cast<DWORD>(d.lastLba));
    if (!range.fits) return refuse("LBA Over Range");
    m_infoText += "\r\n";
    m_infoText += rule;
    m_infoText += patternLine;
    Append(m_infoText, "Logical Block Address = LBA(%lld)\r\n", range.first);
    Append(m_infoText, "Total LBA(%lld)\r\n", range.count);
    // 300 sectors give 2 chunks and a rest of 44; fewer than 128 give no chunk and go out as the
    // rest alone.
    const DWORD chunks = range.count / 128, rest = range.count - chunks * 128;
    const std::uint64_t chunksFrom = file.position();
    // Loaded once for the whole loop, so all full chunks carry the same 65536 bytes and each read
    // of a chunk can go back to this one position.
    if (!refillAt(chunksFrom)) return FinishWorker(nullptr);
    for (DWORD c = 0; c < chunks; ++c) {
      if (Stopped()) return FinishWorker(nullptr);
      SetProgress(static_cast<int>(c * 50 / chunks));
      if (cmd.Write10(range.first + c * 128, pattern.data(), 65536) != CVendorCmd::kStatusOk) {
        Append(m_infoText, "Write LBA(%lld) Fail\r\n", range.first + c * 128);
        return FinishWorker(nullptr);
      }
    }
    // Taken after the refill for the chunks, so the rest continues from where that left the
    // stream.
    const std::uint64_t restFrom = file.position();
    if (rest) {
      if (Stopped() || !refillAt(restFrom)) return FinishWorker(nullptr);
      if (cmd.Write10(range.first + chunks * 128, pattern.data(), rest * 512) != CVendorCmd::kStatusOk) {
        Append(m_infoText, "Write LBA(%lld) Fail\r\n", range.first + chunks * 128);
        return FinishWorker(nullptr);
      }
    }
    // False means that the read command failed, which ends the test. A mismatch only raises
    // errors, and the loop goes on with the next sector.
    auto readAndCompare = [&](DWORD at, DWORD sectors) {
      if (cmd.Read10(at, readBuffer.data(), sectors * 512) != CVendorCmd::kStatusOk) {
        Append(m_infoText, "Read LBA(%lld) Fail\r\n", at);
        return false;
      }
      for (DWORD s = 0; s < sectors; ++s) {
        if (std::memcmp(readBuffer.data() + s * 512, pattern.data() + s * 512, 512) == 0) continue;
        const DWORD lba = at + s;
        Append(m_infoText, "Compare LBA(%lld) Error", lba);
        BYTE sector[512], window[512] = {};
        // The command before may have covered 128 sectors, so the bad one is read again alone and
        // the window fetched right after it, to tie the logged block and page to this sector.
        cmd.Read10(lba, sector, 512);
        cmd.ReadMemory(0x7000, window);
        const int spp = d.sectorsPerPage > 0 ? d.sectorsPerPage : 1;
        Append(m_infoText, " Physical Block(%lld) Page(%lld) Partition(%lld)\r\n", flashprobe::StatusWindowBlock(window),
               window[160], lba % static_cast<DWORD>(spp));
        ++errors;
      }
      return true;
    };
    for (DWORD c = 0; c < chunks; ++c) {
      if (Stopped() || !refillAt(chunksFrom)) return FinishWorker(nullptr);
      SetProgress(static_cast<int>(c * 50 / chunks + 50));
      if (!readAndCompare(range.first + c * 128, 128)) return FinishWorker(nullptr);
    }
    if (rest) {
      if (Stopped() || !refillAt(restFrom)) return FinishWorker(nullptr);
      if (!readAndCompare(range.first + chunks * 128, rest)) return FinishWorker(nullptr);
    }
  } else {
    // The table below has 65536 bytes and uses two for each block, which is enough for 32768
    // blocks.
    if (e.bypass && (m_bNoParameterBlock || d.blockCount > 32768)) return refuse("Can Not Bypass Block In This Device");
    const auto ppb = static_cast<DWORD>(d.pagesPerBlock), spp = static_cast<DWORD>(d.sectorsPerPage);
    // Both values are divisors further down.
    if (ppb == 0 || spp == 0) return refuse("Sectors Over Range");
    std::vector<BYTE> table(65536, 0xFF);
    if (e.bypass) {
      if (!ReadBlockStatusTable(cmd, table.data())) return FinishWorker(nullptr);
      const int chipSpp = d.chipSectorsPerPage > 0 ? d.chipSectorsPerPage : 1;
      // With 4096 blocks, 8 sectors per page and 4 per chip page this gives 16 * 2 = 32 reads.
      // Their data is dropped; only a failure or a stop matters.
      const int more = (d.blockCount / 256) * (d.sectorsPerPage / chipSpp);
      const DWORD from = static_cast<DWORD>(d.parameterBlockPage + 2) * spp;
      BYTE unused[512];
      for (int i = 0; i < more; ++i)
        if (Stopped() || !cmd.SendVendorCommand(d.hDevice, 0xC4, from + static_cast<DWORD>(i), 1, 512, unused,
                                                SCSI_IOCTL_DATA_IN, 0, 0)) {
          ReportTestError(65);
          return FinishWorker(nullptr);
        }
      if (!MarkSystemBlocks(cmd, table.data())) return FinishWorker(nullptr);
    }
    const DWORD blockSectors = ppb * spp;
    const flashprobe::TestRange range = flashprobe::PhysicalRange(e, static_cast<DWORD>(d.blockCount) * blockSectors, ppb, spp);
    if (!range.fits) return refuse("Sectors Over Range");
    m_infoText += "\r\n";
    m_infoText += rule;
    m_infoText += patternLine;
    if (e.rangeKind == 1) {
      m_infoText += "All Physical Address\r\n";
    } else {
      Append(m_infoText, "Physical Address = Block(%lld)", e.block);
      Append(m_infoText, " Page(%lld)", e.page);
      Append(m_infoText, " Partition(%lld)\r\n", e.partition);
      Append(m_infoText, "Total Sectors(%lld)\r\n", range.count);
    }
    // With 8 sectors per page and a split of 3, 16 and 1 from sector 5, the pieces begin at
    // sectors 5, 8, 16 and 24.
    const flashprobe::PhysicalSplit split = flashprobe::SplitRange(range.first, range.count, spp);
    if (e.bypass) m_infoText += "BYPASS System and Defect Block\r\n";
    const DWORD pages = split.middle / spp;
    std::vector<Piece> middle;
    for (DWORD p = 0; p < pages; ++p) middle.push_back({PieceKind::Middle, range.first + split.head + p * spp, spp, p});
    const Piece head{PieceKind::Head, range.first, split.head, 0};
    const Piece tail{PieceKind::Tail, range.first + split.head + split.middle, split.tail, 0};
    auto blockOf = [&](const Piece& p) { return p.first / blockSectors; };
    // The bypass flag is tested first because without it the device may have more than 32768
    // blocks, and the table must then not be indexed.
    auto usable = [&](const Piece& p) {
      const DWORD b = blockOf(p);
      return !e.bypass || (table[2 * b] == 0xFF && table[2 * b + 1] == 0xFF);
    };
    // Where in the pattern stream each piece's last written data came from (tail, head, middle pages).
    std::vector<std::uint64_t> writtenFrom(pages + 2, 0);
    // Where a piece is written twice, the second write replaces the first position, so the read
    // compares with the latest data.
    auto slot = [&](const Piece& p) -> std::uint64_t& {
      return writtenFrom[p.kind == PieceKind::Tail ? 0 : p.kind == PieceKind::Head ? 1 : 2 + p.page];
    };
    // Sends one command per step within a page: 8 sectors and a step of 4 give k = 0 and 4. Mode 0
    // takes the step from the chip's page size, the other modes use 4.
    auto erase = [&](DWORD b) {
      const int step = mode == 0 ? (d.chipSectorsPerPage > 0 ? d.chipSectorsPerPage : 4) : 4;
      for (int k = 0; k < d.sectorsPerPage; k += step) {
        if (Stopped()) return false;
        if (cmd.SendC5Sub(static_cast<WORD>(b), 0, static_cast<BYTE>(k)) != CVendorCmd::kStatusOk) {
          int block = static_cast<int>(b), page = 0, part = 0;
          MapLogicalToPhysical(block, page, part);
          Append(m_infoText, "Block(%lld) Erase Fail == Physical Block(%lld) Erase Fail ", b, block);
          return false;
        }
      }
      return true;
    };
    auto write = [&](const Piece& p) {
      if (Stopped()) return false;
      if (cmd.WritePhysical(p.first, pattern.data(), p.sectors * 512, 6) != CVendorCmd::kStatusOk) {
        Append(m_infoText, "Write Physical ABS Patition(%lld) Fail ", p.first);
        return false;
      }
      return true;
    };
    // With 64 pages per block and 8 sectors per page, sector 1045 is block 2 (from 1024), page 21
    // / 8 = 2, partition 5.
    auto where = [&](DWORD x, int& block, int& page, int& part) {
      block = static_cast<int>(x / blockSectors);
      page = static_cast<int>((x - static_cast<DWORD>(block) * blockSectors) / spp);
      part = static_cast<int>(x % spp);
    };
    // Without the ECC check a piece is read in one command. With it the piece is read sector by
    // sector, because the status window is fetched after each read and must belong to that sector.
    auto readAndCompare = [&](const Piece& p) {
      const bool timing = p.kind != PieceKind::Head;
      // With the ECC check on, the registers are set before each sector further down instead. A
      // head gets this call in mode 1 only.
      if ((timing || mode == 1) && !e.eccCheck) SetFlashTimingRegisters(&cmd, m_nCurrentDevice);
      if (!e.eccCheck) {
        if (Stopped()) return false;
        if (cmd.ReadPhysical(p.first, readBuffer.data(), p.sectors * 512) != CVendorCmd::kStatusOk) {
          Append(m_infoText, "Read Physical ABS Patition(%lld) Fail ", p.first);
          return false;
        }
      }
      for (DWORD s = 0; s < p.sectors; ++s) {
        const DWORD x = p.first + s;
        int block, page, part;
        where(x, block, page, part);
        // Copies, because the mapping changes its arguments in place and the log needs both forms
        // of the address.
        int mb = block, mp = page, mq = part;
        MapLogicalToPhysical(mb, mp, mq);
        if (e.eccCheck) {
          if (timing) SetFlashTimingRegisters(&cmd, m_nCurrentDevice);
          BYTE window[512] = {};
          if (Stopped()) return false;
          if (cmd.ReadPhysical(x, readBuffer.data() + s * 512, 512) != CVendorCmd::kStatusOk ||
              cmd.ReadMemory(0x7000, window) != CVendorCmd::kStatusOk) {
            Append(m_infoText, "Read Physical ABS Patition(%lld) Fail ", x);
            return false;
          }
          // Either of bits 0 and 4 gives a line: 0x10 is logged, 0x02 is not. This leaves errors
          // alone, which counts sectors whose data differs.
          if (window[14] & 0x11) {
            if (p.kind == PieceKind::Tail) {
              Append(m_infoText, "Compare PBA Block(%lld) Page(%lld) Partition(%lld) ECC \r\n", block, page, part);
              Append(m_infoText, "Compare Physical Block(%lld) Page(%lld) Partition(%lld) ECC", mb, mp, mq);
            } else {
              Append(m_infoText, "Compare Physical Block(%lld) Page(%lld) Partition(%lld) ECC", block, page, part);
            }
          }
        }
        const BYTE* got = readBuffer.data() + s * 512;
        const BYTE* want = pattern.data() + s * 512;
        if (std::memcmp(got, want, 512) == 0) continue;
        ++errors;
        if (mode == 1 && p.kind == PieceKind::Head) {
          Append(m_infoText, "Compare Physical Block(%lld) Page(%lld) Partition(%lld) Error \r\n", block, page, part);
          continue;
        }
        for (int i = 0; i < 512; ++i) {
          if (got[i] == want[i]) continue;
          Append(m_infoText,
                 "Compare PBA Block(%lld) Page(%lld) Partition(%lld) Byte(%lld) Value Read(%02llx) Value Expected(%02llx) Error \r\n",
                 block, page, part, i, got[i], want[i]);
          Append(m_infoText,
                 "Compare Physical Block(%lld) Page(%lld) Partition(%lld) Byte(%lld) Value Read(%02llx) Value Expected(%02llx) Error \r\n",
                 mb, mp, mq, i, got[i], want[i]);
        }
      }
      return true;
    };

    if (mode == 0) {
      // The test of count keeps count - 1 from wrapping when the range is empty. With 512 sectors
      // per block, first 500 and count 100, the last sector is 599, so blocks 0 and 1 are erased.
      const DWORD lastBlock = range.count ? (range.first + range.count - 1) / blockSectors : 0;
      for (DWORD b = range.first / blockSectors; range.count && b <= lastBlock; ++b) {
        if (e.bypass && (table[2 * b] != 0xFF || table[2 * b + 1] != 0xFF)) continue;
        if (!erase(b)) return FinishWorker(nullptr);
      }
      // The compare follows its write directly, so the buffer still holds the written data and no
      // position is kept. The refill comes before the bypass test, so a skipped piece also takes
      // its turn in the stream.
      auto step = [&](const Piece& p) {
        if (Stopped() || !refillAt(file.position())) return false;
        if (!usable(p)) return true;
        return write(p) && readAndCompare(p);
      };
      if (split.head && !step(head)) return FinishWorker(nullptr);
      for (const Piece& p : middle) {
        SetProgress(static_cast<int>(p.page * 99 / pages));
        if (!step(p)) return FinishWorker(nullptr);
      }
      if (split.tail && !step(tail)) return FinishWorker(nullptr);
    } else {
      // This number does not fit the WORD that erase sends, so the first piece written finds its
      // block not yet erased.
      DWORD lastErased = kNoBlock;
      // Always erases each time and remembers the block; Middle erases when the block changes and
      // remembers it; Other erases on a change but leaves lastErased as it was.
      enum class Rule { Always, Middle, Other };
      auto writeStep = [&](const Piece& p, Rule rule) {
        const std::uint64_t from = file.position();
        if (Stopped() || !refillAt(from)) return false;
        const DWORD b = blockOf(p);
        if (usable(p)) {
          // Pages in blocks 3, 3 and 4 cause an erase before the first and the third. Another
          // erase before the second would wipe the page just written.
          bool eraseFirst = rule == Rule::Always || b != lastErased;
          if (eraseFirst && !erase(b)) return false;
          if (!write(p)) return false;
          slot(p) = from;
          if (rule == Rule::Always) lastErased = b;
        }
        if (rule == Rule::Middle) lastErased = b;
        return true;
      };
      auto sweep = [&](bool descending, int percentSpan, int percentBase) {
        for (DWORD k = 0; k < pages; ++k) {
          const Piece& p = middle[descending ? pages - 1 - k : k];
          // With 4 pages and a span of 50, a descending sweep shows 12, 25, 37, 50 and an
          // ascending one 0, 12, 25, 37.
          const DWORD shown = descending ? pages - p.page : p.page;
          SetProgress(static_cast<int>(shown * static_cast<DWORD>(percentSpan) / pages) + percentBase);
          if (!writeStep(p, Rule::Middle)) return false;
        }
        return true;
      };
      bool ok = true;
      if (mode == 1) {
        // The operands run in write order and stop at the first failure; an absent head or tail
        // counts as done. The first piece records its block, so pages sharing it do not erase it
        // again.
        ok = (!split.head || writeStep(head, Rule::Always)) && sweep(false, 50, 0) &&
             (!split.tail || writeStep(tail, Rule::Other));
      } else if (mode == 2) {
        ok = (!split.tail || writeStep(tail, Rule::Always)) && sweep(true, 50, 0) &&
             (!split.head || writeStep(head, Rule::Other));
      } else {
        // The head is erased before both of its writes. Other does not record the tail's block, so
        // a tail outside the last page's block is erased for twice as well.
        ok = (!split.head || (writeStep(head, Rule::Always) && writeStep(head, Rule::Always))) && sweep(false, 25, 0) &&
             sweep(false, 25, 25) && (!split.tail || (writeStep(tail, Rule::Other) && writeStep(tail, Rule::Other)));
      }
      if (!ok) return FinishWorker(nullptr);
      // Reading runs upwards in these modes even where writing ran downwards, so the position must
      // come from the slot and not from the stream's current place.
      auto readStep = [&](const Piece& p) {
        if (Stopped() || !refillAt(slot(p))) return false;
        return !usable(p) || readAndCompare(p);
      };
      if (split.head && !readStep(head)) return FinishWorker(nullptr);
      for (const Piece& p : middle) {
        SetProgress(static_cast<int>(p.page * 49 / pages) + 50);
        if (!readStep(p)) return FinishWorker(nullptr);
      }
      if (split.tail && !readStep(tail)) return FinishWorker(nullptr);
    }
  }
  m_infoText += "\r\n";
  // A stop or a failed test command has returned before this, without a verdict line. FinishWorker
  // gets the same flag after NoGo as after Pass, so the verdict itself is in the text.
  m_infoText += errors == 0 ? "-->Pass\r\n" : "-->NoGo\r\n";
  m_infoText += "RWTest Done-------------------------------------------------------------------\r\n";
  FinishWorker(&m_bReadWriteOk);
}
