// The type-1 format engine: geometry, the defect scan with its reserve growth, the erase of all
// blocks and the run that ends with the controller's code patch.
#include "singlechip/llf/llf_type1.h"

#include <algorithm>
#include <cstring>

#include "platform/win/threads.h"

namespace {

// Controller code loaded before the restart.
constexpr BYTE kPatchCode[81] = {
    0x12, 0x5F, 0x5D, 0x12, 0x65, 0x08, 0x90, 0x20, 0x00, 0xE0, 0xF5, 0x30, 0xA3, 0xE0, 0xF5, 0x31, 0x75,
    0x33, 0x00, 0x75, 0x34, 0x01, 0xD3, 0xE5, 0x34, 0x95, 0x31, 0xE5, 0x33, 0x95, 0x30, 0x50, 0x2D, 0x12,
    0x96, 0xCC, 0x33, 0xFE, 0xE4, 0x2F, 0xF5, 0x82, 0x74, 0x20, 0x3E, 0xF5, 0x83, 0xA3, 0xE0, 0x25, 0xE0,
    0xFF, 0x05, 0x82, 0xD5, 0x82, 0x02, 0x15, 0x83, 0x15, 0x82, 0xE0, 0x12, 0x45, 0x34, 0x12, 0x1F, 0xC0,
    0x05, 0x34, 0xE5, 0x34, 0x70, 0x02, 0x05, 0x33, 0x80, 0xC8, 0x02, 0x91, 0x00};
// Goes in after kPatchCode, for MLC flash alone.
constexpr BYTE kMlcPatchCode[12] = {0x12, 0x40, 0x34, 0x12, 0x50, 0xD1, 0x02, 0x2B, 0xED, 0x7F, 0x00, 0x22};

// Writes the bytes to consecutive addresses, one register write each, between opening and closing
// the guard. The guard is closed again before the function returns, so each load stands on its
// own.
void LoadCode(LLF_CONTEXT* c, WORD at, const BYTE* code, int n) {
  LlfWriteRegister(c, kLlfPatchGuardRegister, kLlfPatchGuardOpen);
  for (int i = 0; i < n; ++i) LlfWriteRegister(c, static_cast<WORD>(at + i), code[i]);
  LlfWriteRegister(c, kLlfPatchGuardRegister, kLlfPatchGuardClose);
}

// Fills four consecutive registers from first on; the array type makes a longer list a compile
// error.
void SetSlot(LLF_CONTEXT* c, WORD first, const BYTE (&bytes)[4]) {
  for (int i = 0; i < 4; ++i) LlfWriteRegister(c, static_cast<WORD>(first + i), bytes[i]);
}

// Turns logical blocks into 512-byte sectors, 2048 of which make a megabyte. With 4000 blocks, s =
// 0 and parameter 10 at 6, the shift is 8: 1024000 sectors, or 500 MB. The 64-bit value keeps the
// shift from overflowing.
DWORD CapacityMb(const LLF_CONTEXT* c, const LLF_TYPE1_STATE& st) {
  int shift = st.s + 2 + c->pParam[10];
  return static_cast<DWORD>((std::uint64_t(st.total) << shift) / 2048);
}

}  // namespace

