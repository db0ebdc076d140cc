// The type-1 engine's zone tables: the reserved table, map and system blocks, the zone maps with
// their replacement blocks, the information sector and its hand-over, the chips' defect tables and
// the logical tags of the data blocks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "singlechip/llf/llf_type1.h"

using llf1::kNone;

namespace {

// TableSpare stores a tag in spare bytes 0 and 1, high byte first, so this one lands as 0x1A,
// 0x00.
constexpr WORD kTableTag = 0x1A00;
// Marks defect table pages that sit in the second map block instead of the table block, see
// LlfWriteDefectTables.
constexpr WORD kDefectRunTag = 0x4D01;

// Returns false so that a caller can set the code and leave in one statement. The outermost call
// wins: a search stores 32 + g, and LlfFindTableBlocks then replaces it with 19.
bool Fail(LLF_CONTEXT* c, int code) {
  c->resultCode = static_cast<BYTE>(code);
  return false;
}



// Zone z's first block through all chips, its chip group, plane and zone of the plane.
struct ZonePlace {
  int group, plane, j;
  DWORD first;        // through all chips
  DWORD firstInChip;  // inside its chip
};

// Zones are numbered chip group by chip group and, inside a group, plane by plane. With 2 planes
// of 2 zones, z = 5 gives group 1, inGroup 1, plane 0, j 1, firstInChip 1024 and first =
// blocksPerChip + 1024.
ZonePlace PlaceOf(const LLF_TYPE1_STATE& st, int z) {
  ZonePlace p{};
  int perGroup = st.planes * st.zonesPerPlane;
  p.group = z / perGroup;
  int inGroup = z % perGroup;
  p.plane = inGroup / st.zonesPerPlane;
  p.j = inGroup % st.zonesPerPlane;
  p.firstInChip = DWORD(inGroup) * 1024;
  p.first = DWORD(p.group) * st.blocksPerChip + p.firstInChip;
  return p;
}

int MapLengthOf(const LLF_TYPE1_STATE& st, int z) { return z == st.zones - 1 ? st.lastMapLength : st.mapLength; }

bool Good(const LLF_TYPE1_STATE& st, DWORD block) {
  int g = llf1::GroupOf(st, block);
  // The defect lists hold bank-block indices relative to the chip, so the block loses its chip
  // base and is scaled by the banks. With 2 banks, block 4 of a chip is looked up as index 8.
  DWORD inChip = block - DWORD(g) * st.blocksPerChip;
  return !llf1::Listed(st, g, inChip * st.banks);
}

// The first good block at or above b inside b's chip.
bool LlfNextGoodBlockUp(LLF_CONTEXT* c, const LLF_TYPE1_STATE& st, DWORD b, DWORD* out) {
  int g = llf1::GroupOf(st, b);
  DWORD end = DWORD(g + 1) * st.blocksPerChip;
  for (; b < end; ++b)
    if (Good(st, b)) {
      *out = b;
      return true;
    }
  // The code carries the chip group in which the search ran out of blocks.
  return Fail(c, 32 + g);
}

bool LlfNextGoodBlockDown(LLF_CONTEXT* c, const LLF_TYPE1_STATE& st, DWORD b, DWORD* out) {
  int g = llf1::GroupOf(st, b);
  DWORD start = DWORD(g) * st.blocksPerChip;
  for (;; --b) {
    if (Good(st, b)) {
      *out = b;
      return true;
    }
    // Tested before the decrement because b is unsigned: in group 0 start is 0, and stepping below
    // it would wrap around instead of ending the loop.
    if (b == start) break;
  }
  return Fail(c, 32 + g);
}

// MLC flash only: erases the block in every bank.
bool LlfEraseBanks(LLF_CONTEXT* c, DWORD block) {
  return !c->mlc || LlfEraseBlockAllBanks(c, static_cast<WORD>(block));
}

// LlfUndoFormat walks this list, so a block has to be entered here before a later step can fail.
void Reserve(LLF_TYPE1_STATE* st, DWORD block) { st->reserved.push_back(block); }

bool IsSystemBlock(const LLF_TYPE1_STATE& st, DWORD block) {
  return std::find(st.systemBlocks.begin(), st.systemBlocks.end(), block) != st.systemBlocks.end();
}

// Spare bytes of a table page: tag, page tag in byte 5.
void TableSpare(LLF_CONTEXT* c, const LLF_TYPE1_STATE& st, WORD tag, BYTE pageTag) {
  // Bytes not set below stay 0xFF, which leaves those flash cells unprogrammed.
  std::memset(c->spare.bytes, 0xFF, sizeof c->spare.bytes);
  c->spare.bytes[0] = static_cast<BYTE>(tag >> 8);
  c->spare.bytes[1] = static_cast<BYTE>(tag);
  c->spare.bytes[3] = 0;
  c->spare.bytes[5] = pageTag;
  if (st.s) c->spare.bytes[2] = c->spare.bytes[6] = c->spare.bytes[12] = 0;
}

// Reads one 512-byte sector with the spare transfer switched off and puts the switch back
// afterwards. The other transfer fields are not restored: pData still points at out on return, so
// the next transfer must set its own.
bool ReadSectorPlain(LLF_CONTEXT* c, DWORD block, int page, int sector, BYTE* out, bool swap) {
  BOOL spare = c->spareWithTransfer;
  c->spareWithTransfer = FALSE;
  c->block = static_cast<WORD>(block);
  c->page = static_cast<BYTE>(page);
  c->sectorInPage = static_cast<BYTE>(sector);
  c->sectorCount = 1;
  c->wordCount = 256;
  c->column = 0;
  c->pData = out;
  bool ok = LlfReadPages(c, swap);
  c->spareWithTransfer = spare;
  return ok;
}

// One page of a table: sectors-per-page sectors from data, the spare bytes riding along.
bool LlfWriteTablePage(LLF_CONTEXT* c, const LLF_TYPE1_STATE& st, DWORD block, int page, WORD tag, BYTE pageTag,
                    const BYTE* data, bool swap) {
  // The sector read here is discarded and its result does not count. It has to come before the
  // setup below, because it overwrites block, page, sectorCount and pData in the context.
  if (c->wideTable) {
    BYTE sector[512];
    ReadSectorPlain(c, block, page, 0, sector, false);
  }
  TableSpare(c, st, tag, pageTag);
  BOOL spare = c->spareWithTransfer;
  c->spareWithTransfer = TRUE;
  c->block = static_cast<WORD>(block);
  c->page = static_cast<BYTE>(page);
  c->sectorInPage = 0;
  c->sectorCount = c->sectorsPerPage;
  c->wordCount = 256;
  c->column = 0;
  c->pData = const_cast<BYTE*>(data);
  bool ok = LlfWritePages(c, swap);
  c->spareWithTransfer = spare;
  return ok;
}

// Page data of a 16-bit word table, in host order; written with the swap switch on.
void PutWord(BYTE* page, std::size_t word, DWORD v) {
  // Keeps the low 16 bits of v; the index counts words, not bytes.
  WORD w = static_cast<WORD>(v);
  std::memcpy(page + 2 * word, &w, 2);
}

// Whether bank-block index i is the defect table's next entry in the walk; the walk then moves
// past it.
bool LlfNextDefect(const std::vector<DWORD>& table, std::vector<DWORD>::const_iterator& cursor, DWORD i) {
  // The cursor moves on a match and otherwise stays, so the caller must pass ascending indices
  // without gaps, starting no higher than the cursor's entry. An index jumped over would hold the
  // cursor there and hide the defects after it.
  if (cursor == table.end() || *cursor != i) return false;
  ++cursor;
  return true;
}

// The first bank's block that the zone's map names for position h; the map page read last is kept.
DWORD LlfReadMapEntry(LLF_CONTEXT* c, DWORD table, int h, std::vector<BYTE>& map, int& mapPage) {
  // Start a zone with mapPage = -1 to force the first read. Sector, count and column are taken as
  // the caller left them; block, page and pData are changed here.
  if (h / 256 != mapPage) {
    mapPage = h / 256;
    c->block = static_cast<WORD>(table);
    c->page = static_cast<BYTE>(mapPage);
    c->pData = map.data();
    LlfReadPages(c, true);
  }
  WORD v;
  // A position takes four words, one per possible bank, and the first is bank 0's. For h = 300
  // that is page 1, position 44, byte offset 352.
  std::memcpy(&v, map.data() + 2 * (std::size_t(h % 256) * 4), 2);
  return v;
}

}  // namespace

