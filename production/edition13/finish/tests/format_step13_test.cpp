// Edition 1.3's format step on emulated drives: the volume layout it records and the volumes it
// leaves, each found through its own MBR and judged by fsck.fat, minfo and mdir.
#include "production/edition13/finish/format_step13.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "testing/drive_fixture/drive_fixture.h"
#include "testing/production/device/emulated_port.h"
#include "testing/production/format/format_fixture.h"

namespace {

// sfdisk's reading of a drive image: exactly one partition, at `start` of `size` sectors, its type
// by the FAT width and the size.
void ExpectOnePartition(const std::string& disk, std::uint32_t start, std::uint32_t size, int fat) {
  // FAT16 has two partition types: 0x04 below 65536 sectors (32 MB) and 0x06 from there on. A
  // FAT16 partition of nearly 128 MB is therefore expected as type=6, while FAT12 is 1 and FAT32
  // is b at any size.
  const int type = fat == 32 ? 0x0B : fat == 12 ? 0x01 : size < 0x10000 ? 0x04 : 0x06;
  char expected[96];
  // The numbers are padded to twelve columns as in sfdisk's dump, because the line is searched for
  // as plain text.
  std::snprintf(expected, sizeof expected, "start=%12u, size=%12u, type=%x", start, size, type);
  const auto sfdisk = qvtest::RunTool("sfdisk -d " + disk);
  EXPECT_EQ(sfdisk.exitCode, 0) << sfdisk.output;
  EXPECT_NE(sfdisk.output.find(expected), std::string::npos) << sfdisk.output << "\nwanted: " << expected;
  // sfdisk names a partition by the image's path plus its number, so the path followed by 2 would
  // mean a second partition.
  EXPECT_EQ(sfdisk.output.find(disk + "2"), std::string::npos) << sfdisk.output;
}

// The class changes from 1 to 2 just above a limit: 0x100000 sectors (512 MB) for "FAT32" and
// 0x400000 (2 GB) for "Auto" and "FAT16". The lower-case row has 0x100001 sectors and still gives
// 2, so the text is matched without regard to case.
TEST(ClassifyFat32Capacity, ByTypeTextAndSize) {
  const struct {
    const char* type;
    DWORD sectors;
    int cls;
  } rows[] = {{"FAT32", 0x100000, 1}, {"FAT32", 0x100001, 2}, {"fat32", 0x100001, 2}, {"Auto", 0x400000, 1},
              {"Auto", 0x400001, 2},  {"FAT16", 0x400000, 1}, {"FAT16", 0x400001, 2}, {"", 0x400001, 2}};
  for (const auto& r : rows) EXPECT_EQ(e13::ClassifyFat32Capacity(r.type, r.sectors), r.cls) << r.type << r.sectors;
}

// The configuration's format-type text and the drive's size, through the format step of a
// single-volume drive, to the volume: the family the text and size choose, the cluster size of the
// size class, and the FAT that fsck.fat, minfo, mdir and sfdisk find.
TEST(FormatStep13SizeByType, TypeTextAndSizeGiveTheVolumeTheJudgesAccept) {
  // Without one of these tools the volumes cannot be judged, so the test reports a skip and not a
  // pass.
  for (const char* judge : {"fsck.fat", "minfo", "mdir", "sfdisk"})
    if (!qvtest::HaveTool(judge)) GTEST_SKIP() << judge << " is not installed";
  // Sectors of 512 bytes in one megabyte.
  constexpr std::uint32_t kMb = 2048;
  const struct {
    std::uint32_t mb;
    const char* type;
    int fat;            // 12, 16 or 32; 0: refused with 41
    std::uint32_t spc;  // sectors per cluster
  } rows[] = {
      // Under 16 MB the FAT16 family has no cluster size, and "FAT32" is FAT16 family up to 512 MB.
      {15, "Auto", 0, 0},      {15, "FAT16", 0, 0},     {15, "FAT32", 0, 0},
      // 4 sectors per cluster, but the start (a multiple of 255) leaves fewer than 4085 clusters.
      {16, "Auto", 12, 4},     {16, "FAT16", 12, 4},    {16, "FAT32", 12, 4},
      {128, "Auto", 16, 8},    {128, "FAT16", 16, 8},   {128, "FAT32", 16, 8},
      {512, "Auto", 16, 32},   {512, "FAT16", 16, 32},  {512, "FAT32", 16, 32},
      {1024, "Auto", 16, 64},  {1024, "FAT16", 16, 64}, {1024, "FAT32", 32, 8},
      // 2048 MB is 0x400000 sectors: still the FAT16 family for "Auto" and "FAT16".
      {2048, "Auto", 16, 64},  {2048, "FAT16", 16, 64}, {2048, "FAT32", 32, 8},
      {2049, "Auto", 32, 8},   {2049, "FAT16", 32, 8},  {2049, "FAT32", 32, 8},
      {4096, "Auto", 32, 8},   {4096, "FAT16", 32, 8},  {4096, "FAT32", 32, 8},
      {8192, "Auto", 32, 16},  {8192, "FAT16", 32, 16}, {8192, "FAT32", 32, 16},
  };
  const std::string volume = qvtest::TempPath("qv_step13_volume.img");
  const std::string partition = qvtest::TempPath("qv_step13_part.img");
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.mb << " MB, " << row.type);
    const std::uint32_t sectors = row.mb * kMb;
    qvtest::FormatDrive d(sectors);
    PORT_TABLE ports;
    PORT_RECORD& r = ports[1];
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", qvtest::DeviceFixture::kPath);
    r.nTransportMode = 1;
    r.dwChipId = 0x31850801;
    r.dwSectorCount = sectors;
    ::PRODUCTION_CONFIG config{};
    config.FORMAT_TYPE = row.type, config.LABEL = "Size 1!", config.HIDDEN = "0";
    STEP_CONTEXT ctx;
    ctx.config = &config;
    ctx.ports = &ports;
    DEVICE_TOOL tool;
    const int result = e13::FormatPortDisk(ctx, 1, tool);
    if (row.fat == 0) {
      // A refusal has to come before the first write, so that the drive keeps its content: result
      // 2, code 41 and a write counter still at zero.
      EXPECT_EQ(result, 2);
      EXPECT_EQ(r.nErrorCode, 41);
      EXPECT_EQ(d.disk->counters().writes, 0u);
      continue;
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(r.nErrorCode, 0);
    const auto v = qvtest::ReadVolumeFields(*d.disk, 0);
    ASSERT_GT(v.partitionStart, 0u);
    // Two images are needed: sfdisk wants the whole drive with its MBR, while fsck.fat wants a
    // file that begins at the boot sector.
    ASSERT_TRUE(d.disk->SaveImage(volume, 0, sectors));
    ASSERT_TRUE(d.disk->SaveImage(partition, v.partitionStart, v.partitionSize));
    const auto fsck = qvtest::RunTool("fsck.fat -n -v " + partition);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    EXPECT_NE(fsck.output.find("2 FATs, " + std::to_string(row.fat) + " bit entries"), std::string::npos)
        << fsck.output;
    // The space before the number keeps it from matching the tail of a longer one. Eight sectors
    // per cluster are looked for as " 4096 bytes per cluster".
    EXPECT_NE(fsck.output.find(" " + std::to_string(row.spc * 512) + " bytes per cluster"), std::string::npos)
        << fsck.output;
    // mtools take a byte offset after @@: a partition at sector 255 is found at byte 130560. The
    // product is formed in 64 bits because from sector 8388608 on it no longer fits in 32.
    const std::string at = volume + "@@" + std::to_string(std::uint64_t{v.partitionStart} * 512);
    const auto minfo = qvtest::RunTool("minfo -i " + at + " ::");
    EXPECT_EQ(minfo.exitCode, 0) << minfo.output;
    EXPECT_NE(minfo.output.find("cluster size: " + std::to_string(row.spc) + " sectors"), std::string::npos)
        << minfo.output;
    const auto mdir = qvtest::RunTool("mdir -i " + at + " ::");
    EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
    // The label's lower-case letters and its inner space must reach the volume unchanged.
    EXPECT_NE(mdir.output.find("Volume in drive : is Size 1"), std::string::npos) << mdir.output;
    // One partition from the start to the drive's end.
    ExpectOnePartition(volume, v.partitionStart, sectors - v.partitionStart, row.fat);
  }
  std::remove(volume.c_str());
  std::remove(partition.c_str());
}

