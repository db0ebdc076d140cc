// The type-2 format engine: the D5 scan, the replacement pairs, SYSTEM_BLOCK_V1 and the erase by
// the defect list of the system block already on the drive.
#include "singlechip/llf/llf_type2.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace {



// A record as it travels: bytes 0/1 and 4/5 exchanged.
BLOCK_INFO_RECORD OnTheWire(const BLOCK_INFO_RECORD& r) {
  BLOCK_INFO_RECORD w = r;
  std::swap(w.bytes[0], w.bytes[1]);
  std::swap(w.bytes[4], w.bytes[5]);
  return w;
}

// k counts sectors both in the work buffer and from the start of the block. With pageShift 2 and
// sectorMask 3, k = 3 is page 0, sector 3; with both at 0 it is page 3, sector 0.
bool WriteSector(LLF_CONTEXT* c, WORD block, int k) {
  c->block = block;
  c->page = static_cast<BYTE>(k >> c->pageShift);
  c->sectorInPage = static_cast<BYTE>(k & c->sectorMask);
  c->sectorCount = 1;
  c->wordCount = 256;
  c->column = 0;
  c->pData = c->pWork + 512 * k;
  return LlfWritePages(c, false);
}

}  // namespace

// Bytes that a slot doesn't cover keep what earlier calls left in the spare, so the slots of one
// group of four blocks have to be loaded in ascending order from 0.
void LlfLoadBlockInfo(LLF_CONTEXT* c, const BLOCK_INFO_RECORD* record, int pageIndex) {
  const BYTE* r = record->bytes;
  BYTE* s = c->spare.bytes;
  const bool interleave = (c->flags & 0x04) != 0;
  s[0] = r[1];
  s[1] = r[0];
  s[2] = r[2];
  s[4] = r[5];
  s[5] = r[4];
  int sector = interleave ? pageIndex % 2 : 0;
  c->page = static_cast<BYTE>(interleave ? pageIndex / 2 : pageIndex);
  // Block 5 with interleave and pageIndex 3 gives sector 1, page 1 and slot 1 * 2 + 1 = 3, which
  // fills s[8] to s[12]. The highest slot, 7, still fills s[12].
  int slot = (c->block % 4) * (interleave ? 2 : 1) + sector;
  if (slot == 0) {
    s[3] = r[3];
    for (int i = 6; i <= 12; ++i) s[i] = r[3];
  } else {
    for (int i = 5 + slot; i <= 12; ++i) s[i] = r[3];
  }
}

// Replaces the bad blocks of one group of four by good blocks at the same positions in another
// damaged group, so that two damaged groups yield a whole one. Needs defects in ascending order,
// zones + 1 entries in zoneIndex and zoneDefects filled; zoneDefects drops by one per pair.
void LlfBuildReplacementPairs(LLF_TYPE2_STATE* st, int zones) {
  for (int z = 0; z < zones; ++z) {
    const WORD first = static_cast<WORD>(z * 1024);
    const int from = st->zoneIndex[z], to = st->zoneIndex[z + 1];
    // The boundary: the fifth good block of zone 1, the first of the others.
    int goodWanted = z == 0 ? 5 : 1, k = from;
    DWORD boundary = first;
    for (DWORD b = first; b < DWORD(first) + 1024; ++b) {
      while (k < to && st->defects[k] < b) ++k;
      if (k < to && st->defects[k] == b) continue;
      boundary = b;
      if (--goodWanted == 0) break;
    }
    struct Group {
      DWORD group;
      BYTE mask;
    };
    // A set bit is a block that can still serve as a replacement. The first group loses the
    // boundary and what lies below it: boundary 5 gives group 1 and mask 0xFC, which leaves blocks
    // 6 and 7.
    std::vector<Group> groups = {{boundary / 4, static_cast<BYTE>(0xFE << (boundary % 4))}};
    for (int i = from; i < to; ++i) {
      DWORD d = st->defects[i];
      if (d <= boundary) continue;
      if (d / 4 == groups.back().group)
        groups.back().mask = static_cast<BYTE>(groups.back().mask & ~(1u << (d % 4)));
      else
        groups.push_back({d / 4, static_cast<BYTE>(~(1u << (d % 4)))});
    }
    for (std::size_t p = 0; p < groups.size(); ++p) {
      for (std::size_t q = p + 1; q < groups.size(); ++q) {
        // The OR is 0xFF when the groups have no bad position in common. Block 40 bad gives group
        // 10 mask 0xFE, block 49 bad gives group 12 mask 0xFD: 49 is replaced by 41 and group 10
        // goes on with 0xFC.
        if (BYTE(groups[p].mask | groups[q].mask) != 0xFF) continue;
        for (int l = 0; l < 4; ++l) {
          if (groups[q].mask & (1u << l)) continue;
          st->pairs.push_back({static_cast<WORD>(4 * groups[q].group + l), static_cast<WORD>(4 * groups[p].group + l)});
          --st->zoneDefects[z];
        }
        groups[p].mask &= groups[q].mask;
        // An emptied group can't match again: each mask starts with at least one bit clear, so its
        // OR with 0 is never 0xFF.
        groups[q].mask = 0;
      }
    }
  }
}

