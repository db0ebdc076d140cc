// The NAND store against a plain model of the flash kept in memory: random erases, programs, spare
// and column writes, with the store closed and opened again from its file now and then. Every
// read answers what the model holds, and the state file holds the model's records byte for byte
// (each record: page data, 14-byte spare record, 16-bit little-endian mask of still-erased sectors,
// 16 spare cells per sector, every byte inverted).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "emulator/nand.h"
#include "testing/drive_fixture/drive_fixture.h"

namespace emu {
namespace {

// The geometry gives 4 sectors a page, 32 a block, 192 pages and 768 sectors in all, small enough
// for random operations to hit the same pages again and again.
constexpr std::uint32_t kBlocks = 24, kPages = 8, kPageSize = 2048, kSpp = kPageSize / 512;
// Both blocks refuse erases and programs; the first is handed to Open as bad, the second is set
// through SetFailingBlocks after each Open.
constexpr std::uint32_t kBad = 3, kFailing = 5;

FlashPart SmallPart() {
  FlashPart p;
  p.name = "model";
  p.blocksPerDie = kBlocks;
  p.pagesPerBlock = kPages;
  p.pageSize = kPageSize;
  return p;
}

// The flash as the parts behave: erased bytes 0xFF, programming clears bits or fills erased sectors.
struct Model {
  struct Page {
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kPageSize, 0xFF);
    std::vector<std::uint8_t> spare = std::vector<std::uint8_t>(Nand::kSpareRecordSize, 0xFF);
    // One bit per sector, set while the sector may still be programmed: 0x0F for a fresh page of 4
    // sectors.
    std::uint16_t erased = (1u << kSpp) - 1;
    std::vector<std::uint8_t> cells = std::vector<std::uint8_t>(kSpp * 16, 0xFF);
  };
  std::vector<Page> pages = std::vector<Page>(kBlocks * kPages);

  static bool Unusable(std::uint32_t block) { return block == kBad || block == kFailing; }

  // The bad block's mark is the first spare byte of its first page, page 24. It lasts for the
  // whole run, since Erase refuses that block.
  Model() { pages[kBad * kPages].spare[0] = 0x00; }

