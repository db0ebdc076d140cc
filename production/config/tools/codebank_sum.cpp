// Prints the checksums that the settings dialog's code-bank check stores for image files:
//   codebank_sum codeswap <image>   -> CODESWAP_CHECKSUM
//   codebank_sum fdm <image>        -> FDM_CHECKSUM (QV4764 rule)
//   codebank_sum crc <init> <file>  -> CRC-16/CCITT of the whole file from init
// Used by the checksum test, which compares them with an independent implementation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "production/config/code_bank.h"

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
  } else {
    return 2;
  }
  std::printf("%u\n", sum);
  return 0;
}
