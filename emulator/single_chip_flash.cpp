// The single-chip controller's flash commands: page reads and writes (C4, C3), erases (C5), spare
// bytes (CE, D1) and the bad-block check (D5).
#include <algorithm>
#include <cstring>
#include <set>

#include "emulator/single_chip.h"
#include "base/byte_order.h"

namespace emu {

namespace {

// Each command turns the host's address into flash positions and then works on nand_. SectorPlace
// maps one sector and BlocksOf a whole host block, both from the geometry the host put in memory_,
// so changing that geometry moves every later address. Commands share staged_, which a spare write
// fills and the next page write takes. Raw page writes also go to NoteHandOverLocked, which
// collects the lists the mount reads. Most commands add their flash time to flashUs.
qv::ScsiResult Illegal(std::uint8_t asc = 0x24) { return qv::ScsiResult::CheckCondition(0x05, asc, 0x00); }
qv::ScsiResult OutOfRange() { return qv::ScsiResult::CheckCondition(0x05, 0x21, 0x00); }
// Sense key 3 reports a failure of the flash, key 5 a command or address that cannot be served.
qv::ScsiResult WriteFault() { return qv::ScsiResult::CheckCondition(0x03, 0x0C, 0x00); }
qv::ScsiResult EraseFault() { return qv::ScsiResult::CheckCondition(0x03, 0x51, 0x00); }

// Rounds down: 4096 gives 12, 3000 gives 11, and 0 gives 0.
std::uint32_t Log2(std::uint32_t v) {
  std::uint32_t n = 0;
  while ((1u << (n + 1)) <= v) ++n;
  return n;
}

}  // namespace

// A zero register falls back to the part: the sectors of a block over all banks, divided by the
// sectors of a host page. 128 pages, 2 banks, 4 sectors and shift 2 give 256. The result is never
// 0, because SectorPlace divides by it.
std::uint32_t SingleChip::PagesPerBlock() const {
  if (memory_[0x7058]) return memory_[0x7058];
  const FlashPart& p = nand_.part();
  return std::max<std::uint32_t>(1, p.pagesPerBlock * Banks() * p.sectorsPerPage() >> PageShift());
}

std::uint32_t SingleChip::BlocksPerChipLog2() const {
  return memory_[0x7013] ? memory_[0x7013] : Log2(nand_.part().blocksPerDie);
}

// Example: 8 sectors per host page, 128 pages per block, interleaved, 2 banks, 4 sectors per flash
// page, 1024 blocks per die. Address 1029 is host block 1, page 0, sector 5. Sector 5 lies in the
// second half, so it goes to chip 1 as sector 1 of bank 0, in flash block (1 * 2 + 0) * 1024 + 1 =
// 2049.
std::optional<SingleChip::Place> SingleChip::SectorPlace(std::uint64_t address) const {
  const FlashPart& part = nand_.part();
  // The cap of 8 must match the one in PagePlace and in the mount code, or page and sector
  // addresses would no longer agree.
  std::uint32_t shift = std::min<std::uint32_t>(PageShift(), 8);
  std::uint32_t perPage = 1u << shift;
  std::uint32_t inPage = static_cast<std::uint32_t>(address & (perPage - 1));
  std::uint64_t pageIndex = address >> shift;
  std::uint32_t ppb = PagesPerBlock();
  std::uint64_t hostBlock = pageIndex / ppb;
  std::uint32_t page = static_cast<std::uint32_t>(pageIndex % ppb);
  std::uint32_t chipSel = 0, inBlock = page * perPage + inPage;
  // The first half of each host page lies on the even chip of a pair, the second half on the odd
  // one. A page of one sector cannot be split and stays on the even chip.
  if (Interleave() && perPage > 1) {
    std::uint32_t half = perPage / 2;
    chipSel = inPage / half;
    inBlock = page * half + inPage % half;
  }
  std::uint32_t log2 = BlocksPerChipLog2();
  std::uint64_t group = hostBlock >> log2;
  std::uint64_t blockInChip = hostBlock & ((std::uint64_t{1} << log2) - 1);
  std::uint64_t chip = Interleave() ? group * 2 + chipSel : group;
  // The configured log2 may span more blocks than the die has, so the block is checked against the
  // part as well.
  if (chip >= Chips() || blockInChip >= part.blocksPerDie) return std::nullopt;
  std::uint32_t physical = inBlock / part.sectorsPerPage();
  // Successive flash pages go round the banks: with two banks, pages 0, 1, 2 become bank 0 page 0,
  // bank 1 page 0, bank 0 page 1.
  std::uint32_t bank = physical % Banks();
  std::uint32_t pageInBank = physical / Banks();
  // The host may configure more pages per block than the flash has; those pages have no place.
  if (pageInBank >= part.pagesPerBlock) return std::nullopt;
  Place p;
  p.block = static_cast<std::uint32_t>((chip * Banks() + bank) * part.blocksPerDie + blockInChip);
  p.page = std::uint64_t(p.block) * part.pagesPerBlock + pageInBank;
  p.sector = inBlock % part.sectorsPerPage();
  return p;
}

std::optional<SingleChip::Place> SingleChip::PagePlace(std::uint64_t pageAddress) const {
  return SectorPlace(pageAddress << std::min<std::uint32_t>(PageShift(), 8));
}

// A negative bank selects all banks. Under interleave even a single bank yields two blocks, one on
// each chip of the pair. The block numbers follow the same formula as in SectorPlace and must stay
// in step with it.
std::optional<std::vector<std::uint32_t>> SingleChip::BlocksOf(std::uint32_t hostBlock, int bank) const {
  const FlashPart& part = nand_.part();
  std::uint32_t log2 = BlocksPerChipLog2();
  std::uint64_t group = std::uint64_t(hostBlock) >> log2;
  std::uint64_t blockInChip = hostBlock & ((std::uint64_t{1} << log2) - 1);
  std::uint64_t first = Interleave() ? group * 2 : group, chips = Interleave() ? 2 : 1;
  if (first + chips > Chips() || blockInChip >= part.blocksPerDie || (bank >= 0 && std::uint32_t(bank) >= Banks()))
    return std::nullopt;
  std::vector<std::uint32_t> out;
  for (std::uint64_t chip = first; chip < first + chips; ++chip)
    for (std::uint32_t b = 0; b < Banks(); ++b)
      if (bank < 0 || std::uint32_t(bank) == b)
        out.push_back(static_cast<std::uint32_t>((chip * Banks() + b) * part.blocksPerDie + blockInChip));
  return out;
}

// Flips one bit in every 61st byte, 9 bytes in a 512-byte sector. Only the copy for the host
// changes, and repeated reads show the same errors.
void SingleChip::Damage(std::uint32_t block, std::uint8_t* data, std::size_t n) const {
  if (!config_.singleChip.grownDefects.count(block)) return;
  for (std::size_t i = 0; i < n; i += 61) data[i] ^= 0x10;
}

qv::ScsiResult SingleChip::ReadPages(const qv::ScsiRequest& r, std::int64_t& flashUs) {
  const std::uint8_t* c = r.cdb.data();
  if (r.direction != qv::ScsiDirection::In) return Illegal();
  std::uint32_t address = qv::Be32(c + 2), count = qv::Be16(c + 7);
  // The high column bits are the low bits of byte 6 here but its upper nibble in WritePages:
  // column 0x210 has byte 6 as 0x02 on a read and 0x20 on a write.
  std::uint32_t words = c[1], column = std::uint32_t(c[6]) << 8 | c[9];
  if (words != 0) {  // 2 x words raw bytes at a column of one sector
    std::fill(r.data.begin(), r.data.end(), std::uint8_t{0});
    std::uint32_t n = 2 * words;
    auto place = SectorPlace(address);
    if (!place) return OutOfRange();
    if (column + n > Nand::kRawSectorSize || n > r.data.size()) return Illegal();
    if (nand_.ReadColumn(place->page, place->sector, column, n, r.data.data()) != Nand::Status::Ok) return OutOfRange();
    Damage(place->block, r.data.data(), n);
    flashUs += nand_.part().readUs;
    // Reports the whole buffer, as the bytes past n were zeroed above.
    return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
  }
  if (count == 0 || count > 128 || std::size_t(count) * 512 > r.data.size()) return Illegal();
  std::fill(r.data.begin() + std::size_t(count) * 512, r.data.end(), std::uint8_t{0});
  const std::uint32_t spp = nand_.sectorsPerPage();
  if (!Interleave() && Banks() == 1) {
    // Inside one block of one bank the sectors follow each other: one run, mapped at its ends.
    auto first = SectorPlace(address), last = SectorPlace(std::uint64_t(address) + count - 1);
    // With a single bank and no interleave, a matching distance between the ends proves that the
    // sectors between them are consecutive too. If an end has no place, the general path below
    // reports it.
    if (first && last && first->block == last->block &&
        last->page * spp + last->sector - (first->page * spp + first->sector) == count - 1) {
      if (nand_.Read(first->page * spp + first->sector, count, r.data.data()) != Nand::Status::Ok) return OutOfRange();
      Damage(first->block, r.data.data(), std::size_t(count) * 512);
      // Sectors 2 to 9 with 4 per page touch pages 0 to 2, so three page reads are charged.
      flashUs += std::int64_t(last->page - first->page + 1) * nand_.part().readUs;
      return qv::ScsiResult::Good(count * 512);
    }
  }
  std::vector<Place> places;
  places.reserve(count);
  std::int64_t pageReads = 0;  // each change of page reads another one
  for (std::uint32_t i = 0; i < count; ++i) {
    auto place = SectorPlace(std::uint64_t(address) + i);
    if (!place) return OutOfRange();
    // Going back to an earlier page counts again: pages A, B, A cost three reads, whereas
    // WritePages charges each distinct page once.
    if (places.empty() || places.back().page != place->page) ++pageReads;
    places.push_back(*place);
  }
  // Sectors that lie one after the other in the NAND are read in one run.
  for (std::uint32_t i = 0; i < count;) {
    const std::uint64_t first = places[i].page * spp + places[i].sector;
    std::uint32_t n = 1;
    while (i + n < count && places[i + n].page * spp + places[i + n].sector == first + n) ++n;
    std::uint8_t* out = r.data.data() + std::size_t(i) * 512;
    if (nand_.Read(first, n, out) != Nand::Status::Ok) return OutOfRange();
    // A run may cross into another flash block, so each sector is checked against its own block.
    for (std::uint32_t k = 0; k < n; ++k) Damage(places[i + k].block, out + std::size_t(k) * 512, 512);
    i += n;
  }
  flashUs += pageReads * nand_.part().readUs;
  return qv::ScsiResult::Good(count * 512);
}

qv::ScsiResult SingleChip::WritePages(const qv::ScsiRequest& r, std::int64_t& flashUs) {
  const std::uint8_t* c = r.cdb.data();
  if (r.direction != qv::ScsiDirection::Out) return Illegal();
  std::uint32_t address = qv::Be32(c + 2), count = qv::Be16(c + 7);
  std::uint32_t words = c[1], column = std::uint32_t(c[6] >> 4) << 8 | c[9];
  // Taken before the checks, so a raw write or a refused one also uses up the staged spare bytes
  // and they cannot reach a later write.
  auto staged = staged_;
  staged_.reset();
  if (words != 0) {
    std::uint32_t n = 2 * words;
    auto place = SectorPlace(address);
    if (!place) return OutOfRange();
    if (column + n > Nand::kRawSectorSize || n > r.data.size()) return Illegal();
    // The raw path does not check the program status: a bad block takes the write and keeps nothing.
    nand_.ProgramColumn(place->page, place->sector, column, n, r.data.data());
    // Called whatever the program status was, so a list is noted even if its block kept nothing.
    NoteHandOverLocked(address, column, n, r.data.data());
    flashUs += nand_.part().programUs;
    return qv::ScsiResult::Good(n);
  }
  if (count == 0 || count > 128 || std::size_t(count) * 512 > r.data.size()) return Illegal();
  // All sectors are mapped before the first is programmed, so an address out of range leaves the
  // flash unchanged.
  std::vector<Place> places;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto place = SectorPlace(std::uint64_t(address) + i);
    if (!place) return OutOfRange();
    places.push_back(*place);
  }
  std::set<std::uint64_t> pages;
  const std::uint32_t spp = nand_.sectorsPerPage();
  // The sectors are programmed in order, each on its own: those before a refused one keep their
  // data. Sectors that lie one after the other in the NAND go in one run; a refused run changes
  // nothing, so it is then done again sector by sector to find where the program stops.
  for (std::uint32_t i = 0; i < count;) {
    const std::uint64_t first = places[i].page * spp + places[i].sector;
    std::uint32_t n = 1;
    while (i + n < count && places[i + n].page * spp + places[i + n].sector == first + n) ++n;
    const std::uint8_t* data = r.data.data() + std::size_t(i) * 512;
    // The staged record belongs to the command's first sector only; the retry below passes it on
    // for k == 0 alone.
    const std::uint8_t* spare = i == 0 && staged ? staged->data() : nullptr;
    if (nand_.Program(first, n, data, spare) != Nand::Status::Ok) {
      for (std::uint32_t k = 0; k < n; ++k)
        if (nand_.Program(first + k, 1, data + std::size_t(k) * 512, k == 0 ? spare : nullptr) != Nand::Status::Ok)
          return WriteFault();
    }
    for (std::uint32_t k = 0; k < n; ++k) pages.insert(places[i + k].page);
    i += n;
  }
  flashUs += std::int64_t(pages.size()) * nand_.part().programUs;
  return qv::ScsiResult::Good(count * 512);
}

