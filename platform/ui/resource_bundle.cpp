/*
 * Parses language bundles into ANSI texts and keeps each loaded one under a made-up instance
 * handle. AfxSetResourceHandle picks the active bundle, which FindBundleString and
 * BundleDialogTemplate then consult; without one they leave the caller to the program's own
 * resources. Parsing runs outside the lock, while one mutex guards the bundle table, the handle
 * counter and the active pointer.
 */
#include "platform/ui/resource_bundle.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/resources.h"
#include "platform/win/files.h"

namespace platform::ui {

namespace {

// One parsed language file. The three text maps are filled by Parse and not changed afterwards;
// only `overlaid` grows later, under BundleMutex.
struct Bundle {
  UINT codePage = 0;
  std::map<UINT, std::string> strings;
  std::map<UINT, std::string> captions;
  std::map<UINT, std::map<int, std::string>> controls;
  std::map<UINT, std::unique_ptr<DialogTemplate>> overlaid;  // built on first use
};

std::mutex& BundleMutex() {
  static std::mutex m;
  return m;
}
std::map<std::uintptr_t, std::unique_ptr<Bundle>>& Bundles() {
  static std::map<std::uintptr_t, std::unique_ptr<Bundle>> b;
  return b;
}
// Handles are plain numbers, not addresses, so they may only be looked up in Bundles(), never
// dereferenced. The counter moves on by 0x10000 before use, which makes the first handle
// 0x7A010000, and a freed bundle's number is not handed to the next one.
std::uintptr_t g_nextHandle = 0x7A000000;
Bundle* g_active = nullptr;

// Checked after each block is appended, so the text can pass 4 MiB by less than one 4096-byte read
// before loading gives up.
constexpr std::size_t kMaxBundleBytes = 4u << 20;

// Keeps empty fields: "string", tab, "5", tab gives three fields with the last one empty, so an
// entry may have an empty text. The result has at least one field, which lets Parse read f[0]
// unchecked.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// Accepts decimal digits with an optional minus, from -1 up to `limit`. The cap of 10 characters
// keeps the sum far from overflowing. `value` is written only on success; callers that cannot take
// -1 test for it themselves, and only control ids may be -1.
bool ParseNumber(const std::string& s, long long limit, long long& value) {
  if (s.empty() || s.size() > 10) return false;
  long long v = 0;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    i = 1;
    if (s.size() == 1) return false;
  }
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (neg) v = -v;
  if (v > limit || v < -1) return false;
  value = v;
  return true;
}

bool ValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xE4 >> 4 is 14, so three bytes. A stray
    // continuation byte such as 0x80 matches no case and gives 0, which fails.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Fails on an unknown escape or a lone backslash at the end, and Parse then rejects the whole
// bundle rather than the one line.
bool Unescape(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

// All or nothing: the first bad line returns null and drops what was read so far. A repeated id is
// not an error; the later text replaces the earlier one.
std::unique_ptr<Bundle> Parse(const std::string& text) {
  auto b = std::make_unique<Bundle>();
  std::istringstream in(text);
  std::string line;
  bool header = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!header) {
      if (line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF) line.erase(0, 3);  // byte-order mark
      if (line != "QVRES 1") return nullptr;
      header = true;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (!ValidUtf8(line)) return nullptr;
    const auto f = SplitTabs(line);
    long long id = 0, control = 0;
    std::string value;
    if (f[0] == "codepage" && f.size() == 2) {
      // A second codepage line is refused, because texts already converted would be in a different
      // code page from those that follow.
      if (!ParseNumber(f[1], 65535, id) || id <= 0 || b->codePage != 0) return nullptr;
      b->codePage = static_cast<UINT>(id);
      continue;
    }
    // Each text is converted as soon as it is read, so the code page has to be known by now.
    if (b->codePage == 0) return nullptr;
    if (f[0] == "string" && f.size() == 3 && ParseNumber(f[1], 65535, id) && id >= 0 && Unescape(f[2], value)) {
      b->strings[static_cast<UINT>(id)] = Utf8ToAnsi(value, b->codePage);
    } else if (f[0] == "caption" && f.size() == 3 && ParseNumber(f[1], 65535, id) && id >= 0 &&
               Unescape(f[2], value)) {
      b->captions[static_cast<UINT>(id)] = Utf8ToAnsi(value, b->codePage);
    } else if (f[0] == "control" && f.size() == 4 && ParseNumber(f[1], 65535, id) && id >= 0 &&
               ParseNumber(f[2], 65535, control) && Unescape(f[3], value)) {
      b->controls[static_cast<UINT>(id)][static_cast<int>(control)] = Utf8ToAnsi(value, b->codePage);
    } else {
      return nullptr;
    }
  }
  if (!header || b->codePage == 0) return nullptr;
  return b;
}

// Takes ownership of the bundle; a null from a failed Parse passes through as a null handle.
HINSTANCE Keep(std::unique_ptr<Bundle> b) {
  if (!b) return nullptr;
  std::lock_guard lock(BundleMutex());
  const std::uintptr_t h = g_nextHandle += 0x10000;
  Bundles()[h] = std::move(b);
  return reinterpret_cast<HINSTANCE>(h);
}

}  // namespace

