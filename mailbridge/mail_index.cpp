/*
 * Keeps the pairs of copied items in memory and finds one by its drive-side EntryID. The records
 * stay in the order they were added, while a separate hash table holds only positions into them,
 * so the two must be filled and emptied together. ParseIndexBuffer turns the bytes of an index
 * file into Add calls. Add makes room, stores the record and enters it in the table that Lookup
 * probes.
 */
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/byte_order.h"
#include "mailbridge/sync_index.h"

namespace mailbridge {

namespace {

double GetF64(const unsigned char* p) { return std::bit_cast<double>(qv::Le64(p)); }

std::uint64_t KeyHash(std::string_view key) { return std::hash<std::string_view>()(key); }

}  // namespace

CMailIndex::CMailIndex() = default;
CMailIndex::~CMailIndex() { Clear(); }

// Pointers handed out by Add and Lookup are invalid after this.
void CMailIndex::Clear() {
  byUsbEntryId.clear();
  byUsbEntryId.shrink_to_fit();
  records.clear();
  records.shrink_to_fit();
}

// The slot of the key, or the empty slot where it would go; the table always has an empty slot.
size_t CMailIndex::Find(std::string_view key, std::uint32_t hash) const {
  // The mask stands in for a modulo only because the slot count is a power of two.
  size_t mask = byUsbEntryId.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = byUsbEntryId[i];
    if (!s.ref || (s.hash == hash && records[s.ref - 1].usbEntryId == key)) return i;
  }
}

// `slots` must be a power of two above the number of used slots, or Find would miss slots or never
// end. The stored hashes are reused, so no key is hashed again.
void CMailIndex::Grow(size_t slots) {
  std::vector<Slot> old;
  old.swap(byUsbEntryId);
  byUsbEntryId.resize(slots);
  for (const Slot& s : old)
    if (s.ref) byUsbEntryId[Find(records[s.ref - 1].usbEntryId, s.hash)] = s;
}

// Doubles from 16 until at most half the slots can be used: 9 records need 18, which gives 32. It
// never shrinks the table.
void CMailIndex::Reserve(size_t count) {
  size_t want = 16;
  while (want < count * 2) want *= 2;
  if (want > byUsbEntryId.size()) Grow(want);
}

MAIL_INDEX_RECORD* CMailIndex::Add(const char* pcEntryId, const char* usbEntryId, double pcModified,
                                   double usbModified) {
  if (!pcEntryId || !*pcEntryId || !usbEntryId || !*usbEntryId) return nullptr;
  // A slot holds position + 1 in 32 bits, with 0 meaning empty, so the count has to stay below
  // that range.
  if (records.size() >= UINT32_MAX - 1) return nullptr;
  if ((records.size() + 1) * 2 > byUsbEntryId.size()) Reserve(records.size() + 1);
  MAIL_INDEX_RECORD* r = &records.emplace_back();
  r->pcEntryId = pcEntryId;
  r->usbEntryId = usbEntryId;
  r->pcModified = pcModified;
  r->usbModified = usbModified;
  auto hash = static_cast<std::uint32_t>(KeyHash(r->usbEntryId));
  // A later record for the same drive item takes the earlier one's place in the table.
  byUsbEntryId[Find(r->usbEntryId, hash)] = Slot{hash, static_cast<std::uint32_t>(records.size())};
  return r;
}

MAIL_INDEX_RECORD* CMailIndex::Lookup(std::string_view usbEntryId) const {
  // Before the first Add or Reserve there is no slot at all, and Find would index into nothing.
  if (byUsbEntryId.empty()) return nullptr;
  const Slot& s = byUsbEntryId[Find(usbEntryId, static_cast<std::uint32_t>(KeyHash(usbEntryId)))];
  return s.ref ? const_cast<MAIL_INDEX_RECORD*>(&records[s.ref - 1]) : nullptr;
}

// A cut-off tail ends the loop but still returns 1 with the whole records before it. With
// one-character texts at offset 11, the NULs are at 12 and 14, the times at 15 and 23, and the
// next record starts at 31.
int ParseIndexBuffer(const unsigned char* data, size_t size, CMailIndex& index, std::uint32_t* version) {
  index.Clear();
  if (size < SYNC_INDEX_FILE::kHeaderSize) return 0;
  if (std::memcmp(data, SYNC_INDEX_FILE::kSignature, 3) != 0) return 0;
  // Set before the magic is checked, so the caller receives it even when the magic is refused.
  if (version) *version = qv::Le32(data + 3);
  if (qv::Le32(data + 7) != SYNC_INDEX_FILE::kMagic) return 0;
  // A record of two 32-digit EntryIDs takes 82 bytes.
  index.Reserve((size - SYNC_INDEX_FILE::kHeaderSize) / 82 + 1);
  size_t off = SYNC_INDEX_FILE::kHeaderSize;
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
