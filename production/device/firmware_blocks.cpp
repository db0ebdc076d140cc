/*
 * Turns block numbers into flash addresses and sends the firmware image, the code image and the
 * erase commands to one port. Loading the FDM image first reads a sector that lists block numbers,
 * then passes each chosen entry through the address calculation to the header and data writes; the
 * first failure ends the run with a code in the port record. The marked-block search works on an
 * abstract reader instead, setting its block and page and then examining the spare record it
 * fills.
 */
#include "production/device/firmware_blocks.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "platform/win/sync.h"
#include "platform/win/timers.h"
#include "production/device/isp_block.h"
#include "production/device/port_error_codes.h"

namespace {

BYTE* Bytes(const BYTE* p) { return const_cast<BYTE*>(p); }  // the send path takes a mutable buffer

// Builds a fresh command object per call, so the port's current transport mode applies to it.
// Callers take a nonzero result as success.
int Send(PORT_RECORD& port, BYTE opcode, DWORD address, WORD count, DWORD length, const BYTE* buffer, BYTE dataIn,
         BYTE extra) {
  CVendorCmd cmd(&port.hDevice);
  cmd.SetTransportMode(port.nTransportMode);
  return cmd.SendVendorCommand(port.hDevice, opcode, address, count, length, Bytes(buffer), dataIn, 0, extra);
}

HANDLE ArmRestartTimer(int port, int seconds) {
  char name[32];
  std::snprintf(name, sizeof name, "RebootTimer%d", port);
  // The timer is manual-reset, so once it has fired it stays signalled and Fired can poll it
  // repeatedly without using up the signal.
  HANDLE timer = CreateWaitableTimer(nullptr, TRUE, name);
  if (!timer) return nullptr;
  LARGE_INTEGER due;
  // A negative due time is relative to now, in units of 100 ns: 20 seconds become -200000000.
  due.QuadPart = -static_cast<LONGLONG>(seconds) * 10000000LL;
  SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
  return timer;
}

// A timer that could not be made counts as fired: the search then looks at one block only.
bool Fired(HANDLE timer) { return !timer || WaitForSingleObject(timer, 0) != WAIT_TIMEOUT; }

void Cancel(HANDLE timer) {
  if (timer) CancelWaitableTimer(timer);
}

void Close(HANDLE& timer) {
  if (timer) CloseHandle(timer);
  timer = nullptr;
}

// 2^e of a signed exponent byte as a whole number (0 below 1).
unsigned long long Pow2Signed(BYTE exponent) {
  const int e = static_cast<signed char>(exponent);
  // The cap at 63 keeps the shift within the 64-bit type. Exponent 0x0A gives 1024, while 0xFF is
  // -1 and gives 0.
  return e < 0 ? 0 : 1ull << (e > 63 ? 63 : e);
}

}  // namespace

DWORD ReadU32BE(const BYTE* buffer, WORD offset) { return qv::Be32(buffer + offset); }

DWORD BlockSizeSectors(const BYTE* r, int wordMode) {
  // With r[2] = 2, r[4] = 7, r[21] = 1 and the other terms 0 this is 4 x 128 x 2 = 1024 sectors,
  // so block 3 starts at address 3072. Even with the exponent bytes at 255 the product stays
  // finite in a double.
  const double size = std::ldexp(1.0, r[2]) * std::ldexp(1.0, r[4]) * (wordMode + 1.0) * (r[19] + 1.0) *
                      (r[21] + 1.0) * std::ldexp(1.0, r[22]);
  // Truncated to 64 bits (modulo 2^64 beyond), of which the low 32 count.
  const double wrapped = std::fmod(size, 18446744073709551616.0);
  // The conversion to 64 bits is defined only for values below 2^64, which the fmod above ensures.
  return static_cast<DWORD>(static_cast<unsigned long long>(wrapped));
}

DWORD BlockToFlashAddress(DWORD block, const BYTE* flashParamBlock, int wordMode) {
  return block * BlockSizeSectors(flashParamBlock, wordMode);
}

