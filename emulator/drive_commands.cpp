// SCSI and vendor commands of the emulated controller.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "emulator/drive.h"
#include "emulator/single_chip.h"
#include "base/image_header.h"
#include "base/byte_order.h"

namespace emu {

namespace fs = std::filesystem;
using qv::ScsiDirection;
using qv::ScsiRequest;
using qv::PutBe32;
using qv::ScsiResult;

namespace {

// Fields past the end of a short command block read as zero.
std::uint32_t Be32(std::span<const std::uint8_t> c, std::size_t at) { return c.size() < at + 4 ? 0 : qv::Be32(&c[at]); }
std::uint16_t Be16(std::span<const std::uint8_t> c, std::size_t at) { return c.size() < at + 2 ? 0 : qv::Be16(&c[at]); }
std::uint8_t At(std::span<const std::uint8_t> c, std::size_t at) { return at < c.size() ? c[at] : 0; }

// Copies an answer into the host's buffer, as much as it holds.
std::uint32_t CopyIn(const qv::ScsiRequest& r, const void* src, std::size_t n) {
  // A short host buffer gets a truncated answer, and the returned count says how much was really
  // copied: 18 sense bytes into an 8-byte buffer give 8.
  n = std::min(n, r.data.size());
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (n) std::memcpy(r.data.data(), src, n);
  return static_cast<std::uint32_t>(n);
}

constexpr std::uint64_t kHiddenSectors = 16ull * 65535;  // the largest hidden area the store format covers

}  // namespace

std::uint64_t Drive::HiddenLimit() { return kHiddenSectors; }

// Routes a command by its first byte, so the command block must hold at least one byte. Opcodes
// 0xC0 to 0xDF go on to Vendor, which alone receives the pending actions; an opcode that nothing
// handles ends in sense 5/20/00.
qv::ScsiResult Drive::Dispatch(const qv::ScsiRequest& r, Pending& pending) {
  std::uint8_t op = r.cdb[0];
  switch (op) {
    case 0x00:  // TEST UNIT READY
      // Damage is tested before the start-up delay, so a damaged drive reports a missing medium
      // even while readyAtMs_ still lies ahead.
      if (firmware_ == Firmware::Damaged) return Sense(0x02, 0x3A, 0x00);
      if (Now() < readyAtMs_) return Sense(0x02, 0x04, 0x01);
      return qv::ScsiResult::Good(0);
    case 0x03: {  // REQUEST SENSE
      std::array<std::uint8_t, 18> s = lastSense_;
      // A zero first byte means that no sense is stored. The answer then becomes fixed-format
      // sense with key 0, and byte 7 counts the 10 bytes that follow the first 8 of the 18.
      if (s[0] == 0) s[0] = 0x70, s[7] = 10;
      std::uint32_t n = CopyIn(r, s.data(), s.size());
      // Sense is handed out once. The local copy has already gone to the host, so the next REQUEST
      // SENSE finds nothing stored.
      lastSense_.fill(0);
      return qv::ScsiResult::Good(n);
    }
    case 0x12:
      return Inquiry(r);
    case 0x1B:  // START STOP UNIT
      return qv::ScsiResult::Good(0);
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
      return qv::ScsiResult::Good(0);
    case 0x25:
      return ReadCapacity(r);
    case 0x28:
      return ReadWrite10(r, false);
    case 0x2A:
      return ReadWrite10(r, true);
    default:
      if (op >= 0xC0 && op <= 0xDF) return Vendor(r, pending);
      return Sense(0x05, 0x20, 0x00);
  }
}

qv::ScsiResult Drive::Inquiry(const qv::ScsiRequest& r) {
  // Byte 1 marks the medium as removable. Byte 4 counts the bytes after itself, 36 - 5 = 31, and
  // must change if the array grows.
  std::uint8_t d[36] = {0x00, 0x80, 0x02, 0x02, 31};
  // The text fields have fixed widths, are padded with spaces and carry no terminating zero, so
  // the copy lengths are 8, 16 and 4.
  std::memcpy(d + 8, "QELVORA ", 8);
  std::memcpy(d + 16, "USB Drive       ", 16);
  std::memcpy(d + 32, "1.00", 4);
  return qv::ScsiResult::Good(CopyIn(r, d, sizeof d));
}

// Returns true when a single-chip model has its tables mounted, and by then capacity_ agrees with
// them. ReadCapacity and ReadWrite10 both call it, so the size reported and the range check rest
// on the same number. The store is resized only when the declared size differs.
bool Drive::FollowSingleChipMountLocked() {
  if (!singleChip_ || singleChip_->mount() != SingleChip::Mount::Mounted) return false;
  // The LBA store holds what the mounted tables declare, whatever the drive held before.
  if (const std::uint64_t declared = singleChip_->mountedSectors(); declared != capacity_) {
    capacity_ = declared;
    ResizeMedia();
  }
  return true;
}

qv::ScsiResult Drive::ReadCapacity(const qv::ScsiRequest& r) {
  if (r.data.size() < 8) return Sense(0x05, 0x24, 0x00);
  // This test comes before the damage test, so a damaged drive with running code answers with the
  // 0x55 pattern instead of reporting no medium.
  if (job_.running) {
    // Downloaded code still running: the controller answers "UUUU".
    std::memset(r.data.data(), 0x55, 4);
    PutBe32(r.data.data() + 4, 512);
    return qv::ScsiResult::Good(8);
  }
  // Damaged firmware leaves the boot code without a medium, until downloaded code takes over.
  if (firmware_ == Firmware::Damaged && !job_.inControl) return Sense(0x02, 0x3A, 0x00);
  const bool zoned = ZonesInForceLocked();
  std::uint64_t shown = zoned ? ShownSectorsLocked() : capacity_;
  // A single-chip drive restarted after a host-driven format shows what its tables declare.
  if (singleChip_ && singleChip_->mount() == SingleChip::Mount::Unreadable) return Sense(0x03, 0x31, 0x00);
  // Mounted single-chip tables override the zone size chosen above, because the call may just have
  // changed capacity_.
  if (FollowSingleChipMountLocked()) shown = capacity_;
  // This has to come before the subtraction below, where 0 - 1 would be sent as 0xFFFFFFFF.
  if (zoned && shown == 0) return Sense(0x02, 0x3A, 0x00);  // an empty private zone shown
  // The answer holds the last sector's address, not the number of sectors: 2048 sectors are
  // reported as 2047.
  PutBe32(r.data.data(), faults_.capacityAllOnes ? 0xFFFFFFFFu : static_cast<std::uint32_t>(shown - 1));
  PutBe32(r.data.data() + 4, 512);
  return qv::ScsiResult::Good(8);
}

// Serves READ(10) and WRITE(10). The host's address is checked against the area shown, then
// shifted to a store address, and everything after the shift works on store addresses.
qv::ScsiResult Drive::ReadWrite10(const qv::ScsiRequest& r, bool write) {
  std::uint64_t lba = Be32(r.cdb, 2);
  std::uint32_t count = Be16(r.cdb, 7);
  std::size_t bytes = std::size_t(count) * 512;
  if (r.data.size() < bytes) return Sense(0x05, 0x24, 0x00);
  if (firmware_ == Firmware::Damaged) return Sense(0x02, 0x3A, 0x00);
  FollowSingleChipMountLocked();
  // lba is 64 bits wide, so adding the count cannot wrap. With 1000 sectors shown, address 999
  // with count 1 passes and with count 2 fails.
  if (lba + count > ShownSectorsLocked()) return Sense(0x05, 0x21, 0x00);
  if (write && writeProtect_) return Sense(0x07, 0x27, 0x00);
  // The shift must follow the range check, which compares host addresses with the size of the
  // shown area alone.
  lba += ShownFirstLocked();
  std::uint8_t* data = r.data.data();
  // A plain range goes straight to the media file; any other range is left to
  // CounterfeitTransferLocked, which gets the same store address.
  const bool ok = StoreIsPlainLocked(lba, count)
                      ? (write ? media_.Write(lba * 512, data, bytes) : media_.Read(lba * 512, data, bytes))
                      : CounterfeitTransferLocked(lba, count, data, write);
  if (!ok) return Sense(0x03, write ? 0x0C : 0x11, 0x00);
  if (!write) {
    lastReadEcc_ = false;
    // Flips change the host's buffer and not the store, so they come back on each read that covers
    // them. A flip at address 105, byte 3, bit 2 in a read from 100 inverts mask 0x04 at offset 5
    // * 512 + 3 = 2563.
    for (const auto& f : faults_.flips) {
      if (f.where != BitFlip::Where::Lba || f.address < lba || f.address >= lba + count || f.byte >= 512) continue;
      data[(f.address - lba) * 512 + f.byte] ^= static_cast<std::uint8_t>(1u << (f.bit & 7));
      lastReadEcc_ = true;
    }
    // An empty transfer has no last sector, so it uses lba itself instead of stepping back to lba
    // - 1.
    std::uint64_t last = lba + (count ? count - 1 : 0);
    // The block and page come from the store address as if the sectors lay in order on the flash;
    // no mapping is consulted.
    lastReadBlock_ = static_cast<std::uint32_t>(last / nand_.sectorsPerBlock());
    lastReadPage_ = static_cast<std::uint8_t>((last % nand_.sectorsPerBlock()) / nand_.sectorsPerPage());
  }
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(bytes));
}

