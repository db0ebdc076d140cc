/*
 * Fills the parameter block in steps that build on one another: flash fields first, from the list
 * detail or from the port's own block, then interleave, chip adjustments, the trailing dual and
 * count bytes, and last the reserved table. The order matters because later steps read bytes that
 * earlier ones set, and GradeCardSize relies on bytes 509 and 511 from the build. Geometry bytes
 * are exponents of two, so sizes come from adding them. A failure code returns early and leaves
 * the block partly built. One mutex guards the configuration fields that port workers share.
 */
#include "production/step/llf_param_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/byte_order.h"
#include "production/config/flash_tables.h"
#include "production/config/tool_settings.h"
#include "production/device/chip_ids.h"
#include "production/device/topology.h"
#include "production/format/formatter.h"

namespace {

// The port workers write NUMBER_OF_FLASH, FLASH_PARA, WL and the saved interleave choice of the
// shared configuration; the saved choice must be taken by exactly one port.
std::mutex& SharedConfigLock() {
  // A function-local static is initialised once even when several port threads arrive together.
  // The mutex is not recursive, so code holding it must not call StoreConfigFlashPara or
  // CopyConfigFlashPara.
  static std::mutex m;
  return m;
}

bool IsPlatform(DWORD chipId, DWORD platform) { return (chipId >> 16) == platform; }

// 1 << shift as the 32-bit figure the block's exponents give; 0 for a shift outside 0..31.
DWORD Pow2(int shift) { return shift < 0 || shift > 31 ? 0 : DWORD(1) << shift; }

// Turns the bit map in byte 18 into adjacent pairs and puts the group count in byte 354, doubled
// in dual mode unless bit 6 of byte 9 is set. With dual on and that bit clear, 5 becomes 15 and
// byte 354 becomes 2 << 1 = 4. A zero map leaves both bytes alone; an unlisted one keeps its value
// and gets count 0.
void ApplyGroupTable(BYTE* b, int dual) {
  const BYTE v = b[18];
  if (v == 0) return;
  const int f = (!(b[9] & 0x40) && dual) ? 1 : 0;
  struct Row {
    std::initializer_list<int> spread, paired;
    int groups;
  };
  static const Row rows[] = {
      {{1, 4, 16, 64}, {3, 12, 48, 192}, 1},
      {{5, 17, 20, 65, 68, 80}, {15, 51, 60, 195, 204, 240}, 2},
      {{21, 69, 81, 84}, {63, 207, 243, 252}, 3},
  };
  for (const Row& r : rows) {
    if (std::find(r.spread.begin(), r.spread.end(), v) != r.spread.end()) {
      b[18] = static_cast<BYTE>(v | (v << 1));
      b[354] = static_cast<BYTE>(r.groups << f);
      return;
    }
    if (std::find(r.paired.begin(), r.paired.end(), v) != r.paired.end()) {
      b[354] = static_cast<BYTE>(r.groups << f);
      return;
    }
  }
  b[354] = 0;
}

void DropTwoPlaneCommands(BYTE* b) {
  b[21] = 0;
  for (int at : {213, 245, 261})
    if (b[at] == 0xF1) b[at] = 0x70;
}

// A single channel needs at least two flashes and dual mode at least four; below that byte 22
// stays as it was. "3" means the port's own level, written last so that it overrides the
// configured number.
void ApplyInterleave(BYTE* b, const PRODUCTION_CONFIG& cfg, int dual, int count, int level) {
  const int para = std::atoi(cfg.INTERLEAVE_PARA.str().c_str());
  const std::string on = cfg.INTERLEAVE_ON.str();
  const BYTE onValue = static_cast<BYTE>(std::atoi(on.c_str()));
  if (dual == 0 && count > 1) {
    if (para > 0 && b[18] == 0) b[22] = onValue;
    if (on == "3") b[22] = static_cast<BYTE>(level);
    if (b[19] && b[21] && b[22] == 2) DropTwoPlaneCommands(b);
  } else if (dual != 0 && count > 3) {
    if (para > 0) b[22] = onValue;
    if (on == "3") b[22] = static_cast<BYTE>(level);
    if (b[19] && b[21] && b[22] != 0) DropTwoPlaneCommands(b);
  }
}

// Byte 336 onward takes one big-endian spare-block count per defined card size, 0 for an unused or
// unreachable size. With t = 4096, one flash and u = 3900 blocks, the entry is 4096 - 8 - 1 - 24 -
// 3900 = 163.
void BuildReservedTable(BYTE* b, const PRODUCTION_CONFIG& cfg, int dual, int count, const LLF_BLOCK_SOURCES& s) {
  const auto t = static_cast<uint16_t>(Pow2(b[3] - b[19] - b[21]) * count);
  b[320] = 3;
  const int d = (b[9] & 0x40) ? 0 : dual;
  const DWORD unit = Pow2(b[2] + b[4] + b[19] + b[21] + b[22] + d);
  for (int j = 0; j < kDefinedCardSizes; ++j) {
    const int32_t size = cfg.definedCardSizes[j];
    unsigned r = 0;
    if (size != 0 && unit != 0) {
      auto u = static_cast<uint16_t>((DWORD(size) * 2048) / unit);
      const int f = s.fatArea ? s.fatArea(DWORD(u) * 512, s.fatType) : kFatAreaUncovered;
      // Rounds the FAT area up to whole units of 512; an uncovered size gives -1, which adds (510
      // / 512) = 0.
      u = static_cast<uint16_t>(u + (f + 511) / 512);
      if (u < t) r = static_cast<uint16_t>(t - 8 - count - (t / 1024) * 6 - u);
    }
    qv::PutBe16(&b[336 + 2 * j], static_cast<uint16_t>(r));
  }
}

}  // namespace