// Searches upwards from the start of each zone for the table block, its pair partner when blocks
// have fewer than 8 pages, and the extra block (with partner) when e is set. LlfFindMapBlocks and
// LlfFindSystemBlocks use the results as their lower bound, so this runs first.
bool LlfFindTableBlocks(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  const int zones = st->zones;
  st->tableBlock.assign(zones, kNone);
  st->tablePair.assign(zones, kNone);
  st->extraBlock.assign(zones, kNone);
  st->extraPair.assign(zones, kNone);
  const bool pairs = st->pagesPerBlock < 8;
  for (int z = 0; z < zones; ++z) {
    ZonePlace zp = PlaceOf(*st, z);
    // The zone's last block is never accepted, as the test below is g >= limit.
    const DWORD limit = zp.first + 1023;
    DWORD found[4] = {kNone, kNone, kNone, kNone};
    int wanted = (pairs ? 2 : 1) * (st->e ? 2 : 1);
    DWORD b = zp.first;
    int have = 0;
    while (have < wanted) {
      DWORD g;
      if (!LlfNextGoodBlockUp(c, *st, b, &g)) return Fail(c, 19);
      if (g >= limit) return Fail(c, 19);
      // An odd count means the first half of a pair is waiting for its neighbour. With good blocks
      // 0, 2 and 3, block 0 is taken first, 2 does not follow it and replaces it, and 3 completes
      // the pair 2, 3.
      if (pairs && have % 2 == 1 && g != found[have - 1] + 1) {
        // A pair must be two consecutive good blocks: start the pair again here.
        found[have - 1] = g;
        b = g + 1;
        continue;
      }
      found[have++] = g;
      b = g + 1;
    }
    for (int k = 0; k < wanted; ++k) {
      // Reserved ahead of the erase, so that LlfUndoFormat also covers a block whose erase fails.
      Reserve(st, found[k]);
      if (!LlfEraseBanks(c, found[k])) return Fail(c, 7);
    }
    st->tableBlock[z] = found[0];
    if (pairs) st->tablePair[z] = found[1];
    // The order in found is table, pair, extra, extra pair; without pairs it is table, extra.
    if (st->e) {
      st->extraBlock[z] = found[pairs ? 2 : 1];
      if (pairs) st->extraPair[z] = found[3];
    }
  }
  return true;
}

