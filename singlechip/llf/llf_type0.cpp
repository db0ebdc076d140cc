// The type-0 format engine: the scan and zone geometry, the map blocks with their information
// sector, the erase by the drive's own map blocks, and the run that ends with the two parameter
// sectors.
#include "singlechip/llf/llf_type0.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/byte_order.h"

namespace {

// Stands for no block. Block numbers go into the context as 16-bit values, so 32 one bits cannot
// equal one of them.
constexpr DWORD kNone = 0xFFFFFFFFu;



// Two chips work as one when flag 0x04 is set and 0x20 is clear: 0x04 gives true, 0x24 false. A
// page then has 8 sectors instead of 4 and a zone takes 2048 single-chip blocks instead of 1024.
bool Interleaved(const LLF_CONTEXT* c) { return (c->flags & 0x24) == 0x04; }

// Rounds down: 4 gives 2 and so does 5, while 1 or less gives 0. The map build compares 1 << k
// with the zones per district to refuse a count that is no power of two.
int Log2(int v) {
  int n = 0;
  while ((1 << (n + 1)) <= v) ++n;
  return n;
}

// Borrows the context for a short read inside one sector. The callers give out two bytes for each
// word asked for. Block, page, sector and data pointer stay changed afterwards.
bool ReadWords(LLF_CONTEXT* c, DWORD block, int page, int sector, WORD column, WORD words, BYTE* out) {
  BOOL spare = c->spareWithTransfer;
  c->spareWithTransfer = FALSE;
  c->block = static_cast<WORD>(block);
  c->page = static_cast<BYTE>(page);
  c->sectorInPage = static_cast<BYTE>(sector);
  c->sectorCount = 1;
  c->wordCount = words;
  c->column = column;
  c->pData = out;
  bool ok = LlfReadPages(c, false);
  // Put back after a failed read too: the scan's write of its defect entries sets neither the word
  // count nor the column and relies on 256 and 0.
  c->wordCount = 256;
  c->column = 0;
  c->spareWithTransfer = spare;
  return ok;
}

// Puts the pattern at the end of the page's last sector, where LlfCheckMlcBlockType0 looks for its
// complement. Interleaved, each byte goes out twice, so a b c becomes a a b b c c, and 12 bytes
// are written as 6 words from word 506 instead of 3 words from 514.
void WriteMlcPatternPage(LLF_CONTEXT* c, DWORD block, int page) {
  const bool wide = Interleaved(c);
  BYTE pattern[12];
  int n = wide ? 12 : 6;
  for (int i = 0; i < n; ++i) pattern[i] = wide ? c->mlcPattern[i / 2] : c->mlcPattern[i];
  BOOL spare = c->spareWithTransfer;
  BYTE flags = c->flags;
  c->spareWithTransfer = FALSE;
  // The two low flag bits are off for this one write; the saved flags come back below.
  c->flags = static_cast<BYTE>(c->flags & ~0x03);
  c->block = static_cast<WORD>(block);
  c->page = static_cast<BYTE>(page);
  c->sectorInPage = static_cast<BYTE>(wide ? 7 : 3);
  c->sectorCount = 1;
  c->wordCount = static_cast<WORD>(n / 2);
  c->column = static_cast<WORD>(wide ? 506 : 514);
  c->pData = pattern;
  LlfWritePages(c, false);
  c->wordCount = 256;
  c->column = 0;
  c->flags = flags;
  c->spareWithTransfer = spare;
}

// Erases a block as the engine's flash wants it: MLC in all banks with the pattern over its pages.
void EraseGood(LLF_CONTEXT* c, DWORD block, int firstPage = 0, int pages = -1) {
  // The pattern has to follow the erase, as the check counts a page without it as failed. A
  // negative page count means the whole block, and the loop stops at the block's last page in any
  // case.
  if (c->mlc) {
    LlfEraseBlockAllBanks(c, static_cast<WORD>(block));
    if (pages < 0) pages = c->pagesPerBlock;
    for (int p = firstPage; p < firstPage + pages && p < c->pagesPerBlock; ++p) WriteMlcPatternPage(c, block, p);
  } else {
    LlfEraseBlock(c, static_cast<WORD>(block), 0);
  }
}

// Only prepares the bytes in the context; the page write or LlfWriteSpareBytes sends them. Tag
// 0x1A03 on page 4 gives 1A 03 FF 00 FF 04 and then FF; interleaved, the tag's low byte also goes
// to byte 2 and the page to byte 10.
void MapSpare(LLF_CONTEXT* c, WORD tag, BYTE page) {
  std::memset(c->spare.bytes, 0xFF, sizeof c->spare.bytes);
  c->spare.bytes[0] = static_cast<BYTE>(tag >> 8);
  c->spare.bytes[1] = static_cast<BYTE>(tag);
  c->spare.bytes[3] = 0;
  c->spare.bytes[5] = page;
  if (Interleaved(c)) {
    c->spare.bytes[2] = static_cast<BYTE>(tag);
    c->spare.bytes[6] = c->spare.bytes[12] = 0;
    c->spare.bytes[10] = page;
  }
}

// Sectors of a map-block page; flash kind 0x60 takes the spare bytes apart from the data.
bool WriteMapSectors(LLF_CONTEXT* c, DWORD block, int page, int firstSector, int sectors, WORD tag,
                     const BYTE* data) {
  const bool apart = c->pParam[15] == 0x60;
  MapSpare(c, tag, static_cast<BYTE>(page));
  BOOL spare = c->spareWithTransfer;
  c->spareWithTransfer = apart ? FALSE : TRUE;
  c->block = static_cast<WORD>(block);
  c->page = static_cast<BYTE>(page);
  c->sectorInPage = static_cast<BYTE>(firstSector);
  c->sectorCount = static_cast<WORD>(sectors);
  c->wordCount = 256;
  c->column = 0;
  c->pData = const_cast<BYTE*>(data);
  bool ok = LlfWritePages(c, false);
  // Block and page are set again so that the second write does not depend on what the page write
  // leaves in the context. The spare bytes prepared at the top are still the ones to send.
  if (ok && apart) {
    c->block = static_cast<WORD>(block);
    c->page = static_cast<BYTE>(page);
    ok = LlfWriteSpareBytes(c, 1);
  }
  c->spareWithTransfer = spare;
  return ok;
}

// The tag goes on page 0, high byte first: logical number 300 is 01 2C. Byte 5 tells the two kinds
// apart: 0 for a spare block, which makes the same record as sub-slot 0 in SubSlotRecord, and FF
// for a block in its own position.
void TagBlock(LLF_CONTEXT* c, DWORD block, WORD tag, bool spareBlock) {
  std::memset(c->spare.bytes, 0xFF, sizeof c->spare.bytes);
  c->spare.bytes[0] = static_cast<BYTE>(tag >> 8);
  c->spare.bytes[1] = static_cast<BYTE>(tag);
  if (spareBlock) c->spare.bytes[5] = 0;
  c->block = static_cast<WORD>(block);
  c->page = 0;
  LlfWriteSpareBytes(c, 1);
}

// Works because the scan adds to defects and status together and in ascending block order, so an
// index found in one fits the other. A block that is not listed gives 0, as does one whose page
// groups have all failed.
BYTE StatusOf(const LLF_TYPE0_STATE& st, DWORD block) {
  auto at = std::lower_bound(st.defects.begin(), st.defects.end(), block);
  return at != st.defects.end() && *at == block ? st.status[at - st.defects.begin()] : 0;
}

// Sub-slot d of a spare block serves the defect with that logical number: its page d says so.
void SubSlotRecord(LLF_CONTEXT* c, DWORD block, int d, WORD logical) {
  std::memset(c->spare.bytes, 0xFF, sizeof c->spare.bytes);
  c->spare.bytes[0] = static_cast<BYTE>(logical >> 8);
  c->spare.bytes[1] = static_cast<BYTE>(logical);
  c->spare.bytes[5] = static_cast<BYTE>(d);
  c->block = static_cast<WORD>(block);
  c->page = static_cast<BYTE>(d);
  LlfWriteSpareBytes(c, 1);
}

}  // namespace

