// Controller memory and registers: one 64 KiB byte space that C0 reads and C1 writes, with the
// documented patch-window sequences recognised by what they leave in it.
#include <algorithm>
#include <cstring>

#include "emulator/drive.h"
#include "base/byte_order.h"
#include "emulator/chip_entries_3417.h"
#include "emulator/patch_guard.h"

namespace emu {

namespace {

struct ChipPatches {
  std::uint32_t chipId;
  std::uint8_t llfRoutine[7];
  std::uint16_t llfCodeAddress;
  std::uint8_t restartEntry[4];  // 0x9013, 0x9012, 0x9011, 0x9010
  std::uint8_t restartVariant[3];  // routine bytes 13, 21, 22
  std::uint8_t groupEntry[4];    // 0x9003, 0x9002, 0x9001, 0x9000 (multi-LUN restart); 0 = none
  std::uint8_t groupEntryAlt[4];  // the flash test tool's entry for the same restart; 0 = none
};

constexpr ChipPatches kChips[] = {
    {0x31851109, {0xE8, 0x47, 0xB8, 0x03, 0x89, 0x69, 0xD5}, 0x8470, {0xA0, 0xFF, 0x61, 0x83}, {0xEE, 0xAD, 0x19},
     {0xA4, 0x08, 0x85, 0x5A}, {0, 0, 0, 0}},
    {0x31850801, {0xA9, 0x45, 0xE6, 0x47, 0x75, 0x84, 0x78}, 0x4624, {0xA0, 0xFF, 0xF9, 0x44}, {0xEE, 0xB8, 0x30},
     {0, 0, 0, 0}, {0, 0, 0, 0}},
    {0x34170100, {0xD9, 0x36, 0xA1, 0x11, 0x86, 0x23, 0x8C}, 0x3638, {0xA0, 0xFF, 0x52, 0x35}, {0x3A, 0x0F, 0xD0},
     {0x46, 0x05, 0xB3, 0x4D}, {0x46, 0x05, 0x53, 0x25}},
    // Revision E: the format code's routine and entry only; it has no restart routine of this kind.
    {0x34170200, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x3D, 0xA9}, 0x3DA2, {0, 0, 0, 0}, {0, 0, 0}, {0, 0, 0, 0},
     {0, 0, 0, 0}},
};

constexpr std::uint8_t kRestartRoutine[52] = {
    0xC2, 0x46, 0xC2, 0x04, 0x90, 0xA0, 0x08, 0xE0, 0x44, 0x01, 0xF0, 0x90, 0x00, 0xEE, 0xE4, 0xF0, 0xA3, 0x74,
    0x55, 0xF0, 0x12, 0xB8, 0x30, 0x30, 0x04, 0xFD, 0x90, 0x70, 0x07, 0xE4, 0xF0, 0x74, 0x03, 0xF0, 0x90, 0x40,
    0x30, 0x74, 0x5A, 0xF0, 0x74, 0x00, 0xF0, 0x90, 0x40, 0x2E, 0x74, 0x11, 0xF0, 0x02, 0x00, 0x00};

constexpr std::uint8_t kSerialRoutineA[19] = {0x90, 0x01, 0x1D, 0x74, 0, 0xF0, 0xA3, 0x74, 0, 0xF0,
                                              0xA3, 0xE4, 0xF0, 0x90, 0x70, 0xC0, 0x02, 0xA4, 0x6A};
constexpr std::uint8_t kSerialRoutineB[6] = {0x12, 0xAC, 0x15, 0x02, 0x00, 0x00};
constexpr std::uint8_t kMarkRoutine[8] = {0xB0, 0xC1, 0x24, 0x21, 0xA6, 0x68, 0x5A, 0x06};

const ChipPatches* FindChip(std::uint32_t id) {
  for (const auto& c : kChips)
    if (c.chipId == id) return &c;
  return nullptr;
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

int Log2(std::uint32_t v) {
  int n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

}  // namespace

bool Drive::RestartRoutineArmed() const {
  const ChipPatches* c = FindChip(config_.chipId);
  if (!c || c->restartEntry[0] == 0) return false;
  for (int i = 0; i < 4; ++i)
    if (memory_[0x9013 - i] != c->restartEntry[i]) return false;
  std::uint8_t routine[52];
  std::memcpy(routine, kRestartRoutine, sizeof routine);
  routine[13] = c->restartVariant[0];
  routine[21] = c->restartVariant[1];
  routine[22] = c->restartVariant[2];
  return std::memcmp(&memory_[0xFFA0], routine, sizeof routine) == 0;
}

bool Drive::SerialRepairArmed() const {
  static constexpr std::uint16_t regs[12] = {0x9004, 0x9005, 0x9006, 0x9007, 0x9003, 0x9002,
                                             0x9001, 0x9000, 0x900B, 0x900A, 0x9009, 0x9008};
  static constexpr std::uint8_t vals[12] = {0xA4, 0x67, 0xFF, 0xC0, 0xF0, 0xFF, 0xF9, 0x44, 0x67, 0x7E, 0x69, 0x7C};
  if (config_.chipId != 0x31850801) return false;
  for (int i = 0; i < 12; ++i)
    if (memory_[regs[i]] != vals[i]) return false;
  return true;
}

bool Drive::ProductionMarkPatchArmed() const {
  if (MarkPatchInSecondSlot(config_.chipId, memory_)) return true;
  return memory_[0x904F] == 0xF0 && memory_[0x904E] == 0xFF && memory_[0x904D] == 0x7F && memory_[0x904C] == 0x4C &&
         std::memcmp(&memory_[0xFFF0], kMarkRoutine, sizeof kMarkRoutine) == 0;
}

bool Drive::RestartGroupArmed() const {
  const ChipPatches* c = FindChip(config_.chipId);
  if (!c) return false;
  for (const std::uint8_t* entry : {c->groupEntry, c->groupEntryAlt}) {
    if (entry[0] == 0) continue;
    bool armed = true;
    for (int i = 0; i < 4; ++i)
      if (memory_[0x9003 - i] != entry[i]) armed = false;
    if (armed) return true;
  }
  return false;
}

bool Drive::LlfPatchBroken() const {
  // The low-level-format code enters the controller through the vector at 0x9000; a vector to
  // patch memory that does not hold the chip's routine sends the controller into garbage.
  // The revisions of one platform share their code bank (the flash test tool loads the 3185B
  // routine on every 3185 chip), so any routine of the platform with its own entry address works.
  if (!FindChip(config_.chipId) || memory_[0x9002] != 0xFC || memory_[0x9003] != 0x00) return false;
  if (MenderErasePatchArmed()) return false;
  for (const auto& c : kChips) {
    if ((c.chipId >> 16) != config_.platform()) continue;
    if (std::memcmp(&memory_[0xFC00], c.llfRoutine, 7) == 0 && memory_[0x9001] == (c.llfCodeAddress & 0xFF) &&
        memory_[0x9000] == (c.llfCodeAddress >> 8))
      return false;
  }
  return true;
}

void Drive::C7Locked(Pending& pending) {
  if (SerialRepairArmed()) {
    std::uint8_t addr = memory_[0x0178];
    bool good = memory_[0xFFC0 + 4] == static_cast<std::uint8_t>(HexDigit(addr >> 4)) &&
                memory_[0xFFC0 + 8] == static_cast<std::uint8_t>(HexDigit(addr));
    for (int i = 0; i < 19 && good; ++i)
      if (i != 4 && i != 8 && memory_[0xFFC0 + i] != kSerialRoutineA[i]) good = false;
    if (good && std::memcmp(&memory_[0xFFF0], kSerialRoutineB, 6) != 0) good = false;
    if (good) serialOk_ = true;
    GoAwayLocked(good, pending);  // a wrong routine hangs the controller
    return;
  }
  if (auto returns = MenderRestartEntered()) {
    GoAwayLocked(*returns, pending);
    return;
  }
  if (memory_[0x9013] == 0xA0 && memory_[0x9012] == 0xFF) {
    GoAwayLocked(RestartRoutineArmed(), pending);
    return;
  }
  if (memory_[0x9002] == 0xFC && memory_[0x9003] == 0x00) {
    // With the format code's patch in place C7 makes the controller take its new firmware blocks
    // without leaving the bus.
    firmware_ = CheckFirmware();
    return;
  }
  GoAwayLocked(true, pending);
}

void Drive::RebuildMemoryLocked() {
  memory_.fill(0);
  std::fill(memory_.begin() + 0x9000, memory_.begin() + 0x9050, 0xFF);
  if (configured_) {
    memory_[0x01C1] = 0x55;
    memory_[0x01C2] = 0x66;
  }
  PublishStateLocked();
}

// The firmware's own variables that describe the flash layout and the drive.
void Drive::PublishStateLocked() {
  auto put16 = [&](std::uint16_t at, std::uint32_t v) { qv::PutBe16(&memory_[at], static_cast<std::uint16_t>(v)); };
  if (layout_.valid) {
    put16(134, layout_.ispBlock);
    if (config_.platform() == 0x3417) put16(186, layout_.ispBlock);
    put16(109, layout_.fdmBlock1);
    put16(0x1355, layout_.ispBlock);  // the block whose first sector carries the list copy
  }
  std::uint32_t total = static_cast<std::uint32_t>(AccessibleSectors());
  qv::PutBe32(&memory_[171], total);
  if (serialOk_) {
    memory_[0x011D] = static_cast<std::uint8_t>(HexDigit(config_.usbAddress >> 4));
    memory_[0x011E] = static_cast<std::uint8_t>(HexDigit(config_.usbAddress));
  }
  memory_[0x0178] = config_.usbAddress;
  memory_[0x018C] = config_.usbAddress;
  std::uint32_t figure = layout_.badBlocks + 8;
  memory_[0x1311] = static_cast<std::uint8_t>(figure / 16);
  memory_[0x1312] = static_cast<std::uint8_t>(figure % 16);
}

void Drive::FillStatusWindow(std::uint8_t* w) {
  const FlashPart& p = nand_.part();
  std::uint32_t blocksPerChip = p.blocks() / std::max<std::uint32_t>(1, config_.flashCount);
  w[14] = static_cast<std::uint8_t>((lastReadEcc_ ? 0x91 : 0x00) | (p.pageSize >= 4096 ? 0x40 : 0x00));
  w[17] = static_cast<std::uint8_t>(blocksPerChip / 256 - 1);
  // The block the firmware addresses is 2^(w18 + w19 + w20 + w21 + w24) sectors: the flash block
  // times the planes, or times the interleave the low-level format chose once it has run.
  const std::uint32_t mult = layout_.valid ? layout_.blockSectors / p.sectorsPerBlock() : p.planes;
  w[18] = 0;
  w[19] = 0;
  w[20] = static_cast<std::uint8_t>(Log2(mult));
  w[21] = static_cast<std::uint8_t>(Log2(p.sectorsPerPage()));
  w[24] = static_cast<std::uint8_t>(Log2(p.pagesPerBlock));
  // Block of the last logical sector read, 24 bits high byte first, and its page.
  w[145] = static_cast<std::uint8_t>(lastReadBlock_ >> 16);
  w[146] = static_cast<std::uint8_t>(lastReadBlock_ >> 8);
  w[147] = static_cast<std::uint8_t>(lastReadBlock_);
  w[160] = lastReadPage_;
}

// A flash part's unique-ID page: 16 bytes and their complements, repeated, as the parts store it.
std::uint8_t Drive::UniqueIdByte(int part, unsigned index) const {
  if (part < 0 || static_cast<std::uint32_t>(part) >= config_.flashCount) return 0xFF;
  if (static_cast<std::size_t>(part) < config_.uniqueIds.size()) {
    std::uint8_t b = config_.uniqueIds[static_cast<std::size_t>(part)][index % 16];
    return (index / 16) % 2 ? static_cast<std::uint8_t>(~b) : b;
  }
  std::uint32_t h = 2166136261u;
  for (char ch : config_.id + "#" + std::to_string(part) + "#" + std::to_string(index % 16)) {
    h ^= static_cast<std::uint8_t>(ch);
    h *= 16777619u;
  }
  auto b = static_cast<std::uint8_t>(h >> 24);
  return (index / 16) % 2 ? static_cast<std::uint8_t>(~b) : b;
}

void Drive::ReadMemoryLocked(std::uint16_t address, std::uint8_t* out) {
  if (ScanPatchReadLocked(address, out)) return;
  std::uint8_t window[256];
  std::memcpy(window, &memory_[0x7000], sizeof window);
  FillStatusWindow(window);
  if (address == 0x70F1 && uidPart_ >= 0) {
    // Each read of the stream gives the next two bytes of the selected part's unique-ID page.
    window[0xF1] = uidBlank_ ? 0 : UniqueIdByte(uidPart_, 2 * uidIndex_);
    memory_[0x71F1] = uidBlank_ ? 0 : UniqueIdByte(uidPart_, 2 * uidIndex_ + 1);
    uidIndex_ = (uidIndex_ + 1) % 256;
  }
  for (unsigned i = 0; i < 512; ++i) {
    auto a = static_cast<std::uint16_t>(address + i);
    out[i] = (a >= 0x7000 && a < 0x7100) ? window[a - 0x7000] : memory_[a];
  }
}

void Drive::WriteRegisterLocked(std::uint16_t reg, std::uint8_t value) {
  if (reg >= 0xFC00) {
    if (guardOpen_) memory_[reg] = value;  // patch memory is written only through the open guard
    return;
  }
  memory_[reg] = value;
  if (reg == 0x700B && value == 1) return CopyBackLocked();
  if (reg == kPatchGuardRegister) {
    guardOpen_ = value == kPatchGuardUnlock;
    return;
  }
  if (reg == 0x70F5 && (value == 0x30 || value == 0xED)) {
    // Unique-ID read set-up of the part chosen in 0x7006 (a 0 bit selects it).
    uidPart_ = -1;
    for (int k = 0; k < 4; ++k)
      if (!(memory_[0x7006] & (1 << k))) {
        uidPart_ = k;
        break;
      }
    uidIndex_ = 0;
    uidBlank_ = uidPart_ >= 0 && value == 0x30 && (config_.uniqueIdEdOnly >> uidPart_ & 1) != 0;
    return;
  }
  if (config_.platform() == 0x3417) {
    bool ledEntry = LedEntryArmed(config_.chipId, memory_) && memory_[0x400C] == 1;
    if (reg == 0x400B && value == 0) led_ = 0;
    if (reg == 0x400D && ledEntry && memory_[0x400B] == 1) led_ = value;
  } else {
    if (reg == 0x00AB) led_ = value;
    if (reg == 0x600B) led_ = value == 0 ? 0 : (led_ ? led_ : value);
  }
}

}  // namespace emu