namespace llf1 {

// The index is the block within its chip group times the banks, plus the bank. The search needs
// the ascending order in which LlfScanDefects fills each list. A group out of range counts as not
// listed.
bool Listed(const LLF_TYPE1_STATE& st, int group, DWORD index) {
  if (group < 0 || group >= int(st.defects.size())) return false;
  const auto& t = st.defects[group];
  return std::binary_search(t.begin(), t.end(), index);
}

int GroupOf(const LLF_TYPE1_STATE& st, DWORD block) { return static_cast<int>(block / DWORD(st.blocksPerChip)); }

// Turns the spare transfer off for a short read and restores it, the word count and the column
// whether or not the read worked, so callers can return at once on failure.
bool ReadRawWords(LLF_CONTEXT* c, DWORD block, int page, int sector, WORD column, WORD words, BYTE* out) {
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
  c->wordCount = 256;
  c->column = 0;
  c->spareWithTransfer = spare;
  return ok;
}

// The counterpart of ReadRawWords. It also clears the two low flag bits for the write and restores
// them, so the flags in the context are the same before and after.
bool WriteRawWords(LLF_CONTEXT* c, DWORD block, int page, int sector, WORD column, WORD words, const BYTE* data) {
  BOOL spare = c->spareWithTransfer;
  BYTE flags = c->flags;
  c->spareWithTransfer = FALSE;
  c->flags = static_cast<BYTE>(c->flags & ~0x03);
  c->block = static_cast<WORD>(block);
  c->page = static_cast<BYTE>(page);
  c->sectorInPage = static_cast<BYTE>(sector);
  c->sectorCount = 1;
  c->wordCount = words;
  c->column = column;
  c->pData = const_cast<BYTE*>(data);
  bool ok = LlfWritePages(c, false);
  c->wordCount = 256;
  c->column = 0;
  c->flags = flags;
  c->spareWithTransfer = spare;
  return ok;
}

// Covers the pages of one bank: with two banks, bank 1 has pages 1, 3, 5 and so on.
// LlfCheckMlcBlock walks the same pages and places, so the two must change together.
void WriteMlcPattern(LLF_CONTEXT* c, const LLF_TYPE1_STATE& st, DWORD block, int bank) {
  BYTE pattern[12];
  int n = st.s ? 12 : 6;
  for (int i = 0; i < n; ++i) pattern[i] = st.s ? c->mlcPattern[i / 2] : c->mlcPattern[i];
  for (int p = bank; p < st.pagesPerBlock; p += st.banks)
    WriteRawWords(c, block, p, st.s ? 7 : 3, st.s ? 506 : 514, static_cast<WORD>(n / 2), pattern);
}

}  // namespace llf1

// Derives the zone sizes from the reserve and must run again after each change of reserve, zones
// or planes. A reserve of 80 over 2 planes of 2 zones costs 20 blocks a zone: o is 1004, n 996 and
// l 993 with 16 or more pages a block, and four zones total 3 x 996 + 993 = 3981.
void LlfUpdateGeometry(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  int base = std::min(st->blocksPerChip, 1024);
  st->o = base - static_cast<int>((st->reserve / DWORD(st->planes) / DWORD(st->zonesPerPlane)) << st->s);
  // Short blocks cost extra: nothing from 16 pages up, one block for 8 to 15 pages, two below 8.
  int less = (st->pagesPerBlock < 16 ? 1 : 0) + (st->pagesPerBlock < 8 ? 1 : 0);
  st->n = st->o - 8 - less;
  st->l = st->o - 11 - less;
  if (st->e) {
    st->n -= st->pagesPerBlock < 8 ? 2 : 1;
    st->l -= st->pagesPerBlock < 8 ? 3 : 2;
  }
  // Worked out signed, so that a reserve too large for the zones ends as a total of 0 and does not
  // wrap around.
  long t = long(st->zones - 1) * st->n + st->l;
  st->total = t > 0 ? DWORD(t) : 0;
  (void)c;
}