// Looks at one word in the first and one in the last sector of pages 0 and 1. A good block reads
// zero there; interleaved, both bytes of the word must be zero. A failed read counts as a defect.
bool LlfCheckBlockType0(LLF_CONTEXT* c, DWORD block) {
  if (c->mlc) {
    BYTE status = 0xFF;
    return LlfCheckMlcBlockType0(c, block, &status);
  }
  const bool wide = Interleaved(c);
  for (int page = 0; page < 2; ++page) {
    BYTE v[4] = {};
    if (!ReadWords(c, block, page, 0, 0, 1, v) || v[0] || (wide && v[1])) return false;
    if (!ReadWords(c, block, page, wide ? 7 : 3, wide ? 442 : 482, 1, v) || v[0] || (wide && v[1])) return false;
  }
  return true;
}

// Page p belongs to group p % 4, and group g is usable while status bit 4 + g is set. The first
// failure also clears the low four bits: page 5 failing alone turns FF into D0. So FF means a good
// block, and 0 means that all four groups failed.
bool LlfCheckMlcBlockType0(LLF_CONTEXT* c, DWORD block, BYTE* status) {
  const bool wide = Interleaved(c);
  const int n = wide ? 12 : 6;
  BYTE s = 0xFF;
  for (int page = 0; page < 8 && page < c->pagesPerBlock; ++page) {
    BYTE v[12] = {};
    bool ok = ReadWords(c, block, page, wide ? 7 : 3, wide ? 506 : 514, static_cast<WORD>(n / 2), v);
    // The complement is cast back to a byte because ~ yields an int; uncast, it would be negative
    // and differ from every byte read.
    for (int i = 0; ok && i < n; ++i)
      if (v[i] != BYTE(~(wide ? c->mlcPattern[i / 2] : c->mlcPattern[i]))) ok = false;
    if (!ok) s = static_cast<BYTE>(s & ~(0x10u << (page % 4)) & 0xF0);
  }
  *status = s;
  if (s == 0xFF) return true;
  // One failed page is enough for the erase, which also takes the pattern off the good groups. A
  // partial defect is still used by the map build, which needs those pages empty.
  LlfEraseBlockAllBanks(c, static_cast<WORD>(block));
  return false;
}

