// The system-block format: the maker's bad blocks, the remap pairs of four-block groups and the
// 2048-byte system block written at the lowest good block.
#include "production/device/flash_engine_sysblock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "production/device/flash_engine_setup.h"

namespace {

constexpr DWORD kGroupBlocks = 1024;
// Each list follows a two-byte count at 512 or 1536. The defect list therefore has room for 511
// entries before it meets the pair count, and the pair list for 127 pairs before the image ends at
// 2048.
constexpr WORD kDefectListAt = 514;
constexpr WORD kPairListAt = 1538;
constexpr WORD kMaxOldCount = 8192;
constexpr BYTE kSystemRecord[6] = {0xFA, 0x03, 0x00, 0xFF, 0xFF, 0xFF};  // 1018, 0x00, 0xFF, 0xFFFF

// These are the types that SetupFlashForSystemBlock gives layout 1 and a block multiplier of 4,
// which is why their pairs are built on quads.
bool RemapsPairs(BYTE type) { return type == 8 || type == 64; }

}  // namespace

// The depth keeps counting when the 12 slots are full, so every push still has its own pop. A 13th
// level is simply not saved, and its pop leaves the mode bits as they are.
void CSystemBlockFormat::PushModeBits() {
  if (m_state.sysBlock.m_modeSaveDepth < sizeof m_state.sysBlock.m_savedModes)
    m_state.sysBlock.m_savedModes[m_state.sysBlock.m_modeSaveDepth] = m_state.config.m_modeBits;
  ++m_state.sysBlock.m_modeSaveDepth;
}

void CSystemBlockFormat::PopModeBits() {
  if (m_state.sysBlock.m_modeSaveDepth == 0) return;
  --m_state.sysBlock.m_modeSaveDepth;
  if (m_state.sysBlock.m_modeSaveDepth < sizeof m_state.sysBlock.m_savedModes)
    m_state.config.m_modeBits = m_state.sysBlock.m_savedModes[m_state.sysBlock.m_modeSaveDepth];
}

// BuildSystemBlock limits its free counts with m_freeBlockCap, so this has to run before it;
// ListMakerDefects does so at its end. A source of 0 makes every free count 0.
void CSystemBlockFormat::ResetSpareCursor() {
  m_state.sysBlock.m_spareGroup = 0;
  m_state.sysBlock.m_freeBlockCap = m_state.sysBlock.m_freeBlockCapSource;
  m_state.sysBlock.m_spareCursor[0] = 0;
  m_state.sysBlock.m_spareCursor[1] = 0;
  m_state.sysBlock.m_spareCursor[2] = 0xFFFF;
}