// Fills st and the context's copies of it, and returns false for a geometry it cannot divide into
// zones. The format run and LlfEraseAll both start from it.
bool LlfSetupType1Geometry(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  const BYTE* p = c->pParam;
  st->s = (c->flags & 0x24) == 0x04 ? 1 : 0;
  c->sectorsPerPage = static_cast<BYTE>(4 << st->s);
  st->blocksPerChip = p[6] << 8 | p[7];
  st->planes = std::max<int>(1, p[5] == 0xFF ? 1 : p[5]);
  st->banks = std::max<int>(1, c->banks);
  st->pagesPerBlock = c->pagesPerBlock;
  int chips = c->chips;
  if (c->mode384M) {
    // This mode has fixed numbers, three zones on two chips, whatever the parameters say.
    st->zoneUnits = 3072;
    st->planes = 2;
    chips = 2;
  } else {
    // Two chips with parameter 8 at 12 give 8192 units, or 8 zones; interleaved the shift is one
    // less and gives 4. A shift out of range yields 0 units.
    int shift = p[8] - st->s;
    st->zoneUnits = shift >= 0 && shift < 24 ? chips << shift : 0;
  }
  st->chipGroups = chips >> st->s;
  st->zones = std::max(1, st->zoneUnits / 1024);
  // Zero chip groups must not reach the division; the test below then refuses the geometry.
  st->zonesPerPlane = c->mode384M ? 1 : (st->chipGroups ? st->zones / st->planes / st->chipGroups : 0);
  if (st->chipGroups < 1 || st->zonesPerPlane < 1 || st->blocksPerChip < 16 || st->pagesPerBlock < 1 ||
      st->zones > kLlfMaxZones)
    return false;
  st->zoneBlocks = st->blocksPerChip / st->planes;
  st->reserve = DWORD(p[12]) << 8 | p[13];
  st->e = (p[18] & 0x80) && (p[18] & 0x08) ? 1 : 0;
  c->pageShift = static_cast<BYTE>(st->s + 2);
  c->sectorMask = static_cast<BYTE>(c->sectorsPerPage - 1);
  c->wideTable = (p[17] & 0x20) && st->blocksPerChip >= 4096;
  c->zones = static_cast<BYTE>(st->zones);
  c->zonesPerChip = static_cast<BYTE>(st->planes * st->zonesPerPlane);
  c->zoneBlocks = static_cast<WORD>(st->zoneBlocks);
  // Comes last, because it needs the zones, planes, reserve and e set above.
  LlfUpdateGeometry(c, st);
  return true;
}

bool LlfCheckBlockMarkers(LLF_CONTEXT* c, LLF_TYPE1_STATE* st, DWORD group, DWORD index) {
  DWORD block = group * DWORD(st->blocksPerChip) + index / DWORD(st->banks);
  // With a defect map the flash is not read at all, and a block beyond the end of the map counts
  // as good.
  if (c->defectMap) return block >= kLlfBlockFlagMapSize || c->pBlockFlags[block] == 0;
  int bank = static_cast<int>(index % DWORD(st->banks));
  int last = st->pagesPerBlock - st->banks + bank;
  // The first, second and last page of the bank: with 2 banks and 64 pages, bank 1 is checked on
  // pages 1, 3 and 63. Pages that a short block does not have are skipped.
  const int pages[3] = {bank, bank + st->banks, last};
  for (int page : pages) {
    if (page >= st->pagesPerBlock) continue;
    BYTE v[4] = {};
    WORD words = 1;
    if (!llf1::ReadRawWords(c, block, page, 0, 0, words, v)) return false;
    // Good flash reads zero at both places; the word's second byte counts only when two chips are
    // interleaved.
    if (v[0] || (st->s && v[1])) return false;
    if (!llf1::ReadRawWords(c, block, page, st->s ? 7 : 3, st->s ? 442 : 482, words, v)) return false;
    if (v[0] || (st->s && v[1])) return false;
  }
  return true;
}

// Every page of the bank must hold the complement of the pattern. The first one that does not, or
// cannot be read, makes the index a defect. Unlike the type-0 check, it erases nothing and tells
// no page groups apart.
bool LlfCheckMlcBlock(LLF_CONTEXT* c, LLF_TYPE1_STATE* st, DWORD group, DWORD index) {
  DWORD block = group * DWORD(st->blocksPerChip) + index / DWORD(st->banks);
  int n = st->s ? 12 : 6;
  for (int page = static_cast<int>(index % DWORD(st->banks)); page < st->pagesPerBlock; page += st->banks) {
    BYTE v[12] = {};
    if (!llf1::ReadRawWords(c, block, page, st->s ? 7 : 3, st->s ? 506 : 514, static_cast<WORD>(n / 2), v)) return false;
    for (int i = 0; i < n; ++i) {
      BYTE want = static_cast<BYTE>(~(st->s ? c->mlcPattern[i / 2] : c->mlcPattern[i]));
      if (v[i] != want) return false;
    }
  }
  return true;
}

