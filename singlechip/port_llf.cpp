#include "singlechip/port_llf.h"

#include <algorithm>
#include <cstring>

#include "singlechip/llf/llf_type0.h"
#include "singlechip/llf/llf_type1.h"
#include "singlechip/llf/llf_type2.h"

void BuildLlfParameterPage(const PORT_RECORD_V1& port, const PORT_LLF_SETTINGS& s, LLF_PARAMETER_PAGE* page) {
  BYTE* p = page->bytes;
  std::memset(p, 0xFF, sizeof page->bytes);
  const int n = std::min<int>({s.maxValueCount, static_cast<int>(s.entryValues.size()), 96});
  for (int i = 0; i < n; ++i) p[i] = s.entryValues[i];
  if (s.spareAreaMode == "Manual Set") {
    const int percent = std::clamp(s.spareAreaPercent, 0, 100);
    const DWORD reserve = port.blocksPerChip / 100 * static_cast<DWORD>(percent);
    p[12] = static_cast<BYTE>(reserve >> 8);
    p[13] = static_cast<BYTE>(reserve);
  }
  if (s.forceNormalSpeed && port.engineType <= 1 && (p[15] & 0x10) != 0) p[15] = 0x0C;
  const int common = std::min<int>(static_cast<int>(s.commonValues.size()), 128 - 96);
  for (int i = 0; i < common; ++i) p[96 + i] = s.commonValues[i];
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
    if (!s.bin2 && s.lowEnd) p[18] |= 0x10;
  }
}

WORD ManualSetFreeBlockCap(const LLF_PARAMETER_PAGE& page, int percent) {
  // The single-precision 0.01 taken into double arithmetic: 0 % gives 1023, not 1024.
  const double c = static_cast<double>(0.01f);
  const int w = (page.bytes[509] != 0 && page.bytes[11] == 0) ? 2 : 1;
  const double cap = (100.0 - w * std::clamp(percent, 0, 100)) * c * 1024.0;
  return static_cast<WORD>(std::max(0.0, cap));
}

namespace {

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

int MapEngineError(DWORD engineType, int result) {
  if (engineType == 0) return (result >= 1 && result <= 8) ? result + 2 : 11;
  if (engineType == 1) return result + 30;
  return 11;
}

}  // namespace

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
  LLF_CONTEXT* c = LlfInitContext(port->handle, &context, &page, nullptr);
  auto fail = [&] {
    port->eraseResult = 1;
    port->llfResult = -2;
    port->errorCode = 8;
    LlfFreeContext(&context);
    return -2;
  };
  if (c == nullptr) return fail();
  c->bin2 = s.bin2 ? TRUE : FALSE;
  if (s.spareAreaMode == "Manual Set" && port->engineType == 2)
    c->freeBlockCap = ManualSetFreeBlockCap(page, s.spareAreaPercent);
  if (!ClearPatchWindow(c)) return fail();
  if (port->engineType == 1) {
    if (s.mode384M) c->mode384M = TRUE;
    if (s.spareAreaMode == "Max. Size") {
      c->maxSize = TRUE;
    } else if (s.spareAreaMode == "Auto Grading") {
      c->autoGrading = TRUE;
      c->gradingCount = 0;
      for (const std::string& size : s.gradingSizes) {
        if (c->gradingCount == kLlfMaxGradingSizes) break;
        int mb = 0;
        for (char ch : size) {
          if (ch < '0' || ch > '9') break;
          mb = mb * 10 + (ch - '0');
          if (mb > 1 << 20) break;
        }
        c->gradingSizes[c->gradingCount++] = mb;
      }
    }
  }
  switch (s.physicalScan) {
    case '2':
    case '3':
      if (!EraseBlocks(c, page, port->engineType, s.physicalScan == '2' ? 2 : 0)) return fail();
      break;
    case '1':
    case '4':
      // The host defect scans are not available in this build: refuse rather than format
      // without the scan the operator asked for.
      return fail();
    default:
      port->eraseResult = -3;
      break;
  }
  if (s.preScanOnly) {
    port->eraseResult = 0;
    port->llfResult = 0;
    LlfFreeContext(&context);
    return 0;
  }
  int result = 11;
  switch (port->engineType) {
    case 0: result = LlfFormatType0(c); break;
    case 1: result = LlfRunFormat(c); break;
    case 2: result = LlfWriteSystemArea(c); break;
    default: break;
  }
  port->defectCount = c->reportedDefects;
  port->eraseResult = 0;
  port->llfResult = result;
  if (result != 0) port->errorCode = static_cast<DWORD>(MapEngineError(port->engineType, result));
  LlfFreeContext(&context);
  return result;
}
