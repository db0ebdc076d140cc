// The MLC scan of the LLF step: bank block by bank block, the defect table the type-1 erase takes,
// and with '4' a temporary table written into the flash of each chip group.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "singlechip/llf/llf_pattern.h"
#include "singlechip/llf/llf_type1.h"
#include "singlechip/port_llf_scan.h"

namespace {

constexpr DWORD kFlagMapSize = 65533;
constexpr DWORD kTableBytes = 300000;
constexpr DWORD kMaxBanks = 4;
constexpr BYTE kSlotClear[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr BYTE kSignature[20] = {0x5A, 0x69, 0xD2, 0x78, 0x11, 0x96, 0xB4, 0xA5, 0x87, 0x96,
                                 0xB4, 0x1E, 0xA5, 0x2D, 0x69, 0xEE, 0x5A, 0x4B, 0x4B, 0xE1};

bool SetSlot(LLF_CONTEXT* c, int slot, const BYTE (&bytes)[4]) {
  for (int i = 0; i < 4; ++i)
    if (!LlfWriteRegister(c, static_cast<WORD>(0x9000 + 4 * slot + i), bytes[i])) return false;
  return true;
}


struct Group {
  DWORD firstBlock = 0;  // g x blocks per chip
  DWORD blocks = 0;
  DWORD banks = 0;
  std::vector<BYTE> flags;  // by bank block of the group
  DWORD counters[kMaxBanks] = {};
};

bool BlockClear(const Group& g, DWORD b) {
  for (DWORD i = 0; i < g.banks; ++i)
    if (g.flags[b * g.banks + i]) return false;
  return true;
}

// One host page of the table with its spare bytes; the page after the block's last runs into the next block.
bool WriteTablePage(LLF_CONTEXT* c, DWORD block, DWORD page, BYTE* data, const BYTE (&spare)[14]) {
  c->block = static_cast<WORD>(block + page / c->pagesPerBlock);
  c->page = static_cast<BYTE>(page % c->pagesPerBlock);
  c->sectorInPage = 0;
  c->sectorCount = c->sectorsPerPage;
  c->wordCount = 256;
  c->column = 0;
  c->pData = data;
  std::memcpy(c->spare.bytes, spare, sizeof spare);
  const BOOL saved = c->spareWithTransfer;
  c->spareWithTransfer = TRUE;
  const bool ok = LlfWritePages(c, false);
  c->spareWithTransfer = saved;
  return ok;
}

// Places the group's temporary table; entries receives the rebuilt list.
bool WriteTemporaryTable(LLF_CONTEXT* c, Group& g, DWORD unit, std::vector<WORD>& entries) {
  const DWORD n = static_cast<DWORD>(entries.size());
  const DWORD m = n + DWORD(c->sectorMask) * 256;
  DWORD p = ((2 * m + 513) / 512) / unit + 1;
  if (((2 * (m + p * g.banks) + 513) / 512) / unit + 1 > p) ++p;
  const DWORD t = n + p * g.banks;
  // The highest run of p blocks with every bank block good.
  DWORD run = 0, low = 0;
  bool found = false;
  for (DWORD b = g.blocks; b-- > 0;) {
    run = BlockClear(g, b) ? run + 1 : 0;
    if (run == p) {
      low = b;
      found = true;
      break;
    }
  }
  if (!found) return false;
  for (DWORD b = low; b < low + p; ++b)
    for (DWORD i = 0; i < g.banks; ++i) {
      g.flags[b * g.banks + i] = 1;
      ++g.counters[i];
    }
  for (DWORD b = 0; b < g.blocks; ++b)
    if (!LlfEraseBlockAllBanks(c, static_cast<WORD>(g.firstBlock + b)) && !RefusedByBadBlock(c, g.firstBlock + b, 1))
      return false;
  entries.clear();
  for (DWORD k = 0; k < g.blocks * g.banks; ++k)
    if (g.flags[k]) entries.push_back(static_cast<WORD>(k));
  std::vector<BYTE> bytes(2 * (t + 1));
  qv::PutBe16(bytes.data(), t);
  for (DWORD k = 0; k < t && k < entries.size(); ++k) qv::PutBe16(bytes.data() + 2 * (k + 1), entries[k]);
  const DWORD pageBytes = 512u * c->sectorsPerPage;
  std::vector<BYTE> page(pageBytes);
  DWORD written = 0, pageIndex = 0;
  while (written < bytes.size()) {
    std::fill(page.begin(), page.end(), BYTE{0xFF});
    const DWORD n2 = std::min<DWORD>(pageBytes, static_cast<DWORD>(bytes.size()) - written);
    std::memcpy(page.data(), bytes.data() + written, n2);
    BYTE spare[14];
    std::memset(spare, 0xFF, sizeof spare);
    spare[0] = 0x4D;
    spare[1] = 0x01;
    spare[5] = pageIndex % c->pagesPerBlock == 0 ? 5 : 6;
    if (!WriteTablePage(c, g.firstBlock + low, pageIndex, page.data(), spare)) return false;
    written += n2;
    ++pageIndex;
  }
  std::vector<BYTE> id(pageBytes, 0);
  std::memcpy(id.data(), kSignature, sizeof kSignature);
  qv::PutBe16(id.data() + 275, g.firstBlock + low);
  qv::PutBe16(id.data() + 283, t);
  DWORD largest = 0;
  for (DWORD i = 0; i < kMaxBanks; ++i) {
    qv::PutBe16(id.data() + 291 + 2 * i, g.counters[i]);
    largest = std::max(largest, g.counters[i]);
  }
  qv::PutBe16(id.data() + 331, largest);
  id[388] = 1;
  BYTE spare[14];
  std::memset(spare, 0xFF, sizeof spare);
  spare[0] = 0x4D;
  spare[1] = 0x01;
  spare[5] = 7;
  if (!WriteTablePage(c, g.firstBlock + low, pageIndex, id.data(), spare)) return false;
  for (DWORD b = 0; b < g.blocks; ++b) {
    if (!BlockClear(g, b)) continue;
    spare[0] = 0x78;
    spare[1] = 0x9A;
    spare[5] = 0x5A;
    return WriteTablePage(c, g.firstBlock + b, 0, id.data(), spare);
  }
  return false;
}

// The table's erase leaves every bank block without the MLC pattern, which the engines' block checks
// take for a defect: each bank block the table does not list gets the pattern back, so that the
// engine after '4' formats around the listed ones and the table's own blocks, as after '1'.
void MarkGoodBankBlocks(LLF_CONTEXT* c, const Group& g) {
  LLF_TYPE1_STATE st;
  if (!LlfSetupType1Geometry(c, &st)) return;
  for (DWORD k = 0; k < g.blocks * g.banks; ++k)
    if (!g.flags[k]) llf1::WriteMlcPattern(c, st, g.firstBlock + k / g.banks, static_cast<int>(k % g.banks));
}

}  // namespace

bool RunMlcDefectScan(LLF_CONTEXT* c, const PORT_RECORD_V1& port, const PORT_LLF_SETTINGS& s, DWORD unit,
                      DWORD interleave, DWORD* defects) {
  const BYTE* p = c->pParam;
  const DWORD blocksPerChip = DWORD(p[6]) << 8 | p[7];
  const DWORD banks = p[16];
  if (banks == 0 || banks > kMaxBanks || banks * blocksPerChip > kFlagMapSize || p[9] < banks) return false;
  const DWORD pagesPerBank = p[9] / banks;
  const DWORD pageSectors = 4 * (interleave + 1);
  const DWORD groups = port.chipCount / (interleave + 1);
  const bool lowEndSlot = !s.bin2 && s.lowEnd;
  const int mode = s.bin2 ? 2 : 0;
  BYTE* table = c->pWork + 1024;
  std::memset(table, 0xFF, kTableBytes);
  DWORD partWords = 0;
  *defects = 0;
  for (DWORD gi = 0; gi < groups; ++gi) {
    Group g;
    g.firstBlock = gi * blocksPerChip;
    g.blocks = blocksPerChip;
    g.banks = banks;
    g.flags.assign(kFlagMapSize, 0);
    std::vector<WORD> entries;
    if (lowEndSlot && !SetSlot(c, 4, {0x24, 0x0A, 0x24, 0x0D})) return false;
    for (DWORD b = 0; b < blocksPerChip; ++b) {
      const DWORD unitStart = (g.firstBlock + b) * unit;
      for (DWORD i = 0; i < banks; ++i) {
        for (DWORD v = 0; v < pagesPerBank; ++v) {
          const DWORD at = unitStart + pageSectors * (i + banks * v);
          if (!LlfPatternTest(c, at, at + pageSectors - 1, mode, 0) || c->testFailed) {
            if (lowEndSlot) SetSlot(c, 4, kSlotClear);
            return false;
          }
          if (!c->testDiffered) continue;
          const DWORD bankBlock = (i + (unitStart / unit) * banks) % (banks * blocksPerChip);
          g.flags[bankBlock] = 1;
          entries.push_back(static_cast<WORD>(bankBlock));
          ++g.counters[i];
          break;
        }
      }
    }
    if (lowEndSlot && !SetSlot(c, 4, kSlotClear)) return false;
    // Every group's defects count, not only the last group's.
    *defects += static_cast<DWORD>(entries.size());
    if (s.physicalScan == '4') {
      if (!WriteTemporaryTable(c, g, unit, entries)) return false;
      MarkGoodBankBlocks(c, g);
    }
    const DWORD m = static_cast<DWORD>(entries.size());
    if (2 * (partWords + m + 1) > kTableBytes) return false;
    // The type-1 erase reads the list in the machine's own word order.
    const WORD count = static_cast<WORD>(m);
    std::memcpy(table + 2 * partWords, &count, 2);
    for (DWORD k = 0; k < m; ++k) std::memcpy(table + 2 * (partWords + 1 + k), &entries[k], 2);
    partWords += (m / 256 + 1) * 256;
  }
  if (s.physicalScan == '1') return LlfEraseAll(c, 1, false);
  return true;
}