// Lists the defects of each chip group in ascending order and checks them against the reserve
// before going on to the next group. If growth is allowed the reserve is raised, and the later
// groups are measured against the new value; otherwise the scan ends with result code 32 plus the
// group.
bool LlfScanDefects(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  const int groups = st->chipGroups;
  st->defects.assign(groups, {});
  st->bankDefects.assign(groups, std::vector<DWORD>(st->banks, 0));
  st->districtDefects.assign(groups, std::vector<DWORD>(st->planes, 0));
  const bool grow = c->maxSize || c->autoGrading;
  for (int g = 0; g < groups; ++g) {
    int blocks = st->blocksPerChip;
    if (c->mode384M && g == 1) blocks = 1024;
    for (int b = 0; b < blocks; ++b) {
      for (int bank = 0; bank < st->banks; ++bank) {
        DWORD i = DWORD(b) * st->banks + bank;
        bool good = c->mlc ? LlfCheckMlcBlock(c, st, g, i) : LlfCheckBlockMarkers(c, st, g, i);
        if (good) continue;
        st->defects[g].push_back(i);
        ++st->bankDefects[g][bank];
        // Blocks left over when the chip does not divide evenly by the planes count for the last
        // district.
        int district = std::min(b / std::max(1, st->zoneBlocks), st->planes - 1);
        ++st->districtDefects[g][district];
      }
    }
    // Reserve check of this chip group.
    const int s1 = st->s + 1;
    if (st->planes == 1) {
      for (int bank = 0; bank < st->banks; ++bank) {
        DWORD k = st->bankDefects[g][bank];
        if (k < (st->reserve << st->s)) continue;
        if (!grow) {
          c->resultCode = static_cast<BYTE>(32 + g);
          c->reportedDefects = k;
          return false;
        }
        // Interleaved, the reserve counts pairs, so the defects are halved and rounded up: 301
        // become 151, plus a margin of 20, or 100 for MLC.
        st->reserve = k / s1 + k % s1 + (c->mlc ? 100 : 20);
        // At least 16 blocks of the chip must remain outside the reserve.
        if (long(s1) * st->reserve > long(st->blocksPerChip) - 16) {
          c->resultCode = static_cast<BYTE>(32 + g);
          c->reportedDefects = k;
          return false;
        }
        LlfUpdateGeometry(c, st);
      }
    } else {
      for (int d = 0; d < st->planes; ++d) {
        DWORD k = st->districtDefects[g][d];
        if (k < ((st->reserve / DWORD(st->planes)) << st->s)) continue;
        // A plane with hardly a good block would push the reserve past any use. It is left to
        // LlfTrimZonesBin2, which runs next, and the planes after it are not checked.
        if (c->bin2 && long(k) >= long(st->zoneBlocks) - 11) break;
        if (!grow) {
          c->resultCode = static_cast<BYTE>(32 + g);
          c->reportedDefects = k * st->planes;
          return false;
        }
        // The reserve is for all planes together: 60 defects in one of 2 planes, not interleaved,
        // make 2 x 60 + 25 = 145. LlfTrimZonesBin2 counts on the same 25.
        st->reserve = DWORD(st->planes) * (k / s1) + 25;
        if (!c->bin2 && long(s1) * st->reserve > long(st->blocksPerChip) - 16) {
          c->resultCode = static_cast<BYTE>(32 + g);
          c->reportedDefects = k * st->planes;
          return false;
        }
        LlfUpdateGeometry(c, st);
      }
    }
  }
  if (c->autoGrading) {
    // Goes through the sizes from the last to the first and takes the first one the capacity
    // reaches. If none fits, the capacity stays as it is.
    for (int i = std::min(c->gradingCount, kLlfMaxGradingSizes) - 1; i >= 0; --i) {
      int size = c->gradingSizes[i];
      if (size <= 0 || DWORD(size) > CapacityMb(c, *st)) continue;
      // The reserve is divided among planes and zones, so several steps may pass before a zone
      // loses a block: four of them with 2 planes of 2 zones.
      while (CapacityMb(c, *st) > DWORD(size) && st->o > 16) {
        ++st->reserve;
        LlfUpdateGeometry(c, st);
      }
      break;
    }
  }
  return true;
}