// Expects the defect list and the pairs in sectors 1 to 3 of the work buffer; adds sector 0 and
// writes the result to the first good block. Parameters come from the copy in st, because the work
// buffer was cleared for the new block.
bool LlfBuildSystemBlock(LLF_CONTEXT* c, LLF_TYPE2_STATE* st, int zones) {
  BYTE* sb = c->pWork;
  const BYTE* p = st->param;
  const bool fourBlocks = p[15] == 8 || p[15] == 64;
  const int units = fourBlocks ? 4 : 1;
  c->spareStack[0] = c->spareWithTransfer;
  c->spareStackDepth = 1;
  for (int i = 0; i < zones; ++i) {
    // Zone 0 gives up four more blocks, for the system block and its three spares. With no
    // defects, reserve 8 and units of one block: 1024 - 9 - 4 = 1011, rounded down to 1008 and
    // then capped.
    long free = 1024 - long(st->zoneDefects[i] + c->reservePerZone + 1) * units - (i == 0 ? 4 : 0);
    // The clamp has to come before the mask, which would turn -4 into 65532.
    free = std::max(0L, free) & 0xFFFC;
    qv::PutLe16(sb + 258 + 2 * i, DWORD(std::min<long>(free, c->freeBlockCap)));
  }
  const BYTE* g = c->type2Geometry;  // registers 0x1AA-0x1B6, adjusted for interleave
  std::memcpy(sb, "QelVora", 8);
  sb[8] = st->chipEnables;
  sb[9] = (c->flags & 0x24) == 0x04 ? 1 : 0;
  sb[10] = c->planeMode;
  sb[11] = 0;
  sb[12] = c->d5SubCode;
  sb[13] = p[15];
  sb[14] = p[14];
  sb[15] = p[8];
  std::memcpy(sb + 16, g, 13);
  sb[33] = p[10];
  sb[34] = p[9];
  sb[35] = c->pageShift;
  sb[36] = 0;
  // The system block: the lowest block that is no defect; the three spare blocks follow it.
  WORD blocks[4] = {};
  {
    DWORD b = 0;
    std::size_t k = 0;
    for (int found = 0; found < 4; ++b) {
      while (k < st->defects.size() && st->defects[k] < b) ++k;
      if (k < st->defects.size() && st->defects[k] == b) continue;
      blocks[found++] = static_cast<WORD>(b);
    }
  }
  sb[48] = static_cast<BYTE>(blocks[1]);
  sb[49] = static_cast<BYTE>(blocks[2]);
  sb[50] = static_cast<BYTE>(blocks[3]);
  std::memcpy(sb + 64, p + 96, 32);
  sb[96] = p[128];
  sb[97] = p[129];
  qv::PutLe16(sb + 256, DWORD(zones));

  BLOCK_INFO_RECORD record = {{0xFA, 0x03, 0x00, 0xFF, 0xFF, 0xFF}};
  std::memset(c->spare.bytes, 0xFF, sizeof c->spare.bytes);
  // LlfLoadBlockInfo works out its slot from c->block, so the block is set first. Both branches
  // leave 03 FA 00 in the first three spare bytes.
  c->block = blocks[0];
  if (c->planeMode == 1) {
    LlfLoadBlockInfo(c, &record, 0);
  } else {
    c->spare.bytes[0] = 0x03;
    c->spare.bytes[1] = 0xFA;
    c->spare.bytes[2] = 0;
  }
  bool ok = WriteSector(c, blocks[0], 0) && WriteSector(c, blocks[0], 1);
  // The count and 255 entries fill sector 1, 2 + 510 bytes; the 256th entry is the first one in
  // sector 2.
  if (ok && st->defects.size() >= 256) ok = WriteSector(c, blocks[0], 2);
  if (ok && fourBlocks) ok = WriteSector(c, blocks[0], 3);
  if (ok) {
    BLOCK_INFO_RECORD wire = OnTheWire(record);
    c->block = blocks[0];
    c->page = c->sectorMask;
    LlfWriteBlockInfo(c, &wire);
    BLOCK_INFO_RECORD spare = {{0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF}};
    wire = OnTheWire(spare);
    c->block = blocks[1];
    c->page = c->sectorMask;
    LlfWriteBlockInfo(c, &wire);
  }
  c->spareWithTransfer = c->spareStack[0];
  c->spareStackDepth = 0;
  return ok;
}

