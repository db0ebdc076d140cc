// Controller set-up of the flash engine and the code patches its runs load into the patch window.
#include "production/device/flash_engine_setup.h"

#include <array>
#include <cstring>

#include "base/image_header.h"
#include "platform/dev/patch_window.h"

namespace {

// Patch images are our own synthetic bytes: an image header ("QVEMUIMG", a job byte naming the
// patch, platform 0, version 1) where it fits, filler elsewhere; the organisation-dependent bytes
// are set by the loader.
constexpr BYTE kJobScanA = static_cast<BYTE>(emu::EmuImageJob::ScanPatchA);
constexpr BYTE kJobScanB = static_cast<BYTE>(emu::EmuImageJob::ScanPatchB);
constexpr BYTE kJobRun = static_cast<BYTE>(emu::EmuImageJob::RunPatch);
constexpr BYTE kJobRunMlc = static_cast<BYTE>(emu::EmuImageJob::RunPatchMlc);

// The filler mixes index and job, so each job gets different bytes. N is part of the type, so
// callers pass code.size() to LoadPatch and the length cannot drift from the array.
template <std::size_t N>
std::array<BYTE, N> PatchImage(BYTE job, std::size_t headerAt) {
  std::array<BYTE, N> code{};
  for (std::size_t i = 0; i < N; ++i) code[i] = static_cast<BYTE>(0xA5 ^ (i * 0x3B) ^ job);
  // Keeps the header write inside the array: at offset 70 of the 86-byte scan patch only 16 bytes
  // are left. A header that would not fit is left out and the filler stays.
  if (headerAt + emu::kImageHeaderSize <= N)
    emu::WriteImageHeader(code.data() + headerAt, {static_cast<emu::EmuImageJob>(job), 0, 1});
  return code;
}

// The address bytes written at kEntry0 repeat this value high byte first (0xFE, 0x00), so a change
// here needs the same change in both scan branches.
constexpr WORD kPatchArea = 0xFE00;
constexpr WORD kEntry0 = 0x9000;

}  // namespace

void CFlashSetup::LoadPatch(WORD firstRegister, const BYTE* code, int size) {
  CVendorCmd cmd(&m_state.transport.m_device);
  // The patch loader is a separate command object, so it is told which send path the engine's slot
  // uses: 0 for CbwSendDirect, 1 for anything else.
  cmd.SetTransportMode(m_state.transport.m_send == &CbwSendDirect ? 0 : 1);
  cmd.LoadPatchCode(firstRegister, code, size);
}

void CFlashSetup::WriteShapeRegisters() {
  const BYTE* p = m_state.buffers.m_sub[0];
  m_state.config.m_controlByte = p[14];
  m_state.config.m_blockShift = p[8];
  // p[6] is the high byte of the block count, so 8192 blocks (0x2000) give 0x20 - 1 = 0x1F. The
  // result is a contiguous bit mask only when p[6] is a power of two.
  m_state.config.m_blockMaskByte = static_cast<BYTE>(p[6] - 1);
  m_state.config.m_pageShift = p[10];
  m_engine.WriteRegister(m_state.config.m_controlByte, 0x7004);
  m_engine.WriteRegister(m_state.config.m_blockShift, 0x7013);
  m_engine.WriteRegister(m_state.config.m_blockMaskByte, 0x7014);
  m_engine.WriteRegister(m_state.config.m_pageShift, 0x7015);
}