// Looks for the first zone with too few good blocks and cuts the drive off before it. It acts on
// one such zone and returns. The defect lists stay as the scan left them.
bool LlfTrimZonesBin2(LLF_CONTEXT* c, LLF_TYPE1_STATE* st) {
  if (!c->maxSize && !c->autoGrading) return true;
  // Zone defect counts of bank 0, by chip group and zone of the group.
  const int perGroup = st->planes * st->zonesPerPlane;
  for (int g = 0; g < st->chipGroups; ++g) {
    std::vector<DWORD> zoneCount(perGroup, 0);
    for (DWORD i : st->defects[g]) {
      // Bank 0 stands for the block. With two banks, index 4100 is block 2050 and falls in zone 2.
      if (i % DWORD(st->banks)) continue;
      int z = static_cast<int>(i / DWORD(st->banks) / 1024);
      if (z < perGroup) ++zoneCount[z];
    }
    for (int j = 0; j < perGroup; ++j) {
      // The last zone has to give up at least three blocks more than the others, as l against n in
      // LlfUpdateGeometry shows.
      int limit = (g == st->chipGroups - 1 && j == perGroup - 1) ? 1013 : 1016;
      if (long(zoneCount[j]) <= limit) continue;
      if (st->planes == 1) {
        if (j == 0) {
          c->resultCode = 20;
          return false;
        }
        DWORD cut = 0;
        // The defects in the zones cut off no longer need a reserve, so they are taken out of it;
        // the tests below keep the unsigned values from wrapping.
        for (int k = j; k < perGroup; ++k) cut += zoneCount[k];
        st->blocksPerChip = st->blocksPerChip / st->zonesPerPlane * j;
        st->zones = st->zonesPerPlane = j;
        st->reserve = st->reserve > cut ? st->reserve - cut : 0;
        st->bankDefects[g][0] -= std::min(st->bankDefects[g][0], cut);
      } else {
        // With several planes, a bad zone in the first one leaves no whole plane to keep.
        int plane = j / st->zonesPerPlane;
        if (plane == 0) {
          c->resultCode = 30;
          c->reportedDefects = st->districtDefects[g][0] * st->planes;
          return false;
        }
        int oldZones = st->zones;
        st->zones = j;
        // Scales the part of the reserve above the fixed 25 to the zones that remain: 145 with 4
        // zones cut to 2 becomes 2 x (120 / 4) + 25 = 85.
        st->reserve = DWORD(j) * ((st->reserve > 25 ? st->reserve - 25 : 0) / DWORD(oldZones)) + 25;
        st->planes = plane;
      }
      LlfUpdateGeometry(c, st);
      return true;
    }
  }
  return true;
}