HINSTANCE LoadResourceBundleText(const std::string& text) { return Keep(Parse(text)); }

HINSTANCE LoadResourceBundle(LPCSTR path) {
  if (!path) return nullptr;
  HANDLE f = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return nullptr;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
    if (text.size() > kMaxBundleBytes) {
      ok = false;
      break;
    }
  }
  CloseHandle(f);
  return ok ? LoadResourceBundleText(text) : nullptr;
}

BOOL FreeResourceBundle(HINSTANCE bundle) {
  std::lock_guard lock(BundleMutex());
  auto it = Bundles().find(reinterpret_cast<std::uintptr_t>(bundle));
  if (it == Bundles().end()) return FALSE;
  // Lookups follow g_active without searching the table, so it must be cleared before the bundle
  // is destroyed. Templates that BundleDialogTemplate built from this bundle go with it.
  if (g_active == it->second.get()) g_active = nullptr;
  Bundles().erase(it);
  return TRUE;
}

bool FindBundleString(UINT id, std::string& out) {
  std::lock_guard lock(BundleMutex());
  if (!g_active) return false;
  auto it = g_active->strings.find(id);
  if (it == g_active->strings.end()) return false;
  // Copied while the lock is held, so the caller's text survives a later FreeResourceBundle.
  out = it->second;
  return true;
}

const DialogTemplate* BundleDialogTemplate(const DialogTemplate* base) {
  if (!base) return nullptr;
  std::lock_guard lock(BundleMutex());
  if (!g_active) return base;
  Bundle& b = *g_active;
  auto caption = b.captions.find(base->id);
  auto controls = b.controls.find(base->id);
  if (caption == b.captions.end() && controls == b.controls.end()) return base;
  // The copy is made once per dialog id and belongs to the bundle; later calls with the same id
  // return the same object. `base` itself is left untouched, so switching language starts from the
  // original texts again.
  auto& slot = b.overlaid[base->id];
  if (!slot) {
    slot = std::make_unique<DialogTemplate>(*base);
    if (caption != b.captions.end()) slot->caption = caption->second.c_str();
    if (controls != b.controls.end())
      for (auto& c : slot->controls)
        if (auto t = controls->second.find(c.id); t != controls->second.end()) c.text = t->second.c_str();
  }
  return slot.get();
}

}  // namespace platform::ui

void AfxSetResourceHandle(HINSTANCE instance) {
  using namespace platform::ui;
  std::lock_guard lock(BundleMutex());
  auto it = Bundles().find(reinterpret_cast<std::uintptr_t>(instance));
  // A handle that is not a loaded bundle, including the program's own instance, switches bundles
  // off.
  g_active = it == Bundles().end() ? nullptr : it->second.get();
}

// Stored bundles are never null, so with no active bundle nothing matches and the program's own
// instance is returned.
HINSTANCE AfxGetResourceHandle() {
  using namespace platform::ui;
  std::lock_guard lock(BundleMutex());
  for (auto& [h, b] : Bundles())
    if (b.get() == g_active) return reinterpret_cast<HINSTANCE>(h);
  return AfxGetInstanceHandle();
}