  Nand::Status Erase(std::uint32_t block) {
    if (block >= kBlocks) return Nand::Status::OutOfRange;
    if (Unusable(block)) return Nand::Status::Failed;
    for (std::uint32_t p = 0; p < kPages; ++p) pages[block * kPages + p] = Page();
    return Nand::Status::Ok;
  }
  // Checks the whole run before it writes anything, so a refused program leaves the model
  // unchanged. Only data, mask and, if given, spare change; the spare cells do not.
  Nand::Status Program(std::uint64_t sector, std::uint32_t count, const std::uint8_t* data, const std::uint8_t* spare) {
    if (sector + count > std::uint64_t(kBlocks) * kPages * kSpp) return Nand::Status::OutOfRange;
    if (count == 0) return Nand::Status::Ok;
    // The first sector that cannot be programmed refuses the whole program.
    for (std::uint64_t s = sector; s < sector + count; ++s) {
      // Sectors are tested in order, so the first obstacle decides the status. Sector 95 is in
      // block 2 and sector 96 in bad block 3: a program of both gives NotErased if 95 is already
      // programmed, otherwise Failed.
      if (Unusable(static_cast<std::uint32_t>(s / kSpp / kPages))) return Nand::Status::Failed;
      if (!(pages[s / kSpp].erased & (1u << (s % kSpp)))) return Nand::Status::NotErased;
    }
    for (std::uint64_t s = sector; s < sector + count; ++s, data += 512) {
      // Sector 5 lies in page 1 at byte 512, and programming it turns the mask from 0x0F into
      // 0x0D.
      Page& pg = pages[s / kSpp];
      std::copy_n(data, 512, pg.data.begin() + (s % kSpp) * 512);
      pg.erased = static_cast<std::uint16_t>(pg.erased & ~(1u << (s % kSpp)));
    }
    // The record replaces the spare of the first page only, however many pages the run covers,
    // whereas ProgramSpare can only clear bits.
    if (spare) std::copy_n(spare, Nand::kSpareRecordSize, pages[sector / kSpp].spare.begin());
    return Nand::Status::Ok;
  }
  Nand::Status ProgramSpare(std::uint64_t page, const std::uint8_t* record) {
    if (Unusable(static_cast<std::uint32_t>(page / kPages))) return Nand::Status::Failed;
    // ANDing lets bits go from 1 to 0 only: 0xF0 programmed with 0x3C leaves 0x30. The erased mask
    // stays, so the page's sectors still accept Program.
    for (std::size_t i = 0; i < Nand::kSpareRecordSize; ++i) pages[page].spare[i] &= record[i];
    return Nand::Status::Ok;
  }
  // Columns 0 to 511 are sector data and the next 16 its spare cells: sector 2, column 520 is
  // cells[40]. A column past 527 would run into the next sector's cells.
  std::uint8_t& Raw(std::uint64_t page, std::uint32_t sector, std::uint32_t column) {
    return column < 512 ? pages[page].data[sector * 512 + column] : pages[page].cells[sector * 16 + column - 512];
  }
  Nand::Status ProgramColumn(std::uint64_t page, std::uint32_t sector, std::uint32_t column, std::uint32_t n,
                             const std::uint8_t* data) {
    if (Unusable(static_cast<std::uint32_t>(page / kPages))) return Nand::Status::Failed;
    // The mask is not touched here, so a sector changed this way still counts as erased, and a
    // later Program overwrites its 512 data bytes.
    for (std::uint32_t i = 0; i < n; ++i) Raw(page, sector, column + i) &= data[i];
    return Nand::Status::Ok;
  }
  // The state file's bytes.
  std::vector<std::uint8_t> File() const {
    std::vector<std::uint8_t> out;
    for (const Page& pg : pages) {
      std::vector<std::uint8_t> rec(pg.data);
      rec.insert(rec.end(), pg.spare.begin(), pg.spare.end());
      // The mask's unused high bits are set before the inversion below, so they are stored as 0. A
      // fresh page's mask byte becomes 0x00, and one with only sector 0 programmed 0x01.
      rec.push_back(static_cast<std::uint8_t>(pg.erased | (0xFFFFu << kSpp)));
      rec.push_back(0xFF);
      rec.insert(rec.end(), pg.cells.begin(), pg.cells.end());
      for (auto& b : rec) b = static_cast<std::uint8_t>(~b);
      out.insert(out.end(), rec.begin(), rec.end());
    }
    return out;
  }
};

// Compares the whole store with the model through each read path, then through the state file. The
// file is read while the store is still open, so finished operations must already be visible in
// it.
void ExpectSame(const Nand& nand, Model& model, const std::string& path) {
  // Filled with 0x55 so that bytes Read fails to write cannot pass for erased 0xFF.
  std::vector<std::uint8_t> all(std::size_t(kBlocks) * kPages * kPageSize, 0x55);
  ASSERT_EQ(nand.Read(0, kBlocks * kPages * kSpp, all.data()), Nand::Status::Ok);
  for (std::uint32_t p = 0; p < kBlocks * kPages; ++p) {
    ASSERT_TRUE(std::equal(model.pages[p].data.begin(), model.pages[p].data.end(), all.begin() + p * kPageSize))
        << "data of page " << p;
    std::uint8_t spare[Nand::kSpareRecordSize];
    ASSERT_EQ(nand.ReadSpare(p, spare), Nand::Status::Ok);
    ASSERT_TRUE(std::equal(std::begin(spare), std::end(spare), model.pages[p].spare.begin())) << "spare of page " << p;
    // A few single pages too, and the raw path's cells of each sector.
    std::vector<std::uint8_t> one(kPageSize);
    ASSERT_EQ(nand.Read(std::uint64_t(p) * kSpp, kSpp, one.data()), Nand::Status::Ok);
    ASSERT_EQ(one, model.pages[p].data) << "page " << p << " read alone";
    for (std::uint32_t s = 0; s < kSpp; ++s) {
      std::uint8_t raw[Nand::kRawSectorSize];
      ASSERT_EQ(nand.ReadColumn(p, s, 0, Nand::kRawSectorSize, raw), Nand::Status::Ok);
      for (std::uint32_t c = 0; c < Nand::kRawSectorSize; ++c) {
        // The raw path answers inverted bytes, so an erased cell reads 0x00; the bad block reads
        // 0xFF throughout. The failing block follows the ordinary rule.
        const std::uint8_t want = p / kPages == kBad ? 0xFF : static_cast<std::uint8_t>(~model.Raw(p, s, c));
        ASSERT_EQ(raw[c], want) << "raw byte " << c << " of sector " << s << " of page " << p;
      }
    }
  }
  for (std::uint32_t b = 0; b < kBlocks; ++b) {
    // A block counts as erased only if masks, data, spare and cells are all untouched. The bad
    // block's mark therefore makes it not erased, while the failing block stays erased.
    bool erased = true;
    for (std::uint32_t p = b * kPages; p < (b + 1) * kPages; ++p)
      erased = erased && model.pages[p].erased == (1u << kSpp) - 1 &&
               std::all_of(model.pages[p].data.begin(), model.pages[p].data.end(), [](auto v) { return v == 0xFF; }) &&
               std::all_of(model.pages[p].spare.begin(), model.pages[p].spare.end(), [](auto v) { return v == 0xFF; }) &&
               std::all_of(model.pages[p].cells.begin(), model.pages[p].cells.end(), [](auto v) { return v == 0xFF; });
    EXPECT_EQ(nand.IsBlockErased(b), erased) << "block " << b;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::uint8_t> want = model.File();
  ASSERT_EQ(file.size(), want.size());
  // Each record takes 2048 + 14 + 2 + 64 = 2128 bytes, so byte 2128 is the first of record 1.
  for (std::size_t i = 0; i < file.size(); ++i)
    ASSERT_EQ(file[i], want[i]) << "state file byte " << i << " (record " << i / (want.size() / (kBlocks * kPages)) << ")";
}

TEST(NandStore, AnswersAndStoresWhatAPlainModelDoesOverRandomOperations) {
  test::TempDir dir;
  const std::string path = dir.path() + "/nand.img";
  auto nand = std::make_unique<Nand>();
  std::string error;
  ASSERT_TRUE(nand->Open(SmallPart(), path, {kBad}, error)) << error;
  nand->SetFailingBlocks({kFailing});
  Model model;
  // The fixed seed repeats the same operations on every run, so a failing operation number can be
  // reproduced. Adding or removing a draw changes all that follow.
  std::mt19937 rng(4711);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  // Must hold the longest program below, 40 sectors; spare and column writes take their bytes from
  // its start.
  std::vector<std::uint8_t> data(64 * 512);
  for (int op = 0; op < 4000; ++op) {
    SCOPED_TRACE("operation " + std::to_string(op));
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::uint32_t kind = pick(100);
    if (kind < 8) {
      // One block past the end is included, to cover OutOfRange.
      const std::uint32_t block = pick(kBlocks + 1);
      ASSERT_EQ(nand->Erase(block), model.Erase(block)) << "erase " << block;
    } else if (kind < 11) {
      // Several neighbours, some already erased, some unusable.
      const std::uint32_t first = pick(kBlocks), n = 1 + pick(6);
      std::vector<std::uint32_t> list;
      std::uint32_t failed = 0;
      for (std::uint32_t b = first; b < first + n; ++b) {
        list.push_back(b);
        // Blocks past the end count as failures too: from block 2, four neighbours include 3 and 5
        // and give 2 failures; from block 23, four give 3. The good blocks in the list must still
        // be erased.
        if (model.Erase(b) != Nand::Status::Ok) ++failed;
      }
      ASSERT_EQ(nand->EraseBlocks(list), failed);
    } else if (kind < 60) {
      // Programs start mostly where the model has erased sectors, some run over programmed ones.
      const std::uint64_t sector = pick(kBlocks * kPages * kSpp);
      // Kinds 11 to 19 write up to 40 sectors, more than a block's 32. A run may also pass the
      // last sector, as 767 with 2 sectors does, and must then be refused as OutOfRange.
      const std::uint32_t count = 1 + pick(kind < 20 ? 40 : 6);
      std::uint8_t spare[Nand::kSpareRecordSize];
      for (auto& b : spare) b = static_cast<std::uint8_t>(rng());
      const bool withSpare = pick(3) == 0;
      ASSERT_EQ(nand->Program(sector, count, data.data(), withSpare ? spare : nullptr),
                model.Program(sector, count, data.data(), withSpare ? spare : nullptr))
          << "program " << sector << " +" << count;
    } else if (kind < 75) {
      const std::uint64_t page = pick(kBlocks * kPages);
      ASSERT_EQ(nand->ProgramSpare(page, data.data()), model.ProgramSpare(page, data.data())) << "spare " << page;
    } else if (kind < 90) {
      const std::uint64_t page = pick(kBlocks * kPages);
      const std::uint32_t sector = pick(kSpp), column = pick(Nand::kRawSectorSize);
      // Keeps column + n within the raw sector, as neither side of this comparison is meant to
      // cross into the next one.
      const std::uint32_t n = 1 + pick(Nand::kRawSectorSize - column);
      ASSERT_EQ(nand->ProgramColumn(page, sector, column, n, data.data()),
                model.ProgramColumn(page, sector, column, n, data.data()))
          << "column " << page << "/" << sector << "/" << column;
    } else {
      // Reads of random runs, within and across pages and blocks.
      const std::uint64_t sector = pick(kBlocks * kPages * kSpp);
      // The limit is at least 1, as the sector is at most 767, so pick never divides by zero and
      // the run ends within the flash.
      const std::uint32_t count = 1 + pick(std::min<std::uint64_t>(64, kBlocks * kPages * kSpp - sector));
      std::vector<std::uint8_t> got(count * 512, 0x55);
      ASSERT_EQ(nand->Read(sector, count, got.data()), Nand::Status::Ok);
      for (std::uint32_t i = 0; i < count; ++i) {
        const Model::Page& pg = model.pages[(sector + i) / kSpp];
        ASSERT_TRUE(std::equal(got.begin() + i * 512, got.begin() + (i + 1) * 512,
                               pg.data.begin() + ((sector + i) % kSpp) * 512))
            << "sector " << sector + i;
      }
    }
    // True at operations 499, 999 and so on up to 3999, so the final state is compared as well.
    if (op % 500 == 499) {
      ExpectSame(*nand, model, path);
      // Opened again, the store finds what it holds from the file alone.
      nand = std::make_unique<Nand>();
      ASSERT_TRUE(nand->Open(SmallPart(), path, {kBad}, error)) << error;
      // The failing block is set on the new object as well, because the model goes on refusing it.
      nand->SetFailingBlocks({kFailing});
      ExpectSame(*nand, model, path);
    }
  }
}

}  // namespace
}  // namespace emu