// Takes map blocks from the top of the zone downwards, which keeps them apart from the table
// blocks growing from the bottom. Meeting the highest table or extra block means the zone is too
// full, and the format fails with 19.
bool LlfFindMapBlocks(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  st->mapBlock.assign(st->zones, kNone);
  st->secondMapBlock.assign(st->zones, kNone);
  for (int z = 0; z < st->zones; ++z) {
    ZonePlace zp = PlaceOf(*st, z);
    // Absent blocks count as 0 here, since kNone is the largest DWORD and would win the maximum.
    DWORD lowest = std::max({st->tableBlock[z], st->tablePair[z] == kNone ? 0 : st->tablePair[z],
                             st->extraBlock[z] == kNone ? 0 : st->extraBlock[z],
                             st->extraPair[z] == kNone ? 0 : st->extraPair[z]});
    // A chip with fewer than 1024 blocks ends before its zone does, so the search starts at the
    // chip's last block.
    DWORD b = zp.first + std::min(st->blocksPerChip, 1024) - 1;
    DWORD found;
    if (!LlfNextGoodBlockDown(c, *st, b, &found) || found <= lowest) return Fail(c, 19);
    // The second map block is found first and is therefore the higher of the two.
    // LlfWriteDefectTables relies on it under this same page limit.
    if (st->pagesPerBlock < 16) {
      st->secondMapBlock[z] = found;
      Reserve(st, found);
      if (!LlfNextGoodBlockDown(c, *st, found - 1, &found) || found <= lowest) return Fail(c, 19);
    }
    st->mapBlock[z] = found;
    Reserve(st, found);
  }
  return true;
}

