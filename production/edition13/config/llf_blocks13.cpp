/*
 * Fills and checks the fixed-layout byte blocks of a low-level format, working in buffers the
 * caller owns and keeping no state between calls. The parameter page is built in layers: filler,
 * list values, port and configuration settings, then the customization, so a later layer
 * overwrites an earlier one and their order matters. The code-swap functions work on different
 * parts of one image, as the stamp ends before the two checksum bytes that the read-back check
 * compares. The remaining builders write their whole output, so old buffer contents do not
 * survive.
 */
#include "production/edition13/config/llf_blocks13.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "production/config/flash_tables.h"
#include "production/device/chip_ids.h"

namespace e13 {
namespace {

constexpr std::size_t kCrcAt = 506;

void PutText(BYTE* at, std::size_t limit, const std::string& text) {
  std::memcpy(at, text.data(), std::min(limit, text.size()));
}

int IntegerOf(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// Interleave factors are given up on for a layout the controller cannot interleave.
void AdjustInterleave(BYTE* page, const FLASH_PAGE_SETTINGS& s) {
  if (s.flashCount <= 1) return;
  // Set before the test below, which has to see the configured factor rather than the one from the
  // list.
  if (IntegerOf(s.interleavePara) > 0) page[22] = static_cast<BYTE>(IntegerOf(s.interleaveOn));
  // Without a second channel only a factor of exactly 2 in byte 22 triggers the change; with one,
  // any non-zero factor does.
  const bool adjust = s.secondChannel == 0 ? page[19] != 0 && page[21] != 0 && page[22] == 2
                                           : page[19] != 0 && page[21] != 0 && page[22] != 0;
  if (!adjust) return;
  page[21] = 0;
  for (std::size_t at : {213u, 229u, 245u, 261u})
    if (page[at] == 0xF1 || page[at] == 0x78) page[at] = 0x70;
  if (page[9] == 0xB6) page[9] = 0xB2;
}

}  // namespace

void ApplyCustomization(const CUSTOMIZATION_BLOCK& b, BYTE* page) {
  if (b[0] == 0) return;
  page[101] = b[7];
  page[117] = b[8];
  page[181] = b[5];
  page[197] = b[6];
  page[190] = b[1];
  page[205] = b[2];
  page[110] = b[3];
  page[125] = b[4];
}

void BuildFlashParamPage(const FLASH_LIST_DETAIL& detail, int entry, const FLASH_PAGE_SETTINGS& s, BYTE (&page)[512]) {
  // Bytes beyond the copied width keep this 0x30 filler unless a later step sets them.
  std::memset(page, 0x30, sizeof page);
  const bool platform3185 = PlatformOfChip(s.chipId) == kPlatform3185;
  if (entry >= 0 && entry < kFlashListEntries) {
    // Every entry gets the width of the widest line; values it does not have are 0.
    const int width = std::clamp(detail.widest, 0, 512);
    // The page starts at list value 5: with a width of 40, bytes 0 to 39 take values 5 to 44.
    for (int i = 0; i < width; ++i)
      page[i] = 5 + i < kFlashEntryValues ? static_cast<BYTE>(detail.values[entry][5 + i]) : 0;
  }
  FillFlashParamFromDetail(detail, entry, page, platform3185);
  if (!platform3185 && s.useExtKey != 0) page[24] |= 0x20;
  if (s.interleave) AdjustInterleave(page, s);
  // A manual spare area replaces the list's value, high byte first: 300 tenths (0x012C) puts 0x01
  // in byte 6 and 0x2C in byte 7.
  if (s.rsaList == "Manual Set") {
    page[7] = static_cast<BYTE>(s.spareTenths & 0xFF);
    page[6] = static_cast<BYTE>((s.spareTenths >> 8) & 0xFF);
  }
  if (platform3185) page[25] = page[26] = page[27] = 0;
  std::memset(page + 28, 0, 4);
  page[291] = 0;
  page[508] = 0xA5;
  page[509] = static_cast<BYTE>(s.secondChannel);
  page[510] = 0x5A;
  page[511] = static_cast<BYTE>(s.flashCount);
  // With the test on, bits 7 and 4 are set; with it off, only bit 7 is cleared and bit 4 stays as
  // it was. Neither touches the 0x20 set above.
  if (s.enPreRw != 0) {
    if (s.enPreRwTest != 0)
      page[24] |= 0x90;
    else
      page[24] &= 0x7F;
  }
  ApplyCustomization(s.customization, page);
}

void StampCodeSwap(BYTE* image, const CODESWAP_STAMP& s) {
  // Clearing first leaves no remains of a longer earlier text and zeroes the gap at 404 to 415. A
  // text of 32 or more characters fills its field with no terminating zero.
  std::memset(image + 368, 0, 480 - 368);
  PutText(image + 368, 32, s.configName);
  // Low byte first: 0x12345678 is stored as 78 56 34 12.
  image[400] = static_cast<BYTE>(s.llfTime);
  image[401] = static_cast<BYTE>(s.llfTime >> 8);
  image[402] = static_cast<BYTE>(s.llfTime >> 16);
  image[403] = static_cast<BYTE>(s.llfTime >> 24);
  PutText(image + 416, 32, s.flashPartNumber);
  PutText(image + 448, 32, s.toolVersion);
  std::memset(image + 480, 0, 18);
  // With its terminating zero inside the 18 bytes.
  PutText(image + 480, 17, s.codeBankVersion);
}

bool CodeSwapReadBackMatches(const BYTE* data, std::size_t n) {
  // Bytes 506 and 507 must both be present before they are read.
  if (n < 508) return false;
  // The checksum is stored high byte first, unlike the time in the stamp.
  const WORD carried = static_cast<WORD>(data[kCrcAt] << 8 | data[kCrcAt + 1]);
  return prodcfg::CodeSwapBlockChecksum(data, std::min<std::size_t>(n, 2048)) == carried;
}

bool FdmKindFits(BYTE kind, BYTE pageByte4) {
  if (kind == 0xFF) return true;
  if (pageByte4 == 7) return kind == 2;
  if (pageByte4 == 6) return kind == 1;
  return true;
}

void BuildSecondFdmImage(const BYTE* c, BYTE pageByte19, BYTE* second) {
  std::memset(second, 0, kSecondFdmImageSize);
  // Each 2048-byte head plus this part makes 8192 or 4096 bytes, so two copies end at 16384 or
  // 8192, exactly where the tail begins.
  const std::size_t fdm = pageByte19 != 0 ? 8192 - 2048 : 4096 - 2048;
  const std::size_t tail = pageByte19 != 0 ? 16384 : 8192;
  BYTE* out = second;
  auto put = [&](std::size_t from, std::size_t count) {
    std::memcpy(out, c + from, count);
    out += count;
  };
  put(0, 2048);
  put(2048, fdm);
  put(0, 2048);
  put(2048, fdm);
  // The tail keeps its offset from the combined image, which must therefore hold all 28672 bytes.
  put(tail, kSecondFdmImageSize - tail);
}

void BuildDefaultParamBlock(const DEFAULT_PARAM_SETTINGS& s, BYTE (&b)[512]) {
  std::memset(b, 0, sizeof b);
  // The template.
  b[0] = 0x03;
  b[1] = 0xFC;
  b[2] = 0x5A;
  b[3] = 0x2C;
  b[4] = 0x3B;
  b[5] = 0x7D;
  std::memcpy(b + 6, "QELVORA", 7);
  std::memcpy(b + 14, "1.0", 3);
  std::memset(b + 18, '0', 24);
  std::memcpy(b + 77, "USB Drive", 9);
  const BYTE tail[7] = {0x32, 0x10, 0x04, 0x04, 0x32, 0x07, 0x07};
  // All seven bytes are replaced below: 122 by the current, 123 to 128 by the LED settings.
  std::memcpy(b + 122, tail, sizeof tail);
  // The fields of this drive.
  std::memset(b + 6, 0, 12);
  std::memcpy(b + 6, "QELVORA", 7);
  std::memcpy(b + 14, "1.00", 4);
  std::memset(b + 18, 0, 24);
  char address[3];
  // Two hex digits and the terminator fill the buffer exactly; address 5 is stored as the
  // characters 05.
  std::snprintf(address, sizeof address, "%02X", s.usbAddress);
  b[18] = static_cast<BYTE>(address[0]);
  b[19] = static_cast<BYTE>(address[1]);
  b[59] = s.removable ? 0x00 : 0x80;
  // Capacity goes in high byte first.
  b[60] = static_cast<BYTE>(s.capacity >> 24);
  b[61] = static_cast<BYTE>(s.capacity >> 16);
  b[62] = static_cast<BYTE>(s.capacity >> 8);
  b[63] = static_cast<BYTE>(s.capacity);
  std::memset(b + 77, 0, 16);
  std::memcpy(b + 77, "USB Drive", 9);
  b[120] = static_cast<BYTE>(s.timeout);
  b[121] = 0;
  // Halved with the remainder dropped, so 100 and 101 both give 50.
  b[122] = static_cast<BYTE>(s.maxCurrent / 2);
  std::memcpy(b + 123, s.led, 6);
}

}  // namespace e13