// Expects the parameter block in m_sub[0]. The mode, the type and register 0x7003 are set before
// the id is read, so a false return leaves them changed while the geometry fields keep their
// earlier values.
bool CFlashSetup::InitFlash() {
  const BYTE* p = m_state.buffers.m_sub[0];
  m_state.config.m_modeBits = CFlashEngine::kModeSpareRecord;
  m_state.config.m_flashFlags = 3;
  m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
  m_state.config.m_column = 0;
  m_state.config.m_flashType = p[15];
  m_engine.WriteRegister(m_state.config.m_flashType, 0x7003);
  BYTE ids[512] = {};
  m_engine.SendCommand(m_state.transport.m_device, 0xC8, 0, 0, 512, ids, 1, 0, 0, 0);
  if (ids[0] != p[0] || ids[1] != p[1]) return false;
  m_state.config.m_multiLevel = (m_state.config.m_flashType & 0x03) ? 1 : 0;
  WriteShapeRegisters();
  m_state.config.m_flashFlags |= p[11];
  if (m_state.config.m_pageShift == 2) m_state.config.m_flashFlags |= 0x40;
  m_state.geometry.m_pagesPerBlock = p[9];
  m_engine.WriteRegister(m_state.geometry.m_pagesPerBlock, 0x7058);
  m_state.config.m_blocksPerChip = static_cast<WORD>(p[6] << 8 | p[7]);
  m_state.config.m_diesPerChip = p[5];
  m_state.multiDie.m_planes = p[16];
  m_state.multiDie.m_planesMinusOne = static_cast<BYTE>(m_state.multiDie.m_planes - 1);
  // The plain case is four sectors per page. Eight are used only when p[509] is set and p[11] is
  // zero, and then flag 0x04 goes with them.
  if (p[509] == 0 || p[11] != 0) {
    m_state.config.m_sectorShift = 2;
    m_state.config.m_sectorMask = 3;
  } else {
    m_state.config.m_sectorShift = 3;
    m_state.config.m_sectorMask = 7;
    m_state.config.m_flashFlags |= 0x04;
  }
  m_state.config.m_sectorsPerPage = static_cast<BYTE>(1u << m_state.config.m_sectorShift);
  m_engine.WriteRegister(m_state.config.m_sectorShift, 0x7011);
  m_engine.WriteRegister(m_state.config.m_sectorMask, 0x7012);
  m_state.config.m_chipCount = 1;
  // The id answer holds one chip every 5 bytes. Counting stops at the first chip that differs, so
  // matches at offsets 0, 5 and 10 but not 15 give 3, and a chip behind a gap is not counted.
  while (m_state.config.m_chipCount < 8 && ids[m_state.config.m_chipCount * 5] == p[0] &&
         ids[m_state.config.m_chipCount * 5 + 1] == p[1])
    ++m_state.config.m_chipCount;
  // Written only now because p[11], the page shift and the sector choice above each may add flag
  // bits.
  m_engine.WriteRegister(m_state.config.m_flashFlags, 0x7006);
  // One byte per field, highest first: 128 pages and 2 planes give 0x80020101.
  const DWORD d7 = (DWORD(m_state.geometry.m_pagesPerBlock) << 24) | (DWORD(m_state.multiDie.m_planes) << 16) |
                   (DWORD(m_state.multiDie.m_planesMinusOne) << 8) | 1;
  m_engine.SendCommand(m_state.transport.m_device, 0xD7, d7, 0, 0, nullptr, 1, 0, 0, 0);
  return true;
}

