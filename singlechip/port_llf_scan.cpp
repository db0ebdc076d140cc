/*
 * Finds defective flash units from the host by erasing, writing a pattern and reading it back.
 * RunPortDefectScan works out the geometry and runs the erase and WritePass, then hands over to
 * RunMlcDefectScan or to ScanUnits, which reads twice. LlfPatternTest reports through the shared
 * context (testFailed, testDiffered, testStopSector), so its fields must be looked at before the
 * next test. ScanUnits leaves its findings in the context's block flags for the format engine.
 */
#include "singlechip/port_llf_scan.h"

#include <algorithm>
#include <vector>

#include "singlechip/llf/llf_pattern.h"
#include "singlechip/llf/llf_type0.h"
#include "singlechip/llf/llf_type1.h"
#include "singlechip/llf/llf_type2.h"

namespace {

// Counted in sectors: 0x80000 sectors of 512 bytes are 256 MB for one write command range.
constexpr DWORD kWritePiece = 0x80000;
constexpr DWORD kMaxFailedUnits = 16384;
constexpr BYTE kSlotClear[4] = {0xFF, 0xFF, 0xFF, 0xFF};

bool SetSlot(LLF_CONTEXT* c, int slot, const BYTE (&bytes)[4]) {
  for (int i = 0; i < 4; ++i)
    if (!LlfWriteRegister(c, static_cast<WORD>(0x9000 + 4 * slot + i), bytes[i])) return false;
  return true;
}

// The caller opens the patch guard before this and closes it afterwards.
bool WriteCode(LLF_CONTEXT* c, WORD at, const BYTE (&code)[6]) {
  for (int i = 0; i < 6; ++i)
    if (!LlfWriteRegister(c, static_cast<WORD>(at + i), code[i])) return false;
  return true;
}

// C5 mode 4 at blocks 0, 4, 8, ...
bool EraseInFours(LLF_CONTEXT* c, DWORD blocksPerChip) {
  // The bad-block check covers the same four blocks as the erase, so one bad block among them
  // excuses the refusal.
  for (DWORD block = 0; block < blocksPerChip; block += 4)
    if (!LlfEraseBlockMode(c, static_cast<WORD>(block), 4) && !RefusedByBadBlock(c, block, 4)) return false;
  return true;
}

// One sector read before a write; its answer is not looked at.
void TouchSector(LLF_CONTEXT* c, DWORD sector) {
  BYTE buffer[512];
  LlfPassThrough(c->hDevice, sector, 1, 0xC4, sizeof buffer, buffer, TRUE, 0, 0, 0);
}

// Type 0 has its own erase for flash that is not MLC; MLC flash on type 0 takes the type-1 erase.
// The flash IDs are read before either.
bool EraseEverything(LLF_CONTEXT* c, const PORT_RECORD_V1& port, WORD blocksPerChip) {
  switch (port.engineType) {
    case 0:
    case 1:
      if (!LlfReadFlashIds(c)) return false;
      if ((port.flashKind & 0x10) != 0 && !LlfWriteRegister(c, 0x7003, 0x0C)) return false;
      if (port.engineType == 0 && !c->mlc) {
        if (!LlfEraseType0(c, 2)) return false;
      } else if (!LlfEraseAll(c, 2, c->mlc != FALSE)) {
        return false;
      }
      break;
    case 2:
      if (!LlfReadFlashIdsV2(c)) return false;
      if (!EraseInFours(c, blocksPerChip)) return false;
      break;
    default:
      return false;
  }
  LlfQueryFormatFlag(c, 1, 0);
  return true;
}

struct Geometry {
  DWORD unit = 0;   // sectors of one block unit
  DWORD page = 0;   // sectors of one page of it
  DWORD total = 0;  // sectors scanned
};

// Writes pattern 0 over every sector, piece by piece. A write refused on a block the controller
// reports bad is that block's: the rest of its unit goes page by page, since its other banks or
// chips may be good, each page's refusal left to the read passes, and the piece goes on after it.
bool WritePass(LLF_CONTEXT* c, const Geometry& g) {
  for (DWORD at = 0; at < g.total; at += kWritePiece) {
    // Last sector of the piece, inclusive. A total of 0xC0000 gives 0 to 0x7FFFF and then a
    // shorter 0x80000 to 0xBFFFF.
    const DWORD last = std::min<DWORD>(at + kWritePiece, g.total) - 1;
    TouchSector(c, at);
    for (DWORD from = at;;) {
      if (!LlfPatternTest(c, from, last, 1, 0)) return false;
      if (!c->testFailed) break;
      const DWORD refused = c->testStopSector;
      const DWORD end = std::min<DWORD>(last, refused + kLlfPatternPieceSectors - 1);
      // One past the last unit the refused write can have touched, meaning that no bad block was
      // found. If it is still so after the loop, the refusal is the drive's and the pass fails.
      DWORD bad = end / g.unit + 1;
      for (DWORD u = refused / g.unit; u <= end / g.unit; ++u)
        if (LlfCheckBlock(c, static_cast<WORD>(u))) {
          bad = u;
          break;
        }
      if (bad > end / g.unit) return false;
      // Computed in 64 bits because the product can pass 32 bits near the end of a large flash.
      // With 512-sector units and unit 2 bad after a refusal at sector 1030, pages are written
      // from 1030 to 1535 and the piece resumes at 1536.
      const DWORD unitEnd = static_cast<DWORD>(std::min<DWORD64>(last, DWORD64(bad + 1) * g.unit - 1));
      for (DWORD page = std::max(refused, bad * g.unit); page <= unitEnd; page += g.page)
        if (!LlfPatternTest(c, page, std::min(unitEnd, page + g.page - 1), 1, 0)) return false;
      if (unitEnd == last) break;
      from = unitEnd + 1;
    }
  }
  return true;
}

// Reads the units in two passes with different controller code between them when patched. A unit
// that differs in either pass is a defect, while a refused read aborts the scan.
bool ScanUnits(LLF_CONTEXT* c, const PORT_RECORD_V1& port, const PORT_LLF_SETTINGS& s, const Geometry& g,
               DWORD* defects) {
  const BYTE* p = c->pParam;
  const DWORD units = g.total / g.unit;
  // The flags are copied whole into the context's map at the end, so more units than it holds
  // cannot be recorded.
  if (units > kLlfBlockFlagMapSize) return false;
  std::vector<BYTE> flags(kLlfBlockFlagMapSize, 0);
  const int mode = s.bin2 ? 2 : 0;
  const bool lowEndSlot = !s.bin2 && port.revision == 1 && s.lowEnd;
  const bool patched = port.engineType == 1 && (p[17] & 0x20) != 0;
  if (lowEndSlot && !SetSlot(c, 4, {0x24, 0x0A, 0x24, 0x0D})) return false;
  // Replaces slots 5 and 7, which LoadType1Code set, by 6 and 8 for the first pass.
  if (patched && !(SetSlot(c, 5, kSlotClear) && SetSlot(c, 6, {0x24, 0x25, 0xFF, 0xAF}) && SetSlot(c, 7, kSlotClear) &&
                   SetSlot(c, 8, {0x24, 0x50, 0xFF, 0xBA})))
    return false;
  for (DWORD u = 0; u < units; ++u) {
    if (!LlfPatternTest(c, u * g.unit, (u + 1) * g.unit - 1, mode, 0) || c->testFailed) return false;
    if (c->testDiffered) flags[u] = 1;
  }
  // Slots 6 and 8 stay set until the new code is written and the guard closed; then slot 9 takes
  // over for the second pass.
  if (patched) {
    if (!LlfWriteRegister(c, kLlfPatchGuardRegister, kLlfPatchGuardOpen) ||
        !WriteCode(c, 0xFF38, {0x7F, 0xF0, 0x12, 0x9F, 0xF2, 0x22}) ||
        !WriteCode(c, 0xFFAA, {0xF1, 0x38, 0xE4, 0x02, 0x65, 0x18}) ||
        !LlfWriteRegister(c, kLlfPatchGuardRegister, kLlfPatchGuardClose) ||
        !SetSlot(c, 9, {0x65, 0x17, 0xFF, 0xAA}) || !SetSlot(c, 6, kSlotClear) || !SetSlot(c, 8, kSlotClear))
      return false;
  }
  std::vector<DWORD> failed;
  // Units flagged by the first pass are not read again but are still listed, so the list holds
  // both passes' failures in ascending order.
  for (DWORD u = 0; u < units; ++u) {
    if (flags[u] == 0) {
      if (!LlfPatternTest(c, u * g.unit, (u + 1) * g.unit - 1, mode, 0) || c->testFailed) return false;
      if (!c->testDiffered) continue;
      flags[u] = 1;
    }
    // The record keeps a bounded list: more failed units than it holds fail the scan.
    if (failed.size() == kMaxFailedUnits) return false;
    failed.push_back(u * g.unit);
  }
  if (port.engineType <= 1)
    for (DWORD u = 0; u < units; ++u)
      if (!LlfEraseBlock(c, static_cast<WORD>(u), 0) && !RefusedByBadBlock(c, u, 1)) return false;
  if (patched) {
    if (!SetSlot(c, 9, kSlotClear)) return false;
    if (!s.forceNormalSpeed && !LlfWriteRegister(c, 0x7003, 0x0C)) return false;
  }
  if (lowEndSlot && !SetSlot(c, 4, kSlotClear)) return false;
  *defects = static_cast<DWORD>(failed.size());
  if (port.engineType == 2) {
    const DWORD blocksPerChip = DWORD(p[6]) << 8 | p[7];
    if (!EraseInFours(c, blocksPerChip)) return false;
  }
  // Pattern 1 goes on the first sector of each failed unit. It must follow the erases above, which
  // would wipe it.
  for (DWORD first : failed) {
    TouchSector(c, first);
    if (!LlfPatternTest(c, first, first, 1, 1)) return false;
    if (c->testFailed && !RefusedByBadBlock(c, first / g.unit, 1)) return false;
  }
  std::copy(flags.begin(), flags.end(), c->pBlockFlags);
  // Set last, so a scan that gave up earlier does not announce a map.
  c->defectMap = TRUE;
  return true;
}

}  // namespace