void SwapBytes(BYTE& a, BYTE& b) { std::swap(a, b); }

void SwapLlfTransferBytes(BYTE* block) {
  SwapBytes(block[0], block[25]);
  SwapBytes(block[1], block[26]);
  SwapBytes(block[8], block[27]);
}

int BuildLlfParamBlock(const PORT_RECORD& port, PRODUCTION_CONFIG& cfg, CString& savedInterleave,
                       const LLF_BLOCK_SOURCES& s, BYTE* b, const std::function<void(int)>& progress) {
  const int dual = port.nWordMode;
  const int count = port.nFlashCount;
  const int level = port.nInterleave;
  const bool p3185 = IsPlatform(port.dwChipId, 0x3185);
  const bool p3417 = IsPlatform(port.dwChipId, 0x3417);

  std::memset(b, 0x30, kLlfParamBlockSize);
  {
    std::lock_guard<std::mutex> lock(SharedConfigLock());
    char digit[2] = {std::to_string(count < 0 ? -count : count)[0], 0};
    cfg.NUMBER_OF_FLASH = digit;
  }
  if (progress) progress(18);

  if (!s.mixedFlash) {
    const int entry = port.nMatchedEntryIndex;
    // The list entry must exist and carry exactly the configured part name, or the block would
    // describe another flash.
    if (!s.detail || entry < 0 || entry >= kFlashListEntries ||
        cfg.FLASH_PART_NUMBER.str() != std::string(s.detail->partNames[entry]))
      return 2;
    uint8_t filled[512];
    std::memcpy(filled, b, sizeof filled);
    FillFlashParamFromDetail(*s.detail, entry, filled, p3185);
    std::memcpy(b, filled, sizeof filled);
    ApplyGroupTable(b, dual);
  } else {
    std::memcpy(b, port.FlashParamBlock, kLlfParamBlockSize);
  }

  const std::string on = cfg.INTERLEAVE_ON.str();
  // A configured level above the port's own is refused, for example "2" on a port with level 1.
  // "3" is exempt because it adopts the port's level.
  if (level < std::atoi(on.c_str()) && on != "3") return 47;

  bool applyInterleave = !s.scanDefault;
  {
    std::lock_guard<std::mutex> lock(SharedConfigLock());
    // Test and reset share one lock, so with scanDefault set a saved choice is used by the first
    // port to get here and later ports see "0". Without scanDefault the interleave is applied
    // anyway.
    if (savedInterleave.str() != "0") applyInterleave = true;
    if (applyInterleave) savedInterleave = "0";
  }
  if (applyInterleave) ApplyInterleave(b, cfg, dual, count, level);

  if (progress) progress(22);
  if ((port.dwChipId == kChip3185_1109 || port.dwChipId == kChip3185_0801) && dual != 0 && b[2] == 3 && b[4] == 7) {
    if (s.message) s.message("DO NOT SUPPORT 4K PAGE MLC DUAL MODE !!!");
    return 98;
  }

  if (p3185 && cfg.cardSizeMode == 0 && s.manualRsa) qv::PutBe16(&b[6], static_cast<uint16_t>(cfg.spareAreaTenths));
  if (p3185) b[25] = b[26] = b[27] = 0;
  std::memset(&b[28], 0, 4);
  b[291] = 0;
  bool wl;
  {
    std::lock_guard<std::mutex> lock(SharedConfigLock());
    if (p3417) g_ToolSettings.WL = 1;  // stays on for the rest of the program's life
    wl = g_ToolSettings.WL != 0;
  }
  if (wl) {
    b[122] = b[202] = 8;
    b[124] = b[204] = 0xDA;
  }
  b[508] = 0xA5;
  // GradeCardSize reads these two back as the dual exponent and the flash count.
  b[509] = static_cast<BYTE>(dual);
  b[510] = 0x5A;
  b[511] = static_cast<BYTE>(count);
  // Comes after the WL step because it reads byte 202: with WL on and four to seven flashes the 8
  // set there is not above 15 and survives.
  if (p3185 && count > 3) {
    b[181] = 0x2D;
    if (count < 8) {
      if (b[202] > 15) b[202] = 0x18;
    } else {
      b[202] = 8;
    }
  }
  if (cfg.CONTROLLER_TYPE.str() == "QV4752" && cfg.cardSizeMode == 1) BuildReservedTable(b, cfg, dual, count, s);
  return 0;
}

