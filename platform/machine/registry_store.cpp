/*
 * Keeps a registry as a tree of keys in memory and, when given a file path, mirrors it to one JSON
 * file. The constructor makes the roots and loads the file; later changes to keys and values
 * rewrite the whole file through SaveLocked before returning. Walk resolves paths for opening,
 * creating, deleting and setting access. Public calls that reach the tree hold mutex_, while Walk
 * and SaveLocked expect it to be held already. Callers keep shared pointers to keys, so a key can
 * outlive its place in the tree and is then marked deleted.
 */
#include "platform/machine/registry_store.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "base/replace_file.h"
#include "platform/win/last_error.h"

namespace platform {

namespace {

constexpr DWORD kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegDwordBigEndian = 5, kRegLink = 6,
                kRegMultiSz = 7, kRegQword = 11;
// Both limits are compared with string sizes, so they count bytes, not characters.
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;

// Folds ASCII letters only; other bytes pass unchanged, so accented letters that differ in case
// remain different names.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && Fold(a) == Fold(b); }

const char* RootName(RegistryRoot r) {
  switch (r) {
    case RegistryRoot::ClassesRoot: return "HKCR";
    case RegistryRoot::CurrentUser: return "HKCU";
    case RegistryRoot::LocalMachine: return "HKLM";
    case RegistryRoot::Users: return "HKU";
    case RegistryRoot::CurrentConfig: return "HKCC";
  }
  return "?";
}

constexpr RegistryRoot kAllRoots[] = {RegistryRoot::ClassesRoot, RegistryRoot::CurrentUser, RegistryRoot::LocalMachine,
                                      RegistryRoot::Users, RegistryRoot::CurrentConfig};

// The file uses an empty separator and the dump a space: bytes 0a ff become "0aff" or "0a ff".
// Only the first form can be read back by Unhex.
std::string Hex(const std::vector<BYTE>& data, const char* sep) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    if (i) s += sep;
    s += b;
  }
  return s;
}

// Refuses an odd length or a character that is not a hex digit. On refusal out may hold the bytes
// decoded so far, so it must not be used.
bool Unhex(const std::string& s, std::vector<BYTE>& out) {
  if (s.size() % 2) return false;
  out.clear();
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int h = nib(s[i]), l = nib(s[i + 1]);
    if (h < 0 || l < 0) return false;
    out.push_back(static_cast<BYTE>(h * 16 + l));
  }
  return true;
}

std::string Quote(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

// Shows the readable form only when the bytes fit the type exactly, and plain hex otherwise, so
// odd data stays visible. A REG_SZ of 61 62 00 prints as "ab" in quotes, while 61 62 without the
// null prints as hex:61 62.
std::string RenderValue(const RegistryValue& v) {
  const auto& d = v.data;
  std::string out = RegistryTypeName(v.type);
  out += ' ';
  if (v.type == kRegSz || v.type == kRegExpandSz || v.type == kRegLink) {
    // The final byte must be the only null; with an earlier one, the quoted text would not show
    // where the string breaks.
    if (!d.empty() && d.back() == 0 && std::find(d.begin(), d.end() - 1, 0) == d.end() - 1)
      return out + Quote(std::string_view(reinterpret_cast<const char*>(d.data()), d.size() - 1));
  } else if (v.type == kRegMultiSz) {
    // "a\0b\0\0", or a single "\0" for an empty list.
    bool ok = !d.empty() && d.back() == 0 && (d.size() == 1 || (d.size() >= 2 && d[d.size() - 2] == 0));
    if (ok) {
      std::string list = "[";
      std::size_t start = 0;
      bool first = true;
      // For "a\0b\0\0", five bytes, start moves 0, 2, 4 and stops because 4 + 1 is not below 5;
      // the list is ["a","b"]. A single null never enters the loop and prints [].
      while (start + 1 < d.size()) {
        auto end = std::find(d.begin() + static_cast<long>(start), d.end(), 0) - d.begin();
        if (!first) list += ',';
        list += Quote(std::string_view(reinterpret_cast<const char*>(d.data()) + start, static_cast<std::size_t>(end) - start));
        first = false;
        start = static_cast<std::size_t>(end) + 1;
      }
      return out + list + "]";
    }
  } else if (v.type == kRegDword && d.size() == 4) {
    char b[16];
    // The bytes are little-endian: 78 56 34 12 prints 0x12345678. The top byte is made unsigned
    // before the shift, so it cannot run into the sign bit of an int.
    std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(d[0] | d[1] << 8 | d[2] << 16 | static_cast<unsigned>(d[3]) << 24));
    return out + b;
  }
  return out + "hex:" + Hex(d, " ");
}

}  // namespace

