/*
 * Reads a drive's single-chip settings from JSON and stops at the first bad value, leaving out
 * partly filled.
 */
#include "emulator/single_chip_config.h"

#include "emulator/json_read.h"

namespace emu {

bool ParseSingleChipSetup(const nlohmann::json& j, const std::string& at, std::uint32_t blocks,
                          SingleChipSetup& out, std::string& error) {
  if (!ReadBool(j, "interleaved", at, false, out.interleaved, error)) return false;
  // Only the key's presence is noted here.
  out.idsGiven = j.contains("flashIds");
  if (!ReadBool(j, "formatted", at, false, out.formatted, error)) return false;
  auto it = j.find("grownDefects");
  if (it == j.end()) return true;
  if (!it->is_array()) {
    error = at + "/grownDefects: not a list of blocks";
    return false;
  }
  for (std::size_t i = 0; i < it->size(); ++i) {
    std::uint64_t b = 0;
    // blocks must be at least 1, since 0 - 1 would wrap to the largest number.
    if (!ValueUint((*it)[i], at + "/grownDefects/" + std::to_string(i), 0, blocks - 1, b, error)) return false;
    // A block listed twice counts once.
    out.grownDefects.insert(static_cast<std::uint32_t>(b));
  }
  return true;
}

}  // namespace emu
