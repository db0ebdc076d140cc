/*
 * Formats one port's flash at low level. LlfSettingsFromConfig supplies the settings, and
 * RunPortLlf turns them and the port record into a parameter page, builds an LLF_CONTEXT on it and
 * clears the patch registers. The physicalScan digit then picks a block erase, a defect scan or
 * neither, and engineType picks the format engine that follows. Results and error codes end up in
 * the port record, which the caller reads after the return. The order matters: registers are
 * cleared before code is loaded, and the context is freed last.
 */
#include "singlechip/port_llf.h"

#include <algorithm>
#include <cstring>

#include "base/leading_number.h"
#include "singlechip/llf/llf_type0.h"
#include "singlechip/llf/llf_type1.h"
#include "singlechip/llf/llf_type2.h"
#include "singlechip/port_error_codes.h"
#include "singlechip/port_llf_scan.h"

PORT_LLF_SETTINGS LlfSettingsFromConfig(const PRODUCTION_CONFIG_V1& config) {
  PORT_LLF_SETTINGS s;
  // Just the first character counts. Anything but '1' to '4' makes RunPortLlf go on to the engine
  // without an erase or scan.
  s.physicalScan = config.physcanText[0];
  s.spareAreaMode = config.rsaList;
  // The limit is applied while the value is still unsigned: 0xFFFFFFFF becomes 100, where a cast
  // made first would give -1.
  s.spareAreaPercent = static_cast<int>(std::min<DWORD>(config.spareArea, 100));
  s.forceNormalSpeed = config.forceNormalSpeed != 0;
  s.hardwareWriteProtect = config.hardwareWp != 0;
  s.preScanOnly = config.preScanOnly != 0;
  s.bin2 = config.bin2 != 0;
  s.lowEnd = config.rebuildLevel == "Low End";
  s.rebuildLevel2 = config.rebuildLevel2;
  s.mode384M = config.mode384M != 0;
  // The stored count may exceed the fixed array, so it is cut to the array's capacity before the
  // range is copied.
  const DWORD count = std::min<DWORD>(config.gradingCount, PRODUCTION_CONFIG_V1::kGradingCapacity);
  s.gradingSizes.assign(config.gradingSizes, config.gradingSizes + count);
  return s;
}

// Copies come first and single-byte overrides after them, since an override made earlier would be
// overwritten by the flash-list values. Bytes that nothing sets stay 0xFF.
void BuildLlfParameterPage(const PORT_RECORD_V1& port, const PORT_LLF_SETTINGS& s, LLF_PARAMETER_PAGE* page) {
  BYTE* p = page->bytes;
  std::memset(p, 0xFF, sizeof page->bytes);
  // The shortest of three limits wins: with a largest count of 40 and 32 entry values, bytes 32 to
  // 95 keep 0xFF.
  const int n = std::min<int>({s.maxValueCount, static_cast<int>(s.entryValues.size()), 96});
  for (int i = 0; i < n; ++i) p[i] = s.entryValues[i];
  if (s.spareAreaMode == "Manual Set") {
    const int percent = std::clamp(s.spareAreaPercent, 0, 100);
    // The division comes first and drops the remainder: 4096 blocks at 3 % give 40 * 3 = 120,
    // stored high byte first as 00 78. A chip of fewer than 100 blocks reserves nothing.
    const DWORD reserve = port.blocksPerChip / 100 * static_cast<DWORD>(percent);
    p[12] = static_cast<BYTE>(reserve >> 8);
    p[13] = static_cast<BYTE>(reserve);
  }
  if (s.forceNormalSpeed && port.engineType <= 1 && (p[15] & 0x10) != 0) p[15] = 0x0C;
  const int common = std::min<int>(static_cast<int>(s.commonValues.size()), 128 - 96);
  for (int i = 0; i < common; ++i) p[96 + i] = s.commonValues[i];
  // Byte 99 lies inside the common values copied just above, so this has to follow that loop.
  if (port.engineType == 1 || port.engineType == 2) p[99] = s.hardwareWriteProtect ? 1 : 0;
  p[128] = s.versionValues[0];
  p[129] = s.versionValues[1];
  p[508] = 0xA5;
  p[509] = static_cast<BYTE>(port.interleave);
  p[510] = 0x5A;
  p[511] = static_cast<BYTE>(port.chipCount);
  if (port.engineType == 1) {
    if (s.mode384M) {
      p[17] = 0x04;
      p[18] = 0x87;
    }
    if (s.spareAreaMode == "Max. Size" || s.spareAreaMode == "Auto Grading") p[12] = p[13] = 0;
    // Comes after the 384 MB values so that the bit is added to them: 0x87 becomes 0x97.
    if (!s.bin2 && s.lowEnd) p[18] |= 0x10;
  }
}