// Fixture for the layout tests. MakeDrive sets up port 1 with defaults that give LUN 0 the whole
// drive, a test changes the configuration texts and runs the format step, and CheckVolume reads an
// area back through drive commands and hands it to the outside tools.
class FormatStep13Test : public qvtest::EmulatedPort {
 protected:
  // Can be called repeatedly within a test. The configuration, context and status list start
  // afresh each time, so one table row's settings cannot reach the next. Make goes first, because
  // the capacity, record and port table used below belong to the drive it sets up.
  void MakeDrive(std::uint32_t chip) {
    Make(chip, false);
    record().dwSectorCount = static_cast<DWORD>(drive().capacitySectors());
    config = ::PRODUCTION_CONFIG{};
    config.FORMAT_TYPE = "Auto", config.FORMAT_TYPE2 = "Auto";
    config.LABEL = "FIRST", config.LABEL2 = "SECOND";
    config.HIDDEN = "0", config.LUN0 = "100", config.LUN0_PRIVATE = "0", config.LUN1_PRIVATE = "0";
    config.CDROM = "0", config.CDROM_IMG_SIZE = "0";
    ctx = STEP_CONTEXT{};
    ctx.config = &config;
    ctx.ports = ports.get();
    statuses.clear();
    // Keeps the status numbers in the order the step shows them, so that a test can compare the
    // whole sequence.
    ctx.showStatus = [this](int text) { statuses.push_back(text); };
  }
  DWORD Capacity() { return static_cast<DWORD>(drive().capacitySectors()); }