// Fills sector 0 of page 4 in the zone's map block; sectors 1 and 2 follow once the district is
// done. Zone counts, capacities and the map and system blocks must be settled before the call.
// Only 4 is accepted for what.
bool LlfWriteZoneInfoPage(int what, LLF_CONTEXT* c, LLF_TYPE0_STATE* st, int zone) {
  if (what != 4) return false;
  const BYTE* p = c->pParam;
  BYTE info[512] = {};
  const int planes = std::max<int>(1, p[5] == 0xFF ? 1 : p[5]);
  info[0] = static_cast<BYTE>(1u << (p[10] & 7));
  qv::PutBe32(info + 1, DWORD(st->districtBlocks) * planes);
  info[5] = c->chips;
  info[6] = p[15];
  info[7] = p[14];
  info[8] = static_cast<BYTE>(planes);
  qv::PutBe32(info + 9, DWORD(st->districtDefects[zone >> st->k]));
  info[13] = c->flags & 0x20;
  info[16] = c->sectorsPerPage;
  // With a single zone that zone is also the last one, so it gets the last zone's figure:
  // lastCapacity - 2 is capacity - 5.
  qv::PutBe16(info + 17, DWORD(st->zones == 1 ? st->capacity - 5 : st->capacity - 2));
  info[19] = static_cast<BYTE>(st->zones);
  info[20] = c->flags;
  qv::PutBe16(info + 21, DWORD(st->lastCapacity - 2));
  info[23] = static_cast<BYTE>(st->zonesPerDistrict);
  info[24] = static_cast<BYTE>(st->k);
  info[25] = static_cast<BYTE>(st->zonesPerDistrict - 1);
  qv::PutBe32(info + 26, DWORD(st->districtBlocks));
  info[30] = static_cast<BYTE>(info[24] + 10);
  qv::PutBe16(info + 32, DWORD(st->f));
  qv::PutBe16(info + 34, DWORD(st->b));
  // The last zone counts with its own size: four zones with f 995 and b 993 make 3 x 995 + 993 =
  // 3978 logical blocks.
  const DWORD total = st->zones == 1 ? DWORD(st->f) : DWORD(st->zones - 1) * st->f + st->b;
  qv::PutBe32(info + 36, total);
  const bool wide = Interleaved(c);
  info[48] = wide ? 3 : 2;
  info[49] = wide ? 7 : 3;
  info[50] = p[10];
  info[51] = p[8];
  info[52] = 0;
  info[53] = 0;
  info[54] = static_cast<BYTE>(p[6] - 1);
  info[55] = 0xFF;
  info[56] = 0;
  DWORD a = total * ((c->mlc && st->zones > 1) ? 4 : 32);
  if (wide) a *= 2;
  // The low 20 bits are split over three bytes, the last four in the upper half of byte 78. 3978 x
  // 32 is 0x1F140 and is stored as 1F, 14 and 00.
  info[73] = static_cast<BYTE>(a >> 12);
  info[74] = static_cast<BYTE>(a >> 4);
  info[78] = static_cast<BYTE>((a & 0x0F) << 4);
  info[256] = 3;
  for (int s = 0; s < 3; ++s) qv::PutBe32(info + 257 + 4 * s, st->systemBlocks[s]);
  std::memcpy(info + 272, p + 96, 32);
  info[304] = p[128];
  info[305] = p[129];
  info[510] = 0x55;
  info[511] = 0xAA;
  return WriteMapSectors(c, st->mapBlock[zone], 4, 0, 1, static_cast<WORD>(0x1A00 + zone), info);
}

