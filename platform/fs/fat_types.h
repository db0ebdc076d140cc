// What a FAT volume's cluster count makes of it, and how many sectors its FAT needs: the limits every
// formatter and reader of this suite takes from here.
#pragma once

#include <cstdint>

namespace platform::fat {

enum class FatType { Fat12, Fat16, Fat32 };

// Data clusters below which a volume is FAT12, and below which it is FAT16; the most FAT32 numbers.
inline constexpr std::uint32_t kFat16MinClusters = 4085;
inline constexpr std::uint32_t kFat32MinClusters = 65525;
inline constexpr std::uint32_t kFat32MaxClusters = 0x0FFFFFF5;

// The type every FAT reader derives from the number of data clusters.
constexpr FatType FatTypeFor(std::uint64_t clusters) {
  return clusters < kFat16MinClusters ? FatType::Fat12 : clusters < kFat32MinClusters ? FatType::Fat16 : FatType::Fat32;
}

constexpr int FatBits(FatType type) { return type == FatType::Fat12 ? 12 : type == FatType::Fat16 ? 16 : 32; }
constexpr FatType FatTypeOfBits(int bits) { return bits == 12 ? FatType::Fat12 : bits == 16 ? FatType::Fat16 : FatType::Fat32; }

// 512-byte sectors a FAT of the type needs to map the clusters and its two reserved entries.
constexpr std::uint64_t FatSectorsFor(FatType type, std::uint64_t clusters) {
  return (static_cast<std::uint64_t>(FatBits(type)) * (clusters + 2) + 4095) / 4096;
}

// Entries (the two reserved ones included) that fatSectors 512-byte sectors of the type hold.
constexpr std::uint64_t FatEntriesIn(FatType type, std::uint64_t fatSectors) {
  return fatSectors * 4096 / static_cast<std::uint64_t>(FatBits(type));
}

}  // namespace platform::fat
