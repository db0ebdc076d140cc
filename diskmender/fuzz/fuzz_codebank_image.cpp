// Image bytes as the code bank loads them: .hex records and .bin files into each buffer size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diskmender/code_bank_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t bufferSize : {1536u, 8192u, 16384u, 21504u, 26624u}) {
    std::vector<BYTE> buffer(bufferSize);
    LoadCodeBankImageBytes(bytes, true, buffer);
    LoadCodeBankImageBytes(bytes, false, buffer);
  }
  return 0;
}