// The resident erase code's page-read routine, entered through the patch entry at 0x9010, hands
// out an erased page as zeros instead of the flash's 0xFF.
bool Drive::ErasedReadsAsZeros() const {
  auto header = ParseImageHeader(image_.data(), image_.size());
  if (!header || header->job != EmuImageJob::Erase) return false;
  // Each entry lists the bytes from address 0x9013 down to 0x9010, so the first one matches memory
  // that reads 1C F0 1C F7 in rising order.
  static const std::uint8_t kEntries[2][4] = {{0xF7, 0x1C, 0xF0, 0x1C}, {0x19, 0x24, 0x12, 0x24}};
  for (const auto& e : kEntries)
    if (memory_[0x9013] == e[0] && memory_[0x9012] == e[1] && memory_[0x9011] == e[2] && memory_[0x9010] == e[3])
      return true;
  return false;
}

qv::ScsiResult Drive::PhysicalRead(const qv::ScsiRequest& r) {
  // A nonzero byte 1 selects the word transfer. The length test is needed because ColumnTransfer
  // indexes byte 9 of the command block directly.
  if (At(r.cdb, 1) != 0 && r.cdb.size() >= 10) return ColumnTransfer(r, false);
  std::uint64_t address = Be32(r.cdb, 2);
  std::uint32_t count = Be16(r.cdb, 7);
  // A zero count means as many whole sectors as the buffer holds: 4096 bytes give 8.
  if (count == 0) count = static_cast<std::uint32_t>(r.data.size() / 512);
  std::size_t bytes = std::size_t(count) * 512;
  if (r.data.size() < bytes) return Sense(0x05, 0x24, 0x00);
  auto st = nand_.Read(address, count, r.data.data());
  if (st == Nand::Status::OutOfRange) return Sense(0x05, 0x21, 0x00);
  if (st != Nand::Status::Ok) return Sense(0x03, 0x11, 0x00);
  lastReadEcc_ = false;
  for (const auto& f : faults_.flips) {
    if (f.where != BitFlip::Where::Flash || f.address < address || f.address >= address + count || f.byte >= 512)
      continue;
    r.data[(f.address - address) * 512 + f.byte] ^= static_cast<std::uint8_t>(1u << (f.bit & 7));
    lastReadEcc_ = true;
  }
  // Runs after the flips, so an erased sector with a flipped bit is no longer all 0xFF and keeps
  // its data.
  if (ErasedReadsAsZeros()) {
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t* sector = r.data.data() + std::size_t(i) * 512;
      if (std::all_of(sector, sector + 512, [](std::uint8_t b) { return b == 0xFF; })) std::memset(sector, 0, 512);
    }
  }
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(bytes));
}