// Needs the parameter block in m_sub[0]. An unknown flash type is refused only in the switch,
// after several registers have already been written.
bool CSystemBlockFormat::SetupFlashForSystemBlock() {
  const BYTE* p = m_state.buffers.m_sub[0];
  m_state.config.m_modeBits = CFlashEngine::kModeSpareRecord;
  m_state.config.m_flashFlags = 3;
  m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
  m_state.config.m_column = 0;
  m_state.sysBlock.m_header36 = 0;
  m_engine.SendCommand(m_state.transport.m_device, 0xD7, 0, 0, 0, nullptr, 1, 0, 0, 0);
  BYTE ids[512] = {};
  m_engine.SendCommand(m_state.transport.m_device, 0xC8, 0, 0, 512, ids, 1, 0, 0, 0);
  m_state.sysBlock.m_makerCheck = 0;
  const bool same = ids[0] == p[0] && ids[1] == p[1];
  // Unlike InitFlash, this accepts the two id bytes in either order.
  const bool swapped = ids[0] == p[1] && ids[1] == p[0];
  if (!same && !swapped) return false;
  m_state.config.m_flashType = p[15];
  m_engine.WriteRegister(m_state.config.m_flashType, 0x7003);
  CFlashSetup(m_state, m_engine).WriteShapeRegisters();
  if (p[11])
    m_state.config.m_flashFlags |= 0x24;
  else
    m_state.config.m_flashFlags &= static_cast<BYTE>(~0x20);
  m_state.geometry.m_pagesPerBlock = p[9];
  m_engine.WriteRegister(m_state.geometry.m_pagesPerBlock, 0x7058);
  // Starts from one sector per page; the type switch and the p[509] step below raise the shift and
  // mask, which are then written again.
  m_state.config.m_sectorShift = 0;
  m_engine.WriteRegister(0, 0x7011);
  m_state.config.m_sectorMask = 0;
  m_engine.WriteRegister(0, 0x7012);
  m_state.config.m_sectorsPerPage = 1;
  m_state.sysBlock.m_makerCheck = ((ids[0] == 0xAD || ids[0] == 0x20) && !(p[4] & 0x80)) ? 1 : 0;

  m_state.sysBlock.m_sysBlocksPerChip = static_cast<WORD>(p[6] << 8 | p[7]);
  m_state.sysBlock.m_sysPagesPerBlock = p[9];
  m_state.sysBlock.m_sysRawPagesPerBlock = p[9];
  m_state.sysBlock.m_pageMultiplier = 1;
  m_state.sysBlock.m_sysPageShift = p[10];
  m_state.sysBlock.m_sysRawPageShift = p[10];
  m_state.sysBlock.m_lastPageIndex = static_cast<WORD>(m_state.sysBlock.m_sysPagesPerBlock - 1);
  m_state.sysBlock.m_sysSectorShift = 0;
  m_state.sysBlock.m_blockMultiplier = 1;
  // 0xFF counts as an unset option byte and gives 0; otherwise the low two bits are kept.
  m_state.sysBlock.m_optionBits = p[4] == 0xFF ? 0 : static_cast<BYTE>(p[4] & 0x03);
  switch (m_state.config.m_flashType) {
    case 4:
    case 32:
      m_state.sysBlock.m_layoutType = 2;
      break;
    case 8:
    case 64:
      m_state.sysBlock.m_layoutType = 1;
      m_state.sysBlock.m_blockMultiplier = 4;
      break;
    case 12:
    case 96:
      m_state.sysBlock.m_layoutType = 3;
      // Four sectors are counted as four pages: p[9] = 64 gives 256 pages and a page shift larger
      // by 2. m_lastPageIndex was set before the switch and stays at 63.
      m_state.sysBlock.m_sysPageShift = static_cast<BYTE>(m_state.sysBlock.m_sysPageShift + 2);
      m_state.sysBlock.m_pageMultiplier = 4;
      m_state.sysBlock.m_sysPagesPerBlock = static_cast<WORD>(p[9] * 4);
      m_state.sysBlock.m_sysSectorShift = 2;
      m_state.config.m_sectorShift = 2;
      m_state.config.m_sectorMask = 3;
      break;
    default:
      return false;
  }
  // The same condition as InitFlash's eight-sector case. For types 12 and 96 the shift goes from 2
  // to 3 and the mask from 3 to 7, and 256 pages become 512.
  if (p[509] && !p[11]) {
    m_state.config.m_flashFlags |= 0x04;
    ++m_state.config.m_sectorShift;
    m_state.config.m_sectorMask = static_cast<BYTE>((1u << m_state.config.m_sectorShift) - 1);
    m_state.sysBlock.m_sysPagesPerBlock = static_cast<WORD>(m_state.sysBlock.m_sysPagesPerBlock * 2);
  }
  m_engine.WriteRegister(m_state.config.m_sectorShift, 0x7011);
  m_engine.WriteRegister(m_state.config.m_sectorMask, 0x7012);
  m_engine.WriteRegister(m_state.config.m_flashFlags, 0x7006);
  // These 13 bytes have the order of bytes 16 to 28 of the system block that BuildSystemBlock
  // fills, so a change of layout belongs in both places.
  m_engine.WriteRegisters(
      0x01AA,
      {static_cast<BYTE>(m_state.sysBlock.m_sysBlocksPerChip >> 8),
       static_cast<BYTE>(m_state.sysBlock.m_sysBlocksPerChip),
       static_cast<BYTE>(m_state.sysBlock.m_sysPagesPerBlock >> 8),
       static_cast<BYTE>(m_state.sysBlock.m_sysPagesPerBlock), m_state.sysBlock.m_sysRawPagesPerBlock,
       m_state.sysBlock.m_pageMultiplier, m_state.sysBlock.m_sysPageShift, m_state.sysBlock.m_sysRawPageShift,
       static_cast<BYTE>(m_state.sysBlock.m_lastPageIndex >> 8), static_cast<BYTE>(m_state.sysBlock.m_lastPageIndex),
       m_state.sysBlock.m_sysSectorShift, m_state.sysBlock.m_blockMultiplier, m_state.sysBlock.m_optionBits});
  return true;
}

