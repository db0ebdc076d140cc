// Flash identification: the flash interface registers from the parameter page, and the chips that
// answer the ID read.
#include "base/byte_order.h"
#include "singlechip/llf/llf_context.h"

namespace {

// ID records are 5 bytes apart, and the caller has already matched record 0. Counting stops at the
// first mismatch, so matches in records 0, 1 and 3 give 2; the most is 8.
int CountChips(const BYTE* ids, BYTE first, BYTE second) {
  int chips = 1;
  for (int i = 1; i < 8 && ids[i * 5] == first && ids[i * 5 + 1] == second; ++i) ++chips;
  return chips;
}


}  // namespace

bool LlfReadFlashIds(LLF_CONTEXT* c) {
  const BYTE* p = c->pParam;
  c->spareWithTransfer = TRUE;
  c->flags = 3;
  c->wordCount = 256;
  c->column = 0;
  c->reg7003 = p[15];
  // Written before the ID read, so a mismatch below returns false with this register and the first
  // few context fields already changed.
  LlfWriteRegister(c, 0x7003, p[15]);
  BYTE ids[512] = {};
  LlfReadIdRecords(c, ids);  // only the reply counts
  if (ids[0] != p[0] || ids[1] != p[1]) return false;
  c->mlc = (p[15] & 3) != 0;
  c->reg7004 = p[14];
  c->reg7013 = p[8];
  // p[6] is the high byte of the block count: 0x10 with p[7] = 0 means 4096 blocks per chip and a
  // register value of 15.
  c->reg7014 = static_cast<BYTE>(p[6] - 1);
  c->reg7015 = p[10];
  LlfWriteRegister(c, 0x7004, c->reg7004);
  LlfWriteRegister(c, 0x7013, c->reg7013);
  LlfWriteRegister(c, 0x7014, c->reg7014);
  LlfWriteRegister(c, 0x7015, c->reg7015);
  c->flags |= p[11];
  if (p[10] == 2) c->flags |= 0x40;
  c->pagesPerBlock = p[9];
  LlfWriteRegister(c, 0x7058, p[9]);
  c->blocksPerChip = static_cast<WORD>(p[6] << 8 | p[7]);
  c->planes = p[5];
  c->banks = p[16];
  c->banksMinusOne = static_cast<BYTE>(p[16] - 1);
  // The larger page: shift 3 gives mask 7 and 8 sectors per page, against shift 2, mask 3 and 4
  // sectors otherwise.
  if (p[509] != 0 && p[11] == 0) {
    c->flags |= 0x04;
    c->pageShift = 3;
    c->sectorMask = 7;
  } else {
    c->pageShift = 2;
    c->sectorMask = 3;
  }
  c->sectorsPerPage = static_cast<BYTE>(1u << c->pageShift);
  LlfWriteRegister(c, 0x7011, c->pageShift);
  LlfWriteRegister(c, 0x7012, c->sectorMask);
  c->chips = static_cast<BYTE>(CountChips(ids, p[0], p[1]));
  // Sent only now because the steps above keep adding bits to flags.
  LlfWriteRegister(c, 0x7006, c->flags);
  const BYTE banks[4] = {p[9], p[16], static_cast<BYTE>(p[16] - 1), 1};
  LlfSetupBanks(c, banks);
  return true;
}

