/*
 * Reads a drive's image file directly from the host, turns its command trace into a shorter list,
 * and writes test files through the platform's file calls. A test finds the image with MediaPath,
 * then cuts a zone out for an outside tool or compares single sectors in memory.
 */
#include "qelpad/tests/support/zone_media.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "base/byte_order.h"
#include "platform/win/files.h"

namespace qelpad::test {

std::string MediaPath(const std::string& stateDir) { return stateDir + "/world/maker/media.img"; }

void CutSectors(const std::string& image, std::uint64_t firstLba, std::uint64_t sectors, const std::string& outPath) {
  const int in = ::open(image.c_str(), O_RDONLY);
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) throw std::runtime_error("cannot open " + image + " or " + outPath);
  const off_t begin = static_cast<off_t>(firstLba * 512), end = static_cast<off_t>((firstLba + sectors) * 512);
  std::vector<char> buffer(1 << 20);
  off_t at = begin;
  while (at < end) {
    // Just the stretches that hold data are copied. lseek fails when no data follows, which ends
    // the loop, and the tail is then left to ftruncate.
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 || data >= end) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    for (off_t p = data; p < hole;) {
      const auto n = ::pread(in, buffer.data(), static_cast<std::size_t>(std::min<off_t>(hole - p, 1 << 20)), p);
      if (n <= 0) break;
      // Positions are shifted to the cut's start: with firstLba 16384, byte 8388608 of the image
      // becomes byte 0 of the output.
      if (::pwrite(out, buffer.data(), static_cast<std::size_t>(n), p - begin) != n) throw std::runtime_error("short write");
      p += n;
    }
    at = hole;
  }
  if (::ftruncate(out, end - begin) != 0) throw std::runtime_error("cannot size " + outPath);
  ::close(in);
  ::close(out);
}

std::vector<std::uint8_t> ReadSectorsOf(const std::string& image, std::uint64_t lba, std::uint32_t count) {
  // Starts as zeros, so a missing image or sectors past its end read as zeros, not as an error.
  std::vector<std::uint8_t> b(std::size_t{count} * 512, 0);
  const int in = ::open(image.c_str(), O_RDONLY);
  if (in < 0) return b;
  [[maybe_unused]] auto n = ::pread(in, b.data(), b.size(), static_cast<off_t>(lba * 512));
  ::close(in);
  return b;
}

std::vector<TracedCommand> Commands(const std::vector<emu::TraceEntry>& trace) {
  std::vector<TracedCommand> list;
  for (const auto& e : trace) {
    if (e.cdb.size() < 10) continue;
    TracedCommand c;
    c.op = e.cdb[0];
    c.sub = e.cdb[1];
    // Both commands keep a big-endian block address in bytes 2 to 5 and a block count in bytes 7
    // and 8; for other commands lba and count stay 0.
    if (c.op == 0x2A || c.op == 0x28) {
      c.lba = qv::Be32(e.cdb.data() + 2);
      c.count = qv::Be16(e.cdb.data() + 7);
    }
    c.data = e.data;
    list.push_back(std::move(c));
  }
  return list;
}

void PutWindowsFile(const std::string& name, const std::string& content) {
  char windows[MAX_PATH] = {};
  GetWindowsDirectory(windows, sizeof windows);
  CreateDirectory(windows, nullptr);
  const std::string path = std::string(windows) + "\\" + name;
  HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  DWORD written = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
}

}  // namespace qelpad::test
