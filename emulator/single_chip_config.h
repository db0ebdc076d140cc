// What a world file says about a drive built on the single-chip controller (chip codes 0x0210 and
// 0x0502) beyond what every drive has.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace emu {

inline bool IsSingleChipId(std::uint32_t id) { return id == 0x0210 || id == 0x0502; }

struct SingleChipSetup {
  // The board wires its chips as pairs sharing one block number: while the flags register lacks
  // the interleave bit only every second chip enable answers the ID read.
  bool interleaved = false;
  // The flash holds an earlier format (what D2 reports until the host clears it).
  bool formatted = false;
  // Blocks (counted as the flash state counts them) that program without complaint but read
  // back other bytes.
  std::set<std::uint32_t> grownDefects;
  bool idsGiven = false;  // the world lists the ID records by chip enable itself
};

// Reads the single-chip keys of a drive object; blocks: how many the drive's flash holds.
bool ParseSingleChipSetup(const nlohmann::json& j, const std::string& pointer, std::uint32_t blocks,
                          SingleChipSetup& out, std::string& error);

}  // namespace emu
