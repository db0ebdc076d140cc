/*
 * Turns host addresses into NAND sectors and decodes the tables a format leaves there. NandSector
 * does the mapping, Sector and Spare read through it, and Word and the three table readers build
 * on those two. The readers find a table by the tag in a block's spare record, then copy its
 * fields into plain structs for the tests to compare. Unreadable places come back as empty values
 * or 0xFF, so counts taken from the NAND are capped before they drive a loop.
 */
#include "singlechip/llf/tests/support/nand_reader.h"

namespace llftest {

// Dies are numbered chip by chip, the banks of one chip side by side. With 1024 blocks per die,
// two banks and no pairs, block 1030 on bank 1 lies on chip 1: (1 x 2 + 1) x 1024 + 6 = NAND block
// 3078.
std::uint32_t NandReader::NandBlock(std::uint32_t block, std::uint32_t bank, std::uint32_t half) const {
  const std::uint32_t perDie = nand_.part().blocksPerDie;
  const std::uint32_t chip = block / perDie * Halves() + half;
  return (chip * layout_.banks + bank) * perDie + block % perDie;
}

std::optional<std::uint64_t> NandReader::NandSector(std::uint32_t block, std::uint32_t page, std::uint32_t s) const {
  if (layout_.banks == 1 && !layout_.pairs)  // one bank: a page past the block's last runs on into the next block
    return (std::uint64_t(block) * pagesPerBlock() + page) * 4 + s;
  const std::uint32_t perPage = nand_.part().sectorsPerPage();
  // With two banks and four-sector pages, page 5 sector 2 is sector 22 of the block, in physical
  // page 5. That page falls on bank 1 as its page 2, again at sector 2. For a pair, s / 4 picks
  // the chip below.
  const std::uint32_t inBlock = page * 4 + s % 4;  // 512-byte sectors into the block, per chip of a pair
  const std::uint32_t physical = inBlock / perPage;
  const std::uint32_t pageInBank = physical / layout_.banks;
  if (page >= pagesPerBlock() || pageInBank >= nand_.part().pagesPerBlock) return std::nullopt;
  const std::uint32_t nandBlock = NandBlock(block, physical % layout_.banks, s / 4);
  return (std::uint64_t(nandBlock) * nand_.part().pagesPerBlock + pageInBank) * perPage + inBlock % perPage;
}

std::optional<std::array<std::uint8_t, 512>> NandReader::Sector(std::uint32_t block, std::uint32_t page,
                                                                std::uint32_t s) const {
  std::array<std::uint8_t, 512> out{};
  auto sector = NandSector(block, page, s);
  if (!sector || nand_.Read(*sector, 1, out.data()) != emu::Nand::Status::Ok) return std::nullopt;
  return out;
}

// A page that does not exist reads as all 0xFF, the same as an erased one, so callers see no tag
// there.
std::array<std::uint8_t, 14> NandReader::Spare(std::uint32_t block, std::uint32_t page) const {
  std::array<std::uint8_t, 14> out{};
  out.fill(0xFF);
  // The spare record of a host page is that of the NAND page holding its first sector.
  auto sector = NandSector(block, page, 0);
  // Sector numbers run through the whole NAND, so the division gives the page number that
  // ReadSpare takes.
  if (sector) nand_.ReadSpare(*sector / nand_.part().sectorsPerPage(), out.data());
  return out;
}

std::set<int> NandReader::BadBankBlocks() const {
  std::set<int> out;
  const std::uint32_t perDie = nand_.part().blocksPerDie;
  for (std::uint32_t n = 0; n < nand_.blocks(); ++n) {
    if (!nand_.IsFactoryBad(n)) continue;
    // The reverse of NandBlock: NAND block 3078 gives die 3, bank 1, chip 1, so host block 1030
    // and bank block 2061. Both chips of a pair land on the same number, and the set merges them.
    const std::uint32_t die = n / perDie, bank = die % layout_.banks, chip = die / layout_.banks;
    const std::uint32_t block = chip / Halves() * perDie + n % perDie;
    out.insert(int(block * layout_.banks + bank));
  }
  return out;
}

std::set<int> NandReader::BadBlocks() const {
  std::set<int> out;
  for (int b : BadBankBlocks()) out.insert(b / int(layout_.banks));
  return out;
}

// A sector that cannot be read counts as not erased.
bool NandReader::Erased(std::uint32_t block) const {
  for (std::uint32_t p = 0; p < pagesPerBlock(); ++p) {
    for (auto b : Spare(block, p))
      if (b != 0xFF) return false;
    for (std::uint32_t s = 0; s < sectorsPerPage(); ++s) {
      auto data = Sector(block, p, s);
      if (!data) return false;
      for (auto b : *data)
        if (b != 0xFF) return false;
    }
  }
  return true;
}

// A sector holds 256 words: word 300 is in sector 1, bytes 88 and 89. A failed read gives 0xFFFF,
// which cannot be told from erased cells.
std::uint16_t NandReader::Word(std::uint32_t block, std::uint32_t page, std::uint32_t word) const {
  auto s = Sector(block, page, word / 256);
  if (!s) return 0xFFFF;
  return static_cast<std::uint16_t>((*s)[2 * (word % 256)] << 8 | (*s)[2 * (word % 256) + 1]);
}

namespace {

std::uint32_t Be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t Be32(const std::uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

}  // namespace

std::vector<std::optional<Type1Zone>> ReadType1(const NandReader& r, std::uint32_t zones) {
  std::vector<std::optional<Type1Zone>> out(zones);
  for (std::uint32_t z = 0; z < zones; ++z) {
    for (std::uint32_t b = z * 1024; b < z * 1024 + 1024 && b < r.blocks(); ++b) {
      auto spare = r.Spare(b, 0);
      // The page tag in byte 5 must be 0 as well. The first block that matches is taken as the
      // zone's table, and the search for that zone ends there.
      if (spare[0] != 0x1A || spare[1] != 0x00 || spare[5] != 0) continue;
      Type1Zone t;
      t.tableBlock = b;
      auto info = r.Sector(b, 6, 0);
      if (info) t.info = *info;
      const std::uint8_t* i = t.info.data();
      t.mapLength = Be16(i + 17);
      t.zones = i[19];
      t.lastMapLength = Be16(i + 21);
      t.n = Be16(i + 32);
      t.l = Be16(i + 34);
      t.total = Be32(i + 36);
      t.capacitySectors = std::uint32_t(i[79]) << 24 | std::uint32_t(i[73]) << 16 | std::uint32_t(i[74]) << 8 | i[78];
      for (int k = 0; k < 3; ++k) t.systemBlocks.push_back(static_cast<std::uint16_t>(Be16(i + 256 + 2 * k)));
      // The last zone may be shorter and has a length of its own in the information sector.
      const std::uint32_t length = z + 1 == zones ? t.lastMapLength : t.mapLength;
      t.bankMaps.resize(r.banks());
      // Each logical block has four words, one per bank, so a page covers 256 of them: block 300
      // on bank 1 is page 1, word 44 x 4 + 1 = 177.
      for (std::uint32_t bank = 0; bank < r.banks() && bank < 4; ++bank)
        for (std::uint32_t l = 0; l < length && l < 1024; ++l)
          t.bankMaps[bank].push_back(r.Word(b, l / 256, (l % 256) * 4 + bank));
      t.map = t.bankMaps[0];
      const std::uint32_t badCount = r.Word(b, 4, 0);
      // Word 0 is the count, which leaves 1023 entries in a four-sector page. The cap also stops
      // an unreadable count of 0xFFFF.
      for (std::uint32_t k = 0; k < badCount && k < 1023; ++k) t.bad.push_back(r.Word(b, 4, k + 1));
      // The chip's defect table: from page 7 of the table block, or for blocks of fewer than 16
      // pages from page 0 of the zone's block tagged 4D 01.
      std::uint32_t tableAt = b, firstPage = 7;
      if (r.pagesPerBlock() < 16) {
        firstPage = 0;
        tableAt = ~0u;
        for (std::uint32_t m = z * 1024; m < z * 1024 + 1024 && m < r.blocks(); ++m) {
          auto run = r.Spare(m, 0);
          if (run[0] == 0x4D && run[1] == 0x01) {
            tableAt = m;
            break;
          }
        }
      }
      const std::uint32_t perPage = r.sectorsPerPage() * 256;
      // Without a tagged block there is nothing to read, and the defect list stays empty.
      const std::uint32_t defects = tableAt == ~0u ? 0 : r.Word(tableAt, firstPage, 0);
      // The count takes word 0, so entries start at 1 and run on over the pages: with 1024 words
      // to a page, entry 1024 is word 0 of the next. The block's end stops the loop whatever the
      // count says.
      for (std::uint32_t k = 1; k <= defects && firstPage + k / perPage < r.pagesPerBlock(); ++k)
        t.chipDefects.push_back(r.Word(tableAt, firstPage + k / perPage, k % perPage));
      out[z] = t;
      break;
    }
  }
  return out;
}

std::optional<std::uint16_t> BlockTag(const NandReader& r, std::uint32_t block) {
  auto spare = r.Spare(block, 0);
  if (spare[0] == 0xFF && spare[1] == 0xFF) return std::nullopt;
  return static_cast<std::uint16_t>(spare[0] << 8 | spare[1]);
}

std::optional<SystemBlockV1> ReadSystemBlock(const NandReader& r, const std::set<int>& bad) {
  std::uint32_t b = 0;
  while (b < r.blocks() && bad.count(int(b))) ++b;
  if (b >= r.blocks()) return std::nullopt;
  auto record = r.Spare(b, 0);
  // Only the lowest good block is tried; if its record does not match, the search does not go on
  // to higher blocks.
  if (record[0] != 0x03 || record[1] != 0xFA || record[2] != 0x00) return std::nullopt;
  SystemBlockV1 s;
  s.block = b;
  s.record = record;
  for (std::uint32_t k = 0; k < 4; ++k) {
    auto sector = r.Sector(b, k / 4, k % 4);
    if (sector) std::copy(sector->begin(), sector->end(), s.bytes.begin() + 512 * k);
  }
  const std::uint8_t* y = s.bytes.data();
  s.signature = std::string(reinterpret_cast<const char*>(y), 7);
  s.zones = y[256] | y[257] << 8;
  // Counts and free values are stored low byte first, the defects and pairs below high byte first.
  // The caps keep the reads inside the 2048 bytes: 127 free values end at byte 511, 767 defects at
  // byte 2047.
  for (std::uint32_t i = 0; i < s.zones && i < 127; ++i) s.free.push_back(static_cast<std::uint16_t>(y[258 + 2 * i] | y[259 + 2 * i] << 8));
  s.defectCount = y[512] | y[513] << 8;
  for (std::uint32_t k = 0; k < s.defectCount && k < 767; ++k) s.defects.push_back(static_cast<std::uint16_t>(Be16(y + 514 + 2 * k)));
  // Sector 3 with the pairs belongs to flash kinds 8 and 64 only.
  if (y[13] == 8 || y[13] == 64) s.pairCount = y[1536] | y[1537] << 8;
  // The stored count is of single blocks, two to a pair, hence the halving.
  for (std::uint32_t k = 0; k < s.pairCount / 2 && k < 127; ++k)
    s.pairs.push_back({static_cast<std::uint16_t>(Be16(y + 1538 + 4 * k)), static_cast<std::uint16_t>(Be16(y + 1540 + 4 * k))});
  s.spareLow = {y[48], y[49], y[50]};
  // The first spare block: the next good block above.
  std::uint32_t spare = b + 1;
  while (spare < r.blocks() && bad.count(int(spare))) ++spare;
  if (spare < r.blocks()) s.spareRecord = r.Spare(spare, 0);
  return s;
}

std::vector<std::optional<Type0Zone>> ReadType0(const NandReader& r, std::uint32_t zones) {
  std::vector<std::optional<Type0Zone>> out(zones);
  for (std::uint32_t z = 0; z < zones; ++z) {
    for (std::uint32_t m = z * 1024; m < z * 1024 + 1024 && m < r.blocks(); ++m) {
      auto spare = r.Spare(m, 0);
      if (Be16(spare.data()) != 0x1A00 + z) continue;
      auto info = r.Sector(m, 4, 0);
      // The tag alone is not enough: a block whose information sector lacks the closing 55 AA is
      // passed over and the search goes on.
      if (!info || (*info)[510] != 0x55 || (*info)[511] != 0xAA) continue;
      Type0Zone t;
      t.mapBlock = m;
      t.info = *info;
      const std::uint8_t* i = t.info.data();
      t.zones = i[19];
      t.k = i[23];
      t.district = Be32(i + 26);
      t.f = Be16(i + 32);
      t.b = Be16(i + 34);
      t.total = Be32(i + 36);
      for (std::uint32_t p = 0; p < 1024; ++p) {
        // Position 600 starts at word 1200, which is page 1, word 176; all 1024 positions fill
        // pages 0 and 1.
        std::uint32_t word = p * 2;  // two 16-bit words per position
        t.entries.push_back(std::uint32_t(r.Word(m, word / 1024, word % 1024)) << 16 | r.Word(m, word / 1024, word % 1024 + 1));
      }
      const std::uint32_t count = r.Word(m, 2, 0);
      for (std::uint32_t k = 0; k < count && k < 1023; ++k) t.defects.push_back(r.Word(m, 2, k + 1));
      const std::uint32_t listed = r.Word(m, 5, 0);
      for (std::uint32_t k = 0; k < listed && k < 1023; ++k) t.districtList.push_back(r.Word(m, 5, k + 1));
      for (std::uint32_t k = 0; k < 32; ++k) {
        // Word 256 opens sector 1 of the page and word 512 opens sector 2.
        t.mapBlocks.push_back(r.Word(m, 4, 256 + k));
        t.lastPositions.push_back(r.Word(m, 4, 512 + k));
      }
      out[z] = t;
      break;
    }
  }
  return out;
}

}  // namespace llftest