// Runs in fixed phases: geometry, scan, zone sizes, the special blocks of every zone, then tags
// and map blocks. The special blocks of all zones must be known before the first map block is
// written, because its lists name them. On failure st keeps what was found so far, and
// LlfFormatType0 takes the defects from it.
bool LlfBuildZoneMapsType0(LLF_CONTEXT* c, LLF_TYPE0_STATE* st) {
  const BYTE* p = c->pParam;
  const bool wide = Interleaved(c);
  const int chips = c->chips, bpc = c->blocksPerChip;
  const int planes = std::max<int>(1, p[5] == 0xFF ? 1 : p[5]);
  st->reserve = (DWORD(p[12]) << 8 | p[13]) * DWORD(chips) * (wide ? 2 : 1);
  // Two chips of 4096 blocks make 8 zones, or 4 when interleaved.
  st->zones = bpc * chips / (wide ? 2048 : 1024);
  st->districtBlocks = bpc / planes;
  st->zonesPerDistrict = std::max(1, st->districtBlocks / 1024);
  st->k = Log2(st->zonesPerDistrict);
  // Zone numbers become districts by a shift, which needs a power of two. The limit of 32 is what
  // the 512-byte sectors written later and the 64-byte table read by LlfEraseType0 leave room for
  // in this code.
  if (st->zones < 1 || st->zones > 32 || st->districtBlocks < 1024 || (1 << st->k) != st->zonesPerDistrict)
    return false;
  const int z = st->zones, kk = st->zonesPerDistrict, districts = std::max(1, z >> st->k);
  st->start.assign(z, 0);
  // With districts of 2048 blocks, zone 3 is the second zone of district 1 and starts at 2048 +
  // 1024 = 3072. The starts ascend, which keeps the defect list sorted for the binary searches.
  for (int i = 0; i < z; ++i) st->start[i] = DWORD(i >> st->k) * st->districtBlocks + DWORD(i & (kk - 1)) * 1024;
  const DWORD deviceBlocks = DWORD(districts) * st->districtBlocks;
  for (int s = 0; s < 3; ++s) st->systemBlocks[s] = deviceBlocks - 3 + s;

  // Scan.
  st->defects.clear();
  st->status.clear();
  st->zoneDefects.assign(z, 0);
  st->districtDefects.assign(districts, 0);
  std::vector<BYTE> pending;  // defect entries not yet stored, two sectors at a time
  for (int i = 0; i < z; ++i) {
    for (DWORD b = st->start[i]; b < st->start[i] + 1024; ++b) {
      BYTE status = 0;
      bool good = c->mlc ? LlfCheckMlcBlockType0(c, b, &status) : LlfCheckBlockType0(c, b);
      if (good) continue;
      st->defects.push_back(b);
      st->status.push_back(c->mlc ? status : 0);
      ++st->zoneDefects[i];
      ++st->districtDefects[i >> st->k];
      // Status and position share 16 bits without clashing: a failed status has its low four bits
      // clear, and a position below 1024 needs just bits 8 and 9 of that byte. Status D0 at
      // position 700 gives D2BC.
      BYTE e[2];
      qv::PutBe16(e, (c->mlc ? DWORD(status) << 8 : 0) | (b % 1024));
      pending.insert(pending.end(), e, e + 2);
      // 1024 bytes are 512 entries, or two sectors. The 512th defect sends page 0 of the device's
      // last block and the 1024th page 1.
      if (pending.size() == 1024) {
        c->spareWithTransfer = FALSE;
        c->block = static_cast<WORD>(deviceBlocks - 1);
        c->page = static_cast<BYTE>(st->defects.size() / 512 - 1);
        c->sectorInPage = 0;
        c->sectorCount = 2;
        c->pData = pending.data();
        LlfWritePages(c, false);
        // Back to the setting LlfFormatType0 chose before the build.
        c->spareWithTransfer = TRUE;
        pending.clear();
      }
    }
    if (st->zoneDefects[i] >= 1023) return false;
  }
  DWORD largest = 0;
  // Every zone gets the capacity of the worst district. With 2048 blocks in two zones and 40
  // defects at worst, that is 2008 >> 1 = 1004, and the last zone gets three fewer for the system
  // blocks.
  for (int d = 0; d < districts; ++d) largest = std::max(largest, DWORD(st->districtDefects[d]));
  st->largestDistrictDefects = largest;
  st->capacity = (st->districtBlocks - int(largest)) >> st->k;
  st->lastCapacity = st->capacity - 3;
  // Within the reserve the sizes are fixed; beyond it they follow the capacity. One-zone districts
  // of 1024 blocks with 60 defects at worst have capacity 964, so f is 956 and b 953.
  if (largest <= st->reserve) {
    st->f = z == 1 ? (wide ? 973 : 993) : (wide ? 975 : 995);
    st->b = z == 1 ? st->f : (wide ? 973 : 993);
  } else {
    st->f = z == 1 ? st->capacity - 11 : st->capacity - 8;
    st->b = st->capacity - 11;
  }
  // Testing b is enough, as f is never smaller.
  if (st->b < 1) return false;

  // Zone tables: the map block, Q and the system blocks, moved up or down past defects.
  auto bad = [&](DWORD b) { return std::binary_search(st->defects.begin(), st->defects.end(), b); };
  st->last.assign(z, 0);
  st->mapBlock.assign(z, 0);
  st->entries.assign(z, std::vector<DWORD>(1024, 0xFFFFFFFFu));
  std::vector<std::set<DWORD>> taken(z);
  std::vector<DWORD> cursor(z);
  // Hands out a zone's blocks from the top down, past defects and blocks already taken. The cursor
  // does not go back up, so no block is given twice, and the zone's first block is refused.
  auto highestFree = [&](int i, DWORD* out) {
    const DWORD s = st->start[i];
    while (cursor[i] > s && (bad(cursor[i]) || taken[i].count(cursor[i]))) --cursor[i];
    if (cursor[i] <= s) return false;
    *out = cursor[i]--;
    taken[i].insert(*out);
    return true;
  };
  for (int i = 0; i < z; ++i) {
    const DWORD s = st->start[i];
    // The last zone's top three positions are the system blocks, so its search starts below them
    // at 1020.
    cursor[i] = s + (i == z - 1 ? 1020 : 1023);
    if (i == z - 1)
      for (DWORD sys : st->systemBlocks) taken[i].insert(sys);
    DWORD q = s + DWORD(i == z - 1 ? st->lastCapacity : st->capacity) - 1;
    // The map block is the zone's first block if that is good. In zone 0 it otherwise moves up to
    // the next good block, in the other zones to the highest free one.
    if (!bad(s)) {
      st->mapBlock[i] = s;
    } else if (i == 0) {
      DWORD b = s + 1;
      while (b < s + 1024 && bad(b)) ++b;
      if (b >= s + 1024) return false;
      st->mapBlock[i] = b;
    } else if (!highestFree(i, &st->mapBlock[i])) {
      return false;
    }
    taken[i].insert(st->mapBlock[i]);
    if (bad(q) && !highestFree(i, &q)) return false;
    st->last[i] = q;
    taken[i].insert(q);
    // A defective system block is replaced from the last zone's highest free blocks, after its map
    // block and Q have had their turn.
    if (i == z - 1)
      for (DWORD& sys : st->systemBlocks)
        if (bad(sys) && !highestFree(i, &sys)) return false;
  }

  // Positions: tags on good blocks, spare blocks for defective positions within the count.
  for (int i = 0; i < z; ++i) {
    const DWORD s = st->start[i];
    const int count = i == z - 1 ? st->b : st->f;
    auto& e = st->entries[i];
    DWORD partialBlock = kNone;  // the spare block whose sub-slots partial defects share
    int subSlot = 0;
    for (int pos = 0; pos < 1024; ++pos) {
      const DWORD block = s + DWORD(pos);
      // Position 0 is the map block's place, so logical block 0 belongs to position 1.
      const int logical = pos - 1;
      if (!bad(block)) {
        e[pos] = 0;
        // Taken blocks keep entry 0 but must not be touched here. Every spare block the zone needs
        // is handed out before the positions above the count are reached, and the erase below
        // would wipe its tag.
        if (pos == 0 || taken[i].count(block)) continue;
        if (logical < count)
          TagBlock(c, block, static_cast<WORD>(logical), false);
        else if (c->mlc)
          LlfEraseBlockAllBanks(c, static_cast<WORD>(block));
        continue;
      }
      if (pos == 0) {
        // Zone 0's map block moved up into a position that had a logical number, so the spare
        // block takes over that number. If block 0 is bad and the map goes to block 1, the spare
        // is tagged 0.
        if (i == 0) {
          DWORD r;
          if (!highestFree(i, &r)) return false;
          e[0] = r << 16 | 0xFFFF;
          TagBlock(c, r, static_cast<WORD>(st->mapBlock[0] - s - 1), true);
        } else {
          // The other zones' map block came from the top and pushed no logical number out, so the
          // entry names the map block itself. The tag works out as 0x1A00 + i, the one its pages
          // carry.
          e[0] = st->mapBlock[i] << 16 | 0xFFFF;
          TagBlock(c, st->mapBlock[i], static_cast<WORD>(0x19FF + i + 1), true);
        }
        continue;
      }
      // A defect above the count costs no spare block and keeps the entry of all ones.
      if (logical >= count) continue;
      const BYTE status = c->mlc ? StatusOf(*st, block) : 0;
      // Group 0 must be usable for this, since the block keeps its own tag on page 0.
      if (c->mlc && (status & 0x10)) {
        // A partial defect keeps its block for its usable page groups; the others take the next
        // sub-slots of a shared spare block, a new one when too few are left.
        int failing = 0;
        for (int g = 0; g < 4; ++g) failing += (status & (0x10 << g)) ? 0 : 1;
        // An entry has room for one block number, so all failing groups of a defect must fit into
        // the same spare block. With three sub-slots used, a defect with two failing groups opens
        // a new one.
        if (partialBlock == kNone || subSlot + failing > 4) {
          // Positions 1 to count hold the logical blocks, so a spare must lie above them; at or
          // below count the zone has run out.
          if (!highestFree(i, &partialBlock) || partialBlock - s <= DWORD(count)) return false;
          subSlot = 0;
        }
        // Two bits for each group, group 0 lowest: a failing group stores its sub-slot, a good one
        // leaves 3. Status D0 with sub-slot 0 gives 0xFFF3.
        DWORD code = 0xFF00;
        for (int g = 0; g < 4; ++g) {
          DWORD field = 3;
          if (!(status & (0x10 << g))) {
            field = DWORD(subSlot);
            SubSlotRecord(c, partialBlock, subSlot, static_cast<WORD>(logical));
            ++subSlot;
          }
          code |= field << (2 * g);
        }
        e[pos] = partialBlock << 16 | code;
        TagBlock(c, block, static_cast<WORD>(logical), false);
        continue;
      }
      DWORD r;
      if (!highestFree(i, &r) || r - s <= DWORD(count)) return false;  // the spare part ran out
      // A whole defect: MLC flash takes all four page groups from the spare block's sub-slots 0-3.
      e[pos] = r << 16 | (c->mlc ? 0xFFE4 : 0xFFFF);
      TagBlock(c, r, static_cast<WORD>(logical), true);
    }
    // The zone's map block: pages 0-4.
    const DWORD map = st->mapBlock[i];
    const WORD tag = static_cast<WORD>(0x1A00 + i);
    if (c->mlc) LlfEraseBlockAllBanks(c, static_cast<WORD>(map));
    std::vector<BYTE> page(std::size_t(c->sectorsPerPage) * 512, 0);
    // Half a zone is 512 entries of 4 bytes, or four sectors, so positions 0-511 go on page 0 and
    // 512-1023 on page 1, also where a page has 8 sectors.
    for (int half = 0; half < 2; ++half) {
      std::fill(page.begin(), page.end(), 0);
      for (int k = 0; k < 512; ++k) qv::PutBe32(page.data() + 4 * k, e[half * 512 + k]);
      if (!WriteMapSectors(c, map, half, 0, 4, tag, page.data())) return false;
    }
    std::vector<DWORD> zoneBad;
    for (std::size_t k = 0; k < st->defects.size(); ++k)
      if (st->defects[k] >= s && st->defects[k] < s + 1024) zoneBad.push_back(DWORD(st->status[k]) << 8 | (st->defects[k] % 1024));
    std::fill(page.begin(), page.end(), 0);
    qv::PutBe16(page.data(), DWORD(zoneBad.size()));
    for (std::size_t k = 0; k < zoneBad.size() && k < 1023; ++k) qv::PutBe16(page.data() + 2 + 2 * k, zoneBad[k]);
    // The count takes the first word, so 255 defects still fit one sector and 256 need two. The
    // scan has refused zones with 1023 or more, which keeps the list within 2048 bytes.
    const int sectors2 = std::min<int>(c->sectorsPerPage, int(zoneBad.size() / 256) + 1);
    if (!WriteMapSectors(c, map, 2, 0, sectors2, tag, page.data())) return false;
    std::fill(page.begin(), page.end(), 0);
    if (!WriteMapSectors(c, map, 3, 0, c->sectorsPerPage, tag, page.data())) return false;
    if (!LlfWriteZoneInfoPage(4, c, st, i)) return false;
    // A district done: page 4 sectors 1-2 and page 5 of each of its zones.
    if ((i & (kk - 1)) == kk - 1 || i == z - 1) {
      const int first = i & ~(kk - 1);
      // One sector of map block numbers and one of Q numbers, two bytes a zone; places without a
      // zone stay FF.
      std::vector<BYTE> lists(1024, 0xFF);
      for (int j = 0; j < z && j < 32; ++j) {
        qv::PutBe16(lists.data() + 2 * j, st->mapBlock[j]);
        qv::PutBe16(lists.data() + 512 + 2 * j, st->last[j]);
      }
      // LlfEraseType0 reads this list at the next format to leave the defects alone. It has plain
      // block numbers, or for MLC the block within its chip times 4 plus the group: with 4096
      // blocks a chip, block 4100 failing in group 1 is 4 x 4 + 1 = 17.
      std::vector<DWORD> districtBad;
      for (std::size_t k = 0; k < st->defects.size(); ++k) {
        const DWORD b = st->defects[k];
        if (b < st->start[first] || b >= st->start[first] + DWORD(st->districtBlocks)) continue;
        if (!c->mlc) {
          districtBad.push_back(b);
          continue;
        }
        // MLC: one entry per failed page group (its status bit 4 + g clear), inside the chip.
        const BYTE status = k < st->status.size() ? st->status[k] : 0;
        for (DWORD g = 0; g < 4; ++g)
          if ((status & (0x10 << g)) == 0) districtBad.push_back((b % DWORD(c->blocksPerChip)) * 4 + g);
      }
      std::vector<BYTE> five((districtBad.size() / 256 + 1) * 512, 0);
      qv::PutBe16(five.data(), DWORD(districtBad.size()));
      for (std::size_t k = 0; k < districtBad.size(); ++k) qv::PutBe16(five.data() + 2 + 2 * k, districtBad[k]);
      const int fiveSectors = std::min<int>(c->sectorsPerPage, int(five.size() / 512));
      for (int j = first; j <= i; ++j)
        if (!WriteMapSectors(c, st->mapBlock[j], 4, 1, 2, static_cast<WORD>(0x1A00 + j), lists.data())) return false;
      for (int j = first; j <= i; ++j)
        if (!WriteMapSectors(c, st->mapBlock[j], 5, 0, fiveSectors, static_cast<WORD>(0x1A00 + j), five.data()))
          return false;
    }
  }
  return true;
}