  std::vector<std::uint8_t> ReadLba(std::uint32_t lba, std::uint16_t count) {
    auto reply = harness->In(emu::test::Cdb(0x28, 0, lba, 0, count), std::size_t{count} * 512);
    EXPECT_TRUE(reply.ok()) << lba;
    return reply.data;
  }

  // The volume whose MBR is at `start`, of `size` sectors, judged by the outside tools.
  void CheckVolume(const char* what, std::uint32_t start, std::uint32_t size, const std::string& label) {
    SCOPED_TRACE(what);
    const auto mbr = ReadLba(start, 1);
    ASSERT_EQ(mbr[510], 0x55);
    ASSERT_EQ(mbr[511], 0xAA);
    const std::uint32_t ps = qv::Le32(&mbr[454]), psize = qv::Le32(&mbr[458]);
    EXPECT_GT(ps, 0u);
    // The partition start counts from the area's own MBR, so start plus length must end exactly at
    // the area's last sector. The sum is widened so that it cannot wrap round to a matching value.
    EXPECT_EQ(std::uint64_t{ps} + psize, size);
    const auto boot = ReadLba(start + ps, 1);
    // Boot sector fields: reserved sectors at byte 14, the 16-bit FAT length at 22 and sectors per
    // cluster at 13. A 16-bit FAT length of zero marks FAT32, whose length is at byte 36.
    const std::uint32_t reserved = qv::Le16(&boot[14]), fat16 = qv::Le16(&boot[22]);
    const std::uint32_t spc = boot[13];
    EXPECT_EQ(reserved, 32u);
    // Sectors in use on an empty volume: the reserved ones, two FATs and the root directory. The
    // root takes 32 sectors (512 entries of 32 bytes) on FAT12 and FAT16, and one cluster on
    // FAT32. With 200 sectors per FAT, a FAT16 volume gives 32 + 400 + 32 = 464.
    const std::uint32_t system = fat16 != 0 ? reserved + 2 * fat16 + 32 : reserved + 2 * qv::Le32(&boot[36]) + spc;
    const std::string image = ::testing::TempDir() + "qv_format13_" + std::to_string(::getpid()) + ".img";
    const int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{psize} * 512), 0);
    // Copying just the system sectors keeps large volumes quick to check; the data area stays a
    // hole that reads as zeros. For 464 sectors the pieces are 128, 128, 128 and 80.
    for (std::uint32_t s = 0; s < system; s += 128) {
      const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(128, system - s));
      const auto data = ReadLba(start + ps + s, n);
      ASSERT_EQ(::pwrite(fd, data.data(), data.size(), off_t{s} * 512), static_cast<ssize_t>(data.size()));
    }
    ::close(fd);
    const auto fsck = qvtest::RunTool("fsck.fat -n " + image);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    // On a volume without complaints fsck.fat prints two lines, its version and a summary. A
    // further line would be a remark that the exit code alone might not reveal.
    EXPECT_EQ(std::count(fsck.output.begin(), fsck.output.end(), '\n'), 2) << fsck.output;
    const auto minfo = qvtest::RunTool("minfo -i " + image + " ::");
    EXPECT_NE(minfo.output.find("cluster size: " + std::to_string(spc) + " sectors"), std::string::npos) << minfo.output;
    const auto mdir = qvtest::RunTool("mdir -i " + image + " ::");
    EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
    EXPECT_NE(mdir.output.find("Volume in drive : is " + label), std::string::npos) << mdir.output;
    // The volume's own MBR read by sfdisk: one partition, its type by the FAT that fsck.fat finds.
    const auto bits = qvtest::RunTool("fsck.fat -n -v " + image);
    // The width comes from fsck.fat's own wording and not from the fields read above, so the
    // partition type is checked against an outside opinion. Zero means that none of the three was
    // found.
    const int fat = bits.output.find("12 bit entries") != std::string::npos   ? 12
                    : bits.output.find("16 bit entries") != std::string::npos ? 16
                    : bits.output.find("32 bit entries") != std::string::npos ? 32
                                                                              : 0;
    EXPECT_NE(fat, 0) << bits.output;
    const std::string disk = image + ".mbr";
    const int dfd = ::open(disk.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(dfd, 0);
    // sfdisk needs only the MBR and a disk long enough to hold the partition, so the rest of this
    // file stays empty.
    ASSERT_EQ(::ftruncate(dfd, off_t{size} * 512), 0);
    ASSERT_EQ(::pwrite(dfd, mbr.data(), 512, 0), 512);
    ::close(dfd);
    ExpectOnePartition(disk, ps, psize, fat);
    std::remove(disk.c_str());
    std::remove(image.c_str());
  }
  // Serves as a test for an unwritten sector: one holding an MBR or boot sector would at least
  // show the bytes 55 AA.
  bool Blank(std::uint32_t lba) { return ReadLba(lba, 1) == std::vector<std::uint8_t>(512, 0); }

  ::PRODUCTION_CONFIG config;
  STEP_CONTEXT ctx;
  DEVICE_TOOL tool;
  std::vector<int> statuses;
};

