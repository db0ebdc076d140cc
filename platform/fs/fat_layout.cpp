/*
 * Finds the FAT volume on a drive and turns its boot sector into a Layout. LocateVolume reads
 * sector 0 and decides whether it is itself a boot sector or a partition table, then hands the
 * right sector to ParseBootSector with the number of sectors the volume may use. ParseBootSector
 * fills a local Layout and copies it out only when every check has passed, so a failed call leaves
 * the caller's Layout as it was.
 */
#include "platform/fs/fat_layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::fat {

namespace {
bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
}  // namespace

// Does not look at the 55 AA signature, since LocateVolume also tries sectors without it. Larger
// sector sizes pass here and are refused by ParseBootSector as corrupt, not as unrecognized.
bool LooksLikeBootSector(const std::uint8_t* s) {
  bool jump = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9 || s[0] == 0xEB;
  std::uint32_t bps = Le16(s + 11);
  return jump && (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) && PowerOfTwo(s[13]) &&
         Le16(s + 14) != 0 && s[16] != 0 && (s[21] == 0xF0 || s[21] >= 0xF8);
}

bool ParseBootSector(const std::uint8_t* s, std::uint64_t start, std::uint64_t availableSectors, Layout& out,
                     DWORD& err) {
  err = ERROR_UNRECOGNIZED_VOLUME;
  if (!LooksLikeBootSector(s)) return false;
  // From here on the sector counts as FAT, and each early return reports this code.
  err = ERROR_DISK_CORRUPT;
  Layout l;
  l.volumeStart = start;
  if (Le16(s + 11) != BlockDevice::kSectorSize) return false;  // the drives have 512-byte sectors only
  l.sectorsPerCluster = s[13];
  l.bytesPerCluster = l.sectorsPerCluster * BlockDevice::kSectorSize;
  if (l.bytesPerCluster > 64 * 1024) return false;
  l.reservedSectors = Le16(s + 14);
  l.numFats = s[16];
  l.rootEntries = Le16(s + 17);
  // A zero 16-bit count means the real one is in the 32-bit field.
  l.totalSectors = Le16(s + 19) ? Le16(s + 19) : Le32(s + 32);
  l.media = s[21];
  std::uint32_t fat16Size = Le16(s + 22);
  l.fatSectors = fat16Size ? fat16Size : Le32(s + 36);
  // FAT32 leaves both the 16-bit FAT size and the fixed root's entry count at zero.
  bool fat32 = fat16Size == 0 && l.rootEntries == 0;
  if (l.totalSectors == 0 || l.fatSectors == 0 || l.numFats > 4) return false;
  if (l.totalSectors > availableSectors) return false;
  l.rootDirSectors = (l.rootEntries * 32 + BlockDevice::kSectorSize - 1) / BlockDevice::kSectorSize;
  // Summed in 64 bits because four large FATs can pass 32 bits. Once the sum is known to be below
  // totalSectors, the 32-bit arithmetic after it cannot overflow.
  std::uint64_t system = std::uint64_t{l.reservedSectors} + std::uint64_t{l.numFats} * l.fatSectors + l.rootDirSectors;
  if (system >= l.totalSectors) return false;
  l.rootDirStart = l.reservedSectors + l.numFats * l.fatSectors;
  l.firstDataSector = static_cast<std::uint32_t>(system);
  l.clusterCount = (l.totalSectors - l.firstDataSector) / l.sectorsPerCluster;
  if (l.clusterCount == 0) return false;

  if (fat32) {
    l.type = FatType::Fat32;
    if (l.clusterCount > kFat32MaxClusters) return false;
    std::uint16_t extFlags = Le16(s + 40);
    if (extFlags & 0x80) {
      l.activeFat = extFlags & 0x0F;
      if (static_cast<std::uint32_t>(l.activeFat) >= l.numFats) return false;
    }
    l.rootCluster = Le32(s + 44);
    l.fsInfoSector = Le16(s + 48);
    // 0 stands for no info sector, so a number outside the reserved area is turned into it and the
    // volume stays usable.
    if (l.fsInfoSector == 0 || l.fsInfoSector == 0xFFFF || l.fsInfoSector >= l.reservedSectors) l.fsInfoSector = 0;
    // Signature 0x28 vouches for the serial only, 0x29 for the label too.
    if (s[66] == 0x28 || s[66] == 0x29) l.serial = Le32(s + 67);
    if (s[66] == 0x29) std::memcpy(l.bootLabel.data(), s + 71, 11);
  } else {
    if (l.rootEntries == 0) return false;
    l.type = FatTypeFor(l.clusterCount);
    // So many clusters need FAT32, but the fields were not those of FAT32.
    if (l.type == FatType::Fat32) return false;
    if (s[38] == 0x28 || s[38] == 0x29) l.serial = Le32(s + 39);
    if (s[38] == 0x29) std::memcpy(l.bootLabel.data(), s + 43, 11);
  }
  // Clusters the FAT cannot describe are not used.
  const std::uint64_t entries = FatEntriesIn(l.type, l.fatSectors);
  // Two entries are reserved, so a usable FAT has at least three.
  if (entries < 3) return false;
  // With 256 entries and 300 clusters the count drops to 254 and MaxCluster() to 255, the last
  // entry. The type was chosen from the full count before this cut.
  if (std::uint64_t{l.clusterCount} + 2 > entries) l.clusterCount = static_cast<std::uint32_t>(entries - 2);
  if (l.type == FatType::Fat32 && (l.rootCluster < 2 || l.rootCluster > l.MaxCluster())) return false;
  out = l;
  err = 0;
  return true;
}

bool LocateVolume(BlockDevice& dev, Layout& out, DWORD& err) {
  std::vector<std::uint8_t> s(BlockDevice::kSectorSize);
  if (dev.SectorCount() == 0) {
    err = ERROR_UNRECOGNIZED_VOLUME;
    return false;
  }
  if (!dev.ReadSectors(0, 1, s.data(), err)) return false;
  if (s[510] != 0x55 || s[511] != 0xAA) {
    // Some formatters leave the signature out of a boot sector; a partition table needs it.
    return ParseBootSector(s.data(), 0, dev.SectorCount(), out, err);
  }
  if (LooksLikeBootSector(s.data())) return ParseBootSector(s.data(), 0, dev.SectorCount(), out, err);
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = s.data() + 446 + 16 * i;
    std::uint8_t type = e[4];
    std::uint32_t first = Le32(e + 8), count = Le32(e + 12);
    // Unused entries are passed over; the first used one settles the result, good or bad, and
    // later ones are not tried.
    if (type == 0 || count == 0) continue;
    if (first == 0 || first >= dev.SectorCount()) {
      err = ERROR_DISK_CORRUPT;
      return false;
    }
    std::uint64_t avail = std::min<std::uint64_t>(count, dev.SectorCount() - first);
    std::vector<std::uint8_t> boot(BlockDevice::kSectorSize);
    if (!dev.ReadSectors(first, 1, boot.data(), err)) return false;
    return ParseBootSector(boot.data(), first, avail, out, err);
  }
  err = ERROR_UNRECOGNIZED_VOLUME;
  return false;
}

}  // namespace platform::fat
