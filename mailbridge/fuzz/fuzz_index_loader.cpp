// The index file's loader over any bytes: no crash, no read outside the buffer, and every record it
// keeps has two non-empty texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mailbridge/sync_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  mailbridge::CMailIndex index;
  std::uint32_t version = 0;
  int result = mailbridge::ParseIndexBuffer(data, size, index, &version);
  if (!result && index.GetCount()) std::abort();
  for (std::size_t i = 0; i < index.GetCount(); ++i) {
    const auto* r = index.GetAt(i);
    if (r->pcEntryId.empty() || r->usbEntryId.empty() || index.Lookup(r->usbEntryId) == nullptr) std::abort();
  }
  return 0;
}