void StoreConfigFlashPara(PRODUCTION_CONFIG& cfg, const BYTE* block) {
  std::lock_guard<std::mutex> lock(SharedConfigLock());
  std::memcpy(cfg.FLASH_PARA, block, kLlfParamBlockSize);
}

void CopyConfigFlashPara(const PRODUCTION_CONFIG& cfg, BYTE* out) {
  std::lock_guard<std::mutex> lock(SharedConfigLock());
  std::memcpy(out, cfg.FLASH_PARA, kLlfParamBlockSize);
}

// Touches the same command bytes that DropTwoPlaneCommands rewrites, so a stored page can replace
// what the build chose. If byte 5 or 8 is zero the block stays as built.
void ApplyStoredParameterPage(BYTE* b, const BYTE* page) {
  if (page[5] == 0 || page[8] == 0) return;
  b[22] = page[4];
  b[21] = page[3];
  b[213] = page[133];
  b[245] = page[149];
  b[261] = page[181];
}

void GradeCardSize(BYTE* b, const BYTE* memory, const LLF_GRADING_INPUT& in) {
  if (!memory) return;
  // s is the sectors in one combined block and t the number of such blocks, both cut to 16 bits.
  const auto s = static_cast<uint16_t>(Pow2(b[2] + b[4] + b[19] + b[21] + b[22] + b[509]));
  const int n = b[18] != 0 ? 1 : b[511];
  const auto t = static_cast<uint16_t>(Pow2(b[3] - b[19] - b[21] - b[22] - b[509]) * n);
  const int bad = memory[0] * 16 + memory[1] - 8;
  // A geometry whose figures come out 0 cannot be graded (it would divide by zero).
  if (s == 0 || t == 0) return;
  // Rounds up so that the share converted back covers at least w blocks: w = 41 of t = 2048 gives
  // 20, which yields only 40, so 21 is returned.
  auto perMille = [t](int w) {
    int p = (w * 1000) / t;
    if ((t * p) / 1000 != w) ++p;
    return p;
  };
  // Returns the blocks left over at a card size, or 0 if it does not fit. With s = 512, t = 8192,
  // n = 1 and a FAT area of 4100 sectors, 1024 MB needs 4096 + 9 blocks and leaves 8192 - 1 - 48 -
  // 4105 - 14 = 4024.
  auto candidate = [&](int mb) {
    int x = (mb * 2048) / s;
    const int f = in.fatArea ? in.fatArea(DWORD(s) * DWORD(x), in.fatType) : kFatAreaUncovered;
    x += (f + s - 1) / s;
    if (x >= t) return 0;
    int w = t - n - (t / 1024) * 6 - x - 14;
    return w < bad ? 0 : w;
  };
  switch (in.mode) {
    case 1:
      // The first size that fits wins, so the array order is the preference. If none fits, bytes 6
      // and 7 stay unchanged.
      for (int j = 0; j < kDefinedCardSizes && in.definedSizes; ++j) {
        if (in.definedSizes[j] == 0) continue;
        if (int w = candidate(in.definedSizes[j]); w != 0) {
          qv::PutBe16(&b[6], static_cast<uint16_t>(perMille(w)));
          return;
        }
      }
      return;
    case 2: {
      int p = perMille(bad);
      p = std::max(p, in.manualRsa ? in.rsaValue : b[6] * 256 + b[7]);
      qv::PutBe16(&b[6], static_cast<uint16_t>(p));
      return;
    }
    case 3:
      // Tries 8192 MB and halves until a size fits. The m > 0 test ends the loop when the minimum
      // is 0.
      for (int m = 8192; m >= in.minimumSize && m > 0; m /= 2) {
        if (int w = candidate(m); w != 0) {
          qv::PutBe16(&b[6], static_cast<uint16_t>(perMille(w)));
          return;
        }
      }
      return;
    default:
      return;
  }
}

int LlfFatArea(DWORD sectorCount, int fatType) {
  DEVICE_TOOL tool;
  return FormatterSetFat32Geometry(tool, sectorCount, fatType);
}
