/*
 * Turns the JSON description of a NAND part into a FlashPart and holds a built-in list of parts to
 * search by name. Parsing goes field by field and stops at the first problem, whose error text
 * names the JSON place. Geometry is required and limited to ranges that the block and sector
 * arithmetic in FlashPart can rely on, while cell type, list values and busy times may be absent.
 * Built-in parts do not pass through these checks, so a new row has to keep the same limits by
 * itself.
 */
#include "emulator/flash_part.h"

#include "emulator/json_read.h"

namespace emu {

namespace {

// Reads a required count. Unlike ReadUint it has no fallback for an absent key and does not accept
// numbers written as text. The output is set only on success.
bool ReadCount(const nlohmann::json& j, const char* key, const std::string& pointer, std::uint32_t lo,
               std::uint32_t hi, bool powerOfTwo, std::uint32_t& out, std::string& error) {
  auto it = j.find(key);
  if (it == j.end()) {
    error = pointer + "/" + key + ": missing";
    return false;
  }
  // The JSON library stores a parsed non-negative number as unsigned, but a value built in code
  // can be a signed integer, so both forms are accepted.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    error = pointer + "/" + key + ": not a whole number";
    return false;
  }
  std::uint64_t v = it->get<std::uint64_t>();
  // A power of two has a single bit set: 4096 & 4095 is 0, while 96 & 95 is 64 and is refused.
  // Zero would pass this bit test, so callers asking for a power of two need a lower bound of at
  // least 1.
  if (v < lo || v > hi || (powerOfTwo && (v & (v - 1)) != 0)) {
    error = pointer + "/" + key + ": out of range";
    return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

std::optional<FlashPart> ParseFlashPart(const nlohmann::json& j, const std::string& pointer, std::string& error) {
  if (!j.is_object()) {
    error = pointer + ": not an object";
    return std::nullopt;
  }
  FlashPart p;
  auto name = j.find("name");
  if (name == j.end() || !name->is_string() || name->get<std::string>().empty() || name->get<std::string>().size() > 24) {
    error = pointer + "/name: missing or not a name of 1 to 24 characters";
    return std::nullopt;
  }
  p.name = name->get<std::string>();
  auto id = j.find("id");
  // With five bytes given, the sixth keeps the zero it has by default.
  if (id == j.end() || !id->is_array() || id->size() < 5 || id->size() > 6) {
    error = pointer + "/id: not 5 or 6 bytes";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < id->size(); ++i) {
    const auto& b = (*id)[i];
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      error = pointer + "/id/" + std::to_string(i) + ": not a byte";
      return std::nullopt;
    }
    p.id[i] = static_cast<std::uint8_t>(b.get<int>());
  }
  // The chain stops at the first count that fails, so error describes that one and later fields
  // are not looked at.
  if (!ReadCount(j, "dies", pointer, 1, 8, true, p.dies, error) ||
      !ReadCount(j, "planes", pointer, 1, 4, true, p.planes, error) ||
      !ReadCount(j, "blocksPerDie", pointer, 16, 65536, true, p.blocksPerDie, error) ||
      !ReadCount(j, "pagesPerBlock", pointer, 16, 512, true, p.pagesPerBlock, error) ||
      !ReadCount(j, "pageSize", pointer, 512, 8192, true, p.pageSize, error) ||
      !ReadCount(j, "spareBytes", pointer, 16, 2048, false, p.spareBytes, error))
    return std::nullopt;
  // The ranges above keep the product at 8 * 65536 or less, which fits 32 bits. Two dies of 65536
  // blocks are refused, eight dies of 8192 give exactly 65536 and pass.
  if (p.dies * p.blocksPerDie > 65536) {
    error = pointer + "/blocksPerDie: more than 65536 blocks in all";
    return std::nullopt;
  }
  // Without this key the part stays single-level, the default in FlashPart.
  auto cell = j.find("cellType");
  if (cell != j.end()) {
    if (!cell->is_string() || (*cell != "SLC" && *cell != "MLC")) {
      error = pointer + "/cellType: not \"SLC\" or \"MLC\"";
      return std::nullopt;
    }
    p.mlc = *cell == "MLC";
  }
  auto values = j.find("listValues");
  if (values != j.end()) {
    if (!values->is_array() || values->size() > 60) {
      error = pointer + "/listValues: not a list of at most 60 values";
      return std::nullopt;
    }
    for (std::size_t i = 0; i < values->size(); ++i) {
      if (!(*values)[i].is_number_integer()) {
        error = pointer + "/listValues/" + std::to_string(i) + ": not a number";
        return std::nullopt;
      }
      p.listValues.push_back((*values)[i].get<std::int32_t>());
    }
  }
  // Busy times are optional and default to 0. The limit of 100000 also makes the narrowing to 32
  // bits lossless.
  std::uint64_t us = 0;
  if (!ReadUint(j, "readUs", pointer, 0, 100000, 0, us, error)) return std::nullopt;
  p.readUs = static_cast<std::uint32_t>(us);
  if (!ReadUint(j, "programUs", pointer, 0, 100000, 0, us, error)) return std::nullopt;
  p.programUs = static_cast<std::uint32_t>(us);
  if (!ReadUint(j, "eraseUs", pointer, 0, 100000, 0, us, error)) return std::nullopt;
  p.eraseUs = static_cast<std::uint32_t>(us);
  return p;
}

// The list is built on the first call and lives until the program ends, so pointers that
// FindFlashPart returns into it stay valid.
const std::vector<FlashPart>& BuiltInFlashParts() {
  // Rows are filled by position, in the order of FlashPart's fields, so moving or inserting a
  // field there shifts the values here. Rows that end after the list values have busy times of 0.
  // The first row gives 1 * 4096 blocks of 64 pages with 4 sectors each, 1048576 sectors or 512
  // MiB.
  static const std::vector<FlashPart> parts = {
    {"QV29F4G08SLA", {0xEC, 0xDC, 0x10, 0x95, 0x54, 0x00}, 1, 2, 4096, 64, 2048, 64, false, {236, 220, 16, 149, 84, 0, 15, 2, 12, 6, 0, 0, 0, 0, 0, 0, 1}},
    {"QV29F8G08SLB", {0xEC, 0xD3, 0x51, 0x95, 0x58, 0x00}, 2, 2, 4096, 64, 2048, 64, false, {236, 211, 81, 149, 88, 0, 31, 2, 13, 6, 0, 0, 0, 0, 0, 0, 1}},
    {"QV29G16G08MLA", {0xEC, 0xD5, 0x14, 0xB6, 0x74, 0x00}, 1, 2, 4096, 128, 4096, 128, true, {236, 213, 20, 182, 116, 0, 15, 3, 12, 7, 0, 0, 0, 0, 0, 0, 2}},
    {"QV29G32G08MLD", {0xEC, 0xD7, 0x55, 0xB6, 0x78, 0x00}, 2, 2, 4096, 128, 4096, 128, true, {236, 215, 85, 182, 120, 0, 31, 3, 13, 7, 0, 0, 0, 0, 0, 0, 2}},
    {"HX27G16G8T2A", {0xAD, 0xD5, 0x94, 0x25, 0x44, 0x41}, 1, 2, 4096, 128, 4096, 218, true, {173, 213, 148, 37, 68, 0, 15, 3, 12, 7, 0, 0, 0, 0, 0, 0, 2}},
    {"TX58G32G08MLB", {0x98, 0xD7, 0x94, 0x32, 0x76, 0x55}, 1, 2, 8192, 128, 4096, 218, true, {152, 215, 148, 50, 118, 0, 31, 3, 13, 7, 0, 0, 0, 0, 0, 0, 2}},
    // Parts of single-chip drives, with the flash's own read, program and erase times.
    {"QS29F1G08SLC", {0xEC, 0xF1, 0x00, 0x95, 0x40, 0x00}, 1, 1, 1024, 64, 2048, 64, false, {236, 241, 0, 149, 64, 0, 3, 2, 10, 6, 0, 0, 0, 0, 0, 0, 1}, 25, 200, 1500},
    {"QS29F2G08SLP", {0xEC, 0xDA, 0x10, 0x95, 0x44, 0x00}, 1, 1, 2048, 64, 2048, 64, false, {236, 218, 16, 149, 68, 0, 7, 2, 11, 6, 0, 0, 0, 0, 0, 0, 1}, 25, 200, 1500},
    {"QS29F4G08MLC", {0xEC, 0xDC, 0x14, 0xA5, 0x54, 0x00}, 2, 2, 1024, 64, 2048, 64, true, {236, 220, 20, 165, 84, 0, 7, 2, 11, 6, 0, 0, 0, 0, 0, 0, 2}, 50, 800, 2000},
    {"QS29S128S", {0xEC, 0x73, 0x00, 0x00, 0x00, 0x00}, 1, 1, 1024, 32, 512, 16, false, {236, 115, 0, 0, 0, 0, 3, 0, 10, 5, 0, 0, 0, 0, 0, 0, 1}, 12, 200, 2000},
    {"QS29S256S", {0xEC, 0x75, 0x00, 0x00, 0x00, 0x00}, 1, 1, 2048, 32, 512, 16, false, {236, 117, 0, 0, 0, 0, 7, 0, 11, 5, 0, 0, 0, 0, 0, 0, 1}, 12, 200, 2000},
    {"QS29S512S", {0xEC, 0x76, 0x00, 0x00, 0x00, 0x00}, 1, 1, 4096, 32, 512, 16, false, {236, 118, 0, 0, 0, 0, 15, 0, 12, 5, 0, 0, 0, 0, 0, 0, 1}, 12, 200, 2000},
    {"QS29S1GS", {0xEC, 0x79, 0x00, 0x00, 0x00, 0x00}, 1, 1, 8192, 32, 512, 16, false, {236, 121, 0, 0, 0, 0, 31, 0, 13, 5, 0, 0, 0, 0, 0, 0, 1}, 12, 200, 2000},
  };
  return parts;
}

// Names must match exactly, and the first match wins. The result is null when there is none;
// otherwise it points into the caller's vector and is valid only as long as that element stays in
// place.
const FlashPart* FindFlashPart(const std::vector<FlashPart>& parts, const std::string& name) {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace emu