WORD ManualSetFreeBlockCap(const LLF_PARAMETER_PAGE& page, int percent) {
  // The single-precision 0.01 taken into double arithmetic: 0 % gives 1023, not 1024.
  const double c = static_cast<double>(0.01f);
  const int w = (page.bytes[509] != 0 && page.bytes[11] == 0) ? 2 : 1;
  // With weight 2, 10 % gives 80 * 0.01 * 1024, cut to 819. From 50 % on, the weighted share uses
  // up the whole 100, and the floor of zero keeps a negative number out of the unsigned result.
  const double cap = (100.0 - w * std::clamp(percent, 0, 100)) * c * 1024.0;
  return static_cast<WORD>(std::max(0.0, cap));
}

namespace {

// Covers 0x9000 to 0x9027, which is slots 0 to 9 of SetSlot, so no slot left from earlier work
// stays set.
bool ClearPatchWindow(LLF_CONTEXT* c) {
  for (WORD reg = 0x9000; reg < 0x9028; ++reg)
    if (!LlfWriteRegister(c, reg, 0xFF)) return false;
  return true;
}

// '2' (mode 2, every block) and '3' (mode 0, good blocks).
bool EraseBlocks(LLF_CONTEXT* c, const LLF_PARAMETER_PAGE& page, DWORD engineType, int mode) {
  switch (engineType) {
    case 0:
      if (!LlfReadFlashIds(c) || !LlfEraseType0(c, mode)) return false;
      break;
    case 1:
      if (!LlfReadFlashIds(c) || !LlfEraseAll(c, mode, false)) return false;
      break;
    case 2:
      if (!LlfReadFlashIdsV2(c)) return false;
      {
        // The outcome is held back so that the page is restored and the flag query is sent even
        // when the erase failed.
        const bool erased = LlfEraseByDefectList(c, mode);
        // The erase works in the page's place; the engine reads the page from there again.
        std::memcpy(c->pWork, page.bytes, sizeof page.bytes);
        LlfQueryFormatFlag(c, 1, 0);
        return erased;
      }
    default:
      return false;
  }
  // Its answer is the drive's format flag, not the erase's outcome.
  LlfQueryFormatFlag(c, 1, 0);
  return true;
}

// One run of bytes for consecutive addresses, the first of them at.
struct CodeRun {
  WORD at;
  std::vector<BYTE> code;
};

// Controller code the type-1 engine's firmware needs with byte 17 bit 0x20.
const CodeRun kType1Code[] = {
    {0xFF47, {0x12, 0x6F, 0x36, 0x90, 0x90, 0x01, 0x74, 0x7E, 0xF0, 0xA3, 0xA3, 0x74, 0x5B, 0xF0, 0x12, 0x6E, 0x27, 0x02,
              0x6C, 0x62, 0x12, 0x27, 0x7A, 0x90, 0x90, 0x01, 0x74, 0x60, 0xF0, 0xA3, 0xA3, 0x74, 0x47, 0xF0, 0xD3, 0x22}},
    {0xFF6D, {0x12, 0x6F, 0x36, 0x90, 0x90, 0x09, 0x74, 0xC1, 0xF0, 0xA3, 0xA3, 0x74, 0x81, 0xF0, 0x90, 0x70, 0x0B, 0x02,
              0x57, 0x9F, 0x12, 0x27, 0x7A, 0x90, 0x90, 0x09, 0x74, 0x9C, 0xF0, 0xA3, 0xA3, 0x74, 0x6D, 0xF0, 0xD3, 0x22}},
    {0xFF38, {0xF5, 0x6C, 0x75, 0x74, 0x00, 0x75, 0x75, 0x80, 0x22}},
    {0xFFAA, {0xF1, 0x38, 0x02, 0x23, 0xAD, 0xF1, 0x38, 0x02, 0x24, 0x27, 0x12, 0x97, 0xE0, 0x02, 0x23, 0xF1, 0x12, 0xA7,
              0xAF, 0x02, 0x24, 0x53}},
};

// Slot n starts at 0x9000 + 4n, so slot 5 is 0x9014 to 0x9017. A refused write stops at once and
// leaves the bytes before it written.
bool SetSlot(LLF_CONTEXT* c, int slot, const BYTE (&bytes)[4]) {
  for (int i = 0; i < 4; ++i)
    if (!LlfWriteRegister(c, static_cast<WORD>(0x9000 + 4 * slot + i), bytes[i])) return false;
  return true;
}

// The code is written between opening and closing the guard, and the slots are filled after that.
// For '1' and '4' two more slots are set, which ScanUnits later clears when it puts its own in
// place.
bool LoadType1Code(LLF_CONTEXT* c, const PORT_LLF_SETTINGS& s) {
  if (!LlfWriteRegister(c, kLlfPatchGuardRegister, kLlfPatchGuardOpen)) return false;
  for (const CodeRun& run : kType1Code)
    for (std::size_t i = 0; i < run.code.size(); ++i)
      if (!LlfWriteRegister(c, static_cast<WORD>(run.at + i), run.code[i])) return false;
  if (!LlfWriteRegister(c, kLlfPatchGuardRegister, kLlfPatchGuardClose)) return false;
  if (!SetSlot(c, 0, {0x6C, 0x60, 0xFF, 0x47}) || !SetSlot(c, 2, {0x57, 0x9C, 0xFF, 0x6D})) return false;
  if (s.physicalScan == '1' || s.physicalScan == '4') {
    if (!SetSlot(c, 5, {0x23, 0xAB, 0xFF, 0xAA}) || !SetSlot(c, 7, {0x23, 0xEC, 0xFF, 0xB4})) return false;
    if (!s.forceNormalSpeed && !LlfWriteRegister(c, 0x7003, 0x14)) return false;
  }
  return true;
}

}  // namespace