// Picks three system blocks, or four with e set, in the last zone just below its map block. They
// come out in descending order, and LlfWriteInfoBlock uses the first one as its hand-over block.
bool LlfFindSystemBlocks(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  st->systemBlocks.clear();
  const int last = st->zones - 1;
  // LlfFindTableBlocks assigns in ascending order, so the last kind present in this chain is the
  // highest block in use at the bottom of the zone.
  DWORD lowest = std::max(st->tableBlock[last], st->extraPair[last] != kNone   ? st->extraPair[last]
                                                : st->extraBlock[last] != kNone ? st->extraBlock[last]
                                                : st->tablePair[last] != kNone  ? st->tablePair[last]
                                                                                : 0);
  DWORD b = st->mapBlock[last];
  int wanted = st->e ? 4 : 3;
  while (int(st->systemBlocks.size()) < wanted) {
    DWORD found;
    // With lowest = 10 and b = 11 nothing is left between them, so this fails without searching.
    // The check also keeps b - 1 from wrapping.
    if (b <= lowest + 1 || !LlfNextGoodBlockDown(c, *st, b - 1, &found) || found <= lowest) return Fail(c, 19);
    st->systemBlocks.push_back(found);
    Reserve(st, found);
    if (!LlfEraseBanks(c, found)) return Fail(c, 7);
    b = found;
  }
  return true;
}

// Hands out spare blocks from the part of the plane's zones that lies above their maps, highest
// first. The position is kept per group, plane and bank between calls, so one bank never gets the
// same block twice. Map lengths, map blocks and system blocks must be settled before the first
// call.
bool LlfTakeReplacementBlock(LLF_CONTEXT* c, LLF_TYPE1_STATE* st, int group, int bank, int plane, DWORD* index) {
  const std::size_t slot = (std::size_t(group) * st->planes + plane) * st->banks + bank;
  // A new slot holds -2 for "not started"; -1 means exhausted. The reference below is taken after
  // the resize, which may move the elements.
  if (st->candidate.size() <= slot) st->candidate.resize(slot + 1, -2);
  long& cand = st->candidate[slot];
  // Begins at the last block of the plane's top zone: for plane 0 with 2 zones per plane that is 1
  // * 1024 + 1023 = 2047.
  if (cand == -2) cand = long((plane + 1) * st->zonesPerPlane - 1) * 1024 + 1023;
  const DWORD chipBase = DWORD(group) * st->blocksPerChip;
  const int firstZone = plane * st->zonesPerPlane;
  while (cand >= 0) {
    int zoneInGroup = static_cast<int>(cand / 1024);
    if (zoneInGroup < firstZone) break;
    int z = group * st->planes * st->zonesPerPlane + zoneInGroup;
    long limit = long(zoneInGroup) * 1024 + MapLengthOf(*st, z);
    // Blocks below the limit are already named by the zone's own map. With zone 1 and a map length
    // of 1000 the limit is 2024, so candidates run from 2047 to 2024 and then jump to 1023.
    if (cand < limit) {
      cand = long(zoneInGroup) * 1024 - 1;  // top of the next lower zone of the plane
      continue;
    }
    DWORD block = chipBase + DWORD(cand);
    DWORD i = DWORD(cand) * st->banks + bank;
    // The chip-end test stands first because a zone may reach past the last block of a small chip.
    bool skip = cand >= st->blocksPerChip || llf1::Listed(*st, group, i) || block == st->mapBlock[z] ||
                block == st->secondMapBlock[z] || IsSystemBlock(*st, block);
    // Moved on before the skip test, so that refused and granted blocks alike are left behind for
    // the next call.
    --cand;
    if (skip) continue;
    *index = i;
    return true;
  }
  cand = -1;
  return Fail(c, 32 + group);
}