// Mode 0 spares the blocks listed in the drive's own map blocks, mode 1 those listed in the work
// buffer, and mode 2 erases every block. The controller's table is read in all three, and a
// failure there ends any of them.
bool LlfEraseType0(LLF_CONTEXT* c, int mode) {
  const bool wide = Interleaved(c);
  const int chips = c->chips, bpc = c->blocksPerChip;
  const int planes = std::max<int>(1, c->pParam[5] == 0xFF ? 1 : c->pParam[5]);
  const int district = bpc / planes, perDistrict = std::max(1, district / 1024);
  const int zones = bpc * chips / (wide ? 2048 : 1024);
  const DWORD blocks = DWORD(chips) * bpc / (wide ? 2 : 1);
  BYTE table[64] = {};
  if (!LlfReadControllerMemory(c, 0x1E0, table, 64, true)) return false;
  c->sectorsPerPage = wide ? 8 : 4;
  if (mode == 2) {
    for (DWORD b = 0; b < blocks; ++b) EraseGood(c, b);
    return true;
  }
  if (district < 1024 || zones < 1) return false;
  const BYTE* modeOne = c->pWork + 1024;
  for (int d = 0; d * perDistrict < zones; ++d) {
    const DWORD first = DWORD(d) * district;
    std::vector<DWORD> list;
    DWORD map = kNone;
    if (mode == 0) {
      // The first zone of the district is enough, since the build writes the same page 5 into
      // every zone of a district.
      const int zone = d * perDistrict;
      if (zone >= 32) return false;
      map = DWORD(table[2 * zone] | table[2 * zone + 1] << 8);
      // A map block outside the district, or a list longer than it, is not a table of ours.
      if (map < first || map >= first + DWORD(district)) return false;
      BYTE sector[512];
      DWORD count = 0;
      for (int k = 0;; ++k) {
        c->block = static_cast<WORD>(map);
        // The list starts on page 5 and runs on: with 4 sectors a page, k = 5 is page 6, sector 1.
        c->page = static_cast<BYTE>(5 + k / c->sectorsPerPage);
        c->sectorInPage = static_cast<BYTE>(k % c->sectorsPerPage);
        c->sectorCount = 1;
        c->wordCount = 256;
        c->column = 0;
        c->pData = sector;
        BOOL spare = c->spareWithTransfer;
        c->spareWithTransfer = FALSE;
        bool ok = LlfReadPages(c, false);
        c->spareWithTransfer = spare;
        if (!ok || c->page >= c->pagesPerBlock) return false;
        for (int w = 0; w < 256; ++w) {
          DWORD v = DWORD(sector[2 * w]) << 8 | sector[2 * w + 1];
          if (k == 0 && w == 0) {
            count = v;
            // An MLC block can have one entry for each of its four page groups.
            if (count > DWORD(district) * (c->mlc ? 4 : 1)) return false;
            continue;
          }
          if (list.size() < count) list.push_back(v);
        }
        // A count of zero ends here after the first sector, with an empty list.
        if (list.size() >= count) break;
      }
    } else {
      // Each district has 1024 bytes here: a count in native byte order, then up to 511 entries,
      // as LlfFormatType0 lays them out.
      WORD n;
      std::memcpy(&n, modeOne, 2);
      if (n > 511) return false;
      for (int k = 1; k <= n; ++k) {
        WORD v;
        std::memcpy(&v, modeOne + 2 * k, 2);
        list.push_back(v);
      }
      modeOne += 1024;
    }
    std::sort(list.begin(), list.end());
    for (DWORD b = first; b < first + DWORD(district) && b < blocks; ++b) {
      if (b == map) continue;
      if (c->mlc) {
        // Page groups: the listed ones stay.
        const DWORD unit = (b % DWORD(bpc)) * 4;
        bool any = false;
        for (int g = 0; g < 4; ++g) any = any || std::binary_search(list.begin(), list.end(), unit + g);
        if (!any) EraseGood(c, b);
      } else if (!std::binary_search(list.begin(), list.end(), b)) {
        LlfEraseBlock(c, static_cast<WORD>(b), 0);
      }
    }
    // The old map block is a good block like the others: on MLC flash it gets the pattern back too,
    // or the map build that follows would take it for a defect and the drive lose a block a format.
    if (map != kNone) EraseGood(c, map);
  }
  return true;
}