// Expects a non-zero result. A type-0 result outside 1 to 8 and any result of a type above 1 share
// kPortLlfOther.
int MapEngineError(DWORD engineType, int result) {
  if (engineType == 0 && result >= 1 && result <= 8) return result + kPortLlfType0Base;
  if (engineType == 1) return result + kPortLlfType1Base;
  return kPortLlfOther;
}

// Returns -1 when stopped, -2 when the port already had an error or the preparation failed, and
// otherwise the engine's result, 0 being success. A stop or an earlier error leaves errorCode as
// it was.
int RunPortLlf(PORT_RECORD_V1* port, const PORT_LLF_SETTINGS& s, bool stopRequested) {
  if (stopRequested) {
    port->eraseResult = port->llfResult = -1;
    return -1;
  }
  if (port->errorCode != 0) {
    port->eraseResult = port->llfResult = -2;
    return -2;
  }
  LLF_PARAMETER_PAGE page;
  BuildLlfParameterPage(*port, s, &page);
  LLF_CONTEXT context{};
  LLF_CONTEXT* c = LlfInitContext(port->handle, &context, &page, &s.paramBlock);
  // Shared exit for failures before the engine runs. It gives llfResult the same -2 as a port that
  // came in with an error; errorCode and eraseResult tell the two apart.
  auto fail = [&] {
    port->eraseResult = 1;
    port->llfResult = -2;
    port->errorCode = kPortLlfEraseFailed;
    LlfFreeContext(&context);
    return -2;
  };
  if (c == nullptr) return fail();
  c->bin2 = s.bin2 ? TRUE : FALSE;
  if (s.spareAreaMode == "Manual Set" && port->engineType == 2)
    c->freeBlockCap = ManualSetFreeBlockCap(page, s.spareAreaPercent);
  // Has to come before LoadType1Code, whose slots lie in the range cleared here.
  if (!ClearPatchWindow(c)) return fail();
  if (port->engineType == 1) {
    if ((page.bytes[17] & 0x20) != 0 && !LoadType1Code(c, s)) return fail();
    if (s.mode384M) c->mode384M = TRUE;
    if (s.spareAreaMode == "Max. Size") {
      c->maxSize = TRUE;
    } else if (s.spareAreaMode == "Auto Grading") {
      c->autoGrading = TRUE;
      c->gradingCount = 0;
      for (const std::string& size : s.gradingSizes) {
        if (c->gradingCount == kLlfMaxGradingSizes) break;
        c->gradingSizes[c->gradingCount++] = qv::LeadingDigitsUntilPast(size, 1 << 20);
      }
    }
  }
  switch (s.physicalScan) {
    case '2':
    case '3':
      if (!EraseBlocks(c, page, port->engineType, s.physicalScan == '2' ? 2 : 0)) return fail();
      break;
    case '1':
    case '4': {
      DWORD defects = 0;
      if (!RunPortDefectScan(c, *port, s, &defects)) return fail();
      port->defectCount = defects;
      break;
    }
    default:
      port->eraseResult = -3;
      break;
  }
  // Ends before the engine is called. The defect count is then the scan's for '1' and '4', and
  // otherwise whatever the record held.
  if (s.preScanOnly) {
    port->eraseResult = 0;
    port->llfResult = 0;
    LlfFreeContext(&context);
    return 0;
  }
  // Stays 11 when the engine type is none of the three, which MapEngineError turns into
  // kPortLlfOther.
  int result = 11;
  switch (port->engineType) {
    case 0: result = LlfFormatType0(c); break;
    case 1: result = LlfRunFormat(c); break;
    case 2: result = LlfWriteSystemArea(c); break;
    default: break;
  }
  // A host scan has already stored its own count, which the engine's must not replace. The context
  // is read here because it is freed below.
  if (s.physicalScan != '1' && s.physicalScan != '4') port->defectCount = c->reportedDefects;
  port->eraseResult = 0;
  port->llfResult = result;
  if (result != 0) port->errorCode = static_cast<DWORD>(MapEngineError(port->engineType, result));
  LlfFreeContext(&context);
  return result;
}
