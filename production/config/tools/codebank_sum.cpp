// Prints the checksums that the settings dialog's code-bank check stores for image files:
//   codebank_sum codeswap <image>   -> CODESWAP_CHECKSUM
//   codebank_sum fdm <image>        -> FDM_CHECKSUM (QV4764 rule)
//   codebank_sum crc <init> <file>  -> CRC-16/CCITT of the whole file from init
//   codebank_sum block <length> <file> -> the low-level format's read-back check of a code-swap block
//   codebank_sum load <size> <image> <out> -> the image loaded into a zeroed buffer of size bytes,
//                                     written to out; exit 3 when it does not fit
// Used by the checksum test, which compares them with an independent implementation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "production/config/code_bank.h"
#include "platform/dev/image_files.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: codebank_sum codeswap|fdm <image> | crc <init> <file>\n");
    return 2;
  }
  uint16_t sum = 0;
  if (std::strcmp(argv[1], "codeswap") == 0) {
    if (!prodcfg::CodeSwapChecksum(argv[2], sum)) return 1;
  } else if (std::strcmp(argv[1], "fdm") == 0) {
    if (!prodcfg::FdmChecksum(argv[2], sum)) return 1;
  } else if (std::strcmp(argv[1], "crc") == 0 && argc >= 4) {
    std::ifstream f(argv[3], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    sum = Crc16Ccitt(data.data(), data.size(), static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 0)));
  } else if (std::strcmp(argv[1], "block") == 0 && argc >= 4) {
    std::ifstream f(argv[3], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    data.resize(std::strtoul(argv[2], nullptr, 0), 0);
    sum = prodcfg::CodeSwapBlockChecksum(data.data(), data.size());
  } else if (std::strcmp(argv[1], "load") == 0 && argc >= 5) {
    std::vector<uint8_t> buffer(std::strtoul(argv[2], nullptr, 0), 0);
    imagefile::ImageLoad load = imagefile::LoadImageFile(argv[3], buffer.data(), buffer.size());
    if (!load.opened) return 1;
    if (load.overflow) return 3;
    std::ofstream out(argv[4], std::ios::binary);
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    std::printf("%u\n", load.value);
    return out ? 0 : 1;
  } else {
    return 2;
  }
  std::printf("%u\n", sum);
  return 0;
}