struct Registry::Key {
  std::string name;
  // Weak, because the parent already owns its children; a strong pointer back would form a cycle
  // that is never freed.
  std::weak_ptr<Key> parent;
  std::map<std::string, KeyPtr> children;  // by folded name: the sorted order of enumeration
  std::vector<RegistryValue> values;       // creation order
  // Set when the key leaves the tree. Callers may still hold a pointer to it, and their later
  // calls then get ERROR_KEY_DELETED.
  bool deleted = false;
  bool isRoot = false;
  // Kept in memory only: KeyJson does not write it, so a registry loaded from its file starts with
  // full access everywhere.
  KeyAccess access = KeyAccess::Full;

  // The pointer leads into the values vector and is good only until a value is added or erased. An
  // empty name is an ordinary match here; Dump prints that value as "@".
  RegistryValue* FindValue(std::string_view n) {
    for (auto& v : values)
      if (SameName(v.name, n)) return &v;
    return nullptr;
  }
};

const char* RegistryTypeName(DWORD type) {
  switch (type) {
    case 0: return "REG_NONE";
    case kRegSz: return "REG_SZ";
    case kRegExpandSz: return "REG_EXPAND_SZ";
    case kRegBinary: return "REG_BINARY";
    case kRegDword: return "REG_DWORD";
    case kRegDwordBigEndian: return "REG_DWORD_BIG_ENDIAN";
    case kRegLink: return "REG_LINK";
    case kRegMultiSz: return "REG_MULTI_SZ";
    case kRegQword: return "REG_QWORD";
    default: return "REG_TYPE_UNKNOWN";
  }
}

// The roots exist before loading, since LoadFile fills them in place. An empty path gives a
// registry that lives in memory only. A file that opens but cannot be parsed makes the constructor
// throw.
Registry::Registry(std::string filePath) : file_(std::move(filePath)) {
  for (auto r : kAllRoots) {
    auto k = std::make_shared<Key>();
    k->name = RootName(r);
    k->isRoot = true;
    roots_[r] = k;
  }
  if (!file_.empty()) LoadFile();
}

Registry::~Registry() = default;

Registry::KeyPtr Registry::Root(RegistryRoot root) {
  std::lock_guard lock(mutex_);
  return roots_[root];
}

