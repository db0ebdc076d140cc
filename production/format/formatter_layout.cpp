/*
 * Computes where the parts of a FAT volume go and how large they are, without any device access.
 * ComputeFatLayout has SettleFatSize search for a FAT size that covers the clusters left beside
 * it, with Place doing the arithmetic for each trial, and Finish turns the settled size into the
 * result. FatSizeClass and PutLabelField stand apart and give callers the cluster size for a
 * volume and the label field.
 */
#include "production/format/formatter_layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/fs/fat_types.h"

namespace {

using platform::fat::FatType;
using platform::fat::FatTypeFor;
using platform::fat::kFat32MaxClusters;
constexpr std::uint32_t kRootDirSectors = 32;  // 512 entries

// Rounds up, so 4097 bits need 2 sectors of 4096 bits; b must not be 0.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

struct Placed {
  std::uint64_t reserved = 0;
  std::uint64_t systemArea = 0;
  std::uint64_t partitionStart = 0;
  std::uint64_t clusters = 0;
};

Placed Place(const FAT_LAYOUT_REQUEST& r, int bits, std::uint64_t fatSize) {
  Placed p;
  const std::uint64_t root = bits == 32 ? 0 : kRootDirSectors;
  // Tries the base count plus 0, 2, 4 and 6. With base 2, FATs of 100 sectors and 32 root sectors
  // the area is 234, then 236, 238 and 240, so 8 sectors are reserved.
  for (int j = 0; j < 4; ++j) {
    p.reserved = r.baseReserved + 2u * j;
    p.systemArea = p.reserved + 2 * fatSize + root;
    if (!r.reservedToMultipleOf8 || p.systemArea % 8 == 0) break;
  }
  if (r.alignPartition) {
    const std::uint64_t l = r.alignUnit;
    // Puts the end of the system area on the next multiple of the unit: area 240 and unit 64 give
    // 256 - 240 = 16.
    p.partitionStart = l * ((p.systemArea + l) / l) - p.systemArea;
    if (r.sectorCount > p.partitionStart + p.systemArea) {
      // Moves the start up by the odd sectors, so that whole units remain up to the end of the
      // volume.
      const std::uint64_t rest = (r.sectorCount - p.partitionStart - p.systemArea) % l;
      if (rest) p.partitionStart += rest;
    }
    // Keeps at least one unit in front of the partition; adding a full unit leaves the remaining
    // space a multiple of it.
    if (p.partitionStart < l) p.partitionStart += l;
  }
  const std::uint64_t used = p.partitionStart + p.systemArea;
  // The values are unsigned, so a volume too small for its system area must be caught before
  // subtracting.
  p.clusters = r.sectorCount > used ? (r.sectorCount - used) / r.sectorsPerCluster : 0;
  return p;
}

std::uint64_t FatSectorsFor(int bits, std::uint64_t clusters) {
  return platform::fat::FatSectorsFor(platform::fat::FatTypeOfBits(bits), clusters);
}

// Iterates FAT size -> layout -> FAT size. Some sizes alternate between two FAT sizes; then the
// larger is taken, raised further if its own layout still needs more.
std::uint64_t SettleFatSize(const FAT_LAYOUT_REQUEST& r, int bits) {
  // The first estimate treats the whole volume as clusters: 1000000 sectors at 8 per cluster are
  // 125000 entries, which at 32 bits fill 977 sectors.
  std::uint64_t fat = CeilDiv(bits * CeilDiv(r.sectorCount, r.sectorsPerCluster), 4096);
  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t need = FatSectorsFor(bits, Place(r, bits, fat).clusters);
    if (need == fat) return fat;
    seen.push_back(fat);
    // A larger FAT leaves fewer clusters and so needs less, which can make the sizes swing. A size
    // seen before means that the rounds would repeat forever.
    auto again = std::find(seen.begin(), seen.end(), need);
    if (again != seen.end()) {
      fat = *std::max_element(again, seen.end());
      break;
    }
    fat = need;
  }
  // Goes on from the largest size tried, the first estimate included. The next loop accepts a FAT
  // larger than needed, but not one too small for its clusters.
  fat = std::max(fat, *std::max_element(seen.begin(), seen.end()));
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t need = FatSectorsFor(bits, Place(r, bits, fat).clusters);
    if (need <= fat) break;
    fat = need;
  }
  return fat;
}

