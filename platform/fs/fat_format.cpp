/*
 * Lays a new FAT16 or FAT32 volume on a drive of 512-byte sectors. FormatDrive first settles where
 * the volume goes (FindPlace) and what shape it has (Geometry), and the later writes all work from
 * that one Layout. It reads the whole volume before it writes anything, then puts down zeros, boot
 * sector, FAT heads, root folder and, on a partitioned drive, the partition's type byte. A failure
 * or stop during the reading pass leaves the drive unwritten, while a failure among the writes can
 * leave it half formatted. The caller's Layout is set just on success.
 */
#include "platform/fs/fat_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/fs/fat_boot_sector.h"

namespace platform::fat {

namespace {

constexpr std::uint32_t kSector = BlockDevice::kSectorSize;
// 128 sectors of 512 bytes make each full transfer 64 KiB.
constexpr std::uint32_t kChunk = 128;  // sectors per transfer

// Sector range the volume will fill, counted from the start of the drive. When partitioned is set,
// FormatDrive rewrites sector 0 at the end with the new type byte.
struct Place {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  bool partitioned = false;
};

// The first MBR partition when sector 0 is a partition table and no boot sector; else the whole drive.
Place FindPlace(BlockDevice& disk, const std::uint8_t* sector0) {
  Place p{0, disk.SectorCount(), false};
  // A FAT boot sector normally ends in 55 AA too, so the signature alone does not prove a
  // partition table.
  if (sector0[510] != 0x55 || sector0[511] != 0xAA || LooksLikeBootSector(sector0)) return p;
  const std::uint8_t* e = sector0 + 446;
  const std::uint8_t status = e[0];
  const std::uint32_t first = Le32(e + 8), count = Le32(e + 12);
  // An entry that cannot describe a partition on this drive is ignored and the volume starts at
  // LBA 0, where its boot sector replaces the old sector 0.
  if ((status != 0 && status != 0x80) || e[4] == 0 || first == 0 || count == 0 || first >= disk.SectorCount()) return p;
  p.start = first;
  // An entry reaching past the end is cut to the drive: first 2048 and count 10000000 on a drive
  // of 8000000 sectors give 7997952.
  p.count = std::min<std::uint64_t>(count, disk.SectorCount() - first);
  p.partitioned = true;
  return p;
}

// Works out the layout for a given cluster size and tells whether the cluster count suits the
// type. total must fit 32 bits, which FormatDrive checks beforehand. l is filled in even when the
// answer is false, and FormatDrive reads its clusterCount then.
bool Geometry(FatType type, std::uint64_t total, std::uint32_t spc, Layout& l) {
  l = Layout{};
  l.type = type;
  l.totalSectors = static_cast<std::uint32_t>(total);
  l.reservedSectors = type == FatType::Fat32 ? 32 : 1;
  l.numFats = 2;
  l.rootEntries = type == FatType::Fat32 ? 0 : 512;
  l.rootDirSectors = l.rootEntries * 32 / kSector;
  // The FAT size as the published FAT layout computes it: never too small, at most a little large.
  const std::uint64_t tmp1 = total - (l.reservedSectors + l.rootDirSectors);
  // One FAT16 sector holds 256 entries, so it serves 256 * spc data sectors and costs one sector
  // in each copy; FAT32 entries are twice as wide, hence the halving. For FAT16 with 1048576
  // sectors and spc 16: (1048543 + 4097) / 4098 = 256 sectors per FAT, data from sector 545, 65501
  // clusters.
  std::uint64_t tmp2 = 256ull * spc + l.numFats;
  if (type == FatType::Fat32) tmp2 /= 2;
  l.fatSectors = static_cast<std::uint32_t>((tmp1 + tmp2 - 1) / tmp2);
  l.rootDirStart = l.reservedSectors + l.numFats * l.fatSectors;
  l.firstDataSector = l.rootDirStart + l.rootDirSectors;
  // At least one whole cluster must fit behind the system area.
  if (l.firstDataSector + spc > total) return false;
  l.sectorsPerCluster = spc;
  l.bytesPerCluster = spc * kSector;
  l.clusterCount = static_cast<std::uint32_t>((total - l.firstDataSector) / spc);
  l.rootCluster = type == FatType::Fat32 ? 2 : 0;
  l.fsInfoSector = type == FatType::Fat32 ? 1 : 0;
  // ParseBootSector tells FAT12 from FAT16 by the cluster count alone, so a count outside the
  // wanted type's range would be read back as something else.
  if (type == FatType::Fat32) return FatTypeFor(l.clusterCount) == FatType::Fat32 && l.clusterCount <= kFat32MaxClusters;
  return FatTypeFor(l.clusterCount) == FatType::Fat16;
}

void PutText(std::uint8_t* at, const char* text, std::size_t n) { std::memcpy(at, text, n); }

// Label in its on-disk form: cut to 11 bytes, padded with spaces, ASCII letters in upper case. "my
// disk" becomes "MY DISK" and four spaces.
std::array<std::uint8_t, 11> LabelBytes(const std::string& label) {
  std::array<std::uint8_t, 11> out;
  out.fill(' ');
  for (std::size_t i = 0; i < out.size() && i < label.size(); ++i) {
    auto c = static_cast<std::uint8_t>(label[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
    out[i] = c;
  }
  return out;
}

void BuildBootSector(const Layout& l, std::uint64_t hidden, std::uint8_t* s) {
  const bool f32 = l.type == FatType::Fat32;
  std::memset(s, 0, kSector);
  s[0] = 0xEB;
  // The jump counts from the byte after its two bytes, so 0x58 lands on offset 90 and 0x3C on 62,
  // where the code is placed below.
  s[1] = f32 ? 0x58 : 0x3C;
  s[2] = 0x90;
  PutText(s + 3, "MSDOS5.0", 8);
  BootSectorFields f;
  f.type = l.type;
  f.sectorsPerCluster = static_cast<std::uint8_t>(l.sectorsPerCluster);
  f.reservedSectors = static_cast<std::uint16_t>(l.reservedSectors);
  f.numFats = static_cast<std::uint8_t>(l.numFats);
  f.rootEntries = static_cast<std::uint16_t>(l.rootEntries);
  f.totalSectors = l.totalSectors;
  f.media = l.media;
  f.fatSectors = l.fatSectors;
  f.sectorsPerTrack = 63;
  f.heads = 255;
  f.hiddenSectors = static_cast<std::uint32_t>(hidden);
  f.rootCluster = l.rootCluster;
  f.fsInfoSector = static_cast<std::uint16_t>(l.fsInfoSector);
  f.serial = l.serial;
  f.label = l.bootLabel.data();
  PutBootSectorFields(s, f);
  // Not a system disk: the boot code asks for another one by booting on from the BIOS.
  std::uint8_t* code = s + (f32 ? 90 : 62);
  code[0] = 0xCD;
  code[1] = 0x18;  // int 18h
  s[510] = 0x55;
  s[511] = 0xAA;
}

// data must be a whole number of sectors, as the division drops any remainder.
bool Write(BlockDevice& disk, std::uint64_t lba, const std::vector<std::uint8_t>& data, DWORD& err) {
  return disk.WriteSectors(lba, static_cast<std::uint32_t>(data.size() / kSector), data.data(), err);
}

}  // namespace

// Rows go up by size and the first that reaches totalSectors wins, so their order matters. A FAT16
// volume of 1000000 sectors stops at the 1048576 row and gets 16 sectors, 8 KiB. A first-row hit
// gives 0, meaning too small for the type.
std::uint32_t DefaultSectorsPerCluster(FatType type, std::uint64_t totalSectors) {
  struct Row {
    std::uint64_t upTo;
    std::uint32_t spc;
  };
  // The published tables of the FAT layout (sizes in 512-byte sectors); FAT16 carries on to 64 KiB
  // clusters up to 4 GiB as the system's format does.
  static constexpr Row kFat16[] = {{8400, 0},       {32680, 2},      {262144, 4},    {524288, 8},
                                   {1048576, 16},   {2097152, 32},   {4194304, 64},  {8388608, 128}};
  static constexpr Row kFat32[] = {{66600, 0},       {532480, 1},     {16777216, 8},
                                   {33554432, 16},   {67108864, 32},  {0xFFFFFFFFull, 64}};
  if (type == FatType::Fat32) {
    for (const Row& r : kFat32)
      if (totalSectors <= r.upTo) return r.spc;
    return 0;
  }
  if (type != FatType::Fat16) return 0;
  for (const Row& r : kFat16)
    if (totalSectors <= r.upTo) return r.spc;
  return 0;
}

bool FormatDrive(BlockDevice& disk, const FormatRequest& request, const std::function<bool(unsigned)>& progress,
                 Layout& out, DWORD& err) {
  disk.Recheck();
  if (disk.SectorSize() != kSector || disk.SectorCount() == 0) {
    err = ERROR_NOT_READY;
    return false;
  }
  // Kept until the end, because a partitioned drive gets this same sector back with one byte
  // changed.
  std::vector<std::uint8_t> sector0(kSector);
  if (!disk.ReadSectors(0, 1, sector0.data(), err)) return false;
  const Place place = FindPlace(disk, sector0.data());
  // The boot sector and Layout hold the sector count in 32 bits.
  if (place.count > 0xFFFFFFFFull) {
    err = ERROR_INVALID_PARAMETER;
    return false;
  }

  std::uint32_t spc = request.bytesPerCluster ? request.bytesPerCluster / kSector
                                              : DefaultSectorsPerCluster(request.type, place.count);
  Layout l;
  // The boot sector stores this value in one byte, and 128 sectors are the 64 KiB that
  // ParseBootSector accepts at most.
  bool fits = spc != 0 && (spc & (spc - 1)) == 0 && spc <= 128 && Geometry(request.type, place.count, spc, l);
  // The size's default may leave a FAT16 one cluster count too many at a class's upper edge.
  while (!fits && request.bytesPerCluster == 0 && request.type == FatType::Fat16 && spc != 0 && spc < 128) {
    spc *= 2;
    fits = Geometry(request.type, place.count, spc, l);
    // Doubling the cluster size only lowers the count, so once it is in the FAT12 range, trying
    // further is pointless.
    if (!fits && FatTypeFor(l.clusterCount) == FatType::Fat12) break;
  }
  if (!fits) {
    err = ERROR_INVALID_PARAMETER;
    return false;
  }
  l.volumeStart = place.start;
  l.serial = request.serial;
  // "NO NAME" goes into the boot sector only; the root folder gets a label entry just when the
  // request has a label.
  l.bootLabel = LabelBytes(request.label.empty() ? "NO NAME" : request.label);

  // A full format: every sector of the volume is read once.
  std::vector<std::uint8_t> buffer(std::size_t{kChunk} * kSector);
  // A value no percentage can equal, so the first chunk is always reported.
  unsigned shown = ~0u;
  for (std::uint64_t done = 0; done < place.count;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, place.count - done));
    if (!disk.ReadSectors(place.start + done, n, buffer.data(), err)) return false;
    done += n;
    // Scaled to 99, as 100 is kept for after the flush.
    const auto percent = static_cast<unsigned>(done * 99 / place.count);
    if (percent != shown) {
      shown = percent;
      if (progress && !progress(percent)) {
        err = ERROR_OPERATION_ABORTED;
        return false;
      }
    }
  }