int WriteFdmBlock(const BYTE* image, PORT_RECORD& port, DWORD flashAddress, int sizeFlag, int sectors) {
  // The header command goes out before the image; its bytes after 03 FA are zero. On platforms
  // other than 3185 and 3417 it is the whole write, and the function returns 1 after it.
  BYTE header[512] = {0x03, 0xFA, 0x00};
  if (!Send(port, 0xD1, flashAddress, 0, sizeof header, header, 0, 0)) {
    port.nErrorCode = FLASH_DATA_MANAGEMENT_ERROR;
    return 0;
  }
  const unsigned platform = PlatformOfChip(port.dwChipId);
  if (platform != kPlatform3185 && platform != kPlatform3417) return 1;
  // A caller's positive count wins. 44 sectors are 22528 bytes and 56 are 28672, so the image
  // buffer must hold at least the amount chosen here.
  if (sectors <= 0) sectors = platform == kPlatform3185 && sizeFlag == 0 ? 44 : 56;
  if (!Send(port, 0xC3, flashAddress, static_cast<WORD>(sectors), static_cast<DWORD>(sectors) * 512u, image, 0, 7)) {
    port.nErrorCode = FLASH_DATA_MANAGEMENT_ERROR;
    return 0;
  }
  return 1;
}

int WriteFdmAtBlock(PORT_RECORD& port, DWORD block, const BYTE* image, int sizeFlag, int sectors) {
  const DWORD address = BlockToFlashAddress(block, port.FlashParamBlock, port.nWordMode);
  if (WriteFdmBlock(image, port, address, sizeFlag, sectors)) return 1;
  // Replaces the code that WriteFdmBlock has just stored, so callers of this function see one code
  // whether the header or the data failed.
  port.nErrorCode = CODE_SWAP_LOAD_ERROR;
  return 0;
}

int WriteFdmAtListedBlock(PORT_RECORD& port, WORD offset, const BYTE* sector, const BYTE* image, int sizeFlag,
                          int sectors) {
  return WriteFdmAtBlock(port, ReadU32BE(sector, offset), image, sizeFlag, sectors);
}

namespace {

// All ones is what erased flash reads as, so such an entry names no block.
bool Listed(const BYTE* page, WORD offset) { return ReadU32BE(page, offset) != 0xFFFFFFFF; }

bool WriteListedUnderRules(PORT_RECORD& port, WORD offset, const BYTE* page, const BYTE* image, int sizeFlag,
                           const FDM_LOAD_RULES& rules) {
  // The test is on the address, not the block number, so it also catches a product that wraps:
  // block 0x400000 with 1024 sectors per block gives 2^32, which is 0 in 32 bits.
  if (rules.keepAddressZero && BlockToFlashAddress(ReadU32BE(page, offset), port.FlashParamBlock, port.nWordMode) == 0) {
    port.nErrorCode = CODE_SWAP_LOAD_ERROR;
    return false;
  }
  return WriteFdmAtListedBlock(port, offset, page, image, sizeFlag, rules.sectors) == 1;
}

}  // namespace

int WriteFdmAtExtraBlocks(PORT_RECORD& port, WORD offset, const BYTE* page, const BYTE* imageA, const BYTE* imageB,
                          int sizeFlag, const FDM_LOAD_RULES& rules) {
  if (port.nBlockRatio != 4) return 1;
  // For a list at 184 the pairs are the entries at 192 and 208 with image B, and at 196 and 212
  // with image A.
  const struct {
    WORD first, second;
    const BYTE* image;
  } pairs[] = {{static_cast<WORD>(offset + 8), static_cast<WORD>(offset + 24), imageB},
               {static_cast<WORD>(offset + 12), static_cast<WORD>(offset + 28), imageA}};
  for (const auto& pair : pairs) {
    if (!Listed(page, pair.first)) continue;
    if (!WriteListedUnderRules(port, pair.first, page, pair.image, sizeFlag, rules) ||
        !WriteListedUnderRules(port, pair.second, page, pair.image, sizeFlag, rules))
      return 0;
  }
  return 1;
}