// Sizes the zone maps from the defect counts, then writes them into pages 0 to 3 of each table
// block. Page 4 is left for the bad-block list, page 5 is zeroed, page 6 takes the information
// sector and page 7 onwards the defect table of larger blocks.
bool LlfBuildZoneMaps(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  // The worst bank (one plane) or district (several planes) sets the spare area for all zones, as
  // the replacement search is confined to one bank and plane.
  DWORD k = 0;
  for (int g = 0; g < st->chipGroups; ++g)
    for (DWORD v : (st->planes == 1 ? st->bankDefects[g] : st->districtDefects[g])) k = std::max(k, v);
  const int g1 = st->zonesPerPlane;
  // The worst count is spread over the plane's zones, rounded up. With 1024-block zones, 64 pages
  // per block, e = 0, k = 41 and 2 zones per plane, o2 is 1024 - 21 = 1003, the map length 1001
  // and the last one 998.
  int o2 = std::min(st->blocksPerChip, 1024) - (st->pagesPerBlock < 8 ? st->e + 1 : 0) - int((k + g1 - 1) / g1) - st->e;
  st->mapLength = st->pagesPerBlock < 16 ? o2 - 3 : o2 - 2;
  // The last zone also gives up room for the system blocks, so its map is shorter.
  st->lastMapLength = st->pagesPerBlock < 16 ? o2 - st->e - 6 : o2 - 5;
  if (st->lastMapLength < 1) return Fail(c, 32);
  // Old search positions would not match the map lengths just set.
  st->candidate.clear();
  const std::size_t pageBytes = std::size_t(c->sectorsPerPage) * 512;
  std::vector<BYTE> page(pageBytes, 0xFF);
  for (int z = 0; z < st->zones; ++z) {
    ZonePlace zp = PlaceOf(*st, z);
    const auto& table = st->defects[zp.group];
    const DWORD zoneFirstIndex = zp.firstInChip * st->banks;
    // Starts the walk at the zone's first defect; entries of lower zones would otherwise block
    // LlfNextDefect.
    auto cursor = std::lower_bound(table.cbegin(), table.cend(), zoneFirstIndex);
    const int length = MapLengthOf(*st, z);
    std::fill(page.begin(), page.end(), 0xFF);
    for (int l = 0; l < length; ++l) {
      for (int b = 0; b < st->banks; ++b) {
        DWORD i = (zp.firstInChip + DWORD(l)) * st->banks + b;
        // A good position maps to itself. A bad one is replaced just for the bank concerned, so
        // the banks of one position may name different blocks.
        DWORD word = zp.first + DWORD(l);
        if (LlfNextDefect(table, cursor, i)) {
          DWORD r;
          if (!LlfTakeReplacementBlock(c, st, zp.group, b, zp.plane, &r)) return false;
          // Dividing by the banks turns the bank-block index back into a block, and the chip base
          // makes it a number through all chips.
          word = DWORD(zp.group) * st->blocksPerChip + r / st->banks;
        }
        PutWord(page.data(), std::size_t(l % 256) * 4 + b, word);
      }
      // Flushes after 256 positions and at the end of the map: a length of 600 fills pages 0 and 1
      // and puts 88 positions in page 2, the rest staying 0xFF.
      if (l % 256 == 255 || l == length - 1) {
        int p = l / 256;
        if (!LlfWriteTablePage(c, *st, st->tableBlock[z], p, kTableTag, p == 0 ? 0 : 1, page.data(), true))
          return Fail(c, 7);
        std::fill(page.begin(), page.end(), 0xFF);
      }
    }
  }
  return true;
}

namespace {

// The zone's bad blocks, each once whatever its banks, modulo 1024.
std::vector<DWORD> ZoneBadBlocks(const LLF_TYPE1_STATE& st, int z) {
  ZonePlace zp = PlaceOf(st, z);
  std::vector<DWORD> out;
  for (DWORD i : st.defects[zp.group]) {
    DWORD b = i / st.banks;
    if (b < zp.firstInChip || b >= zp.firstInChip + 1024) continue;
    // The table is ascending, so entries of one block are neighbours and comparing with the last
    // one is enough. With 2 banks, indices 2058 and 2059 are both block 1029 and give a single 5.
    if (out.empty() || out.back() != b % 1024) out.push_back(b % 1024);
  }
  return out;
}

}  // namespace