// Mode 0 erases selectively with the help of the old defect list, mode 2 erases every block in
// steps of four, and mode 1 erases nothing. Returns 0 only when the old list is too long, before
// any block is erased.
int CSystemBlockFormat::ClearOldTables(int mode) {
  BYTE* image = m_state.buffers.m_sub[0];
  WORD oldCount = 0;
  DWORD oldSpare = 0xFFFFFFFF;
  if (mode == 0) {
    PushModeBits();
    BYTE word[2] = {};
    m_engine.ReadMemory(0x00EE, word, 2, false);
    m_state.transfer.m_block = word[0];
    m_state.sysBlock.m_chipSelectCopy = 1;
    // The old image's sectors 1 and 2 hold its count and list (big-endian: swapped to native).
    m_engine.ReadPagesAt(1, image, 1, true);
    m_engine.ReadPagesAt(2, image + 512, 1, true);
    std::memcpy(&oldCount, image, 2);
    PopModeBits();
    // The list must fit the two sectors read, with room for the end mark behind it.
    if (oldCount > kMaxOldCount || oldCount > (1024 - 2) / 2 - 1) return 0;
    // With the longest accepted list, 510 entries, this mark fills bytes 1022 and 1023, the last
    // of the two sectors read. The loop below reads it once every entry has been matched.
    const WORD end = 0xFFFF;
    std::memcpy(image + 2 + std::size_t(oldCount) * 2, &end, 2);
    DWORD cc = 0;
    m_engine.ReadCcValue(&cc);
    // The shifts turn the value into a block number: 0x400 with shifts of 2 and 2 gives block 64.
    // The initial 0xFFFFFFFF matches no block.
    oldSpare = cc >> (m_state.config.m_pageShift + m_state.config.m_sectorShift);
  }
  const DWORD step = mode == 2 ? 4 : 1;
  DWORD listPos = 0;
  for (DWORD b = 0; b < m_state.sysBlock.m_sysBlocksPerChip; b += step) {
    m_state.transfer.m_block = static_cast<WORD>(b);
    if (mode == 2) {
      m_engine.EraseBlocks(4);
      continue;
    }
    if (mode == 1) continue;
    WORD listed;
    std::memcpy(&listed, image + 2 + std::size_t(listPos) * 2, 2);
    // listPos moves only on a match, so the old list must be ascending; an entry out of order
    // would stop the walk and leave the later ones unprotected. Listed blocks are skipped and
    // never erased here.
    if (listPos < oldCount && listed == b) {
      ++listPos;
      continue;
    }
    BYTE record[6] = {};
    m_state.transfer.m_page = 0;
    m_engine.ReadSpareInfo(record);
    // A record with 0 in byte 2 normally keeps its block. Block 0 and the block derived from the
    // CC value are erased whatever their record says.
    if (record[2] != 0 || b == 0 || b == oldSpare) m_engine.EraseBlocks(1);
  }
  return 1;
}

