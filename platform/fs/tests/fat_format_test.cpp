// The full format: volumes that fsck.fat passes and minfo reads with the type, label and cluster
// size of the published FAT tables (Microsoft's FAT32 File System Specification 1.03, DskTableFAT16
// and DskTableFAT32), on blank and partitioned drives; a read failure stops it before any write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <cstring>

#include "platform/fs/fat_format.h"
#include "testing/fat_judges/fat_tools.h"

using namespace fattest;
using platform::BlockDevice;
using platform::ImageFileBlockDevice;
using platform::fat::FatType;
using platform::fat::FormatRequest;

namespace {

// One format run: the drive to make, what to ask of the format and what the host tools must then
// report. partitionSectors counts only when partitionStart is not 0, and expectedLabel is padded
// to the 11 bytes that the boot sector stores.
struct Case {
  const char* name;
  FatType type;
  std::uint64_t diskSectors;
  std::uint32_t partitionStart;  // 0: blank drive
  std::uint32_t partitionSectors;
  const char* label;
  int expectedSpc;  // from the published tables
  const char* expectedLabel;
};

// Cluster sizes follow from the volume size, not the drive size: 70000 sectors fall in the FAT16
// class of 32681 to 262144 and give 4; 4196352 fall in the FAT32 class of 532481 to 16777216 and
// give 8. The labels also cover capitals, the full 11 characters and an empty label, stored as "NO
// NAME".
const Case kCases[] = {
    {"Fat16Small", FatType::Fat16, 20000, 0, 0, "small", 2, "SMALL      "},
    {"Fat16Partitioned", FatType::Fat16, 72048, 2048, 70000, "PART16", 4, "PART16     "},
    {"Fat16OneGiBPlus", FatType::Fat16, 2097152 + 8192, 0, 0, "BIG16", 64, "BIG16      "},
    {"Fat32Small", FatType::Fat32, 100000, 0, 0, "F32", 1, "F32        "},
    {"Fat32Partitioned", FatType::Fat32, 100100, 63, 100000, "ELEVENCHARS", 1, "ELEVENCHARS"},
    {"Fat32At2049MiB", FatType::Fat32, 4196352, 0, 0, "", 8, "NO NAME    "},
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Returns the first capture group. "<missing>" equals no expected value, so a line absent from the
// tool's output fails the comparison and shows why.
std::string Field(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string("<missing>");
}

// Writes a table with one active partition. The type is 0x06 even for the FAT32 case, so finding
// 0x0C afterwards proves that the format set it.
void WriteMbr(BlockDevice& disk, std::uint32_t start, std::uint32_t count) {
  std::uint8_t s[512] = {};
  s[446] = 0x80;
  s[446 + 4] = 0x06;
  // Lowest byte first: a start of 2048 is stored as 00 08 00 00.
  for (int i = 0; i < 4; ++i) s[446 + 8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
  for (int i = 0; i < 4; ++i) s[446 + 12 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  s[510] = 0x55;
  s[511] = 0xAA;
  DWORD err = 0;
  ASSERT_TRUE(disk.WriteSectors(0, 1, s, err));
}

class FatFormat : public ::testing::TestWithParam<Case> {};

TEST_P(FatFormat, PassesFsckAndReadsBackWithTheTablesClusterSize) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string image = dir / "disk.img";
  WriteHostFile(image, {});
  // Growing an empty file keeps the drive of about 2 GiB from being written out in full.
  std::filesystem::resize_file(image, c.diskSectors * 512);  // sparse
  DWORD err = 0;
  auto disk = ImageFileBlockDevice::Open(image, true, err);
  ASSERT_TRUE(disk) << err;
  // Has to be on the drive before the format, which looks there for the place of the volume.
  if (c.partitionStart) WriteMbr(*disk, c.partitionStart, c.partitionSectors);

  FormatRequest request;
  request.type = c.type;
  request.label = c.label;
  request.serial = 0x12345678;
  // The progress call may repeat a value but not go back; it must end at 100 and come more than
  // twice. Returning true lets the format go on.
  unsigned calls = 0, last = 0;
  bool rising = true;
  platform::fat::Layout layout;
  ASSERT_TRUE(platform::fat::FormatDrive(
      *disk, request,
      [&](unsigned p) {
        rising = rising && p >= last;
        last = p;
        ++calls;
        return true;
      },
      layout, err))
      << err;
  // Closes the image before fsck and mtools open it by its path.
  disk.reset();
  EXPECT_TRUE(rising);
  EXPECT_EQ(last, 100u);
  EXPECT_GT(calls, 2u);

  // Tells the host tools where the volume lies: the whole drive, or the partition alone.
  ImageLayout shape;
  shape.fatBits = c.type == FatType::Fat32 ? 32 : 16;
  shape.partitioned = c.partitionStart != 0;
  shape.partitionStart = c.partitionStart;
  shape.sectors = static_cast<std::uint32_t>(c.partitionStart ? c.partitionSectors : c.diskSectors);
  ToolResult fsck = Fsck(image, shape);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // Leaves out the first letter to match both "Warning" and "warning"; fsck can warn and still
  // return 0.
  EXPECT_EQ(fsck.output.find("arning"), std::string::npos) << fsck.output;

  ToolResult info = Mtools("minfo", image, shape, "::");
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_EQ(Field(info.output, R"(cluster size: (\d+) sectors)"), std::to_string(c.expectedSpc)) << info.output;
  // The backslash keeps the bracket and quote from ending the raw string early; the regular
  // expression reads it as a plain quote.
  EXPECT_EQ(Field(info.output, R"(disk type="([^"]*)\")"), c.type == FatType::Fat32 ? "FAT32   " : "FAT16   ");
  EXPECT_EQ(Field(info.output, R"(disk label="([^"]*)\")"), c.expectedLabel);
  // The hidden sectors are those in front of the volume, so 0 on a blank drive and the partition
  // start otherwise.
  EXPECT_EQ(Field(info.output, R"(hidden sectors: (\d+))"), std::to_string(c.partitionStart));
  // mlabel shows the label that the volume carries. The expected text is cut to the length asked
  // for, so "small" is looked for as "SMALL" without its padding. With an empty label there is
  // nothing to find.
  if (c.label[0]) {
    ToolResult vol = Mtools("mlabel", image, shape, "-s ::");
    EXPECT_NE(vol.output.find(std::string(c.expectedLabel).substr(0, std::strlen(c.label))), std::string::npos)
        << vol.output;
  }
  if (c.partitionStart) {
    std::vector<std::uint8_t> bytes = ReadHostFile(image);
    EXPECT_EQ(bytes[446 + 4], c.type == FatType::Fat32 ? 0x0C : 0x06);  // LBA FAT32, FAT16 above 32 MiB
    // The format must leave the partition where it was. Both starts used here, 2048 and 63, fit
    // the two low bytes that are compared.
    EXPECT_EQ(bytes[446 + 8] | bytes[446 + 9] << 8, static_cast<int>(c.partitionStart & 0xFFFF));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FatFormat, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatFormatDefaults, ClusterSizesOfThePublishedTables) {
  // A result of 0 means that the type has no default at that size: 8400 sectors are too few for
  // FAT16, and 8401 give 2 sectors per cluster.
  struct Row {
    FatType type;
    std::uint64_t sectors;
    std::uint32_t spc;
  };
  // DskTableFAT16 and DskTableFAT32: each class's upper edge and the sector beyond it.
  const Row rows[] = {
      {FatType::Fat16, 8400, 0},        {FatType::Fat16, 8401, 2},        {FatType::Fat16, 32680, 2},
      {FatType::Fat16, 32681, 4},       {FatType::Fat16, 262144, 4},      {FatType::Fat16, 262145, 8},
      {FatType::Fat16, 524289, 16},     {FatType::Fat16, 1048577, 32},    {FatType::Fat16, 2097153, 64},
      {FatType::Fat32, 66600, 0},       {FatType::Fat32, 66601, 1},       {FatType::Fat32, 532480, 1},
      {FatType::Fat32, 532481, 8},      {FatType::Fat32, 16777216, 8},    {FatType::Fat32, 16777217, 16},
      {FatType::Fat32, 33554433, 32},   {FatType::Fat32, 67108865, 64},
  };
  for (const Row& r : rows)
    EXPECT_EQ(platform::fat::DefaultSectorsPerCluster(r.type, r.sectors), r.spc)
        << (r.type == FatType::Fat32 ? "FAT32 " : "FAT16 ") << r.sectors;
}

// Fails reads from one sector on.
class FailingRead : public platform::MemoryBlockDevice {
 public:
  // badFrom is the first unreadable sector; ~0ull lies past any request made here and so turns the
  // failure off. Writes are not overridden and still succeed, so untouched bytes show that the
  // format did not try to write them.
  FailingRead(std::uint64_t sectors, std::uint64_t badFrom) : MemoryBlockDevice(sectors), bad_(badFrom) {}
  bool ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) override {
    // One bad sector fails the whole request. With badFrom 39999, sector 39998 alone still reads,
    // but two sectors from there do not.
    if (lba + count > bad_) {
      err = ERROR_CRC;
      return false;
    }
    return MemoryBlockDevice::ReadSectors(lba, count, buffer, err);
  }

 private:
  std::uint64_t bad_;
};

TEST(FatFormatFailures, UnreadableSectorOrSizeOutsideTheTypeWritesNothing) {
  struct Row {
    const char* name;
    FatType type;
    std::uint64_t sectors;
    std::uint64_t badFrom;
  };
  // The first row puts the bad sector at the very end, so the format can notice it in time only by
  // reading the whole drive before its first write. The other two are one drive below the smallest
  // default size of each type.
  const Row rows[] = {
      {"unreadable last sector", FatType::Fat16, 40000, 39999},
      {"FAT32 below 66601 sectors", FatType::Fat32, 60000, ~0ull},
      {"FAT16 below 8401 sectors", FatType::Fat16, 8000, ~0ull},
  };
  for (const Row& r : rows) {
    FailingRead disk(r.sectors, r.badFrom);
    // A fill that a boot sector would replace, so the two bytes checked below reveal a write to
    // sector 0.
    std::memset(disk.Data(), 0x5A, r.sectors * 512);
    FormatRequest request;
    request.type = r.type;
    request.label = "X";
    platform::fat::Layout layout;
    DWORD err = 0;
    // The null progress call is allowed: the format runs without reporting.
    EXPECT_FALSE(platform::fat::FormatDrive(disk, request, nullptr, layout, err)) << r.name;
    EXPECT_NE(err, 0u) << r.name;
    EXPECT_EQ(disk.Data()[0], 0x5A) << r.name;
    EXPECT_EQ(disk.Data()[511], 0x5A) << r.name;
  }
}

TEST(FatFormatFailures, StopFromTheProgressCallEndsTheFormat) {
  platform::MemoryBlockDevice disk(40000);
  FormatRequest request;
  platform::fat::Layout layout;
  DWORD err = 0;
  // The callback agrees below 50 and refuses from there on, so the format is stopped midway and
  // not at its start.
  EXPECT_FALSE(platform::fat::FormatDrive(disk, request, [](unsigned p) { return p < 50; }, layout, err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // A boot sector would have 0x55 here, so a stopped format must not leave a drive that looks
  // formatted.
  EXPECT_EQ(disk.Data()[510], 0);
}

}  // namespace

namespace {

// A drive that tells a new size only when asked again, as one restarted with a new capacity.
class Resized : public platform::MemoryBlockDevice {
 public:
  // The base gets the real size, so all sectors have memory behind them while SectorCount still
  // gives the smaller number.
  Resized(std::uint64_t sectors, std::uint64_t shownFirst)
      : MemoryBlockDevice(sectors), shown_(shownFirst), real_(sectors) {}
  std::uint64_t SectorCount() const override { return shown_; }
  // From this call on the real size is shown; without it the drive stays at 20000 sectors.
  void Recheck() override { shown_ = real_; }
  bool ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) override {
    return InRange(lba, count, err) && MemoryBlockDevice::ReadSectors(lba, count, buffer, err);
  }

 private:
  std::uint64_t shown_, real_;
};

TEST(FatFormatSize, FollowsTheSizeTheDriveTellsAgain) {
  Resized disk(70000, 20000);
  FormatRequest request;
  platform::fat::Layout layout;
  DWORD err = 0;
  ASSERT_TRUE(platform::fat::FormatDrive(disk, request, nullptr, layout, err)) << err;
  // 70000 and not 20000: the format has to ask for the size again before it lays out the volume.
  EXPECT_EQ(layout.totalSectors, 70000u);
  TempDir dir;
  const std::string image = dir / "disk.img";
  WriteHostFile(image, disk.Snapshot());
  ImageLayout shape;
  shape.sectors = 70000;
  ToolResult info = Mtools("minfo", image, shape, "::");
  // 70000 does not fit the 16-bit sector count of the boot sector, so minfo shows it as the 32-bit
  // "big size".
  EXPECT_NE(info.output.find("big size: 70000 sectors"), std::string::npos) << info.output;
  ToolResult fsck = Fsck(image, shape);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// One-sector clusters on both sides of each cluster limit; the counts worked by hand from the
// published FAT-size formula (FAT16: 1 reserved and 32 root sectors; FAT32: 32 reserved).
TEST(FatFormatLimits, FormatsUpToEachLimitAndRefusesPastIt) {
  // For FAT16 with 4150 sectors, 4117 remain after the 33 reserved and root sectors. Two FATs of
  // 16 sectors leave 4085 clusters, the fewest FAT16 may have. One sector less gives 4084.
  const struct {
    FatType type;
    std::uint64_t sectors;
    std::uint32_t clusters;  // 0: refused
  } kRows[] = {
      {FatType::Fat16, 4149, 0},      // 4084 clusters: FAT12
      {FatType::Fat16, 4150, 4085},   {FatType::Fat16, 66069, 65524},
      {FatType::Fat16, 66070, 0},     // 65525 clusters: FAT32
      {FatType::Fat32, 66588, 0},     // 65524 clusters: FAT16
      {FatType::Fat32, 66589, 65525},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.sectors);
    platform::MemoryBlockDevice disk(row.sectors);
    FormatRequest request;
    request.type = row.type;
    // Asks for one-sector clusters instead of the default, which does not exist for volumes as
    // small as 4150 sectors.
    request.bytesPerCluster = 512;
    platform::fat::Layout layout;
    DWORD err = 0;
    const bool formatted = platform::fat::FormatDrive(disk, request, nullptr, layout, err);
    // ASSERT, because the checks below read a volume that must exist when the row expects one.
    ASSERT_EQ(formatted, row.clusters != 0) << err;
    if (!formatted) {
      EXPECT_EQ(err, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      // A refused row has no volume for the tools to read.
      continue;
    }
    TempDir dir;
    const std::string image = dir / "disk.img";
    WriteHostFile(image, disk.Snapshot());
    ImageLayout shape;
    shape.sectors = static_cast<std::uint32_t>(row.sectors);
    const ToolResult fsck = Fsck(image, shape);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const std::string bits = row.type == FatType::Fat32 ? "32" : "16";
    EXPECT_NE(fsck.output.find("2 FATs, " + bits + " bit entries"), std::string::npos) << fsck.output;
    // The leading space keeps 4085 from matching the tail of a longer number.
    EXPECT_NE(fsck.output.find(" " + std::to_string(row.clusters) + " data clusters"), std::string::npos) << fsck.output;
    const ToolResult info = Mtools("minfo", image, shape, "::");
    EXPECT_EQ(Field(info.output, R"(disk type="([^"]*)\")"), "FAT" + bits + "   ") << info.output;
  }
}

}  // namespace
