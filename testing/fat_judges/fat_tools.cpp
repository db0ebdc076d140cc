/*
 * Builds and judges FAT images with dosfstools and mtools, and moves whole files through the file
 * system under test. Command lines are put together from Tool and Quote and go through Run.
 * mkfs.fat and fsck.fat work on a bare volume, so for a partitioned image the volume passes
 * through a side file next to it, while mtools gets a byte offset into the whole image.
 */
#include "fat_tools.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fattest {

// PATH is searched first, then the system folders, because mkfs.fat and fsck.fat often sit in an
// sbin folder that a user's PATH lacks. The throw stops the caller from building a command without
// a tool.
std::string Tool(const std::string& name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  ADD_FAILURE() << name << " not found on PATH (install dosfstools and mtools)";
  throw std::runtime_error(name + " missing");
}

// Inside single quotes the shell expands nothing. An embedded quote closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The status stays -1 when the pipe can't be opened, and is also -1 when the shell didn't exit
// normally, so 0 always means a clean exit.
ToolResult Run(const std::string& command) {
  ToolResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::vector<std::uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteHostFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Repeatable bytes from a linear congruential generator: the same size and seed give the same
// data. Bits 16 to 23 are taken because the lowest bits of such a generator repeat quickly. Seed 0
// starts at x = 1, and its first byte is 198.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> v(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

void MakeImage(const std::string& imagePath, const ImageLayout& shape) {
  std::string volume = shape.partitioned ? imagePath + ".part" : imagePath;
  std::filesystem::remove(volume);
  {
    std::ofstream f(volume, std::ios::binary);
  }
  // Sets the volume's size before mkfs.fat runs. The product is taken in 64 bits, since 8388608
  // sectors of 512 bytes would already wrap to 0 in 32.
  std::filesystem::resize_file(volume, std::uint64_t{shape.sectors} * 512);
  std::string cmd = Quote(Tool("mkfs.fat")) + " -F " + std::to_string(shape.fatBits) + " -s " +
                    std::to_string(shape.sectorsPerCluster) + " -S 512 -i 12345678";
  if (!shape.label.empty()) cmd += " -n " + Quote(shape.label);
  if (shape.rootEntries) cmd += " -r " + std::to_string(shape.rootEntries);
  if (shape.partitioned) cmd += " -h " + std::to_string(shape.partitionStart);
  ToolResult r = Run(cmd + " " + Quote(volume));
  // A failed assertion leaves only this function, so the caller goes on unless it checks for the
  // failure itself.
  ASSERT_EQ(r.status, 0) << r.output;
  if (!shape.partitioned) return;
  std::vector<std::uint8_t> mbr(512, 0);
  std::uint8_t* e = mbr.data() + 446;
  e[4] = shape.fatBits == 32 ? 0x0C : 0x06;
  auto put32 = [](std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(e + 8, shape.partitionStart);
  put32(e + 12, shape.sectors);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  std::vector<std::uint8_t> part = ReadHostFile(volume);
  // The partition must start at sector 1 or later, or the MBR copied in below has no room.
  std::vector<std::uint8_t> disk(std::uint64_t{shape.partitionStart} * 512, 0);
  std::copy(mbr.begin(), mbr.end(), disk.begin());
  disk.insert(disk.end(), part.begin(), part.end());
  WriteHostFile(imagePath, disk);
  std::filesystem::remove(volume);
}

std::string MtoolsImage(const std::string& imagePath, const ImageLayout& shape) {
  std::string arg = imagePath;
  if (shape.partitioned) arg += "@@" + std::to_string(std::uint64_t{shape.partitionStart} * 512);
  return "-i " + Quote(arg);
}

// The arguments go into the shell line as they are, so callers quote names with spaces or
// wildcards themselves.
ToolResult Mtools(const std::string& tool, const std::string& imagePath, const ImageLayout& shape,
                  const std::string& args) {
  return Run("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + Quote(Tool(tool)) + " " + MtoolsImage(imagePath, shape) + " " +
             args);
}

ToolResult Fsck(const std::string& imagePath, const ImageLayout& shape) {
  std::string target = imagePath;
  if (shape.partitioned) {
    target = imagePath + ".fsck";
    std::vector<std::uint8_t> disk = ReadHostFile(imagePath);
    std::uint64_t from = std::uint64_t{shape.partitionStart} * 512;
    // The image must reach the partition's end, as these iterators aren't checked against its
    // size.
    std::vector<std::uint8_t> part(disk.begin() + static_cast<std::ptrdiff_t>(from),
                                   disk.begin() + static_cast<std::ptrdiff_t>(from + std::uint64_t{shape.sectors} * 512));
    WriteHostFile(target, part);
  }
  ToolResult r = Run(Quote(Tool("fsck.fat")) + " -n -v " + Quote(target));
  if (shape.partitioned) std::filesystem::remove(target);
  return r;
}

// Takes the first "used/total clusters" in the output: "3/100 clusters" at 2048 bytes gives 97 *
// 2048 = 198656. Without a match the result is UINT64_MAX, which can't pass for a real count.
std::uint64_t FsckFreeBytes(const std::string& out, std::uint32_t bytesPerCluster) {
  std::smatch m;
  std::regex used(R"((\d+)/(\d+) clusters)");
  if (!std::regex_search(out, m, used)) return UINT64_MAX;
  return (std::stoull(m[2]) - std::stoull(m[1])) * bytesPerCluster;
}

bool ReadAll(platform::FileSystem& fs, const std::string& path, std::vector<std::uint8_t>& out, DWORD& err) {
  bool created = false;
  auto f = fs.Open(path, false, 3, 0, created, err);
  if (!f) return false;
  out.assign(f->Size(), 0);
  std::uint64_t pos = 0;
  while (pos < out.size()) {
    std::uint32_t done = 0;
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(out.size() - pos, 1u << 20));
    if (!f->ReadAt(pos, out.data() + pos, n, done, err)) return false;
    // A read of zero bytes ends the loop without an error; the result is then cut to what arrived,
    // so it can be shorter than Size() said.
    if (done == 0) break;
    pos += done;
  }
  out.resize(pos);
  return true;
}

// A short write counts as a failure, even if err was not set. Empty data still creates the file
// and flushes it. The chunk must not be 0, or the loop would never advance.
bool WriteAll(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& data, DWORD& err,
              std::size_t chunk) {
  bool created = false;
  auto f = fs.Open(path, true, 2, 0, created, err);
  if (!f) return false;
  for (std::size_t pos = 0; pos < data.size(); pos += chunk) {
    std::uint32_t done = 0;
    auto n = static_cast<std::uint32_t>(std::min(chunk, data.size() - pos));
    if (!f->WriteAt(pos, data.data() + pos, n, done, err) || done != n) return false;
  }
  return f->Flush(err);
}

}  // namespace fattest
