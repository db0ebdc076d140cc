// Reads what a format left in an emulated drive's NAND, straight from the NAND pages and spare
// records, by the published table layouts. It shares nothing with the engines: the tests compare
// its findings with the drive's own bad blocks and the hand-worked geometry.
//
// Host addressing follows the drive's layout: a chip's banks (its dies) share each block number,
// the host pages of a block alternating between them; an interleaved pair of chips forms one chip
// group whose host pages are eight sectors, the upper four on the second chip. Without either, host
// block b of chip c is NAND block c x blocks per chip + b and a host page is four sectors (one
// large page, or four small ones).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "emulator/nand.h"

namespace llftest {

struct Layout {
  std::uint32_t banks = 1;  // dies of one chip sharing each block number
  bool pairs = false;       // chips interleaved two by two
};

class NandReader {
 public:
  explicit NandReader(const emu::Nand& nand, Layout layout = {}) : nand_(nand), layout_(layout) {}

  // Sector s of host page p of block b; empty when the NAND refuses it.
  std::optional<std::array<std::uint8_t, 512>> Sector(std::uint32_t block, std::uint32_t page, std::uint32_t s) const;
  std::array<std::uint8_t, 14> Spare(std::uint32_t block, std::uint32_t page) const;
  bool Erased(std::uint32_t block) const;  // every page's data and spare bytes 0xFF
  std::uint16_t Word(std::uint32_t block, std::uint32_t page, std::uint32_t word) const;  // big-endian

  // Host blocks, and the blocks of one chip group.
  std::uint32_t blocks() const { return nand_.part().blocksPerDie * nand_.part().dies / layout_.banks / Halves(); }
  std::uint32_t blocksPerChip() const { return nand_.part().blocksPerDie; }
  std::uint32_t banks() const { return layout_.banks; }
  std::uint32_t pagesPerBlock() const {
    return nand_.part().pagesPerBlock * nand_.part().sectorsPerPage() * layout_.banks / 4;
  }
  std::uint32_t sectorsPerPage() const { return 4 * Halves(); }

  // The NAND block of bank `bank` of host block b on chip `half` of its pair (0 without pairs).
  std::uint32_t NandBlock(std::uint32_t block, std::uint32_t bank, std::uint32_t half = 0) const;
  // The drive's bad blocks as the host sees them: host blocks with any bad NAND block behind them,
  // and bank blocks (host block x banks + bank) with a bad NAND block on either chip of a pair.
  std::set<int> BadBlocks() const;
  std::set<int> BadBankBlocks() const;

 private:
  std::uint32_t Halves() const { return layout_.pairs ? 2 : 1; }
  // The NAND sector behind sector s of host page p of block b, when the block has such a page.
  std::optional<std::uint64_t> NandSector(std::uint32_t block, std::uint32_t page, std::uint32_t s) const;

  const emu::Nand& nand_;
  Layout layout_;
};

// A type-1 zone's table block: tag 1A 00 on page 0 with page tag 0.
struct Type1Zone {
  std::uint32_t tableBlock = 0;
  std::vector<std::uint16_t> map;  // physical block of each logical block, bank 0 (pages 0-3)
  std::vector<std::vector<std::uint16_t>> bankMaps;  // the same for each bank
  std::vector<std::uint16_t> bad;  // page 4: the zone's bad blocks modulo 1024
  std::array<std::uint8_t, 512> info{};  // page 6
  std::vector<std::uint16_t> chipDefects;  // pages 7 on: the chip's defect table
  // Fields of the information sector.
  std::uint32_t n = 0, l = 0, total = 0, zones = 0, mapLength = 0, lastMapLength = 0;
  std::uint32_t capacitySectors = 0;  // bytes 79, 73, 74, 78
  std::vector<std::uint16_t> systemBlocks;
};

// Finds and decodes each zone's table block in blocks z x 1024 .. z x 1024 + 1023; nothing for a
// zone without one.
std::vector<std::optional<Type1Zone>> ReadType1(const NandReader& r, std::uint32_t zones);

// A type-0 zone's map block: page 0 tagged 0x19FF + zone number (1-based), the information sector
// on page 4.
struct Type0Zone {
  std::uint32_t mapBlock = 0;
  std::vector<std::uint32_t> entries;       // per position: replacement << 16 | code (pages 0-1)
  std::vector<std::uint16_t> defects;       // page 2: status x 256 + block mod 1024
  std::vector<std::uint16_t> districtList;  // page 5
  std::array<std::uint8_t, 512> info{};
  std::vector<std::uint16_t> mapBlocks, lastPositions;  // page 4 sectors 1 and 2
  std::uint32_t f = 0, b = 0, total = 0, zones = 0, k = 0, district = 0;
};
std::vector<std::optional<Type0Zone>> ReadType0(const NandReader& r, std::uint32_t zones);

// SYSTEM_BLOCK_V1 of a type-2 format: the lowest good block whose page-0 block information is
// 03 FA 00 (tag 1018 as it travels); `bad` are the drive's bad blocks.
struct SystemBlockV1 {
  std::uint32_t block = 0;
  std::array<std::uint8_t, 2048> bytes{};
  std::string signature;
  std::uint32_t zones = 0, defectCount = 0, pairCount = 0;
  std::vector<std::uint16_t> free, defects;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  std::array<std::uint8_t, 3> spareLow{};
  std::array<std::uint8_t, 14> record{}, spareRecord{};  // block information of it and of block + 1..
};
std::optional<SystemBlockV1> ReadSystemBlock(const NandReader& r, const std::set<int>& bad);

// The logical number a data block carries in spare bytes 0-1 of page 0, when it has one.
std::optional<std::uint16_t> BlockTag(const NandReader& r, std::uint32_t block);

}  // namespace llftest