// Follows a backslash-separated path from base, one child at a time, adding missing keys when
// create is set. Returns the key with ERROR_SUCCESS, or null with the reason in err. An empty path
// returns base itself. The caller must hold mutex_.
Registry::KeyPtr Registry::Walk(const KeyPtr& base, std::string_view path, bool create, bool& created, LONG& err) {
  created = false;
  if (!base) {
    err = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (base->deleted) {
    err = ERROR_KEY_DELETED;
    return nullptr;
  }
  if (!path.empty() && path.front() == '\\') {
    err = ERROR_BAD_PATHNAME;
    return nullptr;
  }
  KeyPtr cur = base;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    // Doubled and trailing backslashes are skipped, so "A\\B\" leads to the same key as "A\B".
    if (part.empty()) continue;
    if (part.size() > kMaxKeyName) {
      err = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    auto folded = Fold(part);
    auto it = cur->children.find(folded);
    if (it != cur->children.end()) {
      cur = it->second;
      continue;
    }
    if (!create) {
      err = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    // Adding a child needs full access to its direct parent; merely passing through a key checks
    // nothing.
    if (cur->access != KeyAccess::Full) {
      err = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    auto k = std::make_shared<Key>();
    // The key keeps the spelling it was created with, while the map uses the folded name for
    // lookup and order.
    k->name = std::string(part);
    k->parent = cur;
    cur->children.emplace(folded, k);
    cur = k;
    created = true;
  }
  // Only the last key is tested, so a key without access still lets a path through to its
  // children.
  if (cur->access == KeyAccess::NoAccess) {
    err = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  err = ERROR_SUCCESS;
  return cur;
}

LONG Registry::OpenKey(const KeyPtr& base, std::string_view path, KeyPtr& out) {
  std::lock_guard lock(mutex_);
  bool created;
  LONG err;
  out = Walk(base, path, false, created, err);
  return err;
}

// Opening a key that already exists writes nothing to disk. If the save fails, the new key stays
// in memory and out still points to it, so a caller can see an error together with a usable key.
LONG Registry::CreateKey(const KeyPtr& base, std::string_view path, KeyPtr& out, bool& created) {
  std::lock_guard lock(mutex_);
  LONG err;
  out = Walk(base, path, true, created, err);
  if (err != ERROR_SUCCESS || !created) return err;
  return SaveLocked();
}

// An empty path deletes base itself. Roots, keys without full access and keys that still have
// children are refused, so a branch has to be removed from its leaves upwards.
LONG Registry::DeleteKey(const KeyPtr& base, std::string_view path) {
  std::lock_guard lock(mutex_);
  bool created;
  LONG err;
  KeyPtr k = Walk(base, path, false, created, err);
  if (!k) return err;
  auto parent = k->parent.lock();
  if (k->isRoot || !parent || k->access != KeyAccess::Full) return ERROR_ACCESS_DENIED;
  if (!k->children.empty()) return ERROR_ACCESS_DENIED;
  // The local pointer k keeps the key alive after it leaves the map, so it can still be marked
  // below.
  parent->children.erase(Fold(k->name));
  k->deleted = true;
  return SaveLocked();
}

// Overwriting keeps the value's original spelling and its place in the order; a new value goes to
// the end. Null data is accepted when size is 0 and stores an empty value. If the save fails, the
// error is returned but the change remains in memory.
LONG Registry::SetValue(const KeyPtr& key, std::string_view name, DWORD type, const BYTE* data, DWORD size) {
  std::lock_guard lock(mutex_);
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->deleted) return ERROR_KEY_DELETED;
  if (key->access != KeyAccess::Full) return ERROR_ACCESS_DENIED;
  if (name.size() > kMaxValueName || (size && !data)) return ERROR_INVALID_PARAMETER;
  RegistryValue* v = key->FindValue(name);
  if (!v) {
    key->values.push_back(RegistryValue{std::string(name), type, {}});
    v = &key->values.back();
  }
  v->type = type;
  v->data.assign(data, data + size);
  return SaveLocked();
}

// A null value pointer just asks whether the name exists. The copy is made under the lock, so
// later changes do not reach it.
LONG Registry::GetValue(const KeyPtr& key, std::string_view name, RegistryValue* value) {
  std::lock_guard lock(mutex_);
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->deleted) return ERROR_KEY_DELETED;
  RegistryValue* v = key->FindValue(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (value) *value = *v;
  return ERROR_SUCCESS;
}

LONG Registry::DeleteValue(const KeyPtr& key, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->deleted) return ERROR_KEY_DELETED;
  if (key->access != KeyAccess::Full) return ERROR_ACCESS_DENIED;
  auto it = std::find_if(key->values.begin(), key->values.end(), [&](auto& v) { return SameName(v.name, name); });
  if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
  key->values.erase(it);
  return SaveLocked();
}

// The index counts in folded-name order, so adding or deleting a key between calls shifts it. With
// A, B and C, deleting A after reading index 0 makes index 1 return C; deleting from the highest
// index down avoids that skip.
LONG Registry::EnumKey(const KeyPtr& key, DWORD index, std::string& name) {
  std::lock_guard lock(mutex_);
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->deleted) return ERROR_KEY_DELETED;
  if (index >= key->children.size()) return ERROR_NO_MORE_ITEMS;
  auto it = key->children.begin();
  std::advance(it, index);
  name = it->second->name;
  return ERROR_SUCCESS;
}

// Values come in creation order, and erasing one moves the later ones down by an index.
LONG Registry::EnumValue(const KeyPtr& key, DWORD index, RegistryValue& value) {
  std::lock_guard lock(mutex_);
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->deleted) return ERROR_KEY_DELETED;
  if (index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  value = key->values[index];
  return ERROR_SUCCESS;
}

LONG Registry::SetKeyAccess(const KeyPtr& base, std::string_view path, KeyAccess access) {
  std::lock_guard lock(mutex_);
  // The walk stops before the last name: the key itself may refuse being opened.
  std::size_t cut = path.rfind('\\');
  // "A\B" splits into "A" and "B". Without a backslash the parent path is empty, which Walk
  // resolves to base, and an empty last name sets the access of the key the walk reached.
  std::string_view parentPath = cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut);
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  bool created;
  LONG err;
  KeyPtr k = Walk(base, parentPath, false, created, err);
  if (!k) return err;
  if (!last.empty()) {
    auto it = k->children.find(Fold(last));
    if (it == k->children.end()) return ERROR_FILE_NOT_FOUND;
    k = it->second;
  }
  k->access = access;
  return ERROR_SUCCESS;
}

