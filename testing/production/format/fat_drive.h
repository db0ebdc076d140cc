// A memory drive that holds a volume made by mkfs.fat behind an MBR at a chosen start sector, opened
// through the platform as a port's device, and the outside judges (fsck.fat, mtools) of what the
// code under test wrote to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "testing/fat_judges/fat_tools.h"
#include "testing/device_fixture/device_fixture.h"
#include "production/device/vendor_cmd.h"
#include "testing/doubles/memory_scsi_device.h"

namespace qvtest {

class FatDrive {
 public:
  // Puts a transport in front of the memory drive (fault injection).
  using Wrap = std::function<std::shared_ptr<qv::ScsiTransport>(std::shared_ptr<qv::ScsiTransport>)>;
  // The volume's MBR at `volumeStart`; the drive ends `tailSectors` after the volume.
  FatDrive(const fattest::ImageLayout& layout, std::uint32_t volumeStart = 0, std::uint32_t tailSectors = 0,
           const Wrap& wrap = {});

  CVendorCmd& cmd() { return cmd_; }
  HANDLE& handle() { return device_->handle; }
  const fattest::ImageLayout& layout() const { return layout_; }
  std::uint32_t volumeStart() const { return volumeStart_; }
  std::span<std::uint8_t> bytes() { return memory_->bytes(); }
  DeviceFixture& device() { return *device_; }
  std::shared_ptr<platform::MemoryScsiDevice> memory() { return memory_; }

  // The boot sector's layout as the FAT on-disk format defines it.
  std::uint32_t SectorsPerCluster() const;
  std::uint32_t ClusterCount() const;
  std::uint32_t FirstDataSector() const;  // relative to the partition
  std::uint32_t FatEntry(std::uint32_t cluster, int copy = 0) const;

  // The partition written out for the tools.
  std::string SaveImage();
  // fsck.fat -n: status 0 and nothing it would change.
  ::testing::AssertionResult FsckClean();
  // mcopy -s of the whole volume into a new folder of `into`.
  std::string CopyOut(const fattest::TempDir& into, const std::string& name = "out");

 private:
  std::uint32_t Boot16(int offset) const;
  std::uint32_t Boot32(int offset) const;
  const std::uint8_t* Partition() const;

  fattest::ImageLayout layout_;
  std::uint32_t volumeStart_;
  fattest::TempDir dir_;
  std::shared_ptr<platform::MemoryScsiDevice> memory_;
  std::unique_ptr<DeviceFixture> device_;
  CVendorCmd cmd_;
};

// diff -r of two folders; success with no output.
::testing::AssertionResult SameTree(const std::string& a, const std::string& b);

}  // namespace qvtest