qv::ScsiResult SingleChip::Erase(const qv::ScsiRequest& r, std::int64_t& flashUs) {
  const std::uint8_t* c = r.cdb.data();
  std::uint32_t block = qv::Be32(c + 2), mode = qv::Be16(c + 7);
  std::vector<std::uint32_t> blocks;
  if (mode == 0 || mode == 1) {
    // Mode 0 erases the bank named in byte 6, mode 1 all banks.
    auto b = BlocksOf(block, mode == 0 ? c[6] : -1);
    if (!b) return OutOfRange();
    blocks = *b;
  } else if (mode == 4) {  // a group of four blocks in every bank
    for (std::uint32_t k = 0; k < 4; ++k) {
      auto b = BlocksOf(block + k, -1);
      // Nothing has been erased yet, so a group that runs past the end is refused whole.
      if (!b) return OutOfRange();
      blocks.insert(blocks.end(), b->begin(), b->end());
    }
  } else {
    return Illegal();
  }
  bool failed = false;
  for (auto b : blocks) {
    // A failure does not stop the loop: the remaining blocks are still erased and timed, and the
    // fault is reported once at the end.
    if (nand_.Erase(b) != Nand::Status::Ok) failed = true;
    flashUs += nand_.part().eraseUs;
  }
  return failed ? EraseFault() : qv::ScsiResult::Good(0);
}

