#include <cstring>

#include "mailbridge/sync_index.h"

namespace mailbridge {

namespace {

std::uint32_t GetU32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
double GetF64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

}  // namespace

CMailIndex::CMailIndex() { byUsbEntryId.reserve(10); }
CMailIndex::~CMailIndex() { Clear(); }

void CMailIndex::Clear() {
  byUsbEntryId.clear();
  records.clear();
  records.shrink_to_fit();
}

MAIL_INDEX_RECORD* CMailIndex::Add(const char* pcEntryId, const char* usbEntryId, double pcModified,
                                   double usbModified) {
  if (!pcEntryId || !*pcEntryId || !usbEntryId || !*usbEntryId) return nullptr;
  MAIL_INDEX_RECORD* r = &records.emplace_back(MAIL_INDEX_RECORD{pcEntryId, usbEntryId, pcModified, usbModified});
  // A later record for the same drive item replaces the earlier one in the table.
  byUsbEntryId.insert_or_assign(std::string_view(r->usbEntryId), r);
  return r;
}

MAIL_INDEX_RECORD* CMailIndex::Lookup(const std::string& usbEntryId) const {
  auto it = byUsbEntryId.find(usbEntryId);
  return it == byUsbEntryId.end() ? nullptr : it->second;
}

int ParseIndexBuffer(const unsigned char* data, size_t size, CMailIndex& index, std::uint32_t* version) {
  index.Clear();
  if (size < kIndexHeaderSize) return 0;
  if (std::memcmp(data, "UPI", 3) != 0) return 0;
  if (version) *version = GetU32(data + 3);
  if (GetU32(data + 7) != kIndexMagic) return 0;
  // A record of two 32-digit EntryIDs takes 82 bytes.
  index.Reserve((size - kIndexHeaderSize) / 82 + 1);
  size_t off = kIndexHeaderSize;
  while (off < size) {
    const void* nul1 = std::memchr(data + off, 0, size - off);
    if (!nul1) break;
    size_t end1 = static_cast<size_t>(static_cast<const unsigned char*>(nul1) - data);
    if (end1 + 1 >= size) break;
    const void* nul2 = std::memchr(data + end1 + 1, 0, size - end1 - 1);
    if (!nul2) break;
    size_t end2 = static_cast<size_t>(static_cast<const unsigned char*>(nul2) - data);
    if (size - (end2 + 1) < 16) break;
    const char* pc = reinterpret_cast<const char*>(data + off);
    const char* usb = reinterpret_cast<const char*>(data + end1 + 1);
    double pcTime = GetF64(data + end2 + 1);
    double usbTime = GetF64(data + end2 + 9);
    off = end2 + 17;
    // A record with an empty text is passed over; the records after it still load.
    if (!*pc || !*usb) continue;
    index.Add(pc, usb, pcTime, usbTime);
  }
  return 1;
}

}  // namespace mailbridge
