// NAND flash array of one drive: blocks of pages, each page with its data and a 14-byte spare
// record (what the controller's block-information read returns). Pages are erased to 0xFF and
// each sector of a page may be programmed once per erase, as the parts allow.
//
// State lives in a sparse file: record n (page n, counted over all dies) at n x recordSize()
// holds the page data, the 14-byte spare record, a 16-bit mask of still-erased sectors and the 16
// spare cells of each sector, every byte stored inverted so that a hole is an erased page.
//
// Column access (the controller's raw path): a sector's raw bytes are its 512 data bytes followed
// by its 16 spare cells; the raw path reports every cell inverted, so an erased cell reads 0x00,
// and a factory-bad block reads 0xFF throughout.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "emulator/flash_part.h"
#include "emulator/sparse_file.h"

namespace emu {

class Nand {
 public:
  static constexpr std::size_t kSpareRecordSize = 14;
  enum class Status { Ok, OutOfRange, NotErased, Failed };

  // Opens (or creates) the state file; factory-bad blocks are marked when the file is new.
  bool Open(const FlashPart& part, const std::string& path, const std::set<std::uint32_t>& factoryBad,
            std::string& error);
  const FlashPart& part() const { return part_; }

  std::uint32_t blocks() const { return part_.blocks(); }
  std::uint32_t pagesPerBlock() const { return part_.pagesPerBlock; }
  std::uint32_t sectorsPerPage() const { return part_.sectorsPerPage(); }
  std::uint32_t sectorsPerBlock() const { return part_.sectorsPerBlock(); }
  std::uint64_t totalPages() const { return std::uint64_t(blocks()) * pagesPerBlock(); }
  std::uint64_t totalSectors() const { return part_.totalSectors(); }

  // Sector addresses: sectorsPerPage x (page + block x pagesPerBlock) + sector in page.
  Status Read(std::uint64_t sector, std::uint32_t count, std::uint8_t* out) const;
  // Programs whole sectors; spare, when given, becomes the spare record of the first page touched.
  Status Program(std::uint64_t sector, std::uint32_t count, const std::uint8_t* data,
                 const std::uint8_t* spare = nullptr);
  Status ReadSpare(std::uint64_t page, std::uint8_t* out) const;
  Status ProgramSpare(std::uint64_t page, const std::uint8_t* record);
  Status Erase(std::uint32_t block);
  // Erases the listed blocks (ascending) that can be erased, one hole for each run of neighbours, so
  // that erasing a whole large part stays quick; returns how many could not be erased.
  std::uint32_t EraseBlocks(const std::vector<std::uint32_t>& blocks);
  static constexpr std::uint32_t kRawSectorSize = 512 + 16;
  // n raw bytes of a sector of a page from a column, as the raw path reports them.
  Status ReadColumn(std::uint64_t page, std::uint32_t sector, std::uint32_t column, std::uint32_t n,
                    std::uint8_t* out) const;
  // Programs n raw bytes from a column (bits can only be cleared).
  Status ProgramColumn(std::uint64_t page, std::uint32_t sector, std::uint32_t column, std::uint32_t n,
                       const std::uint8_t* data);

  bool IsFactoryBad(std::uint32_t block) const { return factoryBad_.count(block) != 0; }
  const std::set<std::uint32_t>& factoryBad() const { return factoryBad_; }
  // Blocks that fail every erase and program (grown defects or injected faults).
  void SetFailingBlocks(std::set<std::uint32_t> blocks) { failing_ = std::move(blocks); }
  bool IsFailing(std::uint32_t block) const { return failing_.count(block) != 0; }
  bool IsBlockErased(std::uint32_t block) const;
  std::uint64_t allocatedBytes() const { return file_.allocatedBytes(); }

 private:
  std::uint64_t recordSize() const { return part_.pageSize + 16 + sectorsPerPage() * 16; }
  // Offset of a raw byte (sector, column) in a decoded record.
  std::size_t RawOffset(std::uint32_t sector, std::uint32_t column) const;
  // Calls piece(record offset, length, offset in the caller's buffer) for each stretch of a raw
  // range that lies together in the record; stops at the first false.
  void ForEachRawPiece(std::uint32_t sector, std::uint32_t column, std::uint32_t n,
                       const std::function<bool(std::size_t, std::size_t, std::uint32_t)>& piece) const;
  // Stored (inverted) bytes, from the map when the file has one.
  bool ReadStored(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;
  bool LoadRecord(std::uint64_t page, std::vector<std::uint8_t>& rec) const;  // decoded
  bool StoreRecord(std::uint64_t page, const std::vector<std::uint8_t>& rec);
  std::uint16_t ErasedMask(const std::vector<std::uint8_t>& rec) const;
  // The index of pages that may hold data. Atomic words: tests look at a drive's flash from their
  // own thread while its commands run under the drive's lock.
  bool HoldsData(std::uint64_t page) const {
    return (written_[page >> 6].load(std::memory_order_relaxed) >> (page & 63)) & 1;
  }
  void MarkWritten(std::uint64_t firstPage, std::uint64_t pages, bool holdsData);
  // Clears the pages of [firstPage, firstPage + pages) that hold data; false on an I/O error.
  bool ClearWritten(std::uint64_t firstPage, std::uint64_t pages);
  bool LoadIndex(std::string& error);

  FlashPart part_;
  mutable SparseFile file_;
  std::set<std::uint32_t> factoryBad_;
  std::set<std::uint32_t> failing_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> written_;
};

}  // namespace emu