qv::ScsiResult Drive::PhysicalWrite(const qv::ScsiRequest& r) {
  if (At(r.cdb, 1) != 0 && r.cdb.size() >= 10) return ColumnTransfer(r, true);
  std::uint64_t address = Be32(r.cdb, 2);
  std::uint32_t count = Be16(r.cdb, 7);
  if (count == 0) count = static_cast<std::uint32_t>(r.data.size() / 512);
  if (r.direction != qv::ScsiDirection::Out || r.data.size() < std::size_t(count) * 512) return Sense(0x05, 0x24, 0x00);
  // A silent block reports success and programs nothing. The block of the first sector decides for
  // the whole transfer.
  if (!faults_.silentBlocks.empty() && faults_.silentBlocks.count(static_cast<std::uint32_t>(address / nand_.sectorsPerBlock())))
    return qv::ScsiResult::Good(count * 512);
  const std::uint8_t* spare = nullptr;
  // A staged record names the page either by its first sector or by its page number.
  if (stagedSpare_ && (stagedSpareSector_ == address || stagedSpareSector_ == address / nand_.sectorsPerPage()))
    spare = stagedSpare_->data();
  auto st = nand_.Program(address, count, r.data.data(), spare);
  // A staged record serves one program attempt. It is dropped even if it named another page or the
  // program failed, so it cannot attach itself to a later write.
  stagedSpare_.reset();
  if (st == Nand::Status::Ok) lastProgrammedPage_ = address / nand_.sectorsPerPage();
  if (st == Nand::Status::OutOfRange) return Sense(0x05, 0x21, 0x00);
  if (st != Nand::Status::Ok) return Sense(0x03, 0x0C, 0x00);
  return qv::ScsiResult::Good(count * 512);
}

