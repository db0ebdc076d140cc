/*
 * Lays a FAT volume out and writes it to a device through SCSI pass-through commands.
 * FormatLogicalDisk chooses the transport, opens the device, has the size class and layout worked
 * out, and then hands the boot sector to FormatterBuildFormatBuffer, which writes the system area
 * and reads two sectors back. The steps share their results through the DEVICE_TOOL members rather
 * than through return values, so the order matters: size class first, then layout, then the write.
 * FormatterSetFat32Geometry fills the same members without touching a device.
 */
#include "production/format/formatter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "base/byte_order.h"
#include "platform/dev/pass_through_requests.h"
#include "platform/fs/fat_boot_sector.h"
#include "production/format/format_rules.h"
#include "production/format/formatter_layout.h"
#include "production/format/formatter_tables.h"

namespace {

constexpr DWORD kSector = 512;
// 128 sectors are 64 KB per command, and the count fits the single CDB byte that
// FormatterWriteSectors fills.
constexpr DWORD kWritePieceSectors = 128;
constexpr ULONG kCommandTimeout = 2;
constexpr BYTE kSenseBytes = 24;
constexpr WORD kFat16BaseReserved = 2;
constexpr WORD kFat32BaseReserved = 32;
constexpr DWORD kMaxMb = 32768;
// 512 root entries of 32 bytes are 16384 bytes, or 32 sectors; this has to agree with the
// rootEntries value BuildBoot stores.
constexpr DWORD kRootDirSectors = 32;

void Le32(BYTE* at, DWORD v) { qv::PutLe32(at, v); }

// Head, sector-and-cylinder-high and cylinder-low bytes of a partition entry.
void PutChs(BYTE* at, DWORD lba, DWORD heads, DWORD sectorsPerTrack) {
  // Sectors count from 1 within a track and take the low six bits; cylinder bits 8 and 9 go above
  // them, and higher cylinder bits are dropped. With 255 heads and 63 sectors, LBA 8192 is
  // cylinder 0, head 130, sector 3, giving the bytes 130, 3, 0.
  const DWORD perCylinder = heads * sectorsPerTrack;
  const DWORD cylinder = lba / perCylinder;
  at[0] = static_cast<BYTE>((lba % perCylinder) / sectorsPerTrack);
  at[1] = static_cast<BYTE>((lba % sectorsPerTrack + 1) | ((cylinder >> 8) & 3) << 6);
  at[2] = static_cast<BYTE>(cylinder);
}

// READ(10) goes to target 0 without sense bytes, WRITE(10) to target 1 with 24.
PASS_THROUGH_DIRECT_BLOCK SectorRequest(BYTE opcode, DWORD sector, DWORD bytes, BYTE* buffer) {
  const bool write = opcode == 0x2A;
  PASS_THROUGH_DIRECT_BLOCK block = DirectPassThrough(write ? 1 : 0, 10, write ? kSenseBytes : 0,
                                                      write ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN, bytes,
                                                      kCommandTimeout, buffer);
  block.spt.Cdb[0] = opcode;
  // The CDB holds the sector number high byte first in bytes 2 to 5. The transfer length in bytes
  // 7 and 8 is left to the caller.
  qv::PutBe32(block.spt.Cdb + 2, sector);
  return block;
}

// The size-class values and the base reserved counts the layout starts from.
void SetSizeClass(DEVICE_TOOL& tool, DWORD sectorCount, DWORD allocationUnit) {
  // FormatLogicalDisk must run this before BuildBootSectors, which takes the allowed flags, the
  // cluster sizes and the alignment switch from these members. The flags have to be tested before
  // a cluster size is used, because kClassNotAllowed is a marker and no sector count.
  const SIZE_CLASS sizeClass = FatSizeClass(sectorCount, allocationUnit);
  tool.m_bFat16ClusterSectors = sizeClass.fat16;
  tool.m_bFat32ClusterSectors = sizeClass.fat32;
  tool.m_bFat16Allowed = sizeClass.fat16 != kClassNotAllowed;
  tool.m_bFat32Allowed = sizeClass.fat32 != kClassNotAllowed;
  tool.m_bAlignPartition = 1;
  tool.m_wFat16BaseReserved = kFat16BaseReserved;
  tool.m_wFat32BaseReserved = kFat32BaseReserved;
}

BOOL Send(DEVICE_TOOL& tool, HANDLE device, PASS_THROUGH_DIRECT_BLOCK& block) {
  DWORD returned = 0;
  // One block serves as input and output, so the SCSI status checked below is the one the
  // transport wrote back.
  const BOOL ok = tool.m_pfnTransport(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block,
                                      sizeof block, &returned, nullptr);
  // A drive that answers with CHECK CONDITION did not do the transfer either.
  return ok && block.spt.ScsiStatus == 0;
}

// Why a layout could not be built.
enum class LayoutResult { Ok, NoClass, NoValidVolume };

// What BuildBootSectors picks from the tables: the request for the layout calculation, and the
// heads and sectors per track that go into both the partition entry and the boot sector.
struct ChosenGeometry {
  FAT_LAYOUT_REQUEST request;
  BYTE heads = 0;
  BYTE sectorsPerTrack = 0;
};

void StoreLayout(DEVICE_TOOL& tool, const FAT_LAYOUT& layout, DWORD sectorsPerCluster) {
  tool.m_wPartitionStart = static_cast<WORD>(layout.partitionStart);
  tool.m_bFatType = static_cast<BYTE>(layout.fatType);
  tool.m_dwFatSize = layout.fatSize;
  tool.m_bSectorsPerCluster = static_cast<BYTE>(sectorsPerCluster);
  tool.m_bReservedSectors = static_cast<BYTE>(layout.reserved);
  // Clusters are numbered from 2, so 5000 clusters end at number 5001. FormatterBuildFormatBuffer
  // derives the FAT32 free count from this value.
  tool.m_dwHighestCluster = layout.clusters + 1;
}

void BuildMbr(BYTE* mbr, const FAT_LAYOUT& layout, DWORD sectorCount, const ChosenGeometry& g) {
  std::memcpy(mbr, MBR_TEMPLATE.data(), kSector);
  BYTE* entry = mbr + 446;
  // Clears all four 16-byte partition entries, so that nothing of the template's table remains
  // beside the one entry filled here.
  std::memset(entry, 0, 64);
  entry[0] = 0x00;
  PutChs(entry + 1, layout.partitionStart, g.heads, g.sectorsPerTrack);
  // 0x0B is FAT32 and 0x01 FAT12. FAT16 takes 0x04 while the sector count fits 16 bits and 0x06
  // from 65536 sectors on.
  BYTE type = 0x0B;
  if (layout.fatType == 12)
    type = 0x01;
  else if (layout.fatType == 16)
    type = layout.partitionSize < 65536 ? 0x04 : 0x06;
  entry[4] = type;
  PutChs(entry + 5, sectorCount - 1, g.heads, g.sectorsPerTrack);
  Le32(entry + 8, layout.partitionStart);
  Le32(entry + 12, layout.partitionSize);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
}

void BuildBoot(BYTE* boot, const FAT_LAYOUT& layout, DWORD sectorsPerCluster, const ChosenGeometry& g, LPCSTR label) {
  const bool fat32 = layout.fatType == 32;
  // FAT12 shares the FAT16 template, since both have the same field offsets. The template goes in
  // first because the computed fields are then stored over it.
  std::memcpy(boot, (fat32 ? FAT32_BOOT_TEMPLATE : FAT16_BOOT_TEMPLATE).data(), kSector);
  BYTE labelField[11];
  PutLabelField(labelField, label);
  platform::fat::BootSectorFields f;
  f.type = platform::fat::FatTypeOfBits(layout.fatType);
  f.sectorsPerCluster = static_cast<BYTE>(sectorsPerCluster);
  f.reservedSectors = static_cast<WORD>(layout.reserved);
  f.rootEntries = fat32 ? 0 : 512;
  f.totalSectors = layout.partitionSize;
  f.fatSectors = layout.fatSize;
  f.sectorsPerTrack = g.sectorsPerTrack;
  f.heads = g.heads;
  // The hidden sectors are those in front of the partition, the same number as the start in the
  // MBR entry.
  f.hiddenSectors = layout.partitionStart;
  if (fat32) f.serial = 0x34333231;  // "1234"; the FAT16 template keeps its own
  f.label = labelField;
  platform::fat::PutBootSectorFields(boot, f);
}

LayoutResult BuildBootSectors(DEVICE_TOOL& tool, DWORD sectorCount, BYTE* mbrImage, BYTE* bootImage, BYTE* bootSector,
                              int fatType, LPCSTR label, int applySizeClass) {
  // 2048 sectors of 512 bytes make one MB. The remainder is dropped, so a volume counts as 32768
  // MB until it reaches 32769 full MB.
  const DWORD mb = sectorCount / 2048;
  if (mb > kMaxMb) return LayoutResult::NoClass;
  ChosenGeometry g;
  FAT_LAYOUT_REQUEST& r = g.request;
  r.sectorCount = sectorCount;
  r.alignPartition = tool.m_bAlignPartition != 0;
  bool found = false;
  // A FAT16 request without a table row ends here, while a type above 2 goes on to the FAT32
  // table. Type 0 skips the FAT16 table altogether.
  if (fatType != 0 && fatType != kFormatFat32) {
    const int i = FindClusterTableEntry(FAT16_CLUSTER_TABLE, 6, mb);
    if (i >= 0) {
      r.family = 16;
      r.sectorsPerCluster = FAT16_CLUSTER_TABLE[i].bSectorsPerCluster;
      r.alignUnit = FAT16_CLUSTER_TABLE[i].dwAlignUnit;
      found = true;
    } else if (fatType == kFormatFat16) {
      return LayoutResult::NoClass;
    }
  }
  if (!found) {
    const int i = FindClusterTableEntry(FAT32_CLUSTER_TABLE, 9, mb);
    if (i < 0) return LayoutResult::NoClass;
    r.family = 32;
    r.sectorsPerCluster = FAT32_CLUSTER_TABLE[i].bSectorsPerCluster;
    r.alignUnit = FAT32_CLUSTER_TABLE[i].dwAlignUnit;
  }
  const int chs = FindSizeClassIndex(CHS_TABLE, 11, mb);
  if (chs < 0) return LayoutResult::NoClass;
  g.heads = CHS_TABLE[chs].bHeads;
  g.sectorsPerTrack = CHS_TABLE[chs].bSectorsPerTrack;
  r.baseReserved = r.family == 32 ? kFat32BaseReserved : kFat16BaseReserved;
  // The table row gives the starting values; an allowed size class replaces its cluster size and
  // reserved count. If the class does not allow the chosen family, the row's values stand.
  if (applySizeClass) {
    bool applied = false;
    if (r.family == 16 && tool.m_bFat16Allowed) {
      r.baseReserved = tool.m_wFat16BaseReserved;
      r.sectorsPerCluster = tool.m_bFat16ClusterSectors;
      applied = true;
    } else if (r.family == 32 && tool.m_bFat32Allowed && tool.m_wFat32BaseReserved >= 32) {
      r.baseReserved = kFat32BaseReserved;
      r.sectorsPerCluster = tool.m_bFat32ClusterSectors;
      applied = true;
    }
    // The alignment unit must hold whole clusters. A unit of 64 stays with 8-sector clusters, but
    // with 128-sector clusters 64 % 128 is not 0 and the unit becomes 128.
    if (applied && r.alignUnit % r.sectorsPerCluster != 0) r.alignUnit = r.sectorsPerCluster;
  }
  const FAT_LAYOUT layout = ComputeFatLayout(r);
  // Returns before anything is stored, so a failed layout leaves the layout members and both
  // images as they were.
  if (layout.fatType == 0) return LayoutResult::NoValidVolume;
  StoreLayout(tool, layout, r.sectorsPerCluster);
  BuildMbr(mbrImage, layout, sectorCount, g);
  BuildBoot(bootImage, layout, r.sectorsPerCluster, g, label);
  // A caller may pass the same buffer for both, and memcpy must not be given overlapping ranges.
  if (bootSector != bootImage) std::memcpy(bootSector, bootImage, kSector);
  return LayoutResult::Ok;
}

// Owns the device handle, so that each early return of FormatLogicalDisk closes it. Copying is
// deleted because two owners would close the same handle twice.
class DeviceHandle {
 public:
  explicit DeviceHandle(HANDLE h) : h_(h) {}
  ~DeviceHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

int FormatterReadSectors(DEVICE_TOOL& tool, HANDLE device, DWORD sector, BYTE* buffer, DWORD byteCount) {
  if (device == INVALID_HANDLE_VALUE) return 1;
  PASS_THROUGH_DIRECT_BLOCK block = SectorRequest(0x28, sector, byteCount, buffer);
  // byteCount should be a multiple of 512: the CDB counts whole sectors, while the data length in
  // the block stays in bytes.
  const DWORD count = byteCount / kSector;
  block.spt.Cdb[7] = static_cast<BYTE>(count >> 8);
  block.spt.Cdb[8] = static_cast<BYTE>(count);
  return Send(tool, device, block) ? 0 : 2;
}

int FormatterWriteSectors(DEVICE_TOOL& tool, HANDLE device, const BYTE* buffer, DWORD sector, DWORD sectorCount) {
  for (DWORD done = 0; done < sectorCount;) {
    // 300 sectors go out as 128, 128 and 44. After a failure the earlier pieces are already on the
    // device.
    const DWORD piece = std::min(kWritePieceSectors, sectorCount - done);
    PASS_THROUGH_DIRECT_BLOCK block =
        SectorRequest(0x2A, sector + done, piece * kSector, const_cast<BYTE*>(buffer + std::size_t{done} * kSector));
    block.spt.Cdb[8] = static_cast<BYTE>(piece);
    if (!Send(tool, device, block)) return 0;
    done += piece;
  }
  return 1;
}

int FormatterBuildBootSectors(DEVICE_TOOL& tool, DWORD sectorCount, BYTE* mbrImage, BYTE* bootImage, BYTE* bootSector,
                              int fatType, LPCSTR label, int applySizeClass) {
  return BuildBootSectors(tool, sectorCount, mbrImage, bootImage, bootSector, fatType, label, applySizeClass) ==
                 LayoutResult::Ok
             ? 1
             : 0;
}

int FormatterBuildFormatBuffer(DEVICE_TOOL& tool, HANDLE device, const BYTE* bootSector, DWORD startSector) {
  const bool fat32 = tool.m_bFatType == 32;
  const DWORD start = tool.m_wPartitionStart;
  const DWORD reserved = tool.m_bReservedSectors;
  const DWORD fatSize = tool.m_dwFatSize;
  const DWORD rootSectors = fat32 ? tool.m_bSectorsPerCluster : kRootDirSectors;
  // Counts from the MBR to the end of the root directory; on FAT32 the root directory is one
  // cluster long.
  const std::size_t sectors = std::size_t{start} + reserved + 2 * std::size_t{fatSize} + rootSectors;
  // Megabytes of FAT on a large volume, but only a dozen sectors that are not zero: those are kept
  // apart (by sector number) and laid into each piece of the write as it goes out.
  std::map<std::size_t, std::array<BYTE, kSector>> written;
  // Returns the sector's 512 bytes, created as zeros on first use. Map entries do not move when
  // others are added, so a pointer from an earlier call stays valid.
  auto at = [&](std::size_t sector) { return written.try_emplace(sector).first->second.data(); };
  if (tool.m_bAlignPartition) {
    // With an MBR in sector 0 the partition cannot start there too, or the boot sector would be
    // laid over it.
    if (start == 0) return 0;
    std::memcpy(at(0), tool.m_MbrImage, kSector);
  }
  if (!fat32) {
    std::memcpy(at(start), bootSector, kSector);
  } else {
    // The member itself changes: 5000 clusters gave 5001, and 4999 remain. The layout has to be
    // built again before another call.
    tool.m_dwHighestCluster -= 2;  // the FSInfo free count: every cluster but the root directory's
    // Sectors 0 to 2 are the boot sector, the FSInfo sector and a sector with only the end
    // signature; 6 to 8 are their backups. FSInfo gets 3 because the root directory takes cluster
    // 2. The other reserved sectors go out as zeros.
    for (DWORD e = 0; e < reserved; ++e) {
      BYTE* s = at(start + e);
      if (e == 0 || e == 6)
        std::memcpy(s, bootSector, kSector);
      else if (e == 1 || e == 7)
        platform::fat::PutFsInfoSector(s, tool.m_dwHighestCluster, 3);
      else if (e == 2 || e == 8) {
        s[510] = 0x55;
        s[511] = 0xAA;
      }
    }
  }
  static constexpr BYTE kFat12Head[] = {0xF8, 0xFF, 0xFF};
  static constexpr BYTE kFat16Head[] = {0xF8, 0xFF, 0xFF, 0xFF};
  // The first two FAT entries hold the media byte 0xF8 and an end mark, never a data cluster.
  // FAT32 needs a third entry, which ends the chain of the root directory in cluster 2.
  static constexpr BYTE kFat32Head[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  for (int copy = 0; copy < 2; ++copy) {
    BYTE* fat = at(start + reserved + copy * std::size_t{fatSize});
    if (tool.m_bFatType == 12)
      std::memcpy(fat, kFat12Head, sizeof kFat12Head);
    else if (tool.m_bFatType == 16)
      std::memcpy(fat, kFat16Head, sizeof kFat16Head);
    else
      std::memcpy(fat, kFat32Head, sizeof kFat32Head);
  }
  // The sector after the second FAT starts the fixed root directory on FAT12 and FAT16, and
  // cluster 2 on FAT32.
  BYTE* root = at(start + reserved + 2 * std::size_t{fatSize});
  const int labelAt = fat32 ? 71 : 43;
  const int signatureAt = fat32 ? 66 : 38;
  // 0x29 says that the boot sector has a label field. It becomes the first root entry, with
  // attribute 0x08 for a volume label; without it the root directory stays empty.
  if (bootSector[signatureAt] == 0x29) {
    std::memcpy(root, bootSector + labelAt, 11);
    root[11] = 0x08;
    root[24] = 0xE1;
    root[25] = 0x47;
  }
  const BYTE diskSignature[] = {0x01, 0x02, 0x03, 0x04};
  // Set after the MBR image was copied in, so sector 0 on the device differs from tool.m_MbrImage
  // in these bytes.
  std::memcpy(at(0) + 440, diskSignature, 4);

  // The whole area: the MBR, the zeroed gap before the partition and the partition's system area, in
  // the pieces FormatterWriteSectors would cut, from one piece buffer kept zero between pieces.
  std::vector<BYTE> piece(std::size_t{kWritePieceSectors} * kSector);
  for (std::size_t done = 0; done < sectors;) {
    const std::size_t count = std::min<std::size_t>(kWritePieceSectors, sectors - done);
    // Selects the kept sectors from done up to, but not including, done + count. In the piece
    // starting at 128, sector 130 lands at byte 1024.
    const auto first = written.lower_bound(done), last = written.lower_bound(done + count);
    for (auto it = first; it != last; ++it) std::memcpy(&piece[(it->first - done) * kSector], it->second.data(), kSector);
    if (!FormatterWriteSectors(tool, device, piece.data(), startSector + static_cast<DWORD>(done),
                               static_cast<DWORD>(count)))
      return 0;
    // Only the sectors just laid in are cleared, which is enough to make the buffer zero again for
    // the next piece.
    for (auto it = first; it != last; ++it) std::memset(&piece[(it->first - done) * kSector], 0, kSector);
    done += count;
  }
  BYTE check[kSector];
  if (FormatterReadSectors(tool, device, startSector, check, kSector) != 0) return 0;
  // Compares with the kept sector and not with tool.m_MbrImage, which lacks the disk signature.
  if (std::memcmp(check, at(0), kSector) != 0) return 0;
  if (FormatterReadSectors(tool, device, startSector + start, check, kSector) != 0) return 0;
  return std::memcmp(check, bootSector, kSector) == 0 ? 1 : 0;
}

int FormatLogicalDisk(DEVICE_TOOL& tool, LPCSTR devicePath, LPCSTR label, int fatType, DWORD startSector,
                      DWORD sectorCount, int transportFlag, DWORD allocationUnit, int* refusalCode,
                      const FORMAT_RULES* rules) {
  // Has to be set before the first read or write, since Send calls whatever this member points to.
  tool.m_pfnTransport = transportFlag ? &DeviceIoControl : &CbwSendDirect;
  if (sectorCount == 0) return 0;
  DeviceHandle device(CreateFile(devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (device.get() == INVALID_HANDLE_VALUE) return 0;
  // With rules, the overload taking them does the layout and SetSizeClass is not run. The boot
  // sector comes from tool.m_BootImage, and a failure returns 0 without a refusal code.
  if (rules != nullptr) {
    if (!FormatterBuildBootSectors(tool, sectorCount, fatType, label, *rules)) return 0;
    if (!FormatterBuildFormatBuffer(tool, device.get(), tool.m_BootImage, startSector)) return 0;
    // On FAT32 the root directory already holds cluster 2, so files start at 3; otherwise cluster
    // 2 is free.
    tool.m_dwNextFreeCluster = tool.m_bFatType == 32 ? 3 : 2;
    return 1;
  }
  SetSizeClass(tool, sectorCount, allocationUnit);
  auto refuse = [&](int code) {
    if (refusalCode) *refusalCode = code;
    return 0;
  };
  // Only an explicit request is refused here. For the other types BuildBootSectors chooses the
  // family itself.
  if (fatType == kFormatFat16 && !tool.m_bFat16Allowed) return refuse(1);
  if (fatType == kFormatFat32 && !tool.m_bFat32Allowed) return refuse(2);
  BYTE bootSector[kSector];
  const LayoutResult built =
      BuildBootSectors(tool, sectorCount, tool.m_MbrImage, tool.m_BootImage, bootSector, fatType, label, 1);
  // The type constants 1 and 2 equal the refusal codes, so the type is passed on as the code.
  if (built == LayoutResult::NoValidVolume && (fatType == kFormatFat16 || fatType == kFormatFat32))
    return refuse(fatType);
  if (built != LayoutResult::Ok) return 0;
  // 71 and 43 are the label offsets from which FormatterBuildFormatBuffer copies the root
  // directory's label entry. Only the local copy changes here, not tool.m_BootImage.
  PutLabelField(bootSector + (tool.m_bFatType == 32 ? 71 : 43), label);
  if (!FormatterBuildFormatBuffer(tool, device.get(), bootSector, startSector)) return 0;
  tool.m_dwNextFreeCluster = tool.m_bFatType == 32 ? 3 : 2;
  return 1;
}

// Serves both families and overwrites the size-class and layout members of the tool, even though
// nothing is written to a device.
int FormatterSetFat32Geometry(DEVICE_TOOL& tool, DWORD sectorCount, int fatType) {
  if (fatType != kFormatFat16 && fatType != kFormatFat32) return -1;
  const DWORD mb = sectorCount / 2048;
  const bool fat32 = fatType == kFormatFat32;
  const int i = fat32 ? FindClusterTableEntry(FAT32_CLUSTER_TABLE, 9, mb) : FindClusterTableEntry(FAT16_CLUSTER_TABLE, 6, mb);
  if (i < 0 || FindSizeClassIndex(CHS_TABLE, 11, mb) < 0) return -1;
  const CLUSTER_TABLE_ENTRY& entry = fat32 ? FAT32_CLUSTER_TABLE[i] : FAT16_CLUSTER_TABLE[i];
  SetSizeClass(tool, sectorCount, 0);

  FAT_LAYOUT_REQUEST r;
  r.sectorCount = sectorCount;
  r.family = fat32 ? 32 : 16;
  r.sectorsPerCluster = entry.bSectorsPerCluster;
  r.alignUnit = entry.dwAlignUnit;
  // The reserved count stays at its base value here instead of growing until the system area is a
  // multiple of 8, so the result can differ from the layout a format uses.
  r.reservedToMultipleOf8 = false;
  const BYTE classValue = fat32 ? tool.m_bFat32ClusterSectors : tool.m_bFat16ClusterSectors;
  // FAT16 without an allowed class keeps the table's cluster size and reserves just the boot
  // sector.
  r.baseReserved = fat32 ? kFat32BaseReserved : (classValue != kClassNotAllowed ? kFat16BaseReserved : 1);
  if (classValue != kClassNotAllowed) {
    r.sectorsPerCluster = classValue;
    if (r.alignUnit % r.sectorsPerCluster != 0) r.alignUnit = r.sectorsPerCluster;
  }
  const FAT_LAYOUT layout = ComputeFatLayout(r);
  if (layout.fatType == 0) return -1;
  StoreLayout(tool, layout, r.sectorsPerCluster);
  const DWORD tail = fat32 ? r.sectorsPerCluster : kRootDirSectors;
  return static_cast<int>(layout.partitionStart + layout.reserved + 2 * layout.fatSize + tail);
}
