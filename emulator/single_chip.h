// The single-chip controller (chip codes 0x0210 and 0x0502) behind an emulated drive: its 64 KB
// memory and register space, the flash IDs by chip enable, and the host-driven flash commands
// (page reads and writes by sector or by word count at a column, spare bytes, erases, bad-block
// checks). The drive it sits in keeps presence, faults, trace, bus timing, the LBA store and the
// NAND state; this object answers the vendor opcodes 0xC0-0xDF.
//
// Flash addressing follows the registers the host wrote: 0x7011 page shift, 0x7012 sector mask,
// 0x7013 log2 of blocks per chip, 0x7058 pages per block, 0x7006 bit 2 interleave. A block of the
// host holds the pages of every bank of its chip (the chip's dies, sharing the block number),
// pages alternating between banks; in interleave mode the upper half of each page lies on the
// second chip of the pair.
//
// State folder additions: controller.json (format flag), info/NNN.bin (info sectors).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/drive_config.h"
#include "emulator/nand.h"
#include "base/scsi_transport.h"

namespace emu {

class SingleChip {
 public:
  SingleChip(const DriveConfig& config, Nand& nand, std::string folder);

  static bool Handles(std::uint8_t opcode) { return opcode >= 0xC0 && opcode <= 0xDF; }
  // generation: the drive's presence count; a new one means the controller was powered again.
  // flashUs receives the time the flash itself was busy (off the bus).
  qv::ScsiResult Execute(const qv::ScsiRequest& r, std::uint32_t generation, std::int64_t& flashUs);

  // Inspection for tests.
  std::uint8_t Memory(std::uint16_t address);
  int ledLevel();  // 0 off
  std::uint32_t restarts();
  bool formatted();

  // What the firmware found of a host-driven format at the last restart (single_chip_firmware.cpp):
  // nothing to look for, tables it mounted, or tables it could not read (no medium then).
  enum class Mount { None, Mounted, Unreadable };
  Mount mount();
  std::uint64_t mountedSectors();

 private:
  struct Place {
    std::uint64_t page = 0;    // NAND page
    std::uint32_t sector = 0;  // sector in that page
    std::uint32_t block = 0;   // NAND block
  };

  // Power-on: memory cleared; the firmware sets the flash up as its last mount found it and mounts
  // the tables on the flash again (type 0 and type 2; type 1 needs the lists a host hands over).
  void PowerOnLocked();
  std::uint16_t ledAddress() const { return config_.chipId == 0x0502 ? 0x64 : 0xAB; }
  // Geometry as the host configured it.
  // Until the host writes 0x7011 a page holds four sectors; a written 0 (type-2 addressing) is one.
  std::uint32_t PageShift() const { return pageShiftWritten_ || memory_[0x7011] ? memory_[0x7011] : 2; }
  std::uint32_t PagesPerBlock() const;
  std::uint32_t BlocksPerChipLog2() const;
  bool Interleave() const { return (memory_[0x7006] & 0x04) != 0; }
  std::uint32_t Banks() const { return config_.part.dies; }  // the drive's NAND counts every chip's dies
  std::uint32_t Chips() const { return config_.flashCount; }
  // NAND blocks behind one host block (one per bank; both chips of the pair in interleave mode).
  std::optional<std::vector<std::uint32_t>> BlocksOf(std::uint32_t hostBlock, int bank) const;
  std::optional<Place> SectorPlace(std::uint64_t sectorAddress) const;
  std::optional<Place> PagePlace(std::uint64_t pageAddress) const;
  void Damage(std::uint32_t block, std::uint8_t* data, std::size_t n) const;

  qv::ScsiResult ReadPages(const qv::ScsiRequest& r, std::int64_t& flashUs);   // C4
  qv::ScsiResult WritePages(const qv::ScsiRequest& r, std::int64_t& flashUs);  // C3
  qv::ScsiResult Erase(const qv::ScsiRequest& r, std::int64_t& flashUs);       // C5
  qv::ScsiResult ReadSpare(const qv::ScsiRequest& r);                          // CE
  qv::ScsiResult WriteSpare(const qv::ScsiRequest& r, std::int64_t& flashUs);  // D1
  qv::ScsiResult CheckBlock(const qv::ScsiRequest& r);                         // D5
  qv::ScsiResult FlashIds(const qv::ScsiRequest& r);                           // C8
  qv::ScsiResult InfoSector(const qv::ScsiRequest& r, bool write);             // D3, D4
  qv::ScsiResult FormatFlag(const qv::ScsiRequest& r);                         // D2
  qv::ScsiResult ZoneInfo(const qv::ScsiRequest& r);                           // D6
  // Spare record of page 0 of a host block; none for a factory-bad block or one past the end.
  std::optional<std::array<std::uint8_t, Nand::kSpareRecordSize>> FirstPageSpare(std::uint32_t hostBlock) const;
  bool SaveLocked();
  // A 64-byte write to page 0, sector 0 of a block hands a block list over to the firmware.
  void NoteHandOverLocked(std::uint64_t sectorAddress, std::uint32_t column, std::uint32_t n, const std::uint8_t* data);
  void MountLocked();
  bool MountType1Locked();
  // The type-2 system block: the lowest good block carrying block information 03 FA 00; nothing
  // when there is none, else whether it could be read.
  std::optional<bool> MountType2Locked();
  // The type-0 map blocks: zone 1's is the lowest block of the first 1024, tagged 1A 00, whose page
  // 4 holds an information sector naming three system blocks; nothing when there is none.
  std::optional<bool> MountType0Locked();
  bool ReadHostSectorLocked(std::uint32_t hostBlock, std::uint32_t page, std::uint32_t sector, std::uint8_t* out) const;
  bool HostBlockGoodLocked(std::uint32_t hostBlock) const;
  bool BankBlockGoodLocked(std::uint32_t hostBlock, std::uint32_t bank) const;
  bool PageGoodLocked(std::uint32_t hostBlock, std::uint32_t page) const;

  DriveConfig config_;
  Nand& nand_;
  std::string folder_;
  std::mutex mutex_;
  std::array<std::uint8_t, 65536> memory_{};
  std::uint32_t generation_ = 0;
  std::uint32_t restarts_ = 0;
  bool formatted_ = false;
  std::optional<std::array<std::uint8_t, Nand::kSpareRecordSize>> staged_;
  std::array<std::uint8_t, 4> bankSetup_{};
  bool pageShiftWritten_ = false;
  std::vector<std::array<std::uint8_t, 64>> handOver_;
  Mount mount_ = Mount::None;
  std::uint64_t mountedSectors_ = 0;
  std::optional<std::uint32_t> codeSwapSector_;  // the CC answer once mounted
  // The flash registers of the last mounted format (kGeometry), kept with the format flag.
  static constexpr std::array<std::uint16_t, 5> kGeometry = {0x7006, 0x7011, 0x7012, 0x7013, 0x7058};
  std::optional<std::array<std::uint8_t, 5>> geometry_;
};

}  // namespace emu