bool LlfReadFlashIdsV2(LLF_CONTEXT* c) {
  const BYTE* p = c->pParam;
  c->column = 0;
  const BYTE none[4] = {0, 0, 0, 0};
  // Clears the bank setup before the IDs are read; this routine does not set it again.
  LlfSetupBanks(c, none);
  c->spareWithTransfer = TRUE;
  c->flags = 3;
  c->wordCount = 256;
  BYTE ids[512] = {};
  LlfReadIdRecords(c, ids);
  bool straight = ids[0] == p[0] && ids[1] == p[1];
  // The two ID bytes may arrive in either order. The chip count then compares against the bytes as
  // read, so it works for both.
  bool swapped = ids[0] == p[1] && ids[1] == p[0];
  if (!straight && !swapped) return false;
  c->chips = static_cast<BYTE>(CountChips(ids, ids[0], ids[1]));
  c->mlc = (p[15] & 3) != 0;
  c->reg7003 = p[15];
  c->reg7004 = p[14];
  c->reg7013 = p[8];
  c->reg7014 = static_cast<BYTE>(p[6] - 1);
  c->reg7015 = p[10];
  LlfWriteRegister(c, 0x7003, c->reg7003);
  LlfWriteRegister(c, 0x7004, c->reg7004);
  LlfWriteRegister(c, 0x7013, c->reg7013);
  LlfWriteRegister(c, 0x7014, c->reg7014);
  LlfWriteRegister(c, 0x7015, c->reg7015);
  if (p[11] != 0)
    c->flags |= 0x24;
  else
    c->flags &= static_cast<BYTE>(~0x20);
  c->pagesPerBlock = p[9];
  LlfWriteRegister(c, 0x7058, p[9]);
  c->pageShift = 0;
  c->sectorMask = 0;
  // Stays 1 even when pageShift grows below, so SectorAddress is just the page address plus
  // sectorInPage.
  c->sectorsPerPage = 1;
  c->d5SubCode = (ids[0] == 0xAD || ids[0] == 0x20) ? 1 : 0;

  c->blocksPerChip = static_cast<WORD>(p[6] << 8 | p[7]);
  c->pagesPerAddressingBlock = p[9];
  BYTE r1AE = p[9], r1AF = 1, r1B0 = p[10], r1B1 = p[10], r1B4 = 0, r1B5 = 1;
  BYTE r1B6 = p[4] == 0xFF ? 0 : static_cast<BYTE>(p[4] & 3);
  // p[15] selects the plane layout. Any other value fails here, after several registers have been
  // written but before type2Geometry is filled.
  switch (p[15]) {
    case 4:
    case 32:
      c->planeMode = 2;
      break;
    case 8:
    case 64:
      c->planeMode = 1;
      r1B5 = 4;
      break;
    case 12:
    case 96:
      r1B0 = static_cast<BYTE>(r1B0 + 2);
      c->planeMode = 3;
      r1AF = 4;
      r1B4 = 2;
      c->pageShift = 2;
      c->sectorMask = 3;
      c->pagesPerAddressingBlock = static_cast<WORD>(p[9] * 4);
      break;
    default:
      return false;
  }
  // Doubles the addressing unit on top of the layout chosen above: p[15] = 12 with p[9] = 128
  // gives shift 2 and 512 pages, which become shift 3, mask 7 and 1024 pages.
  if (p[509] != 0 && p[11] == 0) {
    c->flags |= 0x04;
    c->pageShift = static_cast<BYTE>(c->pageShift + 1);
    c->sectorMask = static_cast<BYTE>((1u << c->pageShift) - 1);
    c->pagesPerAddressingBlock = static_cast<WORD>(c->pagesPerAddressingBlock * 2);
  }
  LlfWriteRegister(c, 0x7011, c->pageShift);
  LlfWriteRegister(c, 0x7012, c->sectorMask);
  LlfWriteRegister(c, 0x7006, c->flags);
  BYTE* g = c->type2Geometry;
  qv::PutBe16(g, c->blocksPerChip);
  qv::PutBe16(g + 2, c->pagesPerAddressingBlock);
  g[4] = r1AE;
  g[5] = r1AF;
  g[6] = r1B0;
  g[7] = r1B1;
  // The highest page number in a block, such as 127 for 128 pages.
  qv::PutBe16(g + 8, static_cast<WORD>(p[9] - 1));
  g[10] = r1B4;
  g[11] = r1B5;
  g[12] = r1B6;
  // The array index follows the register number, so g[4] goes to 0x1AE and g[12] to 0x1B6. Keep
  // the array order when changing a field.
  for (int i = 0; i < 13; ++i) LlfWriteRegister(c, static_cast<WORD>(0x1AA + i), g[i]);
  return true;
}