// Turns a six-byte record into spare bytes. Its two words are stored high byte first, so
// kSystemRecord begins 0x03, 0xFA in the spare area. Only the place of r[3] depends on the layout
// and position.
void CSystemBlockFormat::SetSpareFromInfo(BYTE position, const BYTE* r) {
  const bool two = m_engine.TwoPlane();
  m_state.geometry.m_spare[0] = r[1];
  m_state.geometry.m_spare[1] = r[0];
  m_state.geometry.m_spare[2] = r[2];
  m_state.geometry.m_spare[4] = r[5];
  m_state.geometry.m_spare[5] = r[4];
  if (m_state.sysBlock.m_layoutType == 1) {
    const BYTE page = two ? position / 2 : position;
    const BYTE sector = two ? position % 2 : 0;
    static constexpr int kSlot[8] = {3, 6, 7, 8, 9, 10, 11, 12};
    // m_chipSelectCopy serves as a mask and must be a power of two; 1 removes the page from the
    // sum. Block 6 with two planes and position 3 gives 2 * 2 + 1 = 5.
    const int index =
        ((m_state.transfer.m_block + (page & (m_state.sysBlock.m_chipSelectCopy - 1))) % 4) * (two ? 2 : 1) + sector;
    // Fills from the index to the last slot, so index 5 sets spare bytes 10, 11 and 12. Slots
    // below the index keep what earlier calls put there.
    for (int i = index; i < 8; ++i) m_state.geometry.m_spare[kSlot[i]] = r[3];
  } else {
    // With one plane both bytes are set. With two, an odd position changes only byte 6 and leaves
    // the even position's byte 3 alone.
    const int index = two ? (position & 1) : 0;
    if (index == 0) m_state.geometry.m_spare[3] = r[3];
    m_state.geometry.m_spare[6] = r[3];
  }
}