qv::ScsiResult SingleChip::ReadSpare(const qv::ScsiRequest& r) {
  const std::uint8_t* c = r.cdb.data();
  if (r.direction != qv::ScsiDirection::In || r.data.size() < Nand::kSpareRecordSize) return Illegal();
  std::uint32_t count = qv::Be16(c + 7);
  if (count > 1) return Illegal();
  // The address counts host pages here, not sectors as in ReadPages.
  auto place = PagePlace(qv::Be32(c + 2));
  if (!place) return OutOfRange();
  std::fill(r.data.begin(), r.data.end(), std::uint8_t{0});
  std::uint8_t record[Nand::kSpareRecordSize];
  if (nand_.ReadSpare(place->page, record) != Nand::Status::Ok) return OutOfRange();
  // Count 1 returns only the first 6 bytes of the record, count 0 all of it; the rest of the
  // buffer stays zero.
  std::copy_n(record, count == 1 ? 6 : Nand::kSpareRecordSize, r.data.begin());
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
}

qv::ScsiResult SingleChip::WriteSpare(const qv::ScsiRequest& r, std::int64_t& flashUs) {
  const std::uint8_t* c = r.cdb.data();
  if (r.direction != qv::ScsiDirection::Out || r.data.size() < Nand::kSpareRecordSize) return Illegal();
  std::uint32_t count = qv::Be16(c + 7);
  auto place = PagePlace(qv::Be32(c + 2));
  if (!place) return OutOfRange();
  std::array<std::uint8_t, Nand::kSpareRecordSize> record{};
  std::copy_n(r.data.begin(), record.size(), record.begin());
  if (count == 0) {  // rides with the next page write
    // The page address is checked but not kept: the record lands where the next page write begins.
    // A second staged record replaces the first.
    staged_ = record;
    return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
  }
  if (count != 1) return Illegal();
  if (nand_.ProgramSpare(place->page, record.data()) != Nand::Status::Ok) return WriteFault();
  flashUs += nand_.part().programUs;
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
}

qv::ScsiResult SingleChip::CheckBlock(const qv::ScsiRequest& r) {
  if (r.direction != qv::ScsiDirection::In || r.data.empty()) return Illegal();
  auto blocks = BlocksOf(qv::Be32(r.cdb.data() + 2), -1);
  if (!blocks) return OutOfRange();
  bool bad = false;
  // One bad flash block makes the whole host block bad, by the same three tests as
  // HostBlockGoodLocked, so this answer and the mount agree.
  for (auto b : *blocks)
    bad = bad || nand_.IsFactoryBad(b) || nand_.IsFailing(b) || config_.singleChip.grownDefects.count(b);
  std::fill(r.data.begin(), r.data.end(), std::uint8_t{0});
  r.data[0] = bad ? 1 : 0;
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
}

}  // namespace emu
