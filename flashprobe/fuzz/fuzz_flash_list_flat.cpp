// The flat flash list text: index and detail parsing of any bytes stay inside their tables.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "flashprobe/flash_list_flat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto index = std::make_unique<flashprobe::FLASH_LIST_INDEX>();
  auto detail = std::make_unique<flashprobe::FLASH_LIST_DETAIL>();
  flashprobe::ParseFlatListText(text, index.get(), nullptr);
  flashprobe::ParseFlatListText(text, nullptr, detail.get());
  if (index->entryCount != detail->entryCount || index->entryCount > flashprobe::kListEntries) __builtin_trap();
  return 0;
}