// Expects the group bounds, the free-block cap and a defect list already swapped to big-endian, as
// FormatWithSystemBlock arranges.
int CSystemBlockFormat::BuildSystemBlock(WORD groups) {
  BYTE* img = m_state.sysBlock.m_systemBlockImage;
  PushModeBits();
  // The free counts run from byte 258 to the end of the first sector, which holds 127 of them.
  groups = std::min<WORD>(groups, (512 - 258) / 2);
  for (WORD i = 0; i < groups; ++i) {
    // FindRemapPairs raises the lower bounds by one for each pair, so for types 8 and 64 this is
    // the group's defects less its remapped blocks.
    const int defects = i + 1u < m_state.sysBlock.m_groupBoundCount
                            ? m_state.sysBlock.m_groupBounds[i + 1] - m_state.sysBlock.m_groupBounds[i]
                            : 0;
    // With 10 defects, a reserve of 8 and a multiplier of 1, group 0 gets 1024 - 19 - 4 = 1001,
    // rounded down to 1000. A heavily damaged group can go negative, which the clamp turns into 0.
    int free = int(kGroupBlocks) -
               (defects + m_state.sysBlock.m_sysExtraReserve + 1) * m_state.sysBlock.m_blockMultiplier -
               (i == 0 ? 4 : 0);
    free &= ~3;
    free = std::clamp(free, 0, int(m_state.sysBlock.m_freeBlockCap));
    qv::PutLe16(img + 258 + 2 * i, static_cast<WORD>(free));
  }
  static constexpr char kName[8] = {'Q', 'e', 'l', 'V', 'o', 'r', 'a', 0};
  std::memcpy(img, kName, 8);
  img[8] = m_state.config.m_chipCount;
  img[9] = m_engine.TwoPlane() ? 1 : 0;
  img[10] = m_state.sysBlock.m_layoutType;
  img[11] = m_state.sysBlock.m_unsetAfterLayout;
  img[12] = m_state.sysBlock.m_makerCheck;
  img[13] = m_state.config.m_flashType;
  img[14] = m_state.config.m_controlByte;
  img[15] = m_state.config.m_blockShift;
  // Header words are big-endian, as are the defect and pair lists, but the group count, the free
  // counts and the two list counts are little-endian.
  qv::PutBe16(img + 16, m_state.sysBlock.m_sysBlocksPerChip);
  qv::PutBe16(img + 18, m_state.sysBlock.m_sysPagesPerBlock);
  img[20] = m_state.sysBlock.m_sysRawPagesPerBlock;
  img[21] = m_state.sysBlock.m_pageMultiplier;
  img[22] = m_state.sysBlock.m_sysPageShift;
  img[23] = m_state.sysBlock.m_sysRawPageShift;
  qv::PutBe16(img + 24, m_state.sysBlock.m_lastPageIndex);
  img[26] = m_state.sysBlock.m_sysSectorShift;
  img[27] = m_state.sysBlock.m_blockMultiplier;
  img[28] = m_state.sysBlock.m_optionBits;
  std::memset(img + 29, 0, 4);
  img[33] = m_state.config.m_pageShift;
  img[34] = m_state.sysBlock.m_sysRawPagesPerBlock;
  img[35] = m_state.config.m_sectorShift;
  img[36] = m_state.sysBlock.m_header36;
  std::memcpy(img + 64, m_state.sysBlock.m_sysOptionBytes, 32);
  img[96] = m_state.config.m_option128;
  img[97] = m_state.config.m_option129;
  qv::PutLe16(img + 256, groups);

  // The lowest block outside the (ascending, big-endian) defect list, and the three above it.
  DWORD pos = 0;
  // pos carries over between the calls, so the list is walked once and the candidates must ascend.
  // Defects 0, 1 and 5 give system block 2 and spares 3, 4 and 6.
  auto nextFree = [&](DWORD candidate) {
    while (pos < m_state.sysBlock.m_defectCount) {
      const DWORD listed = qv::Be16(img + kDefectListAt + pos * 2);
      if (listed > candidate) break;
      if (listed == candidate) ++candidate;
      ++pos;
    }
    return static_cast<WORD>(candidate);
  };
  const WORD system = nextFree(0);
  const WORD spare1 = nextFree(system + 1u);
  const WORD spare2 = nextFree(spare1 + 1u);
  const WORD spare3 = nextFree(spare2 + 1u);
  img[48] = static_cast<BYTE>(spare1);
  img[49] = static_cast<BYTE>(spare2);
  img[50] = static_cast<BYTE>(spare3);

  std::memcpy(m_state.sysBlock.m_infoRecord, kSystemRecord, sizeof m_state.sysBlock.m_infoRecord);
  m_engine.ClearBlockInfo();
  m_state.transfer.m_block = system;
  // Makes the page mask in SetSpareFromInfo zero, so the slot depends on the block number alone;
  // it has to be set before that call.
  m_state.sysBlock.m_chipSelectCopy = 1;
  SetSpareFromInfo(0, m_state.sysBlock.m_infoRecord);
  m_engine.WritePagesAt(0, img, 1);
  m_engine.WritePagesAt(1, img + 512, 1);
  // 255 entries end exactly at byte 1024, so the third sector is needed only from the 256th defect
  // on.
  if (m_state.sysBlock.m_defectCount >= 256) m_engine.WritePagesAt(2, img + 1024, 1);
  if (RemapsPairs(m_state.config.m_flashType)) m_engine.WritePagesAt(3, img + 1536, 1);
  m_state.transfer.m_page = m_state.config.m_sectorMask;
  m_engine.WriteSpareInfo(m_state.sysBlock.m_infoRecord);
  m_state.transfer.m_block = spare1;
  m_engine.WriteEmptyInfo();
  PopModeBits();
  return 1;
}