// Writes page 4 of each table block: the count in word 0, then the bad positions. LlfTagZoneBlocks
// reads this page back, so it has to be written before the tagging.
bool LlfWriteZoneDefectLists(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  std::vector<BYTE> page(std::size_t(c->sectorsPerPage) * 512);
  for (int z = 0; z < st->zones; ++z) {
    std::fill(page.begin(), page.end(), 0);
    auto bad = ZoneBadBlocks(*st, z);
    PutWord(page.data(), 0, DWORD(bad.size()));
    for (std::size_t k = 0; k < bad.size() && k + 1 < page.size() / 2; ++k) PutWord(page.data(), k + 1, bad[k]);
    if (!LlfWriteTablePage(c, *st, st->tableBlock[z], 4, kTableTag, 2, page.data(), true)) return Fail(c, 7);
  }
  return true;
}

bool LlfClearZonePage5(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  // Zeros are the same in either byte order, so the swap switch can stay off.
  std::vector<BYTE> page(std::size_t(c->sectorsPerPage) * 512, 0);
  for (int z = 0; z < st->zones; ++z)
    if (!LlfWriteTablePage(c, *st, st->tableBlock[z], 5, kTableTag, 3, page.data(), false)) return Fail(c, 7);
  return true;
}

// Collects geometry, map lengths and system blocks in one 512-byte sector, so the steps that
// settle them must have run. Multi-byte fields are laid out high byte first here, and the page is
// therefore written without swapping.
bool LlfWriteInfoBlock(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  const BYTE* p = c->pParam;
  BYTE info[512] = {};
  info[0] = static_cast<BYTE>(st->pagesPerBlock);
  qv::PutBe16(info + 3, DWORD(st->blocksPerChip));
  info[5] = c->chips;
  info[6] = p[15];
  info[7] = p[14];
  info[8] = static_cast<BYTE>(st->planes);
  info[13] = c->flags & 0x20;
  info[14] = static_cast<BYTE>(st->banks);
  info[16] = c->sectorsPerPage;
  qv::PutBe16(info + 17, DWORD(st->mapLength));
  info[19] = static_cast<BYTE>(st->zones);
  info[20] = c->flags & 0x24;
  qv::PutBe16(info + 21, DWORD(st->lastMapLength));
  info[23] = static_cast<BYTE>(st->zonesPerPlane);
  qv::PutBe16(info + 28, DWORD(st->zoneBlocks));
  qv::PutBe16(info + 32, DWORD(st->n));
  qv::PutBe16(info + 34, DWORD(st->l));
  qv::PutBe32(info + 36, st->total);
  info[48] = c->pageShift;
  info[49] = c->sectorMask;
  info[50] = p[10];
  info[51] = p[8];
  info[54] = static_cast<BYTE>(p[6] - 1);
  info[55] = 0xFF;
  info[56] = 0;
  DWORD capacity = st->total << (c->pageShift + p[10]);
  // The four capacity bytes are scattered, highest first at 79, 73, 74 and 78. A total of 1000
  // shifted by 8 is 256000 = 0x0003E800, stored as 00, 03, E8, 00.
  info[79] = static_cast<BYTE>(capacity >> 24);
  info[73] = static_cast<BYTE>(capacity >> 16);
  info[74] = static_cast<BYTE>(capacity >> 8);
  info[78] = static_cast<BYTE>(capacity);
  // With three system blocks the fourth word, at offset 262, stays 0.
  for (std::size_t k = 0; k < st->systemBlocks.size() && k < 4; ++k) qv::PutBe16(info + 256 + 2 * k, st->systemBlocks[k]);
  std::memcpy(info + 272, p + 96, 32);
  // Offsets 297, 298 and 300 lie inside the 32 bytes just copied (272 to 303), so these
  // assignments must follow the copy.
  info[297] = p[17];
  info[298] = p[18];
  info[300] = p[19];
  info[304] = p[128];
  info[305] = p[129];
  info[510] = 0x55;
  info[511] = 0xAA;

  // Hand-over of the block lists through page 0, sector 0 of the first system block.
  const DWORD system = st->systemBlocks[0];
  BYTE sector[512];
  if (c->wideTable) ReadSectorPlain(c, system, 0, 0, sector, false);
  std::vector<const std::vector<DWORD>*> lists = {&st->tableBlock, &st->mapBlock};
  if (c->mlc) {
    lists.push_back(&st->secondMapBlock);
    lists.push_back(&st->extraBlock);
  }
  for (std::size_t n = 0; n < lists.size(); ++n) {
    BYTE words[64];
    std::memset(words, 0xFF, sizeof words);
    // Room for 32 zones; unused places stay 0xFFFF, and kNone is cut to the same value.
    for (int z = 0; z < st->zones && z < 32; ++z) qv::PutBe16(words + 2 * z, (*lists[n])[z] & 0xFFFF);
    llf1::WriteRawWords(c, system, 0, 0, 0, 32, words);
    if (n < 2)
      ReadSectorPlain(c, system, 0, 0, sector, false);
    else
      llf1::ReadRawWords(c, system, 0, 0, 0, 80, sector);
    // The next list goes to the same page, which must be erased before it can be programmed again.
    // The last pass leaves the block erased in bank 0.
    LlfEraseBlock(c, static_cast<WORD>(system), 0);
  }

  std::vector<BYTE> page(std::size_t(c->sectorsPerPage) * 512, 0);
  std::memcpy(page.data(), info, sizeof info);
  for (int z = 0; z < st->zones; ++z)
    if (!LlfWriteTablePage(c, *st, st->tableBlock[z], 6, kTableTag, 4, page.data(), false)) return Fail(c, 7);
  return true;
}

