// The controller chips the tools know by id, and the platform an id belongs to.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kChip3185_0801 = 0x31850801;
inline constexpr std::uint32_t kChip3185_1109 = 0x31851109;
inline constexpr std::uint32_t kChip3417_0100 = 0x34170100;
inline constexpr std::uint32_t kChip3417_0200 = 0x34170200;

inline constexpr unsigned kPlatform3185 = 0x3185;
inline constexpr unsigned kPlatform3417 = 0x3417;
inline constexpr unsigned PlatformOfChip(unsigned long chipId) { return static_cast<unsigned>((chipId >> 16) & 0xFFFF); }
