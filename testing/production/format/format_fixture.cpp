/*
 * Decodes the first partition entry and boot sector of an in-memory disk, and runs outside
 * programs on the host. Decoding follows the entry's start sector to the boot sector, then derives
 * the layout from its raw little-endian fields. The program helpers share no state with it.
 */
#include "testing/production/format/format_fixture.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace qvtest {

namespace {
std::uint32_t Le16(const std::vector<std::uint8_t>& s, std::size_t at) { return s[at] | s[at + 1] << 8; }
std::uint32_t Le32(const std::vector<std::uint8_t>& s, std::size_t at) {
  return Le16(s, at) | static_cast<std::uint32_t>(Le16(s, at + 2)) << 16;
}
}  // namespace

VOLUME_FIELDS ReadVolumeFields(const platform::SparseScsiDevice& disk, std::uint32_t startSector) {
  VOLUME_FIELDS v;
  v.mbr = disk.Read(startSector, 1);
  v.partitionType = v.mbr[446 + 4];
  v.partitionStart = Le32(v.mbr, 446 + 8);
  v.partitionSize = Le32(v.mbr, 446 + 12);
  // The entry's start counts from startSector, not from the disk's sector 0.
  v.boot = disk.Read(std::uint64_t{startSector} + v.partitionStart, 1);
  const auto& b = v.boot;
  v.sectorsPerCluster = b[13];
  v.reserved = Le16(b, 14);
  v.fats = b[16];
  v.rootEntries = Le16(b, 17);
  v.totalSectors = Le16(b, 19) ? Le16(b, 19) : Le32(b, 32);
  // A zero 16-bit FAT size means the FAT32 layout, which also moves the type text to 82.
  v.fatSize = Le16(b, 22) ? Le16(b, 22) : Le32(b, 36);
  v.sectorsPerTrack = Le16(b, 24);
  v.heads = Le16(b, 26);
  v.hiddenSectors = Le32(b, 28);
  // Rounds up to whole sectors: 512 entries of 32 bytes take 32 sectors, 0 entries none.
  const std::uint32_t rootSectors = (v.rootEntries * 32 + 511) / 512;
  const std::uint32_t system = v.reserved + v.fats * v.fatSize + rootSectors;
  v.dataStart = v.partitionStart + system;
  if (v.sectorsPerCluster) v.clusters = (v.totalSectors - system) / v.sectorsPerCluster;
  v.typeText.assign(reinterpret_cast<const char*>(b.data()) + (Le16(b, 22) ? 54 : 82), 8);
  // 4084 clusters still give 12, 4085 give 16 and 65525 give 32.
  v.fatTypeByCount = v.clusters < 4085 ? 12 : v.clusters < 65525 ? 16 : 32;
  return v;
}

bool HaveTool(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  return false;
}

ToolRun RunTool(const std::string& command) {
  ToolRun r;
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  const int status = ::pclose(p);
  // A command killed by a signal reports -1, as a failed popen does.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  // The process id keeps concurrent test processes apart; an empty TMPDIR counts as unset.
  return std::string(dir && *dir ? dir : "/tmp") + "/qvfmt_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace qvtest