// Lengths are in bytes: names are counted without a terminator, and value data just as stored,
// including any nulls. A key with no children or values reports zeros.
LONG Registry::QueryInfo(const KeyPtr& key, KeyInfo& info) {
  std::lock_guard lock(mutex_);
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->deleted) return ERROR_KEY_DELETED;
  info = KeyInfo{};
  info.subKeys = static_cast<DWORD>(key->children.size());
  for (auto& [f, c] : key->children) info.maxSubKeyLen = std::max<DWORD>(info.maxSubKeyLen, static_cast<DWORD>(c->name.size()));
  info.values = static_cast<DWORD>(key->values.size());
  for (auto& v : key->values) {
    info.maxValueNameLen = std::max<DWORD>(info.maxValueNameLen, static_cast<DWORD>(v.name.size()));
    info.maxValueLen = std::max<DWORD>(info.maxValueLen, static_cast<DWORD>(v.data.size()));
  }
  return ERROR_SUCCESS;
}

// Writes the spelled name only; the folded map key is worked out again on loading. Values go out
// in order, so their creation order survives a reload.
static nlohmann::json KeyJson(const Registry::Key& k) {
  nlohmann::json j;
  j["name"] = k.name;
  auto& vals = j["values"] = nlohmann::json::array();
  for (auto& v : k.values) vals.push_back({{"name", v.name}, {"type", v.type}, {"data", Hex(v.data, "")}});
  auto& keys = j["keys"] = nlohmann::json::array();
  for (auto& [f, c] : k.children) keys.push_back(KeyJson(*c));
  return j;
}

static void DumpKey(const Registry::Key& k, const std::string& path, std::vector<std::string>& lines) {
  // A key without values gets a line of its own, or it would not show in the dump; one with values
  // is visible through their lines. Empty roots are left out.
  if (k.values.empty() && !k.isRoot) lines.push_back(path);
  for (auto& v : k.values) lines.push_back(path + " : " + (v.name.empty() ? std::string("@") : v.name) + " = " + RenderValue(v));
  for (auto& [f, c] : k.children) DumpKey(*c, path + "\\" + c->name, lines);
}

// Recurses through the tree, and a missing field or bad hex throws. A half-filled tree is never
// seen, because the exception leaves through the constructor.
static void KeyFromJson(const nlohmann::json& j, const std::shared_ptr<Registry::Key>& k) {
  for (auto& v : j.at("values")) {
    RegistryValue rv;
    rv.name = v.at("name").get<std::string>();
    rv.type = v.at("type").get<DWORD>();
    if (!Unhex(v.at("data").get<std::string>(), rv.data)) throw std::runtime_error("bad value data");
    k->values.push_back(std::move(rv));
  }
  for (auto& c : j.at("keys")) {
    auto child = std::make_shared<Registry::Key>();
    child->name = c.at("name").get<std::string>();
    // DeleteKey looks up the parent through this link and would refuse a loaded key without it.
    child->parent = k;
    KeyFromJson(c, child);
    k->children[Fold(child->name)] = child;
  }
}

std::string Registry::Dump() const {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    for (auto& [r, k] : roots_) DumpKey(*k, RootName(r), lines);
  }
  // Sorting whole lines makes the text independent of the order in which values were created. The
  // lines are copies, so the lock is no longer needed.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// The caller must hold mutex_, as the whole tree is read here. Every change costs a full rewrite,
// however small it is.
LONG Registry::SaveLocked() {
  if (file_.empty()) return ERROR_SUCCESS;
  nlohmann::json j;
  j["format"] = "qv-registry-1";
  for (auto& [r, k] : roots_) j["roots"][RootName(r)] = KeyJson(*k);
  std::string text = j.dump(1);
  std::error_code ec;
  auto parent = std::filesystem::path(file_).parent_path();
  // The error code is not examined: if the folder cannot be made, replacing the file fails and the
  // caller gets ERROR_CANTWRITE.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::string error;
  return qv::ReplaceFileContents(file_, text, error) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

void Registry::LoadFile() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;  // a new registry
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    auto j = nlohmann::json::parse(ss.str());
    if (j.value("format", "") != "qv-registry-1") throw std::runtime_error("not a registry file");
    for (auto r : kAllRoots) {
      auto it = j.at("roots").find(RootName(r));
      // A root absent from the file simply stays empty.
      if (it != j.at("roots").end()) KeyFromJson(*it, roots_[r]);
    }
  } catch (const std::exception& e) {
    // Adds the file's path to the message; HostMachine::registry() catches this, prints it and
    // starts afresh.
    throw std::runtime_error(file_ + ": cannot read the registry: " + e.what());
  }
}

}  // namespace platform
