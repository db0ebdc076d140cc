// The format step: the LUN layout, the allocation unit and FAT type rules, and the volumes it
// leaves on emulated two-LUN drives of both platforms, each read back from the drive by its MBR and
// judged by fsck.fat and mtools.
#include "production/step/format_step.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "testing/drive_fixture/drive_fixture.h"
#include "platform/ui/app.h"
#include "testing/production/device/emulated_port.h"
#include "testing/production/format/format_fixture.h"
#include "testing/production/run/dialog_access.h"
#include "production/run/res/resources.h"

namespace {

// The areas are given as the configuration's own texts, so a row also covers how the layout reads
// and rounds them.
struct LayoutRow {
  const char* name;
  DWORD sectors;
  const char *hidden, *lun0, *lun0Private, *lun1Private, *cdrom, *cdromSize;
  LUN_LAYOUT expected;
};

// Takes the fourteen values in the order of LUN_LAYOUT's members. They are all DWORDs, so two
// swapped arguments still compile and show up only as a wrong expectation in a row.
LUN_LAYOUT L(DWORD hidden, DWORD share, DWORD cdromSize, DWORD lun0, DWORD lun0Private, DWORD lun0Public, DWORD start,
             DWORD lun0PrivateStart, DWORD lun1, DWORD lun1Private, DWORD lun1Public, DWORD lun1Start,
             DWORD lun1PrivateStart, DWORD cdromStart) {
  return {hidden, share, cdromSize, lun0, lun0Private, lun0Public, start, lun0PrivateStart, lun1, lun1Private, lun1Public,
          lun1Start, lun1PrivateStart, cdromStart};
}

// Percentages round down, and the public part takes what the private part leaves. A hidden area of
// 13 becomes 8, a multiple of 8, while 16 stays. In the first row LUN 0 starts at 8, its private
// part at 8 + 440997 = 441005, LUN 1 at 8 + 587995 = 588003, its private part at 588003 + 195999 =
// 784002, and the CD-ROM at 1000000 - 20000 = 980000.
const LayoutRow kLayouts[] = {
    // 1000000 - 20000 - 8 = 979992 data sectors; 60 % is 587995; 25 % of that 146998; LUN 1 391997, half 195998.
    {"all_areas", 1000000, "13", "60", "25", "50", "1", "20000",
     L(8, 60, 20000, 587995, 146998, 440997, 8, 441005, 391997, 195998, 195999, 588003, 784002, 980000)},
    {"lun0_whole_drive", 1000000, "0", "100", "0", "0", "0", "0",
     L(0, 100, 0, 1000000, 0, 1000000, 0, 1000000, 0, 0, 0, 1000000, 1000000, 0)},
    {"cdrom_off_keeps_no_area", 1000000, "16", "50", "0", "0", "0", "5000",
     L(16, 50, 0, 499992, 0, 499992, 16, 500008, 499992, 0, 499992, 500008, 1000000, 0)},
    // 64 GiB: the share product passes 2^32.
    {"above_20gib", 134217728, "0", "50", "10", "0", "0", "0",
     L(0, 50, 0, 67108864, 6710886, 60397978, 0, 60397978, 67108864, 0, 67108864, 67108864, 134217728, 0)},
    // Areas larger than the drive leave both LUNs empty; a share above 100 counts as 100.
    {"cdrom_larger_than_drive", 1000, "0", "50", "0", "0", "1", "5000",
     L(0, 50, 1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
    {"share_above_100", 1000, "0", "150", "0", "0", "0", "0", L(0, 100, 0, 1000, 0, 1000, 0, 1000, 0, 0, 0, 1000, 1000, 0)},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure; without it the parameter would be dumped as raw bytes.
void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class LunLayout : public ::testing::TestWithParam<LayoutRow> {};
// Compares member by member rather than as a whole, so that a failure names the area that moved.
TEST_P(LunLayout, PlacesEachAreaInOrder) {
  const LayoutRow& r = GetParam();
  PRODUCTION_CONFIG config;
  config.HIDDEN = r.hidden;
  config.LUN0 = r.lun0;
  config.LUN0_PRIVATE = r.lun0Private;
  config.LUN1_PRIVATE = r.lun1Private;
  config.CDROM = r.cdrom;
  config.CDROM_IMG_SIZE = r.cdromSize;
  const LUN_LAYOUT got = ComputeLunLayout(r.sectors, config);
  const LUN_LAYOUT& e = r.expected;
  EXPECT_EQ(got.hidden, e.hidden);
  EXPECT_EQ(got.lun0Share, e.lun0Share);
  EXPECT_EQ(got.cdromSize, e.cdromSize);
  EXPECT_EQ(got.lun0Size, e.lun0Size);
  EXPECT_EQ(got.lun0PrivateSize, e.lun0PrivateSize);
  EXPECT_EQ(got.lun0PublicSize, e.lun0PublicSize);
  EXPECT_EQ(got.volumeStart, e.volumeStart);
  EXPECT_EQ(got.lun0PrivateStart, e.lun0PrivateStart);
  EXPECT_EQ(got.lun1Size, e.lun1Size);
  EXPECT_EQ(got.lun1PrivateSize, e.lun1PrivateSize);
  EXPECT_EQ(got.lun1PublicSize, e.lun1PublicSize);
  EXPECT_EQ(got.lun1Start, e.lun1Start);
  EXPECT_EQ(got.lun1PrivateStart, e.lun1PrivateStart);
  EXPECT_EQ(got.cdromStart, e.cdromStart);
}
// The row name becomes part of the test name, so it must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(FormatStep, LunLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Each text is matched as a whole. One that is not known, such as "128K", gives 0 like "Basic
// Value" and is not reported as an error.
TEST(FormatStep, AllocationUnitTexts) {
  const std::pair<const char*, DWORD> rows[] = {
      {"Basic Value", 0}, {"512", 512},     {"1024", 1024},   {"2048", 2048}, {"4096", 4096}, {"8912", 8192},
      {"8192", 0},        {"16K", 16384},   {"32K", 32768},   {"64K", 65536}, {"128K", 0},    {"", 0},
  };
  for (const auto& [text, bytes] : rows) {
    PRODUCTION_CONFIG config;
    config.LUN0_ALLOCATION_UNIT_SIZE = text;
    EXPECT_EQ(AllocationUnitBytes(config), bytes) << text;
  }
}

// Result 1 is FAT16 and 2 is FAT32. The rows sit on both sides of each limit, so an off-by-one in
// a comparison fails here.
TEST(FormatStep, FatTypeRules) {
  struct Row {
    const char* type;
    DWORD sectors;
    // The expected result in both tables, including the one that goes by capacity.
    int byVolume;
  };
  // With 512-byte sectors 0x400000 is exactly 2 GiB and already gives 2. The "FAT32" limit is
  // 0x100000 sectors, 512 MiB, and that value itself still gives 1.
  const Row byVolume[] = {
      {"Auto", 0x3FFFFF, 1},  {"Auto", 0x400000, 2},  {"Auto (under 2GB -->FAT16)", 0x3FFFFF, 1},
      {"Auto (under 2GB -->FAT16)", 0x400000, 2},     {"FAT16", 0x3FFFFF, 1},  {"FAT16", 0x400000, 2},
      {"FAT32", 0x100000, 1}, {"FAT32", 0x100001, 2}, {"NTFS", 0x3FFFFF, 1},   {"NTFS", 0x400000, 2},
  };
  for (const Row& r : byVolume) EXPECT_EQ(FatTypeByVolumeSize(r.type, r.sectors), r.byVolume) << r.type << " " << r.sectors;
  // Here `sectors` holds a capacity in MB, not a sector count. The limits are inclusive: 2048
  // still gives 1, whereas the same 2 GiB given as a volume size gives 2.
  const Row byCapacity[] = {
      {"Auto", 2048, 1},  {"Auto", 2049, 2},  {"Auto (under 2GB -->FAT16)", 2049, 2}, {"FAT16", 2048, 1},
      {"FAT16", 2049, 2}, {"FAT32", 512, 1},  {"FAT32", 513, 2},
  };
  for (const Row& r : byCapacity)
    EXPECT_EQ(FatTypeByCapacity(r.type, static_cast<int>(r.sectors)), r.byVolume) << r.type << " " << r.sectors;
}

// The parameter is the chip id, which selects the emulated drive and is also stored in the port
// record.
class FormatStepOnDrive : public qvtest::EmulatedPort, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    RegisterProductionToolResources();
  }

  // Reads with READ(10) straight from the emulated drive, not through the code under test. A
  // failed read is an EXPECT because ASSERT cannot be used in a function that returns a value.
  std::vector<std::uint8_t> ReadLba(std::uint32_t lba, std::uint16_t count) {
    auto reply = harness->In(emu::test::Cdb(0x28, 0, lba, 0, count), std::size_t{count} * 512);
    EXPECT_TRUE(reply.ok()) << lba;
    return reply.data;
  }

  // The volume at `start` as its MBR and boot sector describe it, judged by fsck.fat and mdir.
  void CheckVolume(const char* what, std::uint32_t start, std::uint32_t size, const std::string& label) {
    SCOPED_TRACE(what);
    const auto mbr = ReadLba(start, 1);
    ASSERT_EQ(mbr[510], 0x55);
    ASSERT_EQ(mbr[511], 0xAA);
    // Start and length from the first partition entry at 446, at its offsets 8 and 12. The start
    // counts from the volume's own MBR, so `start` has to be added to reach a drive LBA.
    const std::uint32_t ps = qv::Le32(&mbr[454]), psize = qv::Le32(&mbr[458]);
    // Widened to 64 bits so that a corrupt entry cannot wrap the sum and pass.
    EXPECT_LE(std::uint64_t{ps} + psize, size);
    const auto boot = ReadLba(start + ps, 1);
    // Reserved sector count and sectors per FAT, both 16-bit little-endian. FAT32 keeps the second
    // field zero, which is what the next check relies on.
    const std::uint32_t reserved = boot[14] | boot[15] << 8, fat = boot[22] | boot[23] << 8;
    ASSERT_NE(fat, 0u) << "these volumes are FAT12/16";
    // Reserved sectors, two FATs and the root directory: 512 entries of 32 bytes fill 32 sectors.
    const std::uint32_t system = reserved + 2 * fat + 32;
    // The process id keeps test processes running at the same time from sharing one image.
    const std::string image = ::testing::TempDir() + "qv_format_step_" + std::to_string(::getpid()) + ".img";
    const int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Gives the image the partition's full size, which the tools compare with the boot sector.
    // Only the system area is copied in below; the data area stays a hole that reads as zeros.
    ASSERT_EQ(::ftruncate(fd, off_t{psize} * 512), 0);
    // Copies in pieces of at most 128 sectors (64 KiB); a system area of 300 sectors would take
    // reads of 128, 128 and 44.
    for (std::uint32_t s = 0; s < system; s += 128) {
      const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(128, system - s));
      const auto data = ReadLba(start + ps + s, n);
      ASSERT_EQ(::pwrite(fd, data.data(), data.size(), off_t{s} * 512), static_cast<ssize_t>(data.size()));
    }
    ::close(fd);
    const auto fsck = qvtest::RunTool("fsck.fat -n " + image);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    // A clean run prints its version line and a summary line. Any further line is a finding, even
    // one that leaves the exit code at 0.
    EXPECT_EQ(std::count(fsck.output.begin(), fsck.output.end(), '\n'), 2) << fsck.output;
    const auto mdir = qvtest::RunTool("mdir -i " + image + " ::");
    EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
    EXPECT_NE(mdir.output.find("Volume in drive : is " + label), std::string::npos) << mdir.output;
    std::remove(image.c_str());
  }
};

TEST_P(FormatStepOnDrive, FormatsEveryLunVolumeWhereTheLayoutPlacesIt) {
  if (!qvtest::HaveTool("fsck.fat") || !qvtest::HaveTool("mdir")) GTEST_SKIP() << "fsck.fat or mdir is not installed";
  Make(GetParam(), true);
  // READ CAPACITY reports the last LBA, so the sector count is one more.
  const DWORD sectors = harness->ReadCapacityLastLba() + 1;
  TestProductionToolDlg dlg;
  PORT_RECORD& r = dlg.m_ports[1];
  std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", qvtest::DeviceFixture::kPath);
  r.nTransportMode = 1;
  r.dwChipId = GetParam();
  r.dwSectorCount = sectors;
  PRODUCTION_CONFIG& c = dlg.m_config;
  c.HIDDEN = "100";  // 96 sectors
  c.LUN0 = "60";
  c.LUN0_PRIVATE = "25";
  c.LUN1_PRIVATE = "30";
  c.CDROM = "1";
  c.CDROM_IMG_SIZE = "20000";
  c.FORMAT_TYPE = "Auto";
  // Asks for FAT32 although CheckVolume accepts only FAT12/16: volumes this small fall under the
  // 512 MiB limit and get FAT16.
  c.FORMAT_TYPE2 = "FAT32";
  c.LABEL = "PUBLIC0";
  c.LABEL2 = "SECOND";
  c.LUN0_ALLOCATION_UNIT_SIZE = "Basic Value";
  // Tracing covers the format step alone: it starts after the capacity read and stops before
  // CheckVolume reads the volumes back.
  drive().SetTracing(true);

  DEVICE_TOOL tool;
  EXPECT_EQ(dlg.FormatPortDisk(1, tool), 0);
  EXPECT_EQ(r.nErrorCode, 0);
  EXPECT_EQ(r.nFormatResult, 0);

  // The layout, by the rules: hidden, LUN 0 public and private, LUN 1 public and private, CD-ROM.
  const std::uint64_t data = sectors - 20000 - 96, lun0 = data * 60 / 100, lun1 = data - lun0;
  // Worked out here again, apart from ComputeLunLayout, with the products in 64 bits. Each private
  // part lies at the end of its LUN, hence the subtractions in the start checks below.
  const std::uint32_t lun0Private = static_cast<std::uint32_t>(lun0 * 25 / 100);
  const std::uint32_t lun1Private = static_cast<std::uint32_t>(lun1 * 30 / 100);
  EXPECT_EQ(r.dwHiddenSectors, 96u);
  EXPECT_EQ(r.dwVolumeStart, 96u);
  EXPECT_EQ(r.dwLun0Size, lun0);
  EXPECT_EQ(r.dwLun0PrivateSize, lun0Private);
  EXPECT_EQ(r.dwLun0PrivateStart, 96 + lun0 - lun0Private);
  EXPECT_EQ(r.dwLun1Start, 96 + lun0);
  EXPECT_EQ(r.dwLun1Size, lun1);
  EXPECT_EQ(r.dwLun1PrivateSize, lun1Private);
  EXPECT_EQ(r.dwLun1PrivateStart, 96 + lun0 + lun1 - lun1Private);
  EXPECT_EQ(r.dwCdromStart, sectors - 20000);
  EXPECT_EQ(r.dwCdromSize, 20000u);

  // Every write lands inside one of the four volumes: nothing in the hidden or CD-ROM areas.
  const std::uint64_t volumesEnd = sectors - 20000;
  // Start LBAs of all writes. A volume's MBR is its first sector, so a write command must begin
  // exactly at each volume start.
  std::set<std::uint32_t> mbrs;
  for (const auto& e : drive().trace()) {
    // WRITE(10) carries its LBA in bytes 2 to 5 and its block count in bytes 7 and 8, both
    // big-endian.
    if (e.cdb.empty() || e.cdb[0] != 0x2A) continue;
    const std::uint32_t lba = qv::Be32(&e.cdb[2]), count = qv::Be16(&e.cdb[7]);
    // The four volumes adjoin without gaps, so these two bounds are enough to keep writes out of
    // the hidden and CD-ROM areas.
    EXPECT_GE(lba, 96u);
    EXPECT_LE(std::uint64_t{lba} + count, volumesEnd);
    mbrs.insert(lba);
  }
  for (std::uint32_t start : {r.dwVolumeStart, r.dwLun0PrivateStart, r.dwLun1Start, r.dwLun1PrivateStart})
    EXPECT_TRUE(mbrs.count(start)) << start;
  drive().SetTracing(false);

  // Both volumes of a LUN carry that LUN's label: LABEL for LUN 0, LABEL2 for LUN 1.
  CheckVolume("LUN 0 public", r.dwVolumeStart, static_cast<std::uint32_t>(lun0 - lun0Private), "PUBLIC0");
  CheckVolume("LUN 0 private", r.dwLun0PrivateStart, lun0Private, "PUBLIC0");
  CheckVolume("LUN 1 public", r.dwLun1Start, static_cast<std::uint32_t>(lun1 - lun1Private), "SECOND");
  CheckVolume("LUN 1 private", r.dwLun1PrivateStart, lun1Private, "SECOND");
}

INSTANTIATE_TEST_SUITE_P(FormatStep, FormatStepOnDrive, ::testing::Values(0x31851109u, 0x34170100u),
                         [](const auto& info) { return info.param == 0x31851109u ? std::string("p3185") : std::string("p3417"); });

// One run of the step: the settings and state it starts from, then what it must return and leave
// in the port record.
struct StepRow {
  const char* name;
  DWORD chip;
  int preScanOnly;
  int earlierError;
  std::int64_t failCommand;  // -1 none
  const char* lun1Private;
  const char* formatType;
  int mode384;
  // The return value and nFormatResult agree in every row: 0 formatted, 2 a volume failed, -1
  // pre-scan only, -2 an earlier error, which wins over pre-scan only and keeps its code.
  int returned, errorCode, formatResult, secondaryCode;
  // Whether any write reached the drive. It is true even where the first volume fails, since the
  // remaining volumes are still formatted.
  bool writes;
  // Has a default so that rows can leave it out; it must therefore stay the last member.
  const char* hidden = "64";
};
void PrintTo(const StepRow& row, std::ostream* os) { *os << row.name; }

// A 1000000-sector drive; two-LUN chips split it 50/50 with 10 % private parts unless the row says.
const StepRow kSteps[] = {
    {"pre_scan_only", 0x31851109, 1, 0, -1, "10", "Auto", 0, -1, 0, -1, 0, false},
    {"earlier_error", 0x31851109, 0, 5, -1, "10", "Auto", 0, -2, 5, -2, 0, false},
    {"pre_scan_only_and_earlier_error", 0x31851109, 1, 5, -1, "10", "Auto", 0, -2, 5, -2, 0, false},
    {"all_volumes_formatted", 0x34170100, 0, 0, -1, "10", "Auto", 0, 0, 0, 0, 0, true},
    // The first volume fails, the three after it succeed: its code and the failed result stay.
    {"lun0_public_fails_first", 0x31851109, 0, 0, 0, "10", "Auto", 0, 2, 41, 2, 0, true},
    // 5 % of LUN 1 is 25000 sectors, below FAT16's 16 MB: refused, with the LUN 0 volumes' code 41.
    {"lun1_private_refused", 0x34170100, 0, 0, -1, "5", "Auto", 0, 2, 41, 2, 1, true},
    // Other chips: rule B by capacity (384 MB, so FAT16 although the volume is above 512 MiB).
    {"single_volume_other_chip", 0x12345678, 0, 0, -1, "10", "FAT32", 1, 0, 0, 0, 0, true},
    // The hidden area takes the whole drive: the one volume is empty, which fails with 41.
    {"single_volume_hidden_is_capacity", 0x12345678, 0, 0, -1, "10", "FAT32", 1, 2, 41, 2, 0, false, "1000000"},
    {"single_volume_hidden_beyond_capacity", 0x12345678, 0, 0, -1, "10", "FAT32", 1, 2, 41, 2, 0, false, "2000000"},
};

class FormatStepOutcome : public ::testing::TestWithParam<StepRow> {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    RegisterProductionToolResources();
  }
};