// The buffer is cleared first, so a missing file reads as zeros and a short one as its bytes
// followed by zeros. The result is true in either case, so callers must judge by the content.
bool Drive::ReadInfo(unsigned index, std::uint8_t* out) {
  std::memset(out, 0, 512);
  char name[16];
  std::snprintf(name, sizeof name, "%03u.bin", index);
  std::ifstream in(fs::path(folder_) / "info" / name, std::ios::binary);
  if (in) in.read(reinterpret_cast<char*>(out), 512);
  return true;
}

// The file name must be built as in ReadInfo: index 16 is 016.bin in both. Opening a stream
// creates no folder, so without the info folder the write fails and the result is false.
bool Drive::WriteInfo(unsigned index, const std::uint8_t* data) {
  char name[16];
  std::snprintf(name, sizeof name, "%03u.bin", index);
  std::ofstream out(fs::path(folder_) / "info" / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), 512);
  return static_cast<bool>(out);
}

// Handles opcodes 0xC0 to 0xDF. To run code the host dismounts with DF, loads an image with DE,
// and clears the dismount with a second DF. C2 then delivers parameters and may start the job, C6
// starts it explicitly, and D0 fetches the result.
qv::ScsiResult Drive::Vendor(const qv::ScsiRequest& r, Pending& pending) {
  std::uint8_t op = r.cdb[0];
  auto in512 = [&](const std::uint8_t* src) { return qv::ScsiResult::Good(CopyIn(r, src, 512)); };
  std::uint8_t buf[512];
  std::memset(buf, 0, sizeof buf);
  switch (op) {
    case 0xC0:
      ReadMemoryLocked(Be16(r.cdb, 2), buf);
      return in512(buf);
    case 0xC1:
      WriteRegisterLocked(Be16(r.cdb, 2), At(r.cdb, 4));
      return qv::ScsiResult::Good(0);
    case 0xC2:
      if (r.direction == qv::ScsiDirection::Out) {
        if (r.data.size() < 512) return Sense(0x05, 0x24, 0x00);
        // paramRaw_ keeps the block as the host sent it. paramBlock_ is the working copy, in which
        // the 0x34170100 chip has bytes 0 and 25, 1 and 26, and 8 and 27 exchanged.
        std::memcpy(paramRaw_.data(), r.data.data(), 512);
        paramBlock_ = paramRaw_;
        if (config_.chipId == 0x34170100) {
          std::swap(paramBlock_[0], paramBlock_[25]);
          std::swap(paramBlock_[1], paramBlock_[26]);
          std::swap(paramBlock_[8], paramBlock_[27]);
        }
        haveParamBlock_ = true;
        // Format code starts when it receives its parameters; erase code waits for C6.
        if (!dismounted_ && !image_.empty()) {
          auto header = ParseImageHeader(image_.data(), image_.size());
          if (header && (header->job == EmuImageJob::LlfStage1 || header->job == EmuImageJob::LlfStage1Bare ||
                         header->job == EmuImageJob::LlfStage2 ||
                         header->job == EmuImageJob::LlfStage3))
            StartJobLocked(0, 0);
        }
        return qv::ScsiResult::Good(512);
      }
      return qv::ScsiResult::Good(0);
    case 0xC3:
      return PhysicalWrite(r);
    case 0xC4:
      return PhysicalRead(r);
    case 0xC5: {
      std::uint32_t block = Be32(r.cdb, 2);
      // Bytes 2 to 5 hold a block number, not a sector address, and a zero count still erases one
      // block. The loop stops at the first failure, leaving the earlier blocks erased.
      std::uint32_t n = std::max<std::uint32_t>(1, Be16(r.cdb, 7));
      for (std::uint32_t i = 0; i < n; ++i) {
        auto st = nand_.Erase(block + i);
        if (st == Nand::Status::OutOfRange) return Sense(0x05, 0x21, 0x00);
        if (st != Nand::Status::Ok) return Sense(0x03, 0x51, 0x00);
      }
      return qv::ScsiResult::Good(0);
    }
    case 0xC6:
      // DE accepts an image only while dismounted and C6 runs it only when not, so a DF with a
      // zero byte 5 has to come between them.
      if (image_.empty() || dismounted_) return Sense(0x05, 0x2C, 0x00);
      StartJobLocked(At(r.cdb, 5), At(r.cdb, 8));
      return qv::ScsiResult::Good(0);
    case 0xC7:
      C7Locked(pending);
      return qv::ScsiResult::Good(0);
    case 0xC8:
      std::memcpy(buf, config_.flashIds.data(), config_.flashIds.size());
      return in512(buf);
    case 0xCA:
      PutBe32(buf, config_.chipId);
      return in512(buf);
    case 0xCC:
      PutBe32(buf, config_.ccValue);
      return in512(buf);
    case 0xCE: {
      // Bytes that ReadSpare leaves untouched go out as 0xFF, the value of erased flash.
      std::memset(buf, 0xFF, sizeof buf);
      auto st = nand_.ReadSpare(Be32(r.cdb, 2), buf);
      if (st == Nand::Status::OutOfRange) return Sense(0x05, 0x21, 0x00);
      if (st != Nand::Status::Ok) return Sense(0x03, 0x11, 0x00);
      return in512(buf);
    }
    case 0xD0:
      return in512(result_.data());
    case 0xD1: {
      if (r.direction != qv::ScsiDirection::Out || r.data.size() < Nand::kSpareRecordSize) return Sense(0x05, 0x24, 0x00);
      std::uint32_t address = Be32(r.cdb, 2);
      std::array<std::uint8_t, Nand::kSpareRecordSize> rec;
      std::memcpy(rec.data(), r.data.data(), rec.size());
      if (At(r.cdb, 8) & 1) {
        // Written alone at once at a page address; otherwise it goes with the next page program.
        auto st = nand_.ProgramSpare(address, rec.data());
        if (st == Nand::Status::OutOfRange) return Sense(0x05, 0x21, 0x00);
        if (st != Nand::Status::Ok) return Sense(0x03, 0x0C, 0x00);
      } else {
        // Held until the next page program, which uses it if the address matches. A further D1
        // before that replaces it.
        stagedSpare_ = rec;
        stagedSpareSector_ = address;
      }
      return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
    }
    case 0xD2:
      buf[0] = layout_.valid ? 1 : 0;
      return in512(buf);
    case 0xD3: {
      if (r.direction != qv::ScsiDirection::Out || r.data.size() < 512) return Sense(0x05, 0x24, 0x00);
      unsigned index = At(r.cdb, 5);
      if (!WriteInfo(index, r.data.data())) return Sense(0x03, 0x0C, 0x00);
      // The USB parameter block makes the drive a configured one from its next start.
      bool usbBlock = (config_.platform() == 0x3185 && index == 16) || (config_.platform() == 0x3417 && index == 1);
      // The OR accepts the bytes 0x55 and 0xAA in either order, since both give 0xFF.
      if (usbBlock && (r.data[0] | r.data[1]) == 0xFF) {
        configured_ = true;
        SaveStateLocked();
      }
      return qv::ScsiResult::Good(512);
    }
    case 0xD4:
      ReadInfo(At(r.cdb, 5), buf);
      // The flips touch the answer and not the file, so code that calls ReadInfo directly, such as
      // ExportCdromLun, sees the stored bytes.
      ApplyInfoFlips(At(r.cdb, 5), buf);
      return in512(buf);
    case 0xD5: {
      std::uint32_t block = Be32(r.cdb, 2);
      if (block >= nand_.blocks()) return Sense(0x05, 0x21, 0x00);
      buf[0] = nand_.IsFactoryBad(block) ? 1 : 0;
      return in512(buf);
    }
    case 0xD6: {
      std::uint32_t die = At(r.cdb, 5);
      std::uint32_t perDie = config_.part.blocksPerDie;
      if (die >= nand_.blocks() / perDie) return Sense(0x05, 0x24, 0x00);
      // The answer names the die's top two blocks, high byte first. With 4096 blocks per die, die
      // 1 has top block 8191, sent as 1F FF and then 1F FE.
      std::uint32_t top = (die + 1) * perDie - 1;
      buf[0] = static_cast<std::uint8_t>(top >> 8);
      buf[1] = static_cast<std::uint8_t>(top);
      buf[2] = static_cast<std::uint8_t>((top - 1) >> 8);
      buf[3] = static_cast<std::uint8_t>(top - 1);
      buf[4] = static_cast<std::uint8_t>(nand_.pagesPerBlock());
      return in512(buf);
    }
    case 0xD7:
      return qv::ScsiResult::Good(0);
    case 0xD8:
      return VendorD8(r, pending);
    case 0xDE: {
      std::size_t size = config_.platform() == 0x3417 ? 7168 : 8192;
      if (!dismounted_) return Sense(0x05, 0x2C, 0x00);
      // The size must match exactly: 7168 bytes on platform 0x3417 and 8192 on the others.
      if (r.direction != qv::ScsiDirection::Out || r.data.size() != size) return Sense(0x05, 0x24, 0x00);
      image_.assign(r.data.begin(), r.data.end());
      // Clearing the result keeps D0 from handing out what an earlier image left behind.
      result_.fill(0);
      return qv::ScsiResult::Good(static_cast<std::uint32_t>(size));
    }
    case 0xDF:
      dismounted_ = At(r.cdb, 5) != 0;
      return qv::ScsiResult::Good(0);
    default:
      return Sense(0x05, 0x20, 0x00);
  }
}