// The order matters: the parameters are copied before the erase reuses the work buffer, the buffer
// is cleared before the lists go in, and the pairs are built before the free counts that depend on
// them. Returns 0 on success, 1 on failure.
int LlfWriteSystemArea(LLF_CONTEXT* c) {
  LLF_TYPE2_STATE st;
  const BYTE* p = c->pParam;
  if (p[508] != 0xA5 || p[510] != 0x5A) return 1;
  std::memcpy(st.param, p, sizeof st.param);
  st.interleave = p[509] != 0;
  st.chipEnables = p[511];
  std::memcpy(c->paramCommon, p + 96, sizeof c->paramCommon);
  c->reservePerZone = 8;
  if (!LlfReadFlashIdsV2(c)) return 1;
  if (LlfQueryFormatFlag(c, 0, 0)) {
    if (!LlfEraseByDefectList(c, 0)) return 1;
    // The erase read the old system block into the work buffer: the page goes back as it was.
    std::memcpy(c->pWork, st.param, sizeof st.param);
    LlfQueryFormatFlag(c, 1, 0);
  }
  const bool fourBlocks = p[15] == 8 || p[15] == 64;
  if (fourBlocks) c->reservePerZone = 3;
  DWORD toScan = WORD(DWORD(st.chipEnables) * c->blocksPerChip);
  BYTE* g = c->type2Geometry;
  if (st.interleave) {
    c->flags |= 0x04;
    if (!(c->flags & 0x20)) {
      ++g[6];   // 0x1B0
      ++g[10];  // 0x1B4
      g[5] = static_cast<BYTE>(g[5] * 2);  // 0x1AF
      c->sectorsPerPage = static_cast<BYTE>(c->sectorsPerPage * 2);
      // Two blocks now count as one with twice the sectors per page: 2 chips of 2048 blocks are
      // scanned as 2048 blocks, two zones.
      toScan /= 2;
    }
  } else {
    c->flags &= static_cast<BYTE>(~0x04);
  }
  LlfWriteRegister(c, 0x7006, c->flags);
  LlfWriteRegister(c, 0x7011, c->pageShift);
  LlfWriteRegister(c, 0x7012, c->sectorMask);
  c->chips = st.chipEnables;
  std::memset(c->zoneMapBlock, 0, sizeof c->zoneMapBlock);
  std::memset(c->zoneLogicalBlocks, 0, sizeof c->zoneLogicalBlocks);
  std::memset(c->zoneFirstFree, 0, sizeof c->zoneFirstFree);
  std::memset(c->zoneStart, 0, sizeof c->zoneStart);
  std::memset(c->pWork, 0, kSystemBlockBytes);

  for (DWORD b = 0; b < toScan; ++b) {
    if (b % 1024 == 0) st.zoneIndex.push_back(static_cast<WORD>(st.defects.size()));
    if (LlfCheckBlock(c, static_cast<WORD>(b))) st.defects.push_back(static_cast<WORD>(b));
  }
  // The closing entry gives the last zone its end: defects 5 and 1030 in 2048 blocks make
  // zoneIndex 0, 1, 2 and one defect per zone.
  st.zoneIndex.push_back(static_cast<WORD>(st.defects.size()));
  const int zones = static_cast<int>(toScan / 1024);
  // The free counts take two bytes per zone from offset 258, so 127 zones end exactly at 512, the
  // end of sector 0.
  if (zones < 1 || zones > 127 || st.defects.size() > std::size_t(kSystemBlockMaxDefects)) return 1;
  c->defectCount = static_cast<WORD>(st.defects.size());
  for (int z = 0; z < zones; ++z) st.zoneDefects.push_back(st.zoneIndex[z + 1] - st.zoneIndex[z]);
  BYTE* sb = c->pWork;
  qv::PutLe16(sb + 512, DWORD(st.defects.size()));
  if (fourBlocks) LlfBuildReplacementPairs(&st, zones);
  if (st.pairs.size() > std::size_t(kSystemBlockMaxPairs)) return 1;
  for (std::size_t k = 0; k < st.defects.size(); ++k) qv::PutBe16(sb + 514 + 2 * k, st.defects[k]);
  qv::PutLe16(sb + 1536, DWORD(2 * st.pairs.size()));
  for (std::size_t k = 0; k < st.pairs.size(); ++k) {
    qv::PutBe16(sb + 1538 + 4 * k, st.pairs[k].first);
    qv::PutBe16(sb + 1540 + 4 * k, st.pairs[k].second);
  }
  if (!LlfBuildSystemBlock(c, &st, zones)) return 1;
  LlfRestart(c);
  return 0;
}