// Every area of a two-LUN drive on both multi-volume platforms: with a CD-ROM area, with other
// LUN 0 / LUN 1 shares, with a hidden size that is rounded down to a multiple of 8, and with the
// CD-ROM area switched off (its configured size then counts for nothing).
TEST_F(FormatStep13Test, MultiVolumeLayoutOnBothPlatforms) {
  for (const char* judge : {"fsck.fat", "minfo", "mdir", "sfdisk"})
    if (!qvtest::HaveTool(judge)) GTEST_SKIP() << judge << " is not installed";
  // Each row gives the settings as configuration text and again as the numbers they must come to.
  // The two may differ: hidden text "71" has to become 64, and the CD-ROM text "5000" has to
  // become 0 while the area is off.
  const struct {
    std::uint32_t chip;
    const char *hiddenText, *lun0, *lun0Private, *lun1Private, *cdromOn, *cdromText;
    std::uint32_t hidden, share, private0, private1, cdrom;  // as the step must read the texts
    const char *label, *shown;
  } rows[] = {
      {0x31851109, "1000", "60", "25", "50", "1", "20000", 1000, 60, 25, 50, 20000, "My Disk!", "My Disk"},
      {0x34170200, "1000", "60", "25", "50", "1", "20000", 1000, 60, 25, 50, 20000, "My Disk!", "My Disk"},
      {0x34170200, "0", "30", "0", "0", "0", "5000", 0, 30, 0, 0, 0, "FIRST", "FIRST"},
      {0x31851109, "71", "70", "50", "40", "0", "0", 64, 70, 50, 40, 0, "FIRST", "FIRST"},
  };
  for (const auto& k : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << k.chip << std::dec << " LUN 0 " << k.lun0 << "%, CD-ROM "
                                    << k.cdromOn);
    MakeDrive(k.chip);
    config.HIDDEN = k.hiddenText, config.LUN0 = k.lun0, config.LUN0_PRIVATE = k.lun0Private;
    config.LUN1_PRIVATE = k.lun1Private, config.CDROM = k.cdromOn, config.CDROM_IMG_SIZE = k.cdromText;
    config.LABEL = k.label;
    ASSERT_EQ(e13::FormatPortDisk(ctx, 1, tool), 0);
    EXPECT_EQ(record().nErrorCode, 0);
    EXPECT_EQ(statuses, (std::vector<int>{21, 22}));
    const PORT_RECORD& r = record();
    // Worked example for the first row on an assumed 1021000 sectors: 1000 hidden and 20000 for
    // the CD-ROM leave 1000000. LUN 0 gets 60 %, 600000, of which 25 %, 150000, are private. LUN 1
    // gets 400000, half of them private.
    const std::uint64_t data = Capacity() - k.hidden - k.cdrom;
    const DWORD lun0 = static_cast<DWORD>(data * k.share / 100);
    const DWORD lun0Private = static_cast<DWORD>(std::uint64_t{lun0} * k.private0 / 100);
    // LUN 1 takes what is left and not its own percentage, so the sector lost when LUN 0's share
    // is rounded down is still used.
    const DWORD lun1 = static_cast<DWORD>(data - lun0);
    const DWORD lun1Private = static_cast<DWORD>(std::uint64_t{lun1} * k.private1 / 100);
    EXPECT_EQ(r.dwHiddenSectors, k.hidden);
    EXPECT_EQ(r.dwLun0Size, lun0);
    EXPECT_EQ(r.dwLun0PrivateSize, lun0Private);
    EXPECT_EQ(r.dwLun0PublicSize, lun0 - lun0Private);
    // A private part lies at the end of its LUN. In the example above LUN 0's begins at 451000,
    // LUN 1 at 601000, LUN 1's private part at 801000 and the CD-ROM at 1001000, which ends
    // exactly at the capacity.
    EXPECT_EQ(r.dwLun0PrivateStart, k.hidden + lun0 - lun0Private);
    EXPECT_EQ(r.dwLun1Start, k.hidden + lun0);
    EXPECT_EQ(r.dwLun1Size, lun1);
    EXPECT_EQ(r.dwLun1PrivateSize, lun1Private);
    EXPECT_EQ(r.dwLun1PrivateStart, k.hidden + lun0 + lun1 - lun1Private);
    EXPECT_EQ(r.dwCdromStart, k.cdrom != 0 ? k.hidden + lun0 + lun1 : 0u);
    EXPECT_EQ(r.dwCdromSize, k.cdrom);
    // Every area has its own MBR at its first sector, and a private volume carries the same label
    // as its LUN's public one.
    CheckVolume("LUN 0 public", k.hidden, lun0 - lun0Private, k.shown);
    if (lun0Private != 0) CheckVolume("LUN 0 private", r.dwLun0PrivateStart, lun0Private, k.shown);
    CheckVolume("LUN 1 public", r.dwLun1Start, lun1 - lun1Private, "SECOND");
    if (lun1Private != 0) CheckVolume("LUN 1 private", r.dwLun1PrivateStart, lun1Private, "SECOND");
    // Without a hidden area sector 0 holds LUN 0's MBR, so it is expected to be blank only when
    // something is hidden.
    if (k.hidden != 0) {
      EXPECT_TRUE(Blank(0)) << "the hidden area is not written";
    }
  }
}