// Mode 0 takes the defects from the drive's own tables, mode 1 from the work buffer, and mode 2
// has no list. With keep, MLC blocks are erased but do not get the pattern.
bool LlfEraseAll(LLF_CONTEXT* c, int mode, bool keep) {
  LLF_TYPE1_STATE st;
  if (!LlfSetupType1Geometry(c, &st)) return false;
  const int bpc = st.blocksPerChip, banks = st.banks;
  const BYTE* modeOneList = c->pWork + 1024;
  for (int g = 0; g < st.chipGroups; ++g) {
    const DWORD first = DWORD(g) * bpc;
    const int blocks = (c->mode384M && g == 1) ? 1024 : bpc;
    const DWORD indices = DWORD(blocks) * banks;
    std::vector<DWORD> list;
    DWORD tableBlock = llf1::kNone;
    if (mode == 0) {
      WORD small = 0, large = 0;
      // The number of the chip group's first zone; the block found there counts from the start of
      // the group.
      BYTE zone = static_cast<BYTE>(st.planes * st.zonesPerPlane * g);
      if (!LlfReadZoneInfo(c, zone, &small, &large, nullptr)) return false;
      WORD found = st.pagesPerBlock < 16 ? small : large;
      // A table block outside this chip group, or a list longer than the chip, is not a table.
      if (found >= bpc) return false;
      tableBlock = first + found;
      // The list starts on page 0 in blocks with fewer than 16 pages and on page 7 otherwise. With
      // 4 sectors a page, k = 5 is then page 8, sector 1.
      const int firstPage = st.pagesPerBlock < 16 ? 0 : 7;
      std::vector<BYTE> sector(512);
      DWORD count = 0;
      for (DWORD k = 0;; ++k) {
        c->block = static_cast<WORD>(tableBlock);
        c->page = static_cast<BYTE>((k >> c->pageShift) + firstPage);
        c->sectorInPage = static_cast<BYTE>(k & c->sectorMask);
        c->sectorCount = 1;
        c->wordCount = 256;
        c->column = 0;
        c->pData = sector.data();
        if (c->page >= st.pagesPerBlock) return false;
        BOOL spare = c->spareWithTransfer;
        c->spareWithTransfer = FALSE;
        bool ok = LlfReadPages(c, true);
        c->spareWithTransfer = spare;
        if (!ok) return false;
        for (int w = 0; w < 256; ++w) {
          // Low byte first, the other way round from the type-0 lists.
          WORD v = static_cast<WORD>(sector[2 * w] | sector[2 * w + 1] << 8);
          if (k == 0 && w == 0) {
            count = v;
            if (count > indices) return false;
            continue;
          }
          if (list.size() < count) list.push_back(v);
        }
        if (list.size() >= count) break;
      }
    } else if (mode == 1) {
      WORD n;
      std::memcpy(&n, modeOneList, 2);
      if (n > indices || modeOneList + 2 * (n + 1) > c->pWork + kLlfWorkBufferSize) return false;
      for (DWORD k = 1; k <= n; ++k) {
        WORD v;
        std::memcpy(&v, modeOneList + 2 * k, 2);
        list.push_back(v);
      }
      // Lists follow each other in whole 512-byte sectors, the count word included: 255 entries
      // take one sector, 300 take two.
      modeOneList += 2 * ((n / 256 + 1) * 256);
    }
    std::sort(list.begin(), list.end());
    // MLC flash is erased as whole blocks, listed ones included, before any pattern is written.
    // The loop below then leaves the pattern off the listed indices, so the next scan finds them
    // as defects again.
    if (c->mlc)
      for (int b = 0; b < blocks; ++b)
        if (first + b != tableBlock) LlfEraseBlockAllBanks(c, static_cast<WORD>(first + b));
    std::size_t pos = 0;
    // List and indices are walked side by side, which needs the sorted list; repeated entries are
    // passed over.
    for (DWORD i = 0; i < indices; ++i) {
      while (pos < list.size() && list[pos] < i) ++pos;
      if (mode != 2 && pos < list.size() && list[pos] == i) {
        ++pos;
        continue;
      }
      DWORD block = first + i / banks;
      int bank = static_cast<int>(i % banks);
      if (block == tableBlock) continue;
      if (c->mlc) {
        if (!keep) llf1::WriteMlcPattern(c, st, block, bank);
      } else {
        LlfEraseBlock(c, static_cast<WORD>(block), static_cast<BYTE>(bank));
      }
    }
    // The table block was left out above and gets the same treatment here, after its list has
    // served.
    if (tableBlock != llf1::kNone) {
      if (c->mlc) {
        LlfEraseBlockAllBanks(c, static_cast<WORD>(tableBlock));
        if (!keep)
          for (int bank = 0; bank < banks; ++bank) llf1::WriteMlcPattern(c, st, tableBlock, bank);
      } else {
        for (int bank = 0; bank < banks; ++bank) LlfEraseBlock(c, static_cast<WORD>(tableBlock), static_cast<BYTE>(bank));
      }
    }
  }
  return true;
}