// Returns 0 on success and 1 on failure, the reverse of ClearOldTables and BuildSystemBlock. Each
// step relies on state left by the one before.
int CSystemBlockFormat::FormatWithSystemBlock() {
  DWORD n = 0;
  if (!PrepareSystemFormat(n) || !ListMakerDefects(n)) return 1;
  if (RemapsPairs(m_state.config.m_flashType) && !FindRemapPairs(n)) return 1;
  BYTE* img = m_state.sysBlock.m_systemBlockImage;
  // The swap has to wait until FindRemapPairs has read the list in native order, and must come
  // before BuildSystemBlock, which reads it as big-endian.
  CFlashEngine::SwapBytePairs(img + kDefectListAt, DWORD(m_state.sysBlock.m_defectCount) * 2);
  CFlashEngine::SwapBytePairs(img + kPairListAt, DWORD(m_state.sysBlock.m_pairCount) * 4);
  BuildSystemBlock(static_cast<WORD>(n / kGroupBlocks));
  m_engine.SendC7();
  return 0;
}

// The parameter block's checks, the flash set-up and the old tables cleared; n: the blocks to scan.
bool CSystemBlockFormat::PrepareSystemFormat(DWORD& n) {
  const BYTE* p = m_state.buffers.m_sub[0];
  if (p[508] != 0xA5 || p[510] != 0x5A) return false;
  m_state.sysBlock.m_twoPlaneRequest = p[509];
  m_state.config.m_chipCount = p[511];
  // These options are copied out now because ListMakerDefects zeroes m_sub[0] long before
  // BuildSystemBlock puts them into the image.
  std::memcpy(m_state.sysBlock.m_sysOptionBytes, p + 96, 32);
  m_state.config.m_option128 = p[128];
  m_state.config.m_option129 = p[129];
  m_state.sysBlock.m_sysExtraReserve = 8;
  if (!SetupFlashForSystemBlock()) return false;
  if (m_engine.CheckSystemArea(0, 0)) {
    if (!ClearOldTables(0)) return false;
    m_engine.CheckSystemArea(1, 0);
  }
  if (RemapsPairs(m_state.config.m_flashType)) m_state.sysBlock.m_sysExtraReserve = 3;
  n = DWORD(m_state.sysBlock.m_sysBlocksPerChip) * m_state.config.m_chipCount;
  if (m_state.sysBlock.m_twoPlaneRequest) {
    const bool wasPlain = m_state.config.m_flashFlags & 0x20;
    m_state.config.m_flashFlags |= 0x04;
    // The variable is true when flag 0x20 is set, which the set-up does for a nonzero p[11].
    // Otherwise two planes are joined: the page values double and the blocks to scan halve, so two
    // chips of 8192 blocks give 8192 rather than 16384.
    if (!wasPlain) {
      ++m_state.sysBlock.m_sysPageShift;
      m_state.sysBlock.m_pageMultiplier = static_cast<BYTE>(m_state.sysBlock.m_pageMultiplier * 2);
      m_state.config.m_sectorsPerPage = static_cast<BYTE>(m_state.config.m_sectorsPerPage * 2);
      ++m_state.sysBlock.m_sysSectorShift;
      n /= 2;
    }
  } else {
    m_state.config.m_flashFlags &= static_cast<BYTE>(~0x04);
  }
  m_engine.WriteRegister(m_state.config.m_flashFlags, 0x7006);
  m_engine.WriteRegister(m_state.config.m_sectorShift, 0x7011);
  m_engine.WriteRegister(m_state.config.m_sectorMask, 0x7012);
  m_state.config.m_chipCount = m_state.buffers.m_sub[0][511];
  return true;
}