TEST_F(FormatStep13Test, WholeDriveLun0AndTheSingleVolumeDrive) {
  for (const char* judge : {"fsck.fat", "minfo", "mdir", "sfdisk"})
    if (!qvtest::HaveTool(judge)) GTEST_SKIP() << judge << " is not installed";
  MakeDrive(0x34170100);
  // Rounded down to a multiple of 8, this becomes 8, so LUN 0 runs from sector 8 to the end of the
  // drive.
  config.HIDDEN = "13";
  ASSERT_EQ(e13::FormatPortDisk(ctx, 1, tool), 0);
  EXPECT_EQ(record().dwLun1Size, 0u);
  EXPECT_EQ(record().dwCdromStart, 0u) << "no CD-ROM area";
  CheckVolume("LUN 0", 8, Capacity() - 8, "FIRST");
  EXPECT_TRUE(Blank(Capacity() - 1)) << "no LUN 1 volume";

  MakeDrive(0x31850801);
  // 100 is rounded down to 96. On this single-volume drive the hidden sectors come off the end:
  // the MBR stays at sector 0 and the volume is 96 sectors shorter.
  config.HIDDEN = "100";
  config.FORMAT_TYPE = "FAT32";
  ASSERT_EQ(e13::FormatPortDisk(ctx, 1, tool), 0);
  EXPECT_EQ(record().dwHiddenSectors, 96u);
  EXPECT_EQ(record().dwLun0Size, Capacity() - 96);
  CheckVolume("single volume", 0, Capacity() - 96, "FIRST");
}