// Reads the list into work, picks the list to trust, then writes through WriteListedUnderRules.
// The work buffer needs 512 bytes and must stay unchanged until the last write, because each entry
// is read from it at the moment it is used. Blocks written before a failure stay written.
DWORD LoadFdmBlocks(CVendorCmd& cmd, PORT_RECORD& port, BYTE* work, const BYTE* image, int sizeFlag,
                    const FDM_LOAD_RULES& rules) {
  const unsigned platform = PlatformOfChip(port.dwChipId);
  if (platform != kPlatform3185 && platform != kPlatform3417) {
    port.nErrorCode = CONTROLLER_MISMATCH_ERROR;
    return 0;
  }
  const WORD p = platform == kPlatform3185 ? 192 : 184;
  auto readSector = [&](DWORD address) {
    // The preparation runs before the fallback read as well, not just once per load.
    rules.prepare(cmd);
    return cmd.ReadPhysical(address, work, 512) == CVendorCmd::kStatusOk;
  };
  auto address = [&](WORD offset) { return BlockToFlashAddress(ReadU32BE(work, offset), port.FlashParamBlock, port.nWordMode); };
  auto write = [&](WORD offset, const BYTE* img) { return WriteListedUnderRules(port, offset, work, img, sizeFlag, rules); };
  if (!readSector(0)) {
    port.nErrorCode = READ_ABS_ERROR;
    return 0;
  }
  // Without a tag to look for, the test passes before strlen could see the null pointer. The tag
  // is checked on the list from address 0, not on the fallback copy.
  const bool tagged = !rules.makerTag || std::memcmp(work + (platform == kPlatform3185 ? 239 : 227), rules.makerTag,
                                                     std::strlen(rules.makerTag)) == 0;
  if (!tagged || ReadU32BE(work, p) == 0) {
    // The list's copy in the block that controller memory names. Unread, the buffer would still
    // hold flash address 0's list and steer the image onto blocks that list never named.
    BYTE memory[512];
    if (cmd.ReadMemory(kFdmListMemory, memory) != CVendorCmd::kStatusOk) {
      port.nErrorCode = READ_ABS_ERROR;
      return 0;
    }
    // The block number is two bytes, high byte first: 01 2C is block 300.
    const DWORD q = static_cast<DWORD>(memory[0]) << 8 | memory[1];
    if (!readSector(BlockToFlashAddress(q, port.FlashParamBlock, port.nWordMode))) {
      port.nErrorCode = READ_ABS_ERROR;
      return 0;
    }
  }
  const DWORD result = address(p);
  const bool ratioFour = rules.ratioFourImage && port.nBlockRatio == 4;
  const BYTE* first = ratioFour ? rules.ratioFourImage : image;
  // The partner of an entry lies 16 bytes after it: 192 and 208 on 3185, 184 and 200 on 3417.
  if (!write(p, first) || !write(static_cast<WORD>(p + 16), first)) return 0;
  if (platform == kPlatform3417) {
    // This second pair takes the main image even when the first pair got the ratio-four image.
    if (Listed(work, 188) && (!write(188, image) || !write(204, image))) return 0;
    if (rules.ratioFourImage && !WriteFdmAtExtraBlocks(port, p, work, image, rules.ratioFourImage, sizeFlag, rules)) return 0;
  }
  return result;
}

// Leaves the tag and the ratio-four image unset, so the first list is accepted without a tag and
// the extra pairs are not written.
DWORD LoadFdmBlocks(CVendorCmd& cmd, PORT_RECORD& port, BYTE* work, const BYTE* image, int sizeFlag, int sectors) {
  FDM_LOAD_RULES rules;
  rules.sectors = sectors;
  // A damaged list naming block 0 would have the image overwrite the list itself.
  rules.keepAddressZero = true;
  return LoadFdmBlocks(cmd, port, work, image, sizeFlag, rules);
}

int DownloadCodeImage(const BYTE* image, PORT_RECORD& port) {
  const unsigned platform = PlatformOfChip(port.dwChipId);
  // No caller asks for another platform; it gets nothing sent.
  if (platform != kPlatform3185 && platform != kPlatform3417) return 0;
  const DWORD length = platform == kPlatform3185 ? 8192 : 7168;
  return Send(port, 0xDE, 0, 0, length, image, 0, 0) ? 1 : 0;
}

// The reader keeps a reference to the record and hands the address of its handle to the command
// object, so the record must outlive the reader.
PortBlockReader::PortBlockReader(PORT_RECORD& port) : port_(port), cmd_(&port.hDevice) {
  cmd_.SetTransportMode(port.nTransportMode);
}

int PortBlockReader::ReadBlockInfo() {
  BYTE info[512] = {};
  // Page 3 of block 5 with 64 pages per block is page 323 of the flash.
  const DWORD page = currentPage + static_cast<DWORD>(currentBlock) * pagesPerBlock;
  // The result is not examined; if the command leaves info untouched, its zeros match none of the
  // marks the search looks for.
  cmd_.SendVendorCommand(port_.hDevice, 0xCE, page, 0, sizeof info, info, 1, 0, 0);
  std::memcpy(spare, info, sizeof spare);
  return 1;
}

int PortBlockReader::WriteRegister(BYTE value, WORD reg) {
  // Register 0x70D7 with value 0xFE travels as address 0x70D7FE00.
  const DWORD address = static_cast<DWORD>(reg) << 16 | static_cast<DWORD>(value) << 8;
  return cmd_.SendVendorCommand(port_.hDevice, 0xC1, address, 0, 0, nullptr, 1, 0, 0);
}

