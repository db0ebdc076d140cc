/*
 * Works out the service name for a USB device by asking the registry first and reading INF files
 * only if that gives nothing. InstalledServiceOf builds the device's key path and hardware id,
 * finds the INF folder through the machine's drives, and passes each file's text to InfServiceFor,
 * which parses it without touching the machine. The first INF that yields a service wins. Nothing
 * is cached, so each call looks again.
 */
#include "platform/machine/installed_driver.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/machine/host_fs.h"
#include "platform/machine/registry_store.h"

namespace platform {

namespace {

constexpr const char* kControlSet = "SYSTEM\\CurrentControlSet\\";

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Strips outer blanks, then one pair of enclosing quotes. Blanks inside the quotes stay, so a
// quoted " a " keeps its spaces.
std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  std::string t = s.substr(b, e - b + 1);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

// The result has at least one element, even for empty text, which is why callers may take element
// 0 unchecked. Empty fields keep their place: "a,,b" gives "a", "" and "b".
std::vector<std::string> Fields(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t comma = s.find(',', pos);
    out.push_back(Trim(s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

// One INF line without its comment; a ';' inside quotes is text.
std::string StripComment(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return line.substr(0, i);
  }
  return line;
}

// A missing key, a missing value and a value of another type all come back as empty text. The data
// is cut at its first null, since stored strings normally carry their terminator; variables in a
// REG_EXPAND_SZ are not expanded.
std::string RegistryText(Registry& reg, const std::string& path, const char* name) {
  Registry::KeyPtr key;
  if (reg.OpenKey(reg.Root(RegistryRoot::LocalMachine), path, key) != ERROR_SUCCESS) return {};
  RegistryValue v;
  if (reg.GetValue(key, name, &v) != ERROR_SUCCESS) return {};
  if (v.type != 1 && v.type != 2) return {};  // REG_SZ, REG_EXPAND_SZ
  std::string text(v.data.begin(), v.data.end());
  return text.substr(0, text.find('\0'));
}

bool ReadWhole(FileSystem& fs, const std::string& path, std::string& text) {
  bool created = false;
  DWORD err = 0;
  auto stream = fs.Open(path, false, 3 /* OPEN_EXISTING */, 0, created, err);
  if (!stream) return false;
  const std::uint64_t size = stream->Size();
  // The 1 MiB limit also keeps the size within the 32-bit count that ReadAt takes.
  if (size > (1u << 20)) return false;  // not an INF
  text.assign(static_cast<std::size_t>(size), '\0');
  std::uint32_t done = 0;
  // An empty file counts as read without calling ReadAt; a short read counts as failure.
  return size == 0 || (stream->ReadAt(0, text.data(), static_cast<std::uint32_t>(size), done, err) && done == size);
}

}  // namespace

// Works in two passes, because the services section may stand before or after the model line that
// leads to it. Given "Dev = Inst, USB\VID_2C5A&PID_7D3B", the id selects INST; then "AddService =
// mydrv, 2, Sect" under [Inst.NT.Services] yields "mydrv".
std::string InfServiceFor(const std::string& infText, const std::string& hardwareId) {
  struct Line {
    std::string section;
    std::string key;
    std::string value;
  };
  std::vector<Line> lines;
  std::string section;
  std::size_t pos = 0;
  while (pos <= infText.size()) {
    std::size_t end = infText.find('\n', pos);
    std::string raw = infText.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // One past the end stops the loop after the last line; stopping at the size itself would allow
    // one more turn.
    pos = end == std::string::npos ? infText.size() + 1 : end + 1;
    std::string line = Trim(StripComment(raw));
    if (line.empty()) continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      section = Upper(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The value stays raw here, because Fields trims each part once it has split them.
    lines.push_back({section, Upper(Trim(line.substr(0, eq))), line.substr(eq + 1)});
  }
  const std::string id = Upper(hardwareId);
  std::string install;
  for (const Line& l : lines) {
    // Model sections are not traced from a manufacturer list: a line in any section but these two
    // can match.
    if (l.section == "STRINGS" || l.section == "VERSION") continue;
    auto f = Fields(l.value);
    // Field 0 is the install section, so ids are looked for from field 1. The whole id must match;
    // one with a further suffix such as "&REV_0100" does not.
    for (std::size_t i = 1; i < f.size() && install.empty(); ++i)
      if (Upper(f[i]) == id) install = Upper(f[0]);
    if (!install.empty()) break;
  }
  if (install.empty()) return {};
  // The .NT.Services section is searched through all lines before .Services gets a turn, whatever
  // their order in the file.
  for (const char* suffix : {".NT.SERVICES", ".SERVICES"})
    for (const Line& l : lines)
      if (l.section == install + suffix && l.key == "ADDSERVICE") return Fields(l.value)[0];
  return {};
}

bool ServiceInstalled(Machine& machine, const std::string& service) {
  if (service.empty()) return false;
  Registry& reg = machine.registry();
  Registry::KeyPtr key;
  return reg.OpenKey(reg.Root(RegistryRoot::LocalMachine), std::string(kControlSet) + "Services\\" + service, key) ==
         ERROR_SUCCESS;
}

std::string InstalledServiceOf(Machine& machine, USHORT vendorId, USHORT productId, const std::string& instance) {
  char ids[32];
  // Four capital hex digits with leading zeros, the form the key names and hardware ids use: 0x5A
  // becomes "005A".
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", vendorId, productId);
  std::string service =
      RegistryText(machine.registry(), std::string(kControlSet) + "Enum\\USB\\" + ids + "\\" + instance, "Service");
  if (!service.empty()) return service;

  // The Windows folder "X:\dir": its INF folder on that drive (C: is the host's root unless mounted).
  const std::string windows = machine.WindowsDirectory();
  if (windows.size() < 3 || windows[1] != ':') return {};
  std::shared_ptr<FileSystem> fs = machine.Drive(windows[0]);
  if (!fs && (windows[0] == 'C' || windows[0] == 'c')) fs = std::make_shared<HostFolderFs>("/");
  if (!fs) return {};
  std::string folder;
  for (char c : windows.substr(3)) folder += c == '\\' ? '/' : c;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  // "C:\WINDOWS" has become "WINDOWS" by now and gives "WINDOWS/INF"; a bare "C:\" leaves nothing
  // and gives "INF".
  folder += folder.empty() ? "INF" : "/INF";
  std::vector<FileInfo> entries;
  DWORD err = 0;
  if (!fs->List(folder, entries, err)) return {};
  // Sorting makes the choice independent of the order in which the file system lists its entries
  // when several INFs name the same id.
  std::sort(entries.begin(), entries.end(), [](const FileInfo& a, const FileInfo& b) { return Upper(a.name) < Upper(b.name); });
  const std::string hardwareId = std::string("USB\\") + ids;
  for (const FileInfo& e : entries) {
    const std::string name = Upper(e.name);
    if ((e.attributes & kAttrDirectory) || name.size() < 4 || name.compare(name.size() - 4, 4, ".INF") != 0) continue;
    std::string text;
    // An unreadable or oversized file is passed over, so it does not hide a match in a later one.
    if (!ReadWhole(*fs, folder + "/" + e.name, text)) continue;
    service = InfServiceFor(text, hardwareId);
    if (!service.empty()) return service;
  }
  return {};
}

}  // namespace platform
