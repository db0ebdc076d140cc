// A volume formatted onto a sparse in-memory drive registered on a fresh emulated machine, and the
// fields of what landed on the drive, read in the FAT and MBR layouts of the standards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/device_fixture/device_fixture.h"
#include "production/format/formatter.h"
#include "testing/doubles/sparse_scsi_device.h"

namespace qvtest {

// The partition entry of an MBR and the BPB of a boot sector, decoded.
struct VOLUME_FIELDS {
  std::uint8_t partitionType = 0;
  std::uint32_t partitionStart = 0;
  std::uint32_t partitionSize = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t reserved = 0;
  std::uint32_t fats = 0;
  std::uint32_t rootEntries = 0;
  std::uint32_t totalSectors = 0;
  std::uint32_t fatSize = 0;
  std::uint32_t heads = 0;
  std::uint32_t sectorsPerTrack = 0;
  std::uint32_t hiddenSectors = 0;
  std::uint32_t clusters = 0;       // (total - system area) / sectors per cluster
  std::uint32_t dataStart = 0;      // from the volume's first sector
  std::string typeText;             // offset 54 or 82
  int fatTypeByCount = 0;           // 12, 16 or 32 by the cluster count
  std::vector<std::uint8_t> mbr, boot;
};
VOLUME_FIELDS ReadVolumeFields(const platform::SparseScsiDevice& disk, std::uint32_t startSector);

class FormatDrive {
 public:
  explicit FormatDrive(std::uint64_t sectors)
      : disk(std::make_shared<platform::SparseScsiDevice>(sectors)), device(disk) {}

  // FormatLogicalDisk on the drive; the refusal code stays -1 when none is written.
  int Format(int type, std::uint32_t count, std::uint32_t unit = 0, const char* label = "QVDISK", std::uint32_t start = 0,
             int transport = 1) {
    refusal = -1;
    return FormatLogicalDisk(tool, DeviceFixture::kPath, label, type, start, count, transport, unit, &refusal);
  }

  std::shared_ptr<platform::SparseScsiDevice> disk;
  DeviceFixture device;
  DEVICE_TOOL tool;
  int refusal = -1;
};

// Outside judges over image files; each skips the calling test when its tool is missing.
struct ToolRun {
  int exitCode = -1;
  std::string output;
};
bool HaveTool(const char* name);
ToolRun RunTool(const std::string& command);
std::string TempPath(const std::string& name);

}  // namespace qvtest