int FindMarkedBlock(int port, const PORT_RECORD& record, FLASH_BLOCK_READER& engine, int group, int mode,
                    WORD* outBlock, const BYTE* flashPara, int timeOutSeconds) {
  *outBlock = 0;
  engine.pagesPerBlock = static_cast<BYTE>(Pow2Signed(flashPara[4]));
  const WORD g = static_cast<WORD>(Pow2Signed(flashPara[3]));
  WORD start;
  if (record.nWordMode) {
    start = static_cast<WORD>(g - 1);
    // A 0 bit selects the chip; past the eighth chip none is.
    engine.WriteRegister(group >= 0 && group < 8 ? static_cast<BYTE>(~(1u << group)) : 0xFF, 0x70D7);
  } else {
    // Without word mode the groups lie one after another: with g = 1024, group 1 starts its search
    // at block 2047. In word mode the chip select picks the group, and the search starts at 1023.
    start = static_cast<WORD>((group + 1) * g - 1);
  }
  // The mode doubles as the page read in the downward search: page 0 for mode 0, page 1 for mode
  // 1.
  engine.currentPage = static_cast<WORD>(mode);
  HANDLE timer = ArmRestartTimer(port, timeOutSeconds);
  bool found = false;
  for (WORD block = start;; --block) {
    engine.currentBlock = block;
    engine.ReadBlockInfo();
    const BYTE* s = engine.spare;
    const bool match = mode == 0 ? (s[0] == 0x03 && s[1] == 0xFB)
                                 : (s[0] == 0x03 && s[1] == 0xF7 && (s[2] == 0x04 || s[2] == 0x05));
    if (match) {
      *outBlock = block;
      Cancel(timer);
      found = true;
      break;
    }
    // The counter is unsigned, so the loop must leave here; another decrement would wrap to 65535.
    if (block == 0) {
      Cancel(timer);
      break;
    }
    if (Fired(timer)) break;
  }
  Close(timer);
  if (!found) return 0;
  if (mode == 0) return 1;

  // The upward search gets a full time allowance of its own, whatever the first one used.
  timer = ArmRestartTimer(port, timeOutSeconds);
  int result = 0;
  // Starts at the block just found and goes up to where the first search began. The counter is
  // wider than WORD so that it can pass a start of 65535 and end the loop.
  for (unsigned block = *outBlock; block <= start && result == 0; ++block) {
    engine.currentBlock = static_cast<WORD>(block);
    for (unsigned page = 1; page < engine.pagesPerBlock; ++page) {
      engine.currentPage = static_cast<WORD>(page);
      engine.ReadBlockInfo();
      if (engine.spare[0] == 0x03 && engine.spare[1] == 0xF7 && engine.spare[2] == 0x07) {
        Cancel(timer);
        result = 2;
        break;
      }
    }
    // Time is checked between blocks, so a block once begun is read to its last page. After a
    // timeout the result is 0, yet outBlock still names the block from the first search.
    if (result == 0 && Fired(timer)) break;
  }
  Close(timer);
  return result;
}

int EraseFlashWithParameters(PORT_RECORD& port, BYTE* P) {
  if (P[509]) P[29] |= 0x20;
  const unsigned d = (P[14] & 0x40) ? 0 : P[509];
  // With P[8] = 10, P[511] = 2 and P[509] = 1 this is 1024 x (2 / 2) = 1024 blocks; bit 0x40 in
  // P[14] makes d 0 and gives 2048. P must hold 512 bytes, and the mask keeps the shift below 32.
  const WORD blocks = static_cast<WORD>((1u << (P[8] & 31)) * (P[511] / (d + 1)));
  const struct {
    WORD reg;
    BYTE value;
  } writes[] = {{0x701F, P[14]}, {0x7020, P[15]}, {0x7021, P[16]}, {0x7022, P[17]}, {0x701A, P[14]}, {0x7018, P[4]},
                {0x7011, P[1]},  {0x7019, P[5]},  {0x7016, P[3]},  {0x7012, 0},     {0x7013, 0},     {0x7014, 0}};
  // The registers are programmed before the first erase command, in table order.
  for (const auto& w : writes)
    Send(port, 0xC1, static_cast<DWORD>(w.reg) << 16 | static_cast<DWORD>(w.value) << 8, 0, 0, nullptr, 1, 0);
  for (DWORD block = 0; block < blocks; ++block) Send(port, 0xC5, block, 0, 0, nullptr, 1, 0);
  return 1;
}
