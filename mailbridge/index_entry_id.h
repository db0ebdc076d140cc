// An EntryID held by an index record: the client's own 32 characters are kept inside the record,
// so that loading an index of many thousand records makes no allocation per text and a lookup
// compares the text where the record is; a longer one is kept as a string of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace mailbridge {

class IndexEntryId {
 public:
  IndexEntryId() = default;
  explicit IndexEntryId(const char* text) { Assign(text ? std::string_view(text) : std::string_view()); }
  explicit IndexEntryId(std::string_view text) { Assign(text); }
  explicit IndexEntryId(const std::string& text) { Assign(text); }
  IndexEntryId& operator=(const char* text) {
    Assign(text ? std::string_view(text) : std::string_view());
    return *this;
  }
  IndexEntryId& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  IndexEntryId& operator=(const std::string& text) {
    Assign(text);
    return *this;
  }

  std::string_view view() const { return size_ == kLong ? std::string_view(long_) : std::string_view(short_, size_); }
  const char* c_str() const { return size_ == kLong ? long_.c_str() : short_; }
  size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return std::string(view()); }

  friend bool operator==(const IndexEntryId& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const IndexEntryId& a, const IndexEntryId& b) { return a.view() == b.view(); }
  friend std::ostream& operator<<(std::ostream& out, const IndexEntryId& id) { return out << id.view(); }

 private:
  static constexpr std::uint8_t kLong = 0xFF;
  void Assign(std::string_view text) {
    if (text.size() < sizeof short_) {
      std::copy(text.begin(), text.end(), short_);
      short_[text.size()] = '\0';
      size_ = static_cast<std::uint8_t>(text.size());
      long_.clear();
    } else {
      long_.assign(text);
      size_ = kLong;
    }
  }
  char short_[33] = {};
  std::uint8_t size_ = 0;
  std::string long_;
};

}  // namespace mailbridge