TEST_F(FormatStep13Test, SkipsAndRefusals) {
  const struct {
    const char* name;
    // Applied after MakeDrive, so each case changes one thing or two in an otherwise formattable
    // setup.
    std::function<void(::PRODUCTION_CONFIG&, STEP_CONTEXT&, PORT_RECORD&)> set;
    // The return value and the port's error code are checked separately because they can disagree:
    // a refused LUN 0 leaves code 41, yet the step returns 0 when LUN 1 succeeds after it.
    int result, code;
    bool writes;
  } cases[] = {
      {"format type none", [](::PRODUCTION_CONFIG& c, STEP_CONTEXT& x, PORT_RECORD& r) { c.FORMAT_TYPE = "NONE"; }, 1, 0, false},
      {"erase good manually", [](::PRODUCTION_CONFIG& c, STEP_CONTEXT& x, PORT_RECORD& r) { x.eraseGoodManually = true; }, 1, 0, false},
      {"pre-scan only", [](::PRODUCTION_CONFIG& c, STEP_CONTEXT& x, PORT_RECORD& r) { c.preScanOnlyValue = 1; }, 0, 0, false},
      {"earlier failure", [](::PRODUCTION_CONFIG& c, STEP_CONTEXT& x, PORT_RECORD& r) { r.nErrorCode = 7; }, -2, 7, false},
      // A LUN 1 volume under 16 MB cannot be FAT16; LUN 0 is still formatted.
      {"small LUN 1", [](::PRODUCTION_CONFIG& c, STEP_CONTEXT& x, PORT_RECORD& r) { c.LUN0 = "99"; c.FORMAT_TYPE2 = "FAT16"; }, 2, 42, true},
      // 1 % of the drive (4 MB) for LUN 0: refused with 41; LUN 1, formatted last, succeeds.
      {"small LUN 0", [](::PRODUCTION_CONFIG& c, STEP_CONTEXT& x, PORT_RECORD& r) { c.LUN0 = "1"; c.FORMAT_TYPE = "FAT16"; }, 0, 41, true},
      {"hidden area larger than the drive", [](::PRODUCTION_CONFIG& c, STEP_CONTEXT& x, PORT_RECORD& r) { c.HIDDEN = "4000000000"; }, 2, 41, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    MakeDrive(0x31851109);
    // Only the record's chip id is changed; the emulated drive stays the one made above. The
    // hidden size of 4000000000 still fits in an unsigned 32-bit number, so it reaches the step as
    // a huge value and not as an overflow.
    if (std::string(k.name) == "hidden area larger than the drive") record().dwChipId = 0x31850801;
    k.set(config, ctx, record());
    // Switched on right before the step, so that the trace shows the commands the step sends.
    drive().SetTracing(true);
    EXPECT_EQ(e13::FormatPortDisk(ctx, 1, tool), k.result);
    if (std::string(k.name) == "small LUN 0") {
      // 16 * 2048 is 32768 sectors, the size below which the FAT16 family has no cluster size.
      EXPECT_LT(record().dwLun0Size, 16u * 2048) << "LUN 0 under 16 MB";
    }
    EXPECT_EQ(record().nErrorCode, k.code);
    bool wrote = false;
    // 0x2A is SCSI WRITE(10). A trace entry without command bytes is passed over, since it has no
    // first byte to read.
    for (const auto& e : drive().trace()) wrote = wrote || (!e.cdb.empty() && e.cdb[0] == 0x2A);
    EXPECT_EQ(wrote, k.writes);
  }
}

}  // namespace