  // The system area: reserved sectors, both FATs and (FAT16) the root folder, all zero first.
  const std::uint64_t systemSectors = l.firstDataSector;
  std::vector<std::uint8_t> zeros(std::size_t{kChunk} * kSector, 0);
  for (std::uint64_t at = 0; at < systemSectors;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, systemSectors - at));
    if (!disk.WriteSectors(place.start + at, n, zeros.data(), err)) return false;
    at += n;
  }
  const bool f32 = l.type == FatType::Fat32;
  std::vector<std::uint8_t> rootCluster;
  if (f32) {
    rootCluster.assign(std::size_t{l.sectorsPerCluster} * kSector, 0);
  }

  std::vector<std::uint8_t> boot(kSector);
  BuildBootSector(l, place.start, boot.data());
  if (!Write(disk, place.start, boot, err)) return false;
  if (f32) {
    std::vector<std::uint8_t> info(kSector, 0);
    // Cluster 2 is taken by the root, which leaves clusterCount - 1 free and 3 as the next one to
    // try.
    PutFsInfoSector(info.data(), l.clusterCount - 1, 3);  // the root folder holds one cluster
    // Sectors 6 and 7 take second copies of the boot and info sectors, inside the 32 reserved
    // sectors.
    if (!Write(disk, place.start + 1, info, err) || !Write(disk, place.start + 6, boot, err) ||
        !Write(disk, place.start + 7, info, err))
      return false;
  }

  std::vector<std::uint8_t> fatHead(kSector, 0);
  // Entries 0 and 1 belong to no cluster; entry 0 carries the media byte, giving 0x0FFFFFF8 or
  // 0xFFF8 for media 0xF8.
  if (f32) {
    PutLe32(fatHead.data(), 0x0FFFFF00u | l.media);
    PutLe32(fatHead.data() + 4, 0x0FFFFFFFu);
    PutLe32(fatHead.data() + 8, 0x0FFFFFFFu);  // the root folder's cluster ends its chain
  } else {
    PutLe16(fatHead.data(), static_cast<std::uint16_t>(0xFF00u | l.media));
    PutLe16(fatHead.data() + 2, 0xFFFF);
  }
  // The first sector of each copy is enough, the rest being zero already.
  for (std::uint32_t i = 0; i < l.numFats; ++i)
    if (!Write(disk, place.start + l.reservedSectors + std::uint64_t{i} * l.fatSectors, fatHead, err)) return false;

  // FAT32 needs its whole root cluster written, or old data there would be taken for folder
  // entries. The FAT16 root was zeroed above, so its first sector will do.
  std::vector<std::uint8_t> root(f32 ? rootCluster.size() : kSector, 0);
  if (!request.label.empty()) {
    std::memcpy(root.data(), l.bootLabel.data(), 11);
    root[11] = 0x08;  // volume label
  }
  const std::uint64_t rootLba = f32 ? l.ClusterLba(l.rootCluster) : place.start + l.rootDirStart;
  if (!Write(disk, rootLba, root, err)) return false;

  if (place.partitioned) {
    // The type byte must match the new volume: 0x0C for FAT32, 0x04 for FAT16 below 65536 sectors,
    // 0x06 for larger. The partition's bounds stay as they were.
    sector0[446 + 4] = f32 ? 0x0C : (l.totalSectors < 65536 ? 0x04 : 0x06);
    if (!Write(disk, 0, sector0, err)) return false;
  }
  if (!disk.Flush(err)) return false;
  // A false here still fails the call, though the volume is already written and flushed.
  if (progress && !progress(100)) {
    err = ERROR_OPERATION_ABORTED;
    return false;
  }
  out = l;
  err = ERROR_SUCCESS;
  return true;
}

}  // namespace platform::fat