// Gives each zone a copy of its whole chip's defect table. Blocks with fewer than 16 pages keep it
// in the second map block from page 0; larger ones append it to the table block from page 7.
bool LlfWriteDefectTables(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  bool ok = true;
  const std::size_t pageBytes = std::size_t(c->sectorsPerPage) * 512;
  const bool small = st->pagesPerBlock < 16;
  for (int z = 0; z < st->zones; ++z) {
    ZonePlace zp = PlaceOf(*st, z);
    const auto& table = st->defects[zp.group];
    DWORD count = DWORD(table.size());
    // The count word makes it count + 1 words, or count / 256 + 1 sectors, rounded up to pages.
    // With 4 sectors per page (mask 3, shift 2), 1023 defects need 7 >> 2 = 1 page and 1024 need 8
    // >> 2 = 2. The result is capped at the pages available in the block.
    int pages = std::min<int>(st->pagesPerBlock - (small ? 0 : 7),
                              int((count / 256 + c->sectorMask + 1) >> c->pageShift));
    DWORD block = small ? st->secondMapBlock[z] : st->tableBlock[z];
    if (small && c->mlc) LlfEraseBlockAllBanks(c, static_cast<WORD>(block));
    std::vector<BYTE> data(pageBytes);
    for (int k = 0; k < pages; ++k) {
      std::fill(data.begin(), data.end(), 0);
      for (std::size_t w = 0; w < pageBytes / 2; ++w) {
        // Entry 0 is the count, so defect n of the table sits at entry n + 1 counted across pages;
        // words past the end stay 0.
        std::size_t entry = std::size_t(k) * (pageBytes / 2) + w;
        if (entry == 0)
          PutWord(data.data(), w, count);
        else if (entry <= count)
          PutWord(data.data(), w, table[entry - 1]);
      }
      int page = small ? k : 7 + k;
      WORD tag = small ? kDefectRunTag : kTableTag;
      // A failed write is remembered but does not stop the remaining pages and zones; code 10 is
      // reported at the end.
      if (!LlfWriteTablePage(c, *st, block, page, tag, static_cast<BYTE>(k == 0 ? 5 : 6), data.data(), true)) ok = false;
    }
  }
  return ok || Fail(c, 10);
}