// The maker's bad blocks of the first n blocks into the image's defect list, with the list index
// at which every group of 1024 blocks starts.
bool CSystemBlockFormat::ListMakerDefects(DWORD& n) {
  PushModeBits();
  std::memset(m_state.sysBlock.m_listAreas, 0, sizeof m_state.sysBlock.m_listAreas);
  // This destroys the parameter block in m_sub[0], so anything needed from it must have been taken
  // before.
  std::memset(m_state.buffers.m_sub[0], 0, 4 * CFlashEngine::kSubBufferSize);
  PopModeBits();
  BYTE* img = m_state.sysBlock.m_systemBlockImage;
  // The bounds live in the third list area, 512 bytes or 256 words, and must not outlive m_state.
  m_state.sysBlock.m_groupBounds = reinterpret_cast<WORD*>(m_state.sysBlock.m_listAreas[2]);
  m_state.sysBlock.m_groupBoundCount = 0;
  m_state.sysBlock.m_defectCount = 0;
  m_state.sysBlock.m_pairCount = 0;
  // Block numbers are 16-bit and the boundaries list holds 256 entries.
  n = std::min<DWORD>(n, 0x10000);
  // The 16-bit limit is the tighter one: 65536 blocks make 64 groups and 65 bounds. n is a
  // reference, so the caller goes on with the reduced count.
  n = std::min<DWORD>(n, (sizeof m_state.sysBlock.m_listAreas[2] / 2 - 1) * kGroupBlocks);
  for (DWORD j = 0; j < n; ++j) {
    if (j % kGroupBlocks == 0)
      m_state.sysBlock.m_groupBounds[m_state.sysBlock.m_groupBoundCount++] = m_state.sysBlock.m_defectCount;
    m_state.transfer.m_block = static_cast<WORD>(j);
    if (!m_engine.ReadBlockStatus()) continue;
    // More bad blocks than the image holds: refuse rather than write over the pair list.
    if (m_state.sysBlock.m_defectCount >= CFlashEngine::kMaxSystemDefects) return false;
    const WORD v = static_cast<WORD>(j);
    std::memcpy(img + kDefectListAt + std::size_t(m_state.sysBlock.m_defectCount) * 2, &v, 2);
    ++m_state.sysBlock.m_defectCount;
  }
  // The closing bound lets the size of every group be taken as a difference. For 2048 blocks with
  // defects 5, 1030 and 1031 the bounds are 0, 1 and 3.
  m_state.sysBlock.m_groupBounds[m_state.sysBlock.m_groupBoundCount++] = m_state.sysBlock.m_defectCount;
  qv::PutLe16(img + 512, m_state.sysBlock.m_defectCount);
  ResetSpareCursor();
  return true;
}