// Returns 0 when done, 2 for a chip count other than the parameters', 3 when the flash IDs cannot
// be read, 6 for a failed erase and 7 for a failed map build.
int LlfFormatType0(LLF_CONTEXT* c) {
  BYTE* p = c->pParam;
  const DWORD reserve = DWORD(p[12]) << 8 | p[13];
  std::memcpy(c->paramCommon, p + 96, sizeof c->paramCommon);
  c->version[0] = p[128];
  c->version[1] = p[129];
  if (!LlfReadFlashIds(c)) return 3;
  if (p[509]) {
    c->flags |= 0x04;
    LlfWriteRegister(c, 0x7006, c->flags);
  }
  c->reservedBlocksAllChips = static_cast<WORD>(reserve * c->chips);
  if (p[511] != c->chips) return 2;
  if (p[509] && (c->flags & 0x24) == 0x04) {
    LlfWriteRegister(c, 0x7011, 3);
    LlfWriteRegister(c, 0x7012, 7);
    // Shift and mask split a sector number for 8-sector pages: sector 13 is page 1, sector 5. The
    // two registers above get the same numbers.
    c->pageShift = 3;
    c->sectorMask = 7;
    c->sectorsPerPage = 8;
  } else {
    c->sectorsPerPage = 4;
  }
  if (LlfQueryFormatFlag(c, 0, 0)) {
    if (!LlfEraseType0(c, 0)) return 6;
    // Comes only after the erase has succeeded; a failed one returns before this call.
    LlfQueryFormatFlag(c, 1, 0);
  }
  LLF_TYPE0_STATE st;
  c->spareWithTransfer = TRUE;
  if (!LlfBuildZoneMapsType0(c, &st)) {
    // The build may have erased or tagged MLC blocks, which then lack the pattern. The erase in
    // mode 1 puts it back on all but the listed defects. Without a district size there is nothing
    // to divide by, and no scan has run.
    if (c->mlc && st.districtBlocks > 0) {
      // The erase reads its lists natively from the work buffer at 1024, one of 512 words a
      // district: the listed blocks stay as they are.
      const int districts = std::max(1, st.zones >> st.k);
      for (int d = 0; d < districts && 1024 + 1024 * (d + 1) <= int(kLlfWorkBufferSize); ++d) {
        BYTE* list = c->pWork + 1024 + 1024 * d;
        WORD n = 0;
        for (DWORD b : st.defects) {
          if (b / DWORD(st.districtBlocks) != DWORD(d) || n >= 511) continue;
          ++n;
          // Naming group 0 is enough, since the erase keeps a block when any of its four groups is
          // listed.
          WORD v = static_cast<WORD>((b % DWORD(c->blocksPerChip)) * 4);
          std::memcpy(list + 2 * n, &v, 2);
        }
        std::memcpy(list, &n, 2);
      }
      LlfEraseType0(c, 1);
    }
    return 7;
  }
  LlfRestart(c);
  LlfWriteParameterSector(c, 0);
  LlfRestart(c);
  LlfWriteParameterSector(c, 1);
  return 0;
}