// Walks the zone's map positions and numbers the usable blocks from 0 in their spare bytes. It
// reads back pages written by LlfWriteZoneDefectLists and LlfBuildZoneMaps, so both must have run.
bool LlfTagZoneBlocks(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  std::vector<BYTE> page(std::size_t(c->sectorsPerPage) * 512);
  std::vector<BYTE> map(std::size_t(c->sectorsPerPage) * 512);
  for (int z = 0; z < st->zones; ++z) {
    ZonePlace zp = PlaceOf(*st, z);
    const DWORD table = st->tableBlock[z];
    // The zone's bad positions, from its page 4.
    c->block = static_cast<WORD>(table);
    c->page = 4;
    c->sectorInPage = 0;
    c->sectorCount = c->sectorsPerPage;
    c->wordCount = 256;
    c->column = 0;
    c->pData = page.data();
    // Off for the whole zone, map page reads included, and restored on the failure exit as well as
    // at the end of the zone.
    BOOL spare = c->spareWithTransfer;
    c->spareWithTransfer = FALSE;
    LlfReadPages(c, true);
    WORD count;
    std::memcpy(&count, page.data(), 2);
    std::vector<DWORD> bad;
    for (DWORD k = 0; k < count && k + 1 < page.size() / 2; ++k) {
      WORD v;
      std::memcpy(&v, page.data() + 2 * (k + 1), 2);
      bad.push_back(v);
    }
    std::sort(bad.begin(), bad.end());
    const int length = MapLengthOf(*st, z);
    const int wanted = z == st->zones - 1 ? st->l : st->n;
    int mapPage = -1;
    int tagged = 0;
    for (int h = 0; h < length; ++h) {
      DWORD block = zp.first + DWORD(h);
      // Good positions map to themselves, so the flash map is read for bad ones alone. If a bank
      // other than the first is the bad one, the word read is still the block itself.
      if (std::binary_search(bad.begin(), bad.end(), DWORD(h))) block = LlfReadMapEntry(c, table, h, map, mapPage);
      bool reservedBlock = block == table || block == st->mapBlock[z] || block == st->secondMapBlock[z] ||
                           block == st->extraBlock[z] || IsSystemBlock(*st, block) ||
                           (st->pagesPerBlock < 8 && (block == table + 1 || block == st->extraBlock[z] + 1));
      // Reserved blocks use up a position but no number, so the logical numbers stay consecutive.
      if (reservedBlock) continue;
      if (tagged < wanted) {
        std::memset(c->spare.bytes, 0xFF, sizeof c->spare.bytes);
        // High byte first: logical block 300 is stored as 0x01, 0x2C.
        c->spare.bytes[0] = static_cast<BYTE>(tagged >> 8);
        c->spare.bytes[1] = static_cast<BYTE>(tagged);
        c->block = static_cast<WORD>(block);
        c->page = 0;
        // A refused tag (a drive pulled meanwhile) leaves the zone unmountable: the format fails here.
        if (!LlfWriteSpareBytes(c, 1)) {
          c->spareWithTransfer = spare;
          return Fail(c, 7);
        }
        ++tagged;
      } else if (c->mlc) {
        // On MLC flash the surplus blocks beyond the wanted number are erased in all banks; other
        // flash leaves them alone and ends the zone here.
        for (int b = 0; b < st->banks; ++b) LlfEraseBlock(c, static_cast<WORD>(block), static_cast<BYTE>(b));
      } else {
        break;
      }
    }
    c->spareWithTransfer = spare;
  }
  return true;
}

// Works from the reserved list, so it can run after a failure at any step, even with some blocks
// still untouched. Results are ignored, and one refusing block does not keep the others from being
// cleared.
void LlfUndoFormat(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  for (DWORD block : st->reserved) {
    if (c->mlc) {
      // The erase comes first because the pattern can be programmed only into erased pages.
      LlfEraseBlockAllBanks(c, static_cast<WORD>(block));
      for (int bank = 0; bank < st->banks; ++bank) llf1::WriteMlcPattern(c, *st, block, bank);
    } else {
      for (int bank = 0; bank < st->banks; ++bank) LlfEraseBlock(c, static_cast<WORD>(block), static_cast<BYTE>(bank));
    }
  }
}
