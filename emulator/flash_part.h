// Geometry of a NAND flash part, as listed in install/worlds/flash_parts.json.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace emu {

struct FlashPart {
  std::string name;
  std::array<std::uint8_t, 6> id{};
  std::uint32_t dies = 1;
  std::uint32_t planes = 1;
  std::uint32_t blocksPerDie = 1024;
  std::uint32_t pagesPerBlock = 64;
  std::uint32_t pageSize = 2048;
  std::uint32_t spareBytes = 64;
  bool mlc = false;
  std::vector<std::int32_t> listValues;  // values 0.. of the part's flash part list entry
  // Time the flash itself is busy, off the bus: one page read, one page program, one block erase.
  std::uint32_t readUs = 0, programUs = 0, eraseUs = 0;

  std::uint32_t blocks() const { return dies * blocksPerDie; }
  std::uint32_t sectorsPerPage() const { return pageSize / 512; }
  std::uint32_t sectorsPerBlock() const { return sectorsPerPage() * pagesPerBlock; }
  std::uint64_t totalSectors() const { return std::uint64_t(blocks()) * sectorsPerBlock(); }
};

// Parses one part; on a problem returns nullopt with error "place: problem" (place relative to pointer).
std::optional<FlashPart> ParseFlashPart(const nlohmann::json& j, const std::string& pointer, std::string& error);
// The built-in list (the same parts as install/worlds/flash_parts.json).
const std::vector<FlashPart>& BuiltInFlashParts();
const FlashPart* FindFlashPart(const std::vector<FlashPart>& parts, const std::string& name);

}  // namespace emu
