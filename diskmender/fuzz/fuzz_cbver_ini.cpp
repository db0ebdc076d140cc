// The code bank's version file: version choice and the name list, in both editions.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "diskmender/code_bank_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::ofstream("CBVer.ini", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  for (bool update : {false, true}) {
    CodeBankList list;
    std::snprintf(list.version, sizeof list.version, "070213A");
    ReadCodeBankList(".\\CBVer.ini", update, list);
    if (list.count < 0 || list.count > CodeBankList::kMaxNames) __builtin_trap();
  }
  return 0;
}
