// Flash block addressing, the firmware ("FDM") block writes, the code download, the marked-block
// search and the whole-flash erase of one port.
#pragma once

#include "platform/win/win_types.h"
#include "production/device/isp_block.h"
#include "production/device/port_record.h"
#include "production/device/vendor_cmd.h"

inline constexpr DWORD kFdmImageSmall = 22528;  // 44 sectors: platform 3185 without the size flag
inline constexpr DWORD kFdmImageLarge = 28672;  // 56 sectors
inline constexpr WORD kFdmListMemory = 0x1355;  // controller memory naming the block with the list copy

DWORD ReadU32BE(const BYTE* buffer, WORD offset);
// Sectors of one block of the port: 2^r[2] x 2^r[4] x (wordMode + 1) x (r[19] + 1) x (r[21] + 1)
// x 2^r[22], computed in double precision; its low 32 bits.
DWORD BlockSizeSectors(const BYTE* flashParamBlock, int wordMode);
// Flash address of the block's first sector (wraps at 32 bits).
DWORD BlockToFlashAddress(DWORD block, const BYTE* flashParamBlock, int wordMode);

// The image buffers hold kFdmImageLarge bytes (kFdmImageSmall for a platform 3185 port without
// the size flag), or `sectors` x 512 when the caller gives its own sector count (0: 44 for a
// platform 3185 port without the size flag, else 56). Failures store the code in the record: 54,
// or 89 through WriteFdmAtBlock.
int WriteFdmBlock(const BYTE* image, PORT_RECORD& port, DWORD flashAddress, int sizeFlag, int sectors = 0);
int WriteFdmAtBlock(PORT_RECORD& port, DWORD block, const BYTE* image, int sizeFlag, int sectors = 0);
int WriteFdmAtListedBlock(PORT_RECORD& port, WORD offset, const BYTE* sector, const BYTE* image, int sizeFlag,
                          int sectors = 0);
// What an edition does differently when it writes the FDM list; the defaults are edition 2.0's.
struct FDM_LOAD_RULES {
  PagePrepare prepare = PreparePageEntry;  // before each page read
  // When set, flash address 0's list counts only with this tag at byte 239 (3185) or 227 (3417).
  const char* makerTag = nullptr;
  // When set and the port's block ratio is 4: this image goes to the list's first pair, and the
  // pairs at +8/+24 (this image) and +12/+28 (the main image) are written where listed.
  const BYTE* ratioFourImage = nullptr;
  // A listed block at flash address 0 (where the list itself lives) fails with 89, unwritten.
  bool keepAddressZero = false;
  int sectors = 0;  // WriteFdmBlock's count
};
// Platform 3417's extra pairs of the list at `offset` when the port's block ratio is 4: image B at the
// blocks listed at offset + 8 and + 24, image A at + 12 and + 28, a pair only when its first block is
// listed. 1 when written or not due, 0 at the first failure.
int WriteFdmAtExtraBlocks(PORT_RECORD& port, WORD offset, const BYTE* page, const BYTE* imageA, const BYTE* imageB,
                          int sizeFlag, const FDM_LOAD_RULES& rules);
// Writes the image to every block of the flash's FDM list; the flash address of the first one,
// 0 on failure (code 44 for an unknown platform, 88 when the list cannot be read).
DWORD LoadFdmBlocks(CVendorCmd& cmd, PORT_RECORD& port, BYTE* work, const BYTE* image, int sizeFlag,
                    const FDM_LOAD_RULES& rules);
DWORD LoadFdmBlocks(CVendorCmd& cmd, PORT_RECORD& port, BYTE* work, const BYTE* image, int sizeFlag,
                    int sectors = 0);

// Vendor command DE with the platform's code image length (8192 on 3185, 7168 on 3417); 1 sent.
int DownloadCodeImage(const BYTE* image, PORT_RECORD& port);

// What the marked-block search needs of the flash engine: its current block and page, its pages
// per block, the 14-byte spare record of ReadBlockInfo and its register write.
class FLASH_BLOCK_READER {
 public:
  virtual ~FLASH_BLOCK_READER() = default;
  // Command CE at page + block x pages per block; fills the spare record; always 1.
  virtual int ReadBlockInfo() = 0;
  virtual int WriteRegister(BYTE value, WORD reg) = 0;

  WORD currentBlock = 0;
  WORD currentPage = 0;
  BYTE pagesPerBlock = 0;
  BYTE spare[14] = {};
};

// The engine's two commands on a port's handle variable and transport mode.
class PortBlockReader final : public FLASH_BLOCK_READER {
 public:
  explicit PortBlockReader(PORT_RECORD& port);
  int ReadBlockInfo() override;
  int WriteRegister(BYTE value, WORD reg) override;

 private:
  PORT_RECORD& port_;
  CVendorCmd cmd_;
};

// Searches group `group` of the flash downwards for the marked block (mode 0: 03 FB; mode 1:
// 03 F7 04/05, then a page 03 F7 07 above it) within the port's restart timer ("RebootTimer<port>",
// timeOutSeconds). flashPara is the configuration's FLASH_PARA block. 0 not found, 1 found in
// mode 0, 2 found in mode 1; outBlock names the block found in the downward search.
int FindMarkedBlock(int port, const PORT_RECORD& record, FLASH_BLOCK_READER& engine, int group, int mode,
                    WORD* outBlock, const BYTE* flashPara, int timeOutSeconds);

// Programs the flash interface registers from the engine-layout parameter block P (modified:
// P[29] gets 0x20 for a two-plane request) and erases every block; always 1.
int EraseFlashWithParameters(PORT_RECORD& port, BYTE* parameters);
