// A store written straight to JSON text, one item a line, without building a document first: the
// client saves every changed store when a session ends, and a store of many thousand items must not
// cost more to save than to walk.
#include <array>
#include <charconv>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/number_text.h"

namespace platform::mailclient {

namespace {

// Length of the well-formed UTF-8 sequence at p, 0 when there is none.
size_t Utf8Length(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || n > left) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (n == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) return 0;
  return n;
}

// Texts are the client's bytes; a byte that is not part of UTF-8 is kept as the character of that
// number, so that a folder name in a Windows code page never stops a save.
void PutText(std::string& out, std::string_view text) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  for (size_t i = 0; i < size;) {
    // A run of printable ASCII that needs no escape goes in at once.
    size_t run = i;
    while (run < size && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '"' && p[run] != '\\') ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      ++i;
    } else if (size_t n = Utf8Length(p + i, size - i)) {
      out.append(text.data() + i, n);
      i += n;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
      ++i;
    }
  }
  out += '"';
}

void PutInteger(std::string& out, long long v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc() ? end : buf);
}

// The shortest text that reads back as the same double.
void PutNumber(std::string& out, double d) {
  if (!std::isfinite(d)) d = 0;
  char buf[32];
  out.append(buf, PutShortestNumber(buf, d));
}

// Bytes that go into a JSON string as they are: printable ASCII but the quote and the backslash.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// Eight bytes a step: a byte below 0x20, at or above 0x80, or equal to the quote or the backslash
// sets its top bit in the mask (each test is exact for whether any byte of the word matches).
bool Plain(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
  auto zeroByte = [](std::uint64_t w) { return (w - kOnes) & ~w & kTops; };
  size_t i = 0;
  std::uint64_t bad = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    bad |= ((w - kOnes * 0x20) & ~w & kTops) | (w & kTops) | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\'));
  }
  bool plain = bad == 0;
  for (; i < text.size(); ++i) plain &= kPlainByte[static_cast<unsigned char>(text[i])];
  return plain;
}

// The common item, whose texts need no escapes, made up in place at the end of the text.
bool PutPlainItem(std::string& out, const MailItem& item, bool first) {
  static constexpr std::string_view kOpen = ",\n{\"entryId\":\"", kClass = "\",\"class\":",
                                    kModified = ",\"modified\":", kSubject = ",\"subject\":\"";
  static constexpr size_t kFixed = kOpen.size() + kClass.size() + kModified.size() + kSubject.size() + 2 + 24 + 32;
  std::string_view id = item.entryId, subject = item.subject;
  if (item.withoutInterface || !std::isfinite(item.modified) || (!item.entryId.Made() && !Plain(id)) ||
      !Plain(subject))
    return false;
  // Made up on the stack when it fits, so that the text's room is not cleared first only to be
  // written over.
  char local[256];
  const size_t most = id.size() + subject.size() + kFixed;
  size_t at = out.size();
  const bool onStack = most <= sizeof local;
  if (!onStack) out.resize(at + most);
  char* const begin = onStack ? local : out.data() + at;
  char* const end = begin + most;
  char* p = begin;
  auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  put(first ? kOpen.substr(1) : kOpen);
  put(id);
  put(kClass);
  if (item.itemClass >= 0 && item.itemClass < 100) {  // every class the client knows
    if (item.itemClass >= 10) *p++ = static_cast<char>('0' + item.itemClass / 10);
    *p++ = static_cast<char>('0' + item.itemClass % 10);
  } else {
    p = std::to_chars(p, end, item.itemClass).ptr;
  }
  put(kModified);
  p = PutShortestNumber(p, item.modified);
  put(kSubject);
  put(subject);
  put("\"}");
  if (onStack) out.append(local, static_cast<size_t>(p - begin));
  else out.resize(at + static_cast<size_t>(p - begin));
  return true;
}

void PutFolder(std::string& out, const MailStore& store, const MailFolder& folder, bool root) {
  out += root ? "\"displayName\":" : "{\"name\":";
  PutText(out, folder.name);
  out += ",\"entryId\":";
  PutText(out, folder.entryId);
  if (folder.type >= 0) {
    out += ",\"type\":";
    PutInteger(out, folder.type);
  }
  for (auto& [kind, weak] : store.defaults) {
    if (weak.lock().get() == &folder) {
      out += ",\"default\":";
      PutInteger(out, kind);
    }
  }
  out += ",\"items\":[";
  bool first = true;
  for (auto& it : folder.items) {
    if (PutPlainItem(out, *it, first)) {
      first = false;
      continue;
    }
    out += first ? "\n{\"entryId\":" : ",\n{\"entryId\":";
    first = false;
    PutText(out, it->entryId);
    out += ",\"class\":";
    PutInteger(out, it->itemClass);
    out += ",\"modified\":";
    PutNumber(out, it->modified);
    out += ",\"subject\":";
    PutText(out, it->subject);
    if (it->withoutInterface) out += ",\"withoutInterface\":true";
    out += '}';
  }
  out += "],\"folders\":[";
  first = true;
  for (auto& f : folder.folders) {
    out += first ? "\n" : ",\n";
    first = false;
    PutFolder(out, store, *f, false);
  }
  out += ']';
  if (!root) out += '}';
}

size_t CountItems(const MailFolder& folder) {
  size_t n = folder.items.size() + 1;
  for (auto& f : folder.folders) n += CountItems(*f);
  return n;
}

}  // namespace

std::string StoreToText(const MailStore& store, const std::uint64_t* fileStamp) {
  std::string out;
  StoreToText(store, fileStamp, out);
  return out;
}

void StoreToText(const MailStore& store, const std::uint64_t* fileStamp, std::string& out) {
  out.clear();
  out.reserve(CountItems(*store.root) * 112 + 256);
  out += '{';
  if (fileStamp) {
    char head[64];
    std::snprintf(head, sizeof head, "\"fileStamp\":%" PRIu64 ",", *fileStamp);
    out += head;
  }
  out += "\"nextId\":" + std::to_string(store.nextId) + ",";
  PutFolder(out, store, *store.root, true);
  out += "}\n";
}

bool SidecarFileStamp(const std::string& text, std::uint64_t& fileStamp) {
  std::uint64_t stamp = 0;
  int used = 0;
  std::string head = text.substr(0, 64);
  if (std::sscanf(head.c_str(), "{\"fileStamp\":%" SCNu64 ",%n", &stamp, &used) != 1 || used == 0) return false;
  fileStamp = stamp;
  return true;
}

}  // namespace platform::mailclient