// Checks the parameters and the flash, erases if the drive asks for it, runs the steps and loads
// the controller code. Returns 0 when done; 2, 3, 4, 6 and 17 come from the checks and the erase,
// and a failed step gives its own code or 7.
int LlfRunFormat(LLF_CONTEXT* c) {
  BYTE* p = c->pParam;
  if (p[508] != 0xA5 && p[510] != 0x5A) return 4;
  if (!LlfReadFlashIds(c)) return 3;
  if (p[509]) {
    c->flags |= 0x04;
    LlfWriteRegister(c, 0x7006, c->flags);
  }
  if (LlfQueryFormatFlag(c, 0, 0)) {
    if (!LlfEraseAll(c, 0, false)) return 6;
    LlfQueryFormatFlag(c, 1, 0);
  }
  p[121] = p[17];
  p[122] = p[18];
  if (!c->mode384M && c->chips != p[511]) return 2;
  if ((c->flags & 0x24) == 0x20) return 17;
  // A chip group takes two chips when interleaved, so an odd number cannot be paired.
  if ((c->flags & 0x04) && (c->chips & 1)) return 17;
  LLF_TYPE1_STATE st;
  if (!LlfSetupType1Geometry(c, &st)) return 17;
  c->spareWithTransfer = TRUE;
  // Cleared so that a value found after a failed step is known to come from that step.
  c->resultCode = 0;
  // The order matters, as the steps pass their results on through st: the scan fills the defect
  // lists that the trim counts, and the trim may still change the zones.
  bool (*const steps[])(LLF_CONTEXT*, LLF_TYPE1_STATE*) = {
      LlfScanDefects,    LlfTrimZonesBin2,        LlfFindTableBlocks, LlfFindMapBlocks,
      LlfFindSystemBlocks, LlfBuildZoneMaps,      LlfWriteZoneDefectLists, LlfClearZonePage5,
      LlfWriteInfoBlock, LlfWriteDefectTables,    LlfTagZoneBlocks};
  for (auto step : steps) {
    if (step == LlfTrimZonesBin2 && !c->bin2) continue;
    if (!step(c, &st)) {
      // Read before LlfUndoFormat, so that nothing the undo does to the context can change what is
      // returned.
      int result = c->resultCode ? c->resultCode : 7;
      LlfUndoFormat(c, &st);
      return result;
    }
  }
  // Reached only when every step has succeeded, and done before the new code is loaded and the
  // controller restarted.
  for (int z = 0; z < st.zones; ++z) {
    WORD block = static_cast<WORD>(st.mapBlock[z]);
    if (c->mlc) {
      LlfEraseBlockAllBanks(c, block);
    } else {
      for (int bank = 0; bank < st.banks; ++bank) LlfEraseBlock(c, block, static_cast<BYTE>(bank));
    }
  }
  LoadCode(c, 0xFE81, kPatchCode, sizeof kPatchCode);
  SetSlot(c, 0x900C, {0x90, 0x8E, 0xFE, 0x81});
  SetSlot(c, 0x9024, {0xFF, 0xFF, 0xFF, 0xFF});
  if (c->mlc) {
    LoadCode(c, 0xFF95, kMlcPatchCode, sizeof kMlcPatchCode);
    SetSlot(c, 0x901C, {0x2B, 0xEA, 0xFF, 0x95});
    SetSlot(c, 0x9020, {0x2C, 0x07, 0xFF, 0x9E});
  }
  LlfRestart(c);
  // MLC flash gets two more seconds after the restart before the run reports success.
  if (c->mlc) Sleep(2000);
  return 0;
}
