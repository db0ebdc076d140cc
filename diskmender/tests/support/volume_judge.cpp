/*
 * Turns a sector map into image files, runs the outside tools on them and parses what they print
 * into a Judged. JudgeStore images the whole drive first, because sfdisk's dump of it supplies the
 * partition's start and size. Those two numbers then cut the separate partition image for fsck.fat
 * and give minfo and mdir their offset into the drive image. When they describe no usable
 * partition, the later fields keep their defaults.
 */
#include "diskmender/tests/support/volume_judge.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace dmtest {

namespace {

// Standard error is folded into the returned text. If the pipe cannot be opened the text is empty
// and *status keeps the caller's value.
std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int rc = pclose(p);
  // A tool ended by a signal has no exit code, so it is reported as -1.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool Have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1 || test -x /usr/sbin/" + tool + " || test -x /sbin/" +
                      tool).c_str()) == 0;
}

std::string Tool(const std::string& tool) {
  for (const char* dir : {"/usr/sbin/", "/sbin/"})
    if (std::filesystem::exists(std::string(dir) + tool)) return std::string(dir) + tool;
  return tool;
}

void WriteSparse(const std::string& path, const std::map<std::uint32_t, Sector>& store, std::uint64_t from,
                 std::uint64_t sectors) {
  {
    // Seeking past absent sectors leaves holes that read as zeros. With from = 63, LBA 63 lands at
    // byte 0 and LBA 65 at byte 1024.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [lba, s] : store) {
      if (lba < from || lba >= from + sectors) continue;
      out.seekp(static_cast<std::streamoff>((lba - from) * 512));
      out.write(reinterpret_cast<const char*>(s.data()), 512);
    }
  }
  // Runs after the inner scope has closed the stream, so the data is flushed; it extends the file
  // when its last sectors are absent from the map.
  std::filesystem::resize_file(path, sectors * 512);
}

// Returns the first capture group as a number; 0 can also mean that the pattern was not found.
std::uint64_t Figure(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return 0;
  return std::stoull(m[1].str());
}

}  // namespace

bool HaveJudges() { return Have("fsck.fat") && Have("minfo") && Have("mdir") && Have("sfdisk"); }

Judged JudgeStore(const std::map<std::uint32_t, Sector>& store, std::uint64_t totalSectors, const std::string& folder) {
  Judged j;
  const std::string drive = folder + "/drive.img", part = folder + "/partition.img";
  WriteSparse(drive, store, 0, totalSectors);
  j.sfdisk = Run(Tool("sfdisk") + " -d '" + drive + "'");
  std::smatch m;
  if (std::regex_search(j.sfdisk, m, std::regex("start=\\s*(\\d+), size=\\s*(\\d+), type=([0-9a-fA-F]+)"))) {
    j.start = std::stoull(m[1].str());
    j.size = std::stoull(m[2].str());
    j.type = m[3].str();
  }
  if (j.start == 0 || j.start + j.size > totalSectors) return j;
  WriteSparse(part, store, j.start, j.size);
  j.fsck = Run(Tool("fsck.fat") + " -n -v '" + part + "'", &j.fsckStatus);
  j.dataClusters = Figure(j.fsck, "(\\d+) data clusters");
  j.bitEntries = Figure(j.fsck, "FATs, (\\d+) bit entries");
  j.hiddenSectors = Figure(j.fsck, "(\\d+) hidden sectors");
  j.sectorsTotal = Figure(j.fsck, "(\\d+) sectors total");
  if (auto at = j.fsck.find("sectors total\n"); at != std::string::npos) {
    // 14 is the length of "sectors total" with its newline, so reading starts on the following
    // line.
    std::istringstream rest(j.fsck.substr(at + 14));
    for (std::string line; std::getline(rest, line);) {
      if (line.empty() || line == "Checking for unused clusters." || line == "Checking free cluster summary." ||
          line == "Leaving filesystem unchanged." || line.find(" files, ") != std::string::npos)
        continue;
      j.findings.push_back(line);
    }
  }
  // mtools takes a byte offset after @@: a partition at sector 63 gives @@32256.
  const std::string image = "'" + drive + "@@" + std::to_string(j.start * 512) + "'";
  j.minfo = Run("MTOOLS_SKIP_CHECK=1 minfo -i " + image + " ::");
  j.mdir = Run("MTOOLS_SKIP_CHECK=1 mdir -i " + image + " ::");
  std::filesystem::remove(drive);
  std::filesystem::remove(part);
  return j;
}

}  // namespace dmtest
