/*
 * Answers the controller's vendor commands: Execute picks the handler by the first command byte,
 * under one mutex that also covers the inspection calls. Register bytes the host writes land in
 * memory_ and steer later commands, such as which flash IDs show. A changed generation counts as a
 * power cycle and clears memory_ and the mount state before the command runs. The format flag and
 * geometry survive in controller.json, the info sectors as files of their own.
 */
#include "emulator/single_chip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/byte_order.h"
#include "base/replace_file.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

// Sense key 5 is an illegal request; the codes used here are 0x24 for a bad field, 0x20 for an
// unknown command and 0x21 for an address out of range.
qv::ScsiResult Illegal(std::uint8_t asc = 0x24) { return qv::ScsiResult::CheckCondition(0x05, asc, 0x00); }

}  // namespace

SingleChip::SingleChip(const DriveConfig& config, Nand& nand, std::string folder)
    : config_(config), nand_(nand), folder_(std::move(folder)) {
  // The configured value is only the start; a flag saved in the state folder replaces it.
  formatted_ = config.singleChip.formatted;
  std::ifstream in(fs::path(folder_) / "controller.json");
  if (in) {
    try {
      auto j = nlohmann::json::parse(in);
      if (j.is_object() && j.contains("formatted") && j["formatted"].is_boolean()) formatted_ = j["formatted"];
      if (j.is_object() && j.contains("geometry") && j["geometry"].is_array() && j["geometry"].size() == 5) {
        std::array<std::uint8_t, 5> g{};
        // A value that is not a number throws here, before geometry_ is assigned, so a partly read
        // geometry is never used.
        for (std::size_t i = 0; i < g.size(); ++i) g[i] = j["geometry"][i].get<std::uint8_t>();
        geometry_ = g;
      }
    } catch (const nlohmann::json::exception&) {
      // An unreadable file counts as none: the world's setting holds.
    }
  }
  // Needs no lock yet, as no other thread can have the object.
  PowerOnLocked();
}

void SingleChip::PowerOnLocked() {
  memory_.fill(0);
  memory_[0x600B] = 0xFF;  // LED switch on
  staged_.reset();
  pageShiftWritten_ = false;
  handOver_.clear();
  mount_ = Mount::None;
  mountedSectors_ = 0;
  codeSwapSector_.reset();
  // The order matters: the registers go in after memory_ is cleared and before the mount, which
  // works with them. Without a saved geometry nothing is mounted.
  if (geometry_) {
    for (std::size_t i = 0; i < kGeometry.size(); ++i) memory_[kGeometry[i]] = (*geometry_)[i];
    // Marks even a saved shift of 0 as written; otherwise PageShift would take it for unset and
    // return 2.
    pageShiftWritten_ = true;
    MountLocked();
  }
}

std::uint8_t SingleChip::Memory(std::uint16_t address) {
  std::lock_guard lock(mutex_);
  return memory_[address];
}

int SingleChip::ledLevel() {
  std::lock_guard lock(mutex_);
  // The switch at 0x600B overrides the level: while it is 0 the LED reads as off, whatever its own
  // byte holds.
  return memory_[0x600B] ? memory_[ledAddress()] : 0;
}

std::uint32_t SingleChip::restarts() {
  std::lock_guard lock(mutex_);
  return restarts_;
}

bool SingleChip::formatted() {
  std::lock_guard lock(mutex_);
  return formatted_;
}

bool SingleChip::SaveLocked() {
  nlohmann::json j;
  j["formatted"] = formatted_;
  // Left out when there is none, which the constructor reads back as no geometry.
  if (geometry_) j["geometry"] = *geometry_;
  std::string error;
  return qv::ReplaceFileContents((fs::path(folder_) / "controller.json").string(), j.dump(2) + "\n", error);
}

