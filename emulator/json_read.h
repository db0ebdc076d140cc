// Small readers for world-file values that report "place: problem" errors.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace emu {

// A whole number, written as a JSON number or as a text ("0x3185", "12"). Absent: fallback.
bool ReadUint(const nlohmann::json& obj, const char* key, const std::string& pointer, std::uint64_t lo,
              std::uint64_t hi, std::uint64_t fallback, std::uint64_t& out, std::string& error);
bool ReadBool(const nlohmann::json& obj, const char* key, const std::string& pointer, bool fallback, bool& out,
              std::string& error);
bool ReadString(const nlohmann::json& obj, const char* key, const std::string& pointer, const std::string& fallback,
                std::string& out, std::string& error);
// A value standing alone (an array element).
bool ValueUint(const nlohmann::json& v, const std::string& place, std::uint64_t lo, std::uint64_t hi,
               std::uint64_t& out, std::string& error);

}  // namespace emu