// Mode 0 reads the defect list from the drive and checks it in full before the first erase. Mode 2
// erases in steps of four blocks without a list; other modes go block by block with an empty list,
// so none is skipped as a defect.
bool LlfEraseByDefectList(LLF_CONTEXT* c, int mode) {
  const DWORD blocks = c->blocksPerChip;
  std::vector<WORD> list;
  DWORD spareBlock = 0xFFFFFFFFu, systemBlock = 0;
  if (mode == 0) {
    BYTE at[2] = {};
    if (!LlfReadControllerMemory(c, 0xEE, at, 2, false)) return false;
    systemBlock = at[0];
    if (systemBlock >= blocks) return false;
    BYTE* sector = c->pWork + 512;
    auto read = [&](int k) {
      c->block = static_cast<WORD>(systemBlock);
      c->page = static_cast<BYTE>(k >> c->pageShift);
      c->sectorInPage = static_cast<BYTE>(k & c->sectorMask);
      c->sectorCount = 1;
      c->wordCount = 256;
      c->column = 0;
      c->pData = c->pWork + 512 * k;
      BOOL spare = c->spareWithTransfer;
      c->spareWithTransfer = FALSE;
      bool ok = LlfReadPages(c, false);
      c->spareWithTransfer = spare;
      return ok;
    };
    if (!read(1)) return false;
    const DWORD n = DWORD(sector[0]) | DWORD(sector[1]) << 8;
    // Sector 1 holds 255 entries and sector 2 the rest; a longer list is no list of ours.
    if (n > DWORD(kSystemBlockMaxDefects)) return false;
    if (n > 255 && !read(2)) return false;
    for (DWORD k = 0; k < n; ++k) {
      const BYTE* e = c->pWork + 514 + 2 * k;
      WORD v = static_cast<WORD>(e[0] << 8 | e[1]);
      if (v >= blocks) return false;
      list.push_back(v);
    }
    std::sort(list.begin(), list.end());
    DWORD word = 0;
    LlfReadCapacityWord(c, &word);
    // The word is taken as a sector address: with 6 in pParam[10] and pageShift 2, 0x10000 >> 8 is
    // block 256.
    spareBlock = word >> (c->pParam[10] + c->pageShift);
  }
  for (DWORD b = 0; b < blocks; b += mode == 2 ? 4 : 1) {
    if (mode == 2) {
      LlfEraseBlockMode(c, static_cast<WORD>(b), 4);
      continue;
    }
    if (std::binary_search(list.begin(), list.end(), WORD(b))) continue;
    // Zeroed so that a read which leaves the record untouched spares the block: byte 2 at 0 means
    // no erase, except for the blocks named in the condition below.
    BLOCK_INFO_RECORD info = {};
    c->block = static_cast<WORD>(b);
    c->page = 0;
    LlfReadBlockInfo(c, &info);
    // The old system block carries 03 FA 00: block 0 unless block 0 is a defect.
    if (info.bytes[2] != 0 || b == 0 || b == systemBlock || b == spareBlock)
      LlfEraseBlockAllBanks(c, static_cast<WORD>(b));
  }
  return true;
}
