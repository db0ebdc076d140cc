// Flash part list text: the index loader's and the detail loader's parsing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "production/config/flash_list.h"

// Parses the same text once as an index and once as a detail table, each into a fresh record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto index = std::make_unique<FLASH_LIST_INDEX>();
  auto detail = std::make_unique<FLASH_LIST_DETAIL>();
  prodcfg::ParseFlashListText(text, index.get(), nullptr);
  prodcfg::ParseFlashListText(text, nullptr, detail.get());
  // Both passes must count the same entries, within kFlashListEntries; the trap turns a mismatch
  // into a crash.
  if (index->entryCount != detail->entryCount || index->entryCount > kFlashListEntries) __builtin_trap();
  return 0;
}