bool RefusedByBadBlock(LLF_CONTEXT* c, DWORD first, DWORD count) {
  for (DWORD b = first; b < first + count; ++b)
    if (LlfCheckBlock(c, static_cast<WORD>(b))) return true;
  return false;
}

bool RunPortDefectScan(LLF_CONTEXT* c, const PORT_RECORD_V1& port, const PORT_LLF_SETTINGS& s, DWORD* defects) {
  *defects = 0;
  const BYTE* p = c->pParam;
  const WORD blocksPerChip = static_cast<WORD>(p[6] << 8 | p[7]);
  if (!EraseEverything(c, port, blocksPerChip)) return false;
  // A non-zero byte 11 turns interleaving off whatever the port record says; otherwise it is 1 for
  // any non-zero value.
  const DWORD interleave = p[11] != 0 ? 0 : (port.interleave != 0 ? 1 : 0);
  Geometry g;
  // With 128 in byte 9 and interleave 1, a unit is 4 * 2 * 128 = 1024 sectors, or 256 on type 2.
  g.unit = (port.engineType == 2 ? 1 : 4) * (interleave + 1) * p[9];
  g.page = std::min<DWORD>(g.unit, 4 * (interleave + 1));
  const DWORD groups = port.chipCount / (interleave + 1);
  // 0xC0000 sectors of 512 bytes are 384 MB. Otherwise the size is the chip groups' blocks times
  // the unit, where interleaving counts two chips as one group.
  g.total = s.mode384M ? 0xC0000 : groups * blocksPerChip * g.unit;
  // Both later passes divide by the unit, and a zero total would make the last sector wrap around.
  if (g.unit == 0 || g.total == 0) return false;
  if (s.bin2) {
    const int level = s.rebuildLevel2.empty() ? 0 : s.rebuildLevel2[0] - '0';
    c->rebuildTolerance = static_cast<BYTE>(level);
  }
  if (!WritePass(c, g)) return false;
  if (c->mlc) return RunMlcDefectScan(c, port, s, g.unit, interleave, defects);
  return ScanUnits(c, port, s, g, defects);
}
