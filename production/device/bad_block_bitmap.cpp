/*
 * The geometry goes into the engine first because the sector number is computed from it. The mask
 * 7 limits each power to 128, which fits a BYTE, and bits already set in the bitmap stay set.
 */
#include "production/device/bad_block_bitmap.h"

int ReadBadBlockBitmap(CFlashEngine& engine, const BYTE* flashPara, BYTE* bitmap, DWORD block) {
  engine.SetPagesPerBlock(static_cast<BYTE>(1u << (flashPara[4] & 7)));
  engine.SetSectorsPerPage(static_cast<BYTE>(1u << (flashPara[2] & 7)));
  const DWORD sector = DWORD(engine.SectorsPerPage()) * block * engine.PagesPerBlock();
  BYTE list[4 * 512] = {};
  engine.ReadSectorRun(sector, 4, list);
  for (int i = 0; i < 1024; ++i) {
    const WORD n = static_cast<WORD>(list[2 * i] << 8 | list[2 * i + 1]);
    if (n != 0 && n != 0xFFFF) bitmap[n / 8] |= static_cast<BYTE>(1u << (n & 7));
  }
  return 1;
}
