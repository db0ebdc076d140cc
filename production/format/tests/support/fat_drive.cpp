/*
 * Makes a partitioned FAT image with the host tools, copies it into a memory SCSI device and
 * offers a command object over that device. The accessors and SaveImage read the device's memory
 * directly, not through commands, so they show what the code under test really wrote. Geometry is
 * decoded afresh from the boot sector on each call. FsckClean and CopyOut first save the current
 * bytes to a file, then run an external tool on it.
 */
#include "production/format/tests/support/fat_drive.h"

#include <algorithm>

#include "platform/win/files.h"

namespace qvtest {

FatDrive::FatDrive(const fattest::ImageSpec& spec, std::uint32_t volumeStart, std::uint32_t tailSectors,
                   const Wrap& wrap)
    : spec_(spec), volumeStart_(volumeStart) {
  // Set before MakeImage, whatever the caller's spec says, because Partition() adds partitionStart
  // to reach the boot sector.
  spec_.partitioned = true;
  const std::string image = dir_ / "made.img";
  fattest::MakeImage(image, spec_);
  const std::vector<std::uint8_t> disk = fattest::ReadHostFile(image);
  // With volumeStart 100 and no tail, the device is 100 sectors longer than the image, and the
  // image begins at sector 100.
  const std::uint32_t sectors = volumeStart + static_cast<std::uint32_t>(disk.size() / 512) + tailSectors;
  memory_ = std::make_shared<platform::MemoryScsiDevice>(sectors);
  std::copy(disk.begin(), disk.end(), memory_->bytes().begin() + std::ptrdiff_t(volumeStart) * 512);
  // A wrapper sits only in the command path; memory_ still names the bare device, so checks work
  // even when the wrapper fails requests.
  device_ = std::make_unique<DeviceFixture>(wrap ? wrap(memory_) : memory_);
  device_->scope.machine().clock().SetSpeed(1000);
  device_->Open();
  cmd_.SetHandlePtr(&device_->handle);
  cmd_.SetTransportMode(1);
}

const std::uint8_t* FatDrive::Partition() const {
  return memory_->bytes().data() + (std::uint64_t(volumeStart_) + spec_.partitionStart) * 512;
}
std::uint32_t FatDrive::Boot16(int o) const { return Partition()[o] | Partition()[o + 1] << 8; }
std::uint32_t FatDrive::Boot32(int o) const { return Boot16(o) | Boot16(o + 2) << 16; }

std::uint32_t FatDrive::SectorsPerCluster() const { return Partition()[13]; }

std::uint32_t FatDrive::FirstDataSector() const {
  // FAT32 keeps 0 in the 16-bit size field and has its FAT size at offset 36. Its root entry count
  // is 0 too, so rootSectors becomes 0; 512 entries on FAT16 give 32 sectors.
  const std::uint32_t fatSize = Boot16(22) != 0 ? Boot16(22) : Boot32(36);
  const std::uint32_t rootSectors = (Boot16(17) * 32 + 511) / 512;
  return Boot16(14) + Partition()[16] * fatSize + rootSectors;
}

std::uint32_t FatDrive::ClusterCount() const {
  const std::uint32_t total = Boot16(19) != 0 ? Boot16(19) : Boot32(32);
  // Sectors left over after the last whole cluster drop out. Numbering starts at 2, so the last
  // valid cluster is this count plus 1.
  return (total - FirstDataSector()) / SectorsPerCluster();
}

std::uint32_t FatDrive::FatEntry(std::uint32_t cluster, int copy) const {
  const std::uint32_t fatSize = Boot16(22) != 0 ? Boot16(22) : Boot32(36);
  const std::uint8_t* fat = Partition() + (std::uint64_t(Boot16(14)) + std::uint64_t(copy) * fatSize) * 512;
  if (spec_.fatBits == 32) {
    const std::uint8_t* e = fat + cluster * 4;
    // The top four bits of a FAT32 entry are reserved and masked off, so an end of chain compares
    // as 0x0FFFFFFF.
    return (e[0] | e[1] << 8 | e[2] << 16 | std::uint32_t(e[3]) << 24) & 0x0FFFFFFF;
  }
  return fat[cluster * 2] | fat[cluster * 2 + 1] << 8;
}

std::string FatDrive::SaveImage() {
  const std::string image = dir_ / "drive.img";
  const auto all = memory_->bytes();
  // Runs from the volume start to the partition's end: the sectors before the partition stay in,
  // the tail sectors do not.
  const std::vector<std::uint8_t> disk(all.begin() + std::ptrdiff_t(volumeStart_) * 512,
                                       all.begin() + (std::ptrdiff_t(volumeStart_) + spec_.partitionStart + spec_.sectors) * 512);
  fattest::WriteHostFile(image, disk);
  return image;
}

::testing::AssertionResult FatDrive::FsckClean() {
  const fattest::ToolResult r = fattest::Fsck(SaveImage(), spec_);
  // The words are looked for before the status, so a reported repair fails the check even when the
  // tool exits with 0.
  for (const char* bad : {"Reclaimed", "wrong", "Bad", "bad", "Duplicate", "Free cluster", "orphan", "Contains"})
    if (r.output.find(bad) != std::string::npos)
      return ::testing::AssertionFailure() << "fsck.fat reports '" << bad << "':\n" << r.output;
  if (r.status != 0) return ::testing::AssertionFailure() << "fsck.fat status " << r.status << ":\n" << r.output;
  return ::testing::AssertionSuccess();
}

std::string FatDrive::CopyOut(const fattest::TempDir& into, const std::string& name) {
  const std::string out = into / name;
  fattest::Run("mkdir -p " + fattest::Quote(out));
  const fattest::ToolResult r = fattest::Mtools("mcopy", SaveImage(), spec_, "-s -n '::/*' " + fattest::Quote(out));
  // A failed copy is recorded without ending the test, and the caller still gets the folder to
  // compare.
  EXPECT_EQ(r.status, 0) << r.output;
  return out;
}

::testing::AssertionResult SameTree(const std::string& a, const std::string& b) {
  const fattest::ToolResult r = fattest::Run("diff -r " + fattest::Quote(a) + " " + fattest::Quote(b));
  if (r.status == 0 && r.output.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.output;
}

}  // namespace qvtest
