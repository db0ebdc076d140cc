// Error-code description files: the description list and the code table read from the same text.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "production/run/error_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::ofstream("ErrorCodes-English.txt", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::vector<std::string> items;
  ReadErrorCodeDescriptions(".\\ErrorCodes-English.txt", items);
  ERROR_CODE_MAP map;
  LoadErrorCodeTable(map, ".\\ErrorCodes-English.txt");
  return 0;
}