// Flash types 8 and 64: within each group, pairs that remap the bad blocks of one four-block
// quad onto the good positions of another.
bool CSystemBlockFormat::FindRemapPairs(DWORD n) {
  BYTE* img = m_state.sysBlock.m_systemBlockImage;
  auto defect = [&](DWORD i) {
    WORD v;
    std::memcpy(&v, img + kDefectListAt + i * 2, 2);
    return v;
  };
  const std::size_t room = std::max<std::size_t>(m_state.sysBlock.m_defectCount, 8);
  std::vector<BYTE> masks;
  std::vector<DWORD> quads;
  masks.reserve(room + 1);
  quads.reserve(room + 1);
  for (DWORD k = 1; k <= n / kGroupBlocks; ++k) {
    const DWORD end = m_state.sysBlock.m_groupBounds[k];
    DWORD idx = m_state.sysBlock.m_groupBounds[k - 1];
    DWORD cursor = (k - 1) * kGroupBlocks;
    // The first group passes over five good blocks, the four that BuildSystemBlock takes as system
    // block and spares plus one more; the other groups pass over one. With block 0 bad, the cursor
    // stops at block 5.
    const int need = k == 1 ? 5 : 1;
    for (int good = 0;;) {
      if (idx < end && cursor == defect(idx)) {
        ++idx;
      } else if (++good == need) {
        break;
      }
      ++cursor;
    }
    // A set bit is a good position that may still be used. Positions up to the cursor are cleared:
    // block 5 gives 0xFC for quad 1. The upper four bits stay set so that the test against 0xFF
    // works.
    masks.assign(1, static_cast<BYTE>((0xFE << (cursor % 4)) & 0xFF));
    quads.assign(1, cursor / 4);
    for (; idx < end; ++idx) {
      const DWORD d = defect(idx);
      // The list is ascending, so comparing with the last quad is enough. Quads without a defect
      // are not entered, apart from the starting one.
      if (d / 4 == quads.back())
        masks.back() = static_cast<BYTE>(masks.back() & ~(1u << (d % 4)));
      else {
        quads.push_back(d / 4);
        masks.push_back(static_cast<BYTE>(0xFF & ~(1u << (d % 4))));
      }
    }
    for (std::size_t e = 0; e < quads.size(); ++e) {
      for (std::size_t f = e + 1; f < quads.size(); ++f) {
        // Two quads fit when every position is good in at least one of them: 0xFD and 0xFB do,
        // 0xFD and 0xFD do not.
        if ((masks[e] | masks[f]) != 0xFF) continue;
        for (DWORD o = 0; o < 4; ++o) {
          if (masks[f] & (1u << o)) continue;
          if (m_state.sysBlock.m_pairCount >= CFlashEngine::kMaxRemapPairs) return false;
          // The bad block comes first, then its replacement at the same position. Quads 10 and 20
          // with masks 0xFD and 0xFB give the pair 82, 42.
          const WORD pair[2] = {static_cast<WORD>(4 * quads[f] + o), static_cast<WORD>(4 * quads[e] + o)};
          std::memcpy(img + kPairListAt + std::size_t(m_state.sysBlock.m_pairCount) * 4, pair, 4);
          ++m_state.sysBlock.m_pairCount;
          // Raising the bounds below k shrinks only this group's difference and leaves the start
          // of the next group alone. Afterwards these bounds no longer index the defect list.
          for (DWORD g = 0; g < k && g < m_state.sysBlock.m_groupBoundCount; ++g) ++m_state.sysBlock.m_groupBounds[g];
        }
        // Quad e loses the positions it gave away, 0xFD and 0xFB leaving 0xF9, and may still serve
        // another quad. Mask 0 keeps quad f from being matched again, since no entry has a full
        // mask.
        masks[e] = static_cast<BYTE>(masks[e] & masks[f]);
        masks[f] = 0;
      }
    }
  }
  // Counts block numbers, two for each pair, rather than pairs.
  qv::PutLe16(img + 1536, static_cast<WORD>(2 * m_state.sysBlock.m_pairCount));
  return true;
}

// The engine's names for the system-block format.
int CFlashEngine::FormatWithSystemBlock() { return CSystemBlockFormat(m_state, *this).FormatWithSystemBlock(); }
bool CFlashEngine::SetupFlashForSystemBlock() { return CSystemBlockFormat(m_state, *this).SetupFlashForSystemBlock(); }
int CFlashEngine::ClearOldTables(int mode) { return CSystemBlockFormat(m_state, *this).ClearOldTables(mode); }
int CFlashEngine::BuildSystemBlock(WORD groups) { return CSystemBlockFormat(m_state, *this).BuildSystemBlock(groups); }
void CFlashEngine::SetSpareFromInfo(BYTE position, const BYTE* record6) {
  CSystemBlockFormat(m_state, *this).SetSpareFromInfo(position, record6);
}
void CFlashEngine::ResetSpareCursor() { CSystemBlockFormat(m_state, *this).ResetSpareCursor(); }
// The depth and saved bytes live in m_state, so a push and its pop match even though each call
// builds its own temporary object.
void CFlashEngine::PushModeBits() { CSystemBlockFormat(m_state, *this).PushModeBits(); }
void CFlashEngine::PopModeBits() { CSystemBlockFormat(m_state, *this).PopModeBits(); }