TEST_P(FormatStepOutcome, SetsTheResultAndCodes) {
  const StepRow& row = GetParam();
  const DWORD sectors = 1000000;
  qvtest::FormatDrive d(sectors);
  TestProductionToolDlg dlg;
  PORT_RECORD& r = dlg.m_ports[1];
  std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", qvtest::DeviceFixture::kPath);
  r.nTransportMode = 1;
  r.dwChipId = row.chip;
  r.dwSectorCount = sectors;
  // Stands for a code left by a step that ran before; with a nonzero value the format must not
  // touch the drive.
  r.nErrorCode = row.earlierError;
  PRODUCTION_CONFIG& c = dlg.m_config;
  c.preScanOnlyValue = row.preScanOnly;
  c.mode384MValue = row.mode384;
  c.HIDDEN = row.hidden;
  c.LUN0 = "50";
  c.LUN0_PRIVATE = "10";
  c.LUN1_PRIVATE = row.lun1Private;
  c.FORMAT_TYPE = row.formatType;
  c.FORMAT_TYPE2 = "Auto";
  c.LABEL = "ONE";
  c.LABEL2 = "TWO";
  // Set last, just before the step runs, so that the failure hits one of the step's own commands.
  d.disk->FailCommand(row.failCommand);

  DEVICE_TOOL tool;
  EXPECT_EQ(dlg.FormatPortDisk(1, tool), row.returned);
  EXPECT_EQ(r.nErrorCode, row.errorCode);
  EXPECT_EQ(r.nFormatResult, row.formatResult);
  EXPECT_EQ(r.nSecondaryCode, row.secondaryCode);
  EXPECT_EQ(d.disk->counters().writes != 0, row.writes);
  // The rows' hidden areas are whole multiples of 8 sectors: stored as given, for the block step.
  if (!IsTwoLunChip(row.chip)) {
    EXPECT_EQ(r.dwHiddenSectors, static_cast<DWORD>(std::stoul(row.hidden)));
  }
  // Rows without writes are left out because their empty volume leaves no MBR to read.
  if (!IsTwoLunChip(row.chip) && row.writes) {
    // One volume from LBA 0 over the drive less the hidden area, which lies at its end.
    EXPECT_EQ(r.dwVolumeStart, 0u);
    EXPECT_EQ(r.dwLun1Size, 0u);
    const auto v = qvtest::ReadVolumeFields(*d.disk, 0);
    // The type text in the boot sector is padded with spaces to 8 characters. The row asks for
    // "FAT32", but a capacity of 384 MB is within the 512 MB limit, so FAT16 results.
    EXPECT_EQ(v.typeText, "FAT16   ");
    // 64 is the default hidden area, which the one row that gets here uses: the partition must end
    // by sector 999936.
    EXPECT_LE(v.partitionStart + v.partitionSize, sectors - 64);
  }
}
INSTANTIATE_TEST_SUITE_P(FormatStep, FormatStepOutcome, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
