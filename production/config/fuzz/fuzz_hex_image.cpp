// Controller image .hex text: the size rule and the record loader into a bounded buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dev/image_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  imagefile::HexImageSizeOfText(text);
  std::vector<uint8_t> buffer(20480);
  imagefile::LoadHexImageText(text, buffer.data(), buffer.size());
  return 0;
}
