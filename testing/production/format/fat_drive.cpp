/*
 * Builds a FAT volume in memory behind a hand-written partition table, opens it as a device, and
 * judges what was written to it. The constructor does the set-up. The geometry readers decode the
 * boot sector straight from the drive's memory, so they see its current bytes without a device
 * read. The outside tools work on a fresh dump of the partition taken by SaveImage for each check.
 */
#include "testing/production/format/fat_drive.h"

#include <algorithm>
#include <fstream>

#include "platform/win/files.h"

namespace qvtest {

FatDrive::FatDrive(const fattest::ImageLayout& layout, std::uint32_t volumeStart, std::uint32_t tailSectors,
                   const Wrap& wrap)
    : layout_(layout), volumeStart_(volumeStart) {
  // mkfs.fat makes the bare volume; the MBR in front of it is ours, from the partition-table layout.
  layout_.partitioned = false;
  const std::string image = dir_ / "made.img";
  fattest::MakeImage(image, layout_);
  // With volumeStart 100, partitionStart 63, 1000 volume sectors and a tail of 10, the drive has
  // 1173 sectors and the partition begins at sector 163.
  const std::uint32_t sectors = volumeStart + layout_.partitionStart + layout_.sectors + tailSectors;
  memory_ = std::make_shared<platform::MemoryScsiDevice>(sectors);
  std::uint8_t* mbr = memory_->bytes().data() + std::size_t(volumeStart) * 512;
  std::ifstream in(image, std::ios::binary);
  in.read(reinterpret_cast<char*>(mbr + std::size_t(layout_.partitionStart) * 512), std::streamsize(layout_.sectors) * 512);
  EXPECT_TRUE(in.good());
  std::uint8_t* e = mbr + 446;
  e[4] = layout_.fatBits == 32 ? 0x0C : 0x06;
  for (int i = 0; i < 4; ++i) {
    // Stored little-endian and counted from the MBR, not from the drive's first sector: 2048
    // becomes 00 08 00 00 whatever volumeStart is.
    e[8 + i] = static_cast<std::uint8_t>(layout_.partitionStart >> (8 * i));
    e[12 + i] = static_cast<std::uint8_t>(layout_.sectors >> (8 * i));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  // A wrapper sees only traffic through the device; memory_ stays the bare drive, so the checks
  // below bypass injected faults.
  device_ = std::make_unique<DeviceFixture>(wrap ? wrap(memory_) : memory_);
  device_->scope.machine().clock().SetSpeed(1000);
  device_->Open();
  cmd_.SetHandlePtr(&device_->handle);
  cmd_.SetTransportMode(1);
}

const std::uint8_t* FatDrive::Partition() const {
  return memory_->bytes().data() + (std::uint64_t(volumeStart_) + layout_.partitionStart) * 512;
}
// Built byte by byte because the fields are little-endian and some, at 17 and 19, start at odd
// offsets.
std::uint32_t FatDrive::Boot16(int o) const { return Partition()[o] | Partition()[o + 1] << 8; }
std::uint32_t FatDrive::Boot32(int o) const { return Boot16(o) | Boot16(o + 2) << 16; }

std::uint32_t FatDrive::SectorsPerCluster() const { return Partition()[13]; }

std::uint32_t FatDrive::FirstDataSector() const {
  // FAT32 leaves the 16-bit FAT size at 0 and keeps the real one at offset 36.
  const std::uint32_t fatSize = Boot16(22) != 0 ? Boot16(22) : Boot32(36);
  // 512 root entries take 32 sectors; FAT32 has 0 entries here, which gives 0 sectors.
  const std::uint32_t rootSectors = (Boot16(17) * 32 + 511) / 512;
  return Boot16(14) + Partition()[16] * fatSize + rootSectors;
}

std::uint32_t FatDrive::ClusterCount() const {
  const std::uint32_t total = Boot16(19) != 0 ? Boot16(19) : Boot32(32);
  return (total - FirstDataSector()) / SectorsPerCluster();
}

std::uint32_t FatDrive::FatEntry(std::uint32_t cluster, int copy) const {
  const std::uint32_t fatSize = Boot16(22) != 0 ? Boot16(22) : Boot32(36);
  const std::uint8_t* fat = Partition() + (std::uint64_t(Boot16(14)) + std::uint64_t(copy) * fatSize) * 512;
  if (layout_.fatBits == 32) {
    const std::uint8_t* e = fat + cluster * 4;
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    return (e[0] | e[1] << 8 | e[2] << 16 | std::uint32_t(e[3]) << 24) & 0x0FFFFFFF;
  }
  return fat[cluster * 2] | fat[cluster * 2 + 1] << 8;
}

std::string FatDrive::SaveImage() {
  // Each call overwrites the same file, so a path returned earlier shows the latest dump.
  const std::string image = dir_ / "volume.img";
  std::ofstream out(image, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Partition()), std::streamsize(layout_.sectors) * 512);
  return image;
}

::testing::AssertionResult FatDrive::FsckClean() {
  const fattest::ToolResult r = fattest::Run(fattest::Quote(fattest::Tool("fsck.fat")) + " -n -v " + fattest::Quote(SaveImage()));
  for (const char* bad : {"Reclaimed", "wrong", "Bad", "bad", "Duplicate", "Free cluster", "orphan", "Contains"})
    if (r.output.find(bad) != std::string::npos)
      return ::testing::AssertionFailure() << "fsck.fat reports '" << bad << "':\n" << r.output;
  if (r.status != 0) return ::testing::AssertionFailure() << "fsck.fat status " << r.status << ":\n" << r.output;
  return ::testing::AssertionSuccess();
}

std::string FatDrive::CopyOut(const fattest::TempDir& into, const std::string& name) {
  const std::string out = into / name;
  fattest::Run("mkdir -p " + fattest::Quote(out));
  // The inner quotes keep the host shell from expanding the pattern.
  const fattest::ToolResult r = fattest::Mtools("mcopy", SaveImage(), layout_, "-s -n '::/*' " + fattest::Quote(out));
  EXPECT_EQ(r.status, 0) << r.output;
  return out;
}

::testing::AssertionResult SameTree(const std::string& a, const std::string& b) {
  const fattest::ToolResult r = fattest::Run("diff -r " + fattest::Quote(a) + " " + fattest::Quote(b));
  if (r.status == 0 && r.output.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.output;
}

}  // namespace qvtest