FAT_LAYOUT Finish(const FAT_LAYOUT_REQUEST& r, int type, std::uint64_t fat, std::uint64_t maxClusters) {
  const Placed p = Place(r, type == 32 ? 32 : type, fat);
  FAT_LAYOUT out;
  const std::uint64_t clusters = std::min(p.clusters, maxClusters);
  // The default layout goes back, and callers recognise failure by fatType 0.
  if (clusters == 0) return out;
  out.fatType = type;
  out.reserved = static_cast<std::uint32_t>(p.reserved);
  out.fatSize = static_cast<std::uint32_t>(fat);
  out.partitionStart = static_cast<std::uint32_t>(p.partitionStart);
  out.systemArea = static_cast<std::uint32_t>(p.systemArea);
  out.clusters = static_cast<std::uint32_t>(clusters);
  // Counts whole clusters only: 4084 clusters of 4 sectors and an area of 240 make 16576. Sectors
  // left over stay outside the partition.
  out.partitionSize = static_cast<std::uint32_t>(clusters * r.sectorsPerCluster + p.systemArea);
  return out;
}

}  // namespace

FAT_LAYOUT ComputeFatLayout(const FAT_LAYOUT_REQUEST& r) {
  // Both values are divisors further on, the alignment unit only when alignment is on.
  if (r.sectorCount == 0 || r.sectorsPerCluster == 0 || (r.alignPartition && r.alignUnit == 0)) return {};
  if (r.family == 32) {
    const std::uint64_t fat = SettleFatSize(r, 32);
    const Placed p = Place(r, 32, fat);
    // A FAT32 request with too few or too many clusters fails instead of turning into another
    // type.
    if (FatTypeFor(p.clusters) != FatType::Fat32 || p.clusters > kFat32MaxClusters) return {};
    return Finish(r, 32, fat, kFat32MaxClusters);
  }
  // A FAT16 layout below 4085 clusters is a FAT12 volume; its smaller FATs may leave room for more
  // than FAT12 can number, and it then keeps 4084.
  const std::uint64_t fat16 = SettleFatSize(r, 16);
  if (FatTypeFor(Place(r, 16, fat16).clusters) != FatType::Fat12)
    return Finish(r, 16, fat16, platform::fat::kFat32MinClusters - 1);
  // The FAT size is settled anew for 12 bits: 4002 entries take 16 sectors at 16 bits but 12 at 12
  // bits.
  return Finish(r, 12, SettleFatSize(r, 12), platform::fat::kFat16MinClusters - 1);
}

SIZE_CLASS FatSizeClass(DWORD sectorCount, DWORD allocationUnit) {
  switch (allocationUnit) {
    case 512: case 1024: case 2048: case 4096: case 8192: case 16384: case 32768: case 65536: {
      const DWORD k = allocationUnit / 512;
      // Counts units over the whole volume, system area included, and allows at most one family.
      // 1000000 sectors in 4096-byte units are 125000, so only FAT32; in 16384-byte units 31250,
      // so only FAT16.
      const DWORD n = sectorCount / k;
      return {n <= 0xFFF6 ? static_cast<BYTE>(k) : kClassNotAllowed,
              n > 0xFFF6 && n < 0xFFFFFF6 ? static_cast<BYTE>(k) : kClassNotAllowed};
    }
    default:
      break;
  }
  const DWORD mb = sectorCount / 2048;
  struct Row {
    DWORD below;
    BYTE fat16, fat32;
  };
  static constexpr Row kRows[] = {
      {16, kClassNotAllowed, kClassNotAllowed}, {128, 4, kClassNotAllowed},  {256, 8, kClassNotAllowed},
      {512, 16, kClassNotAllowed},              {1024, 32, 8},               {2049, 64, 8},
      {4097, 128, 8},                           {8192, kClassNotAllowed, 8}, {16384, kClassNotAllowed, 16},
      {32768, kClassNotAllowed, 32},
  };
  // Rows ascend and the first match wins: 1000000 sectors are 488 MB, which gives FAT16 with 16
  // sectors per cluster and no FAT32.
  for (const Row& row : kRows)
    if (mb < row.below) return {row.fat16, row.fat32};
  return {kClassNotAllowed, 64};
}

void PutLabelField(BYTE* field, LPCSTR label) {
  std::memset(field, ' ', 11);
  if (!label) return;
  // Longer labels are cut at 11 characters, shorter ones keep the blanks, and no terminator is
  // stored.
  const std::size_t n = std::min<std::size_t>(std::strlen(label), 11);
  std::memcpy(field, label, n);
}