// Reads the type, block count and plane mode, so the flash set-up has to come first. A multi-level
// part with another block count gets no patch, and m_scanPatch then stays 0.
void CFlashSetup::LoadScanPatch() {
  const bool twoPlane = m_engine.TwoPlane();
  m_state.multiDie.m_scanPatch = 0;
  if (m_state.config.m_multiLevel &&
      (m_state.config.m_blocksPerChip == 16384 || m_state.config.m_blocksPerChip == 8192)) {
    auto code = PatchImage<86>(kJobScanA, 70);
    // These bytes adapt one image to the plane mode and chip size. They are set after PatchImage,
    // which would otherwise cover them with filler, and before the load.
    code[0x05] = twoPlane ? 7 : 3;
    code[0x1D] = twoPlane ? 2 : 4;
    code[0x3B] = twoPlane ? 12 : 6;
    code[0x45] = m_state.config.m_blocksPerChip == 16384 ? 16 : 8;
    LoadPatch(kPatchArea, code.data(), static_cast<int>(code.size()));
    // The last two bytes are the load address 0xFE00. They are written after the load, so the
    // entry refers to a window that is already filled.
    m_engine.WriteRegisters(kEntry0, {0x2B, 0x7B, 0xFE, 0x00});
    m_engine.WriteRegister(0, 0x7009);
    m_engine.WriteRegister(twoPlane ? 6 : 3, 0x700A);
    m_engine.WriteRegister(twoPlane ? 1 : 2, 0x7016);
    m_engine.WriteRegister(twoPlane ? 250 : 2, 0x7017);
    m_engine.WriteRegister(twoPlane ? 6 : 2, 0x7006);
    m_engine.WriteRegister(0x10, 0x7046);
    m_state.multiDie.m_scanPatch = 'A';
  } else if (!m_state.config.m_multiLevel && !(m_state.buffers.m_sub[0][17] & 0x20)) {
    auto code = PatchImage<145>(kJobScanB, 0);
    code[0x60] = twoPlane ? 186 : 226;
    code[0x64] = twoPlane ? 7 : 3;
    LoadPatch(kPatchArea, code.data(), static_cast<int>(code.size()));
    m_engine.WriteRegisters(kEntry0, {0x2B, 0x7B, 0xFE, 0x00});
    m_engine.WriteRegister(twoPlane ? 6 : 2, 0x7006);
    m_engine.WriteRegister(0x10, 0x7046);
    m_state.multiDie.m_scanPatch = 'B';
  }
}

// Only the entry bytes and registers are reset; the patch bytes stay in the window. The same
// values are written whether A, B or no patch was loaded.
void CFlashSetup::RemoveScanPatch() {
  m_engine.WriteRegisters(kEntry0, {0xFF, 0xFF, 0xFF, 0xFF});
  m_engine.WriteRegister(0, 0x7007);
  m_engine.WriteRegister(0, 0x7008);
  m_engine.WriteRegister(1, 0x7009);
  m_engine.WriteRegister(0, 0x700A);
  m_engine.WriteRegister(0, 0x7016);
  m_engine.WriteRegister(0, 0x7017);
  m_engine.WriteRegister(m_engine.TwoPlane() ? 7 : 3, 0x7006);
  m_state.multiDie.m_scanPatch = 0;
}

// Scan patch B fills 0xFE00 to 0xFE90 and this load starts at 0xFE81, so it overwrites the end of
// B. The scan must be finished before this runs.
void CFlashSetup::LoadRunPatches() {
  const auto run = PatchImage<81>(kJobRun, 0);
  LoadPatch(0xFE81, run.data(), static_cast<int>(run.size()));
  m_engine.WriteRegisters(0x900C, {0x90, 0x8E, 0xFE, 0x81});
  m_engine.WriteRegisters(0x9024, {0xFF, 0xFF, 0xFF, 0xFF});
  if (m_state.config.m_multiLevel) {
    const auto mlc = PatchImage<12>(kJobRunMlc, 0);
    LoadPatch(0xFF95, mlc.data(), static_cast<int>(mlc.size()));
    // Two entries for one 12-byte patch: 0xFF95 is its first byte and 0xFF9E lies 9 bytes into it,
    // so moving the patch means changing both addresses.
    m_engine.WriteRegisters(0x901C, {0x2B, 0xEA, 0xFF, 0x95, 0x2C, 0x07, 0xFF, 0x9E});
  }
}

// The engine's names for the controller set-up.
bool CFlashEngine::InitFlash() { return CFlashSetup(m_state, *this).InitFlash(); }
void CFlashEngine::LoadScanPatch() { CFlashSetup(m_state, *this).LoadScanPatch(); }
void CFlashEngine::RemoveScanPatch() { CFlashSetup(m_state, *this).RemoveScanPatch(); }
void CFlashEngine::LoadRunPatches() { CFlashSetup(m_state, *this).LoadRunPatches(); }
