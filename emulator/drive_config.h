// What a world file (or a test) says about one emulated drive: identity, flash, capacity, faults,
// timing and restart behaviour.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/flash_part.h"
#include "emulator/single_chip_config.h"

namespace emu {

struct CommandFault {
  enum class Kind { Transport, CheckCondition, Slow };
  std::uint8_t opcode = 0;
  int sub = -1;              // byte 1 of the command block must equal it; -1 any
  std::uint32_t skip = 0;    // matching commands that pass before the fault fires
  std::uint32_t count = 1;   // matching commands that then fail; 0 every one from there on
  Kind kind = Kind::CheckCondition;
  std::uint8_t senseKey = 0x03, asc = 0x11, ascq = 0x00;  // CHECK CONDITION sense
  std::int64_t delayMs = 0;  // Slow: how long the command takes (beyond its time-out: transport failure)
  std::uint32_t seen = 0;    // matching commands so far (run time)
};

struct BitFlip {
  // READ(10) at an LBA, C4 at a flash sector address, or 0xD4 of the info sector numbered address
  enum class Where { Lba, Flash, Info };
  Where where = Where::Lba;
  std::uint64_t address = 0;
  std::uint16_t byte = 0;
  std::uint8_t bit = 0;
};

// A data-in command that stops short: the host's buffer keeps what it held past `bytes`.
struct ShortTransfer {
  std::uint8_t opcode = 0x28;
  int sub = -1;              // byte 1 of the command block must equal it; -1 any
  std::int64_t lba = -1;     // READ(10): the sector whose transfer stops short; -1 the first one
  std::uint16_t bytes = 0;   // bytes of that sector (of the whole answer, other commands) that arrive
};

// Downloaded code of one job (the image header's job number: 1 erase, 2, 3, 7 the LLF stages)
// that fails with a result code (D0 byte 1) or never finishes.
struct JobFault {
  std::uint8_t job = 0;
  bool hang = false;
  std::uint8_t result = 0x40;
};

struct DriveFaults {
  std::vector<CommandFault> commands;
  std::vector<JobFault> jobs;
  bool neverReturn = false;          // a restart takes the drive off the bus for good
  std::int64_t pullAfterCommands = -1;  // the drive is pulled after this many commands
  int pullAtOpcode = -1;             // ... or when this opcode arrives for the pullAtOccurrence-th time
  std::uint32_t pullAtOccurrence = 1;
  std::set<std::uint32_t> badBlocks;  // blocks whose erase and program fail
  std::set<std::uint32_t> silentBlocks;  // blocks whose page programs are acknowledged but store nothing
  std::vector<BitFlip> flips;
  std::uint64_t realSectors = 0;     // fake capacity: only this many sectors really store data (0 = all)
  bool fakeWraps = true;             // writes beyond the real size wrap around (else they are lost)
  std::uint32_t realFlashBlocks = 0; // fake flash: the part's blocks that really exist (0 = all)
  std::vector<ShortTransfer> shortTransfers;
  bool capacityAllOnes = false;      // READ CAPACITY answers the last LBA 0xFFFFFFFF
};

struct DriveTiming {
  bool enabled = false;               // the timing model is off unless asked for
  std::int64_t commandLatencyUs = 0;
  double readMBps = 0;                // 0 = no transfer time
  double writeMBps = 0;
  // How far, in machine milliseconds, a drive on a bus may answer ahead of its transfers: the bus
  // keeps the time owed and the drive's next transfer waits it out, so short commands need not each
  // cost the host a sleep. 0: every command waits for its own end.
  std::int64_t aheadMs = 0;
};

// What happened to a produced drive after production (drive_damage.cpp).
struct ProducedDamage {
  bool mbr = false;             // garbage over sector 0
  bool fat = false;             // garbage over the partition's first sectors (boot sector, FSInfo, FAT start)
  bool uBlockCapacity = false;  // wrong capacity fields in the USB parameter block
  int uModeByte = -1;           // the USB parameter block's byte 59 (-1: as production left it)
};

struct DriveConfig {
  std::string id;                     // names the drive's state folder
  std::uint32_t chipId = 0x31851109;
  FlashPart part;
  std::uint32_t flashCount = 1;       // flash chips of the part on the drive
  std::array<std::uint8_t, 40> flashIds{};  // C8 answer: eight 5-byte slots
  std::uint64_t capacitySectors = 0;  // reported before any low-level format (0: from the flash)
  std::uint32_t ccValue = 0x00010000;
  std::uint8_t usbAddress = 1;
  std::uint16_t vendorId = 0x2C5A, productId = 0x7D3B;
  std::string serial = "QV0000000001";
  int luns = 1;                       // LUNs presented before the drive is configured
  std::set<int> cdromLuns;            // LUNs that present as CD-ROM (the others as disks)
  bool makerDriver = false;           // the host binds the maker's bulk driver, not its storage driver
  // When the host gives the drive's disk a drive letter: after letterDelayMs (-1: the host's own
  // delay), never, or with gaps [from, to) in ms after it first came.
  std::int64_t letterDelayMs = -1;
  bool letterNever = false;
  bool letterCdrom = false;           // its CD-ROM LUNs get letters too
  std::vector<std::pair<std::int64_t, std::int64_t>> letterGaps;
  std::set<std::uint32_t> factoryBad;
  bool factoryMarks = true;           // flash carries the original defect-table marks
  bool serialOk = true;               // 0x31850801: serial bytes at 0x011D are valid
  bool produced = false;              // created as a drive that went through production
  ProducedDamage damage;              // ... and then damaged
  std::uint32_t uniqueIdEdOnly = 0;   // bit k: part k answers its unique-ID page to the ED read only
  std::vector<std::array<std::uint8_t, 16>> uniqueIds;  // part k's unique id; none given: from the drive id
  bool newPathOnRestart = false;      // comes back under a new interface path
  std::int64_t restartDelayMs = 1500;
  std::int64_t notReadyMs = 0;        // TEST UNIT READY answers "not ready" this long after a return
  std::int64_t jobMs = 300;           // run time of downloaded code
  bool trace = false;
  bool traceFile = true;              // with trace: also trace.txt (false: the record in memory only)
  bool zones = false;                 // the world gives zone sizes (platform 0x3417)
  std::uint64_t zoneVisible = 0;      // 0: what the private zone leaves
  std::uint64_t zonePrivate = 0;
  DriveFaults faults;
  DriveTiming timing;
  SingleChipSetup singleChip;         // chip codes 0x0210 and 0x0502 only

  std::uint16_t platform() const { return static_cast<std::uint16_t>(chipId >> 16); }
};

inline bool KnownChipId(std::uint32_t id) {
  return id == 0x31850801 || id == 0x31851109 || id == 0x34170100 || id == 0x34170200;
}

// Parses a drive object of a world file; pointer names it for errors ("place: problem").
bool ParseDriveConfig(const nlohmann::json& j, const std::string& pointer, const std::vector<FlashPart>& parts,
                      DriveConfig& out, std::string& error);
// The drive's `damage` list and `uModeByte` (drive_damage.cpp).
bool ParseDamageConfig(const nlohmann::json& j, const std::string& pointer, DriveConfig& out, std::string& error);
// The drive's `zones` object (drive_zones.cpp).
bool ParseZonesConfig(const nlohmann::json& j, const std::string& pointer, DriveConfig& out, std::string& error);
// Fills flashIds from the part and flashCount (chips in slots 0, 2, 4, 6, then 1, 3, 5, 7).
void FillFlashIds(DriveConfig& c);

}  // namespace emu
