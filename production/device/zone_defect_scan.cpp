// The physical defect scan of one block group (ScanZoneDefects).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "production/device/port_error_codes.h"
#include "production/device/rw_test_pass.h"

namespace {

constexpr BYTE kAreaCode = 6;
// The testability check looks at these two bytes of a page.
constexpr DWORD kMarkByteLow = 0;
// This is the last byte of a 2 KiB page. Smaller pages use their own last byte instead, through
// the clamp in ScanZoneDefects.
constexpr DWORD kMarkByteHigh = 2047;

// Bits run from the lowest upwards, so index 10 is bit 2 of byte 1. A null bitmap excludes no
// block.
bool BitmapSays(const BYTE* bitmap, DWORD index) { return bitmap && (bitmap[index / 8] >> (index % 8) & 1) != 0; }

}  // namespace

// Returns 0 when the port already carries an error or the scan records none, 1 when it records
// one, and -1 when the port cannot be opened or the buffers cannot be allocated.
int ScanZoneDefects(PORT_TABLE& ports, int port, CFlashEngine& engine, int group, const BYTE* badBlockBitmap,
                    const ZONE_SCAN_SETTINGS& settings, TEST_PATTERN_CONTEXT& pattern) {
  PORT_RECORD& record = ports[port];
  if (record.nErrorCode != 0) return 0;
  if (!ports.OpenPort(port)) {
    record.nErrorCode = OPEN_USB_HANDLE_ERROR;
    return -1;
  }
  CVendorCmd cmd(&record.hDevice);
  cmd.SetTransportMode(record.nTransportMode);

  const BYTE* para = settings.flashPara ? settings.flashPara : record.FlashParamBlock;
  // The parameter bytes are exponents: a para[3] of 10 means 1024 blocks. The caps keep the shifts
  // within a DWORD.
  const DWORD groupBlocks = DWORD(1) << std::min<BYTE>(para[3], 16);
  const DWORD pageSectors = DWORD(1) << std::min<BYTE>(para[2], 7);
  const DWORD checkedPages = DWORD(1) << std::min<BYTE>(para[4], 16);
  const DWORD pagesPerBlock = engine.PagesPerBlock();
  DWORD firstBlock = static_cast<DWORD>(group) * groupBlocks;
  // In word mode the group is selected through the register, one low bit per group (group 1 gives
  // 0xFD), so block numbers restart at 0.
  if (record.nWordMode != 0) {
    firstBlock = 0;
    engine.WriteRegister(static_cast<BYTE>(~(1u << group) & 0xFF), 0x70D7);
  }
  const DWORD lastBlock = firstBlock + groupBlocks - 1;

  // Coverage is a percentage of whole pages, rounded down: 50 of 128 pages gives 64. A negative
  // setting counts as 0.
  const DWORD testSectors = pageSectors * (pagesPerBlock * static_cast<DWORD>(std::max(settings.coverage, 0)) / 100);
  const std::size_t bufferBytes =
      testSectors > kPassChunkSectors ? kPassChunkSectors * kSectorSize : std::size_t(testSectors) * kSectorSize;
  std::unique_ptr<BYTE[]> written(new (std::nothrow) BYTE[bufferBytes + 20]);
  std::unique_ptr<BYTE[]> readBack(new (std::nothrow) BYTE[bufferBytes + 20]);
  if (!written || !readBack) return -1;
  // The testability read takes a whole page, at least the 2 KiB the check looks into.
  std::vector<BYTE> page(std::max<std::size_t>(pageSectors * kSectorSize, kMarkByteHigh + 1), 0);
  const DWORD highByte = std::min<DWORD>(kMarkByteHigh, pageSectors * kSectorSize - 1);
  const BYTE patternMode = static_cast<BYTE>(settings.patternMode);

  // A failed read ends the whole scan at once, without marking the block.
  auto readFailed = [&] {
    record.nErrorCode = READ_ABS_ERROR;
    return 1;
  };
  for (DWORD block = firstBlock; block <= lastBlock; ++block) {
    // The bitmap is indexed from the first block of the group, not by absolute block number.
    if (BitmapSays(badBlockBitmap, block - firstBlock)) continue;
    engine.SetBlock(static_cast<WORD>(block));
    const DWORD blockSector = pageSectors * block * pagesPerBlock;

    // A 0xFF at either mark position in a checked page excludes the block from the test.
    bool testable = true;
    for (DWORD p : {DWORD(0), DWORD(1), pagesPerBlock - 1}) {
      if (p >= checkedPages) continue;
      if (cmd.ReadPhysical(pageSectors * (p + block * pagesPerBlock), page.data(), pageSectors * kSectorSize) !=
          CVendorCmd::kStatusOk)
        return readFailed();
      if (page[kMarkByteLow] == 0xFF || page[highByte] == 0xFF) {
        testable = false;
        break;
      }
    }
    if (!testable) continue;

    cmd.SendC5(block, 0);
    int failure = kPassOk;
    // The block is tested in chunks, and the first failure ends the loop. With testSectors at 0
    // nothing is written and the block counts as passed.
    for (DWORD done = 0; done < testSectors && failure == kPassOk;) {
      const DWORD n = std::min(kPassChunkSectors, testSectors - done);
      const DWORD address = blockSector + done;
      FillTestPattern(address, static_cast<WORD>(n), written.get(), patternMode, record, pattern);
      if (cmd.WritePhysical(address, written.get(), n * kSectorSize, kAreaCode) != CVendorCmd::kStatusOk) {
        failure = kPassWriteFailed;
        break;
      }
      if (cmd.ReadPhysical(address, readBack.get(), n * kSectorSize) != CVendorCmd::kStatusOk) return readFailed();
      if (std::memcmp(written.get(), readBack.get(), std::size_t(n) * kSectorSize) != 0) failure = kPassDataDiffered;
      done += n;
    }
    if (failure != kPassOk) {
      // Marked bad: the first two pages and the last one are left 0xFF.
      cmd.SendC5(block, 0);
      // Both mark positions then hold 0xFF, which is what the testability check of a later scan
      // skips. The two-page buffer also serves the single last page.
      std::vector<BYTE> blank(std::size_t(2) * pageSectors * kSectorSize, 0xFF);
      cmd.WritePhysical(blockSector, blank.data(), 2 * pageSectors * kSectorSize, kAreaCode);
      cmd.WritePhysical(pageSectors * (block * pagesPerBlock + pagesPerBlock - 1), blank.data(),
                        pageSectors * kSectorSize, kAreaCode);
      if (failure == kPassWriteFailed) {
        record.nErrorCode = READ_WRITE_TEST_ERROR;
        record.nSecondaryCode = 4;
      } else {
        MapRwTestResult(kPassDataDiffered, record.nErrorCode, record.nSecondaryCode);
      }
    } else {
      cmd.SendC5(block, 0);
    }
    // The scan stops at the first block that leaves an error code, so later blocks stay untested.
    if (record.nErrorCode != 0) break;
  }
  return record.nErrorCode != 0 ? 1 : 0;
}