qv::ScsiResult SingleChip::Execute(const qv::ScsiRequest& r, std::uint32_t generation, std::int64_t& flashUs) {
  std::lock_guard lock(mutex_);
  // Any difference counts, not just a higher number. restarts_ is not reset by it.
  if (generation != generation_) {
    generation_ = generation;
    PowerOnLocked();
  }
  // The handlers read bytes up to index 5 of the command without checking again.
  if (r.cdb.size() < 10) return Illegal(0x20);
  const std::uint8_t* c = r.cdb.data();
  bool in = r.direction == qv::ScsiDirection::In;
  switch (c[0]) {
    case 0xCA: {  // chip code
      if (!in) return Illegal();
      std::fill(r.data.begin(), r.data.end(), std::uint8_t{0});
      // Big-endian: 0x0210 goes out as 02 10. The rest of the buffer stays zero.
      if (r.data.size() >= 2) qv::PutBe16(r.data.data(), static_cast<std::uint16_t>(config_.chipId));
      return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
    }
    case 0xC0: {  // memory from an address on
      if (!in) return Illegal();
      std::uint16_t at = qv::Be16(c + 2);
      // The address wraps at 64 KB: four bytes from 0xFFFE come from 0xFFFE, 0xFFFF, 0x0000 and
      // 0x0001.
      for (std::size_t i = 0; i < r.data.size(); ++i) r.data[i] = memory_[static_cast<std::uint16_t>(at + i)];
      return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
    }
    case 0xC1:  // one register or memory byte
      memory_[qv::Be16(c + 2)] = c[4];
      // Lets PageShift tell a written 0 from a register never written.
      if (qv::Be16(c + 2) == 0x7011) pageShiftWritten_ = true;
      return qv::ScsiResult::Good(0);
    case 0xC3:
      return WritePages(r, flashUs);
    case 0xC4:
      return ReadPages(r, flashUs);
    case 0xC5:
      return Erase(r, flashUs);
    case 0xC7:  // restart in place: the registers stay as written, the handle stays good
      ++restarts_;
      // Unlike a power-on, only the staged record is dropped here before mounting; memory_ is
      // kept, so the mount sees the registers the host wrote.
      staged_.reset();
      MountLocked();
      return qv::ScsiResult::Good(0);
    case 0xC8:
      return FlashIds(r);
    case 0xCC: {
      if (!in) return Illegal();
      std::fill(r.data.begin(), r.data.end(), std::uint8_t{0});
      // Once a mount has found a sector it takes the place of the configured value.
      if (r.data.size() >= 4) qv::PutBe32(r.data.data(), codeSwapSector_.value_or(config_.ccValue));
      return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
    }
    case 0xCE:
      return ReadSpare(r);
    case 0xD1:
      return WriteSpare(r, flashUs);
    case 0xD2:
      return FormatFlag(r);
    case 0xD3:
      return InfoSector(r, true);
    case 0xD4:
      return InfoSector(r, false);
    case 0xD5:
      return CheckBlock(r);
    case 0xD6:
      return ZoneInfo(r);
    case 0xD7:  // bank set-up before the ID read
      std::copy(c + 2, c + 6, bankSetup_.begin());
      return qv::ScsiResult::Good(0);
    case 0xD8:
      if (c[1] == 0x0B) return qv::ScsiResult::Good(0);
      return Illegal();
    default:
      return Illegal(0x20);
  }
}

qv::ScsiResult SingleChip::FlashIds(const qv::ScsiRequest& r) {
  if (r.direction != qv::ScsiDirection::In) return Illegal();
  std::fill(r.data.begin(), r.data.end(), std::uint8_t{0});
  // Records by chip enable: those of the world file when it gives them, else chip n on enable n.
  std::array<std::uint8_t, 40> ids{};
  if (config_.singleChip.idsGiven) {
    ids = config_.flashIds;
  } else {
    // The limit of 8 keeps the five-byte records within the 40 bytes of ids.
    for (std::uint32_t n = 0; n < Chips() && n < 8; ++n) std::copy_n(nand_.part().id.begin(), 5, ids.begin() + n * 5);
  }
  // With four paired chips and the interleave bit off, records 0 and 2 are filled while 1 and 3
  // stay zero; setting the bit in 0x7006 shows all four.
  bool everySecond = config_.singleChip.interleaved && !Interleave();
  for (int n = 0; n < 8; ++n) {
    if (everySecond && (n & 1)) continue;
    for (int k = 0; k < 5; ++k)
      if (std::size_t(n * 5 + k) < r.data.size()) r.data[n * 5 + k] = ids[n * 5 + k];
  }
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
}

qv::ScsiResult SingleChip::InfoSector(const qv::ScsiRequest& r, bool write) {
  // One handler serves both directions, so the transfer must match the command: out for D3, in for
  // D4.
  if (r.data.size() < 512 || r.direction != (write ? qv::ScsiDirection::Out : qv::ScsiDirection::In)) return Illegal();
  std::uint32_t index = qv::Be32(r.cdb.data() + 2);
  if (index > 255) return Illegal(0x21);
  char name[16];
  // The limit of 255 keeps the number at three digits: index 7 is info/007.bin.
  std::snprintf(name, sizeof name, "%03u.bin", index);
  fs::path path = fs::path(folder_) / "info" / name;
  if (write) {
    std::string error;
    // Just the first 512 bytes are stored, even from a longer buffer. A failure is reported as a
    // medium error, sense key 3 with write error 0x0C.
    if (!qv::ReplaceFileContents(path.string(), std::string(reinterpret_cast<const char*>(r.data.data()), 512), error))
      return qv::ScsiResult::CheckCondition(0x03, 0x0C, 0x00);
    // The parameter sector closes a low-level format: the flash holds a format again.
    if (index == 0 && !formatted_) {
      formatted_ = true;
      SaveLocked();
    }
    return qv::ScsiResult::Good(512);
  }
  // Zeros first, so a sector never written reads as zeros with good status, and a short file is
  // padded.
  std::fill(r.data.begin(), r.data.end(), std::uint8_t{0});
  std::ifstream f(path, std::ios::binary);
  if (f) f.read(reinterpret_cast<char*>(r.data.data()), 512);
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
}

qv::ScsiResult SingleChip::FormatFlag(const qv::ScsiRequest& r) {
  if (r.direction != qv::ScsiDirection::In) return Illegal();
  std::uint32_t selector = qv::Be32(r.cdb.data() + 2);
  if (selector > 1) return Illegal(0x21);
  // Selector 1 clears the flag and then reports 0; selector 0 only reports. The file is rewritten
  // only when the flag changes.
  if (selector == 1 && formatted_) {  // the host cleared the old format
    formatted_ = false;
    SaveLocked();
  }
  std::fill(r.data.begin(), r.data.end(), std::uint8_t{0});
  if (!r.data.empty()) r.data[0] = formatted_ ? 1 : 0;
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
}

}  // namespace emu
