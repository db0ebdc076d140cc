/*
 * Answers each SCSI command from maps that a test fills beforehand, so a drive's contents and
 * faults are set without hardware. Execute logs the command, applies the failing set, then
 * dispatches on the opcode. Reads look sectors up without creating them, and writes add them to
 * the maps for later reads to find.
 */
#include "diskmender/tests/support/scripted_disk.h"

#include <algorithm>
#include <cstring>

namespace dmtest {

namespace {

// Reads four bytes high byte first: 00 00 12 34 gives 0x1234.
std::uint32_t Be32(std::span<const std::uint8_t> c, int at) {
  return std::uint32_t(c[at]) << 24 | std::uint32_t(c[at + 1]) << 16 | std::uint32_t(c[at + 2]) << 8 | c[at + 3];
}

// Copies no more than the caller's buffer holds and reports that length: a 512-byte answer into a
// 4-byte buffer returns 4.
qv::ScsiResult In(const qv::ScsiRequest& r, const std::uint8_t* bytes, std::size_t n) {
  const std::size_t k = std::min(n, r.data.size());
  std::memcpy(r.data.data(), bytes, k);
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(k));
}

}  // namespace

qv::ScsiResult ScriptedDisk::Execute(const qv::ScsiRequest& r) {
  // Cdbs() takes the same lock, so a test never copies the log while a command is being added.
  std::lock_guard lock(mutex);
  // Logged before the failing check, so refused commands appear in Cdbs() too.
  cdbs.emplace_back(r.cdb.begin(), r.cdb.end());
  const std::uint8_t op = r.cdb[0];
  if (failing.count(op)) return qv::ScsiResult::CheckCondition(0x05, 0x24, 0x00);
  switch (op) {
    case 0x25: {
      // The last LBA comes first, then the block length 00 00 02 00, which is 512, both
      // big-endian.
      std::uint8_t b[8] = {std::uint8_t(lastLba >> 24), std::uint8_t(lastLba >> 16), std::uint8_t(lastLba >> 8),
                           std::uint8_t(lastLba), 0, 0, 2, 0};
      return In(r, b, sizeof b);
    }
    case 0xC0: {
      const std::uint16_t address = static_cast<std::uint16_t>(r.cdb[2] << 8 | r.cdb[3]);
      Sector s{};
      if (auto it = memory.find(address); it != memory.end()) s = it->second;
      return In(r, s.data(), s.size());
    }
    case 0xC4: {
      const std::uint32_t first = Be32(r.cdb, 2);
      const std::uint32_t count = std::uint32_t(r.cdb[7]) << 8 | r.cdb[8];
      // Unlike the answers sent through In, a sector transfer is refused whole when the buffer is
      // too small.
      if (r.data.size() < count * 512u) return qv::ScsiResult::CheckCondition(0x05, 0x24, 0x00);
      for (std::uint32_t i = 0; i < count; ++i) {
        Sector s{};
        s.fill(0xFF);  // erased flash
        if (auto it = flash.find(first + i); it != flash.end()) s = it->second;
        std::memcpy(r.data.data() + i * 512, s.data(), 512);
      }
      return qv::ScsiResult::Good(count * 512);
    }
    case 0xC8:
      return In(r, flashIds.data(), flashIds.size());
    case 0xCA: {
      Sector s{};
      s[0] = std::uint8_t(chipId >> 24), s[1] = std::uint8_t(chipId >> 16), s[2] = std::uint8_t(chipId >> 8),
      s[3] = std::uint8_t(chipId);
      return In(r, s.data(), s.size());
    }
    case 0xD3: {
      if (r.data.size() < 512) return qv::ScsiResult::CheckCondition(0x05, 0x24, 0x00);
      Sector& s = info[r.cdb[5]];
      std::memcpy(s.data(), r.data.data(), 512);
      // The flipped bit goes into the stored copy while the command still reports success, so only
      // reading the sector back shows it. A count of 2 spoils the next two writes.
      if (infoWritesToCorrupt > 0) {
        --infoWritesToCorrupt;
        s[300] ^= 0x01;
      }
      return qv::ScsiResult::Good(512);
    }
    case 0xD4: {
      Sector s{};
      if (auto it = info.find(r.cdb[5]); it != info.end()) s = it->second;
      return In(r, s.data(), s.size());
    }
    case 0x28: {
      const std::uint32_t first = Be32(r.cdb, 2);
      const std::uint32_t count = std::uint32_t(r.cdb[7]) << 8 | r.cdb[8];
      if (r.data.size() < count * 512u) return qv::ScsiResult::CheckCondition(0x05, 0x24, 0x00);
      for (std::uint32_t i = 0; i < count; ++i) {
        Sector s{};
        if (auto it = store.find(first + i); it != store.end()) s = it->second;
        // Only the answer is changed; the stored sector stays as it was, so each read of this LBA
        // shows the same flipped bit.
        if (readFlipped.count(first + i)) s[100] ^= 0x01;
        std::memcpy(r.data.data() + i * 512, s.data(), 512);
      }
      return qv::ScsiResult::Good(count * 512);
    }
    case 0xD8: {
      if (r.cdb[1] != 0x08) return qv::ScsiResult::CheckCondition(0x05, 0x24, 0x00);
      const std::uint32_t first = Be32(r.cdb, 2);
      // The sector count is a single byte here, so one command writes at most 255 sectors.
      const std::uint32_t count = r.cdb[8];
      if (r.data.size() < count * 512u) return qv::ScsiResult::CheckCondition(0x05, 0x24, 0x00);
      for (std::uint32_t i = 0; i < count; ++i) std::memcpy(store[first + i].data(), r.data.data() + i * 512, 512);
      return qv::ScsiResult::Good(count * 512);
    }
    default:
      // Sense 05/20 is the SCSI answer for an unknown opcode, distinct from the 05/24 used for a
      // bad field.
      return qv::ScsiResult::CheckCondition(0x05, 0x20, 0x00);
  }
}

}  // namespace dmtest
