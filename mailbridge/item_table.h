// A destination folder's items by EntryID, for one folder of a synchronisation: an open-addressed
// table over the EntryIDs read once, so that a lookup costs a hash and mostly one comparison and
// filling it costs nothing per item: the client's EntryIDs are kept inside the entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mailbridge/index_entry_id.h"
#include "platform/com/com.h"

namespace mailbridge {

class ItemTable {
 public:
  explicit ItemTable(size_t count) {
    entries_.reserve(count);
    size_t slots = 16;
    while (slots < count * 2) slots *= 2;
    slots_.assign(slots, Slot{});
  }
  // A later item with the same EntryID takes the earlier one's place.
  void Add(std::string_view id, IDispatch* item) {
    if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
    auto hash = Hash(id);
    Slot& s = slots_[Find(id, hash)];
    if (s.ref) {
      entries_[s.ref - 1].item = item;
      return;
    }
    entries_.push_back(Entry{IndexEntryId(id), item});
    s = Slot{hash, static_cast<std::uint32_t>(entries_.size())};
  }
  // The item under that EntryID, null when there is none or it was taken; set it to null to take it.
  IDispatch** Find(std::string_view id) {
    const Slot& s = slots_[Find(id, Hash(id))];
    if (!s.ref || !entries_[s.ref - 1].item) return nullptr;
    return &entries_[s.ref - 1].item;
  }

 private:
  struct Entry {
    IndexEntryId id;
    IDispatch* item;
  };
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t ref = 0;  // position in entries_ + 1; 0 empty
  };
  static std::uint32_t Hash(std::string_view id) { return static_cast<std::uint32_t>(std::hash<std::string_view>()(id)); }
  size_t Find(std::string_view id, std::uint32_t hash) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.ref || (s.hash == hash && entries_[s.ref - 1].id.view() == id)) return i;
    }
  }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.ref) slots_[Find(entries_[s.ref - 1].id.view(), s.hash)] = s;
  }
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
};

}  // namespace mailbridge