qv::ScsiResult Drive::VendorD8(const qv::ScsiRequest& r, Pending& pending) {
  std::uint8_t buf[512];
  std::memset(buf, 0, sizeof buf);
  // Zone commands are tried first; an empty result means the command is not one of them and the
  // switch below decides.
  if (auto zone = ZoneCommandLocked(r)) return *zone;
  switch (At(r.cdb, 1)) {
    case 0x02: {
      buf[2] = writeProtect_ ? 0x80 : 0x00;
      // Byte 0 has two uses. With the patch armed on platform 0x3417 it tells whether the drive is
      // laid out and configured; otherwise the 0x34170100 chip puts its USB address there, and
      // other chips leave it zero.
      if (config_.platform() == 0x3417 && ProductionMarkPatchArmed())
        buf[0] = (layout_.valid && configured_) ? 1 : 0;
      else if (config_.chipId == 0x34170100)
        buf[0] = config_.usbAddress;
      return qv::ScsiResult::Good(CopyIn(r, buf, 512));
    }
    case 0x07:
    case 0x08:
      // Indexing byte 1 directly is sound here, because At yields zero for a missing byte and
      // would not have led to this case.
      return RawSectorsLocked(r, r.cdb[1] == 0x08);
    case 0x0B:
    case 0x0F:
      return qv::ScsiResult::Good(0);
    case 0x0D:
      writeProtect_ = At(r.cdb, 2) != 0;
      // The flag lives in memory, in the info data and in the saved state, so all three are
      // updated together.
      SetWriteProtectInfoLocked(writeProtect_);
      SaveStateLocked();
      return qv::ScsiResult::Good(0);
    case 0x10: {
      if (RestartGroupArmed()) singleLunNextBoot_ = true;
      const std::optional<bool> reset = MenderResetEntered();
      // Without a value from MenderResetEntered the restart counts as a reset. The single-LUN flag
      // is set before this call so that it is in place when the drive goes away.
      GoAwayLocked(reset.value_or(true), pending);
      return qv::ScsiResult::Good(0);
    }
    default:
      return Sense(0x05, 0x24, 0x00);
  }
}

}  // namespace emu
