/*
 * Reads optional values from a JSON object, with a fallback when the key is absent and an error
 * naming the place when the value is unfit. ReadUint leaves the conversion and range check to
 * ValueUint, which also serves values without a key. On failure the output is not touched.
 */
#include "emulator/json_read.h"

#include <cerrno>
#include <cstdlib>

namespace emu {

// Both bounds are inclusive. Fractional numbers are refused even when whole, such as 2.0.
bool ValueUint(const nlohmann::json& v, const std::string& place, std::uint64_t lo, std::uint64_t hi,
               std::uint64_t& out, std::string& error) {
  std::uint64_t value = 0;
  if (v.is_number_unsigned()) {
    value = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    if (v.get<std::int64_t>() < 0) {
      error = place + ": out of range";
      return false;
    }
    value = v.get<std::uint64_t>();
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty()) {
      error = place + ": not a number";
      return false;
    }
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is octal 8 and "10" is ten.
    value = std::strtoull(s.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps, turning "-1" into the largest value, so the sign is
    // refused here. errno catches numbers beyond 64 bits.
    if (*end != '\0' || errno != 0 || s[0] == '-') {
      error = place + ": not a number";
      return false;
    }
  } else if (v.is_number_float()) {
    error = place + ": must be a whole number";
    return false;
  } else {
    error = place + ": not a number";
    return false;
  }
  if (value < lo || value > hi) {
    error = place + ": out of range";
    return false;
  }
  out = value;
  return true;
}

bool ReadUint(const nlohmann::json& obj, const char* key, const std::string& pointer, std::uint64_t lo,
              std::uint64_t hi, std::uint64_t fallback, std::uint64_t& out, std::string& error) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    // The fallback is not checked against lo and hi.
    out = fallback;
    return true;
  }
  return ValueUint(*it, pointer + "/" + key, lo, hi, out, error);
}

bool ReadBool(const nlohmann::json& obj, const char* key, const std::string& pointer, bool fallback, bool& out,
              std::string& error) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    out = fallback;
    return true;
  }
  if (!it->is_boolean()) {
    error = pointer + "/" + key + ": not true or false";
    return false;
  }
  out = it->get<bool>();
  return true;
}

bool ReadString(const nlohmann::json& obj, const char* key, const std::string& pointer, const std::string& fallback,
                std::string& out, std::string& error) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    out = fallback;
    return true;
  }
  if (!it->is_string()) {
    error = pointer + "/" + key + ": not a text";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

}  // namespace emu
