/*
 * Turns the kernel's mount table into MountEntry records and finds where a device is mounted.
 * ParseMountInfo cuts the text into lines and fields and unescapes names; the two FindMountPoint
 * overloads differ just in the test they hand to Pick. MountPointOfDevice reads the table afresh
 * on each call, so a new mount is seen without any refresh step.
 */
#include "platform/linux/mountinfo.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace platform {

namespace {

// The returned fields are views into line, so its text must outlive them. A run of blanks counts
// as one separator, so no field is empty.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Nine digits at most keep v from overflowing: 999999999 still fits in 32 bits. On false, v may
// hold the digits read so far.
bool ParseUnsigned(std::string_view s, unsigned& v) {
  if (s.empty() || s.size() > 9) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// Returns at once on a match with root "/", and otherwise falls back to the first match in table
// order.
template <class Match>
std::optional<std::string> Pick(const std::vector<MountEntry>& mounts, Match match) {
  const MountEntry* any = nullptr;
  for (const auto& m : mounts) {
    if (!match(m)) continue;
    if (m.root == "/") return m.mountPoint;
    if (!any) any = &m;
  }
  if (any) return any->mountPoint;
  return std::nullopt;
}

}  // namespace

std::string UnescapeMountField(std::string_view f) {
  std::string out;
  out.reserve(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '\\' && f.size() - i >= 4) {
      auto oct = [](char c) { return c >= '0' && c <= '7'; };
      if (oct(f[i + 1]) && oct(f[i + 2]) && oct(f[i + 3])) {
        int v = (f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0');
        // \040 gives 0*64 + 4*8 + 0 = 32, a space. \777 would give 511, which is no byte, so it
        // stays as written.
        if (v < 256) {
          out += static_cast<char>(v);
          i += 3;
          continue;
        }
      }
    }
    out += f[i];
  }
  return out;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    auto f = Fields(line);
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // Without a "-" field, dash stops at f.size() and the second test drops the line. The first
    // test covers f[0] to f[5], read below.
    if (f.size() < 6 || dash + 3 > f.size()) continue;
    MountEntry m;
    unsigned id = 0, parent = 0;
    auto colon = f[2].find(':');
    if (!ParseUnsigned(f[0], id) || !ParseUnsigned(f[1], parent) || colon == std::string_view::npos ||
        !ParseUnsigned(f[2].substr(0, colon), m.major) || !ParseUnsigned(f[2].substr(colon + 1), m.minor))
      continue;
    m.id = static_cast<int>(id);
    m.parentId = static_cast<int>(parent);
    m.root = UnescapeMountField(f[3]);
    m.mountPoint = UnescapeMountField(f[4]);
    m.options = std::string(f[5]);
    m.fsType = UnescapeMountField(f[dash + 1]);
    m.source = UnescapeMountField(f[dash + 2]);
    if (dash + 3 < f.size()) m.superOptions = std::string(f[dash + 3]);
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<std::string> FindMountPoint(const std::vector<MountEntry>& mounts, unsigned major, unsigned minor) {
  return Pick(mounts, [&](const MountEntry& m) { return m.major == major && m.minor == minor; });
}

std::optional<std::string> FindMountPoint(const std::vector<MountEntry>& mounts, const std::string& devicePath) {
  return Pick(mounts, [&](const MountEntry& m) { return m.source == devicePath; });
}

std::vector<MountEntry> ReadMountInfo() {
  std::ifstream f("/proc/self/mountinfo");
  std::stringstream ss;
  ss << f.rdbuf();
  return ParseMountInfo(ss.str());
}

std::optional<std::string> MountPointOfDevice(const std::string& devicePath) {
  auto mounts = ReadMountInfo();
  struct stat st {};
  // st_rdev is the device that the node stands for. stat follows links, so a symbolic link to the
  // node also matches by number, where its name would not.
  if (stat(devicePath.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    if (auto p = FindMountPoint(mounts, major(st.st_rdev), minor(st.st_rdev))) return p;
  }
  return FindMountPoint(mounts, devicePath);
}

}  // namespace platform
