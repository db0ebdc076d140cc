// A drive created as one that went through production, seen from outside through its commands:
// the status window's geometry, the parameter block's place, the flash record with its system
// blocks, the firmware blocks, the USB parameter block and a volume that mtools reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/drive_fixture/drive_fixture.h"

namespace emu::test {
namespace {

// The high byte comes first, so the bytes 01 2C read as 300. Nothing checks the range: both at and
// at + 1 must lie inside the buffer.
std::uint16_t Be16At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// The text ends at the first zero byte, or after 32 bytes if there is none. Unless a zero comes
// sooner, all 32 bytes from at on must exist.
std::string TextAt(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(&b[at]), strnlen(reinterpret_cast<const char*>(&b[at]), 32));
}

// Error output is merged into the returned text, so a failed expectation can print it. The status
// is the raw value of pclose, written only if the pipe opened; compare it with zero rather than
// reading it as an exit code.
std::string RunTool(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *status = pclose(p);
  return out;
}

class ProducedDrive : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(ProducedDrive, SystemAreaByPlatform) {
  // Flash parts of install/worlds/flash_parts.json: QV29F4G08SLA has 2048-byte pages (4 sectors)
  // and 64 pages a block, QV29G16G08MLA 4096-byte pages (8 sectors) and 128 pages. A clean flash
  // gives the system blocks 0 to 3 (record, parameter block, two firmware blocks) and the tables
  // 4 to 7.
  struct Case {
    // The chip id also names the drive's folder in the loop, so two cases with the same id would
    // share one drive.
    std::uint32_t chip;
    const char* part;
    std::uint32_t chips;
    // Both are powers of two: 2 and 6 mean 4 sectors a page and 64 pages a block, 3 and 7 mean 8
    // sectors and 128 pages.
    int pageExp, blockExp;
    // Byte offsets inside the record's first sector. The values expected there are the same for
    // every part; only their places move.
    std::size_t tagAt, s3At, s4At, s5At, s6At;
    unsigned infoSector;
    // The second tag byte is the complement of the first: 06 with F9, 03 with FC, 05 with FA.
    std::uint8_t tag0, tag1;
    std::size_t serialAt;
    const char* codeBank;
  } cases[] = {
      {0x31851109, "QV29F4G08SLA", 2, 2, 6, 239, 226, 230, 194, 210, 16, 0x06, 0xF9, 34, "C080115A_F080115A"},
      {0x31850801, "QV29F4G08SLA", 1, 2, 6, 239, 226, 230, 194, 210, 16, 0x03, 0xFC, 18, "C080115A_F080115A"},
      {0x34170100, "QV29G16G08MLA", 1, 3, 7, 227, 218, 222, 186, 202, 1, 0x05, 0xFA, 18, "C080220A_F080220A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    auto cfg = DriveHarness::DefaultConfig(c.chip, c.part);
    cfg.flashCount = c.chips;
    // Runs after the chip count is set, so that it sees the final count.
    FillFlashIds(cfg);
    cfg.produced = true;
    // Must be exactly 24 characters, because the check of the USB block below cuts 24 bytes out of
    // the sector and compares them with the whole string.
    cfg.serial = "QVP000000000000000000042";
    DriveHarness h(cfg, dir.path() + "/" + std::to_string(c.chip));
    // The C4 reads below address sectors, so a block number is multiplied by this: 1 << 8 = 256
    // sectors for the first two cases, 1 << 10 = 1024 for the third.
    const std::uint32_t blockSectors = 1u << (c.pageExp + c.blockExp);

    auto w = h.Mem(0x7000);
    EXPECT_EQ(w[18], 0);
    EXPECT_EQ(w[19], 0);
    EXPECT_EQ(w[20], 0);
    EXPECT_EQ(w[21], c.pageExp);
    EXPECT_EQ(w[24], c.blockExp);

    // Parameter block: block number at memory 134-135, its first page's block information 03 FD.
    auto m = h.Mem(0x0000);
    EXPECT_EQ(Be16At(m, 134), 1);
    // CE is addressed by page, not by sector: 1 << blockExp is the first page of block 1, page 64
    // or page 128.
    auto info = h.In(Cdb(0xCE, 0, 1u << c.blockExp), 512);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.data[0], 0x03);
    EXPECT_EQ(info.data[1], 0xFD);

    auto rec = h.In(Cdb(0xC4, 0, 0, 0, 1), 512);
    ASSERT_TRUE(rec.ok());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec.data[c.tagAt]), 7), "QELVORA");
    EXPECT_EQ(Be16At(rec.data, c.s3At), 5);
    EXPECT_EQ(Be16At(rec.data, c.s4At), 6);
    EXPECT_EQ(Be16At(rec.data, c.s5At), 2);
    EXPECT_EQ(Be16At(rec.data, c.s6At), 3);
    // Block 4 repeats the record of block 0 byte for byte; with 256 sectors a block the copy
    // starts at sector 1024.
    auto copy = h.In(Cdb(0xC4, 0, 4 * blockSectors, 0, 1), 512);
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(copy.data, rec.data);
    // Block 6 is the number just found at s4At, and its table in turn names block 7, the last of
    // the system area.
    auto s4 = h.In(Cdb(0xC4, 0, 6 * blockSectors, 0, 4), 2048);
    ASSERT_TRUE(s4.ok());
    EXPECT_EQ(Be16At(s4.data, 50), 7);

    // These are the block numbers the record gave at s5At and s6At, and both blocks must hold the
    // same image.
    for (std::uint32_t fdm : {2u, 3u}) {
      // Five sectors are needed because the second header byte checked, 2048 + 8, lies in the
      // fifth one.
      auto code = h.In(Cdb(0xC4, 0, fdm * blockSectors, 0, 5), 5 * 512);
      ASSERT_TRUE(code.ok());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(code.data.data()), 8), "QVEMUIMG");
      EXPECT_EQ(code.data[8], 0x04);
      EXPECT_EQ(code.data[2048 + 8], 0x05);
      EXPECT_EQ(TextAt(code.data, 448), "MRX 2.0.1");
      EXPECT_EQ(TextAt(code.data, 480), c.codeBank);
      EXPECT_EQ(code.data[510], 0xA5);
      EXPECT_EQ(code.data[511], 0x5A);
    }

    auto usb = h.In(Cdb(0xD4, 0, c.infoSector), 512);
    ASSERT_TRUE(usb.ok());
    EXPECT_EQ(usb.data[0], c.tag0);
    EXPECT_EQ(usb.data[1], c.tag1);
    EXPECT_EQ(TextAt(usb.data, 6), "QELVORA");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&usb.data[c.serialAt]), 24), cfg.serial);
    // The drive was not restarted since its creation, so a produced drive must count as configured
    // from its first start.
    EXPECT_TRUE(h.drive().configured());
    EXPECT_EQ(h.drive().usbSerial(), cfg.serial);
  }
}

TEST_F(ProducedDrive, VolumeReadsWithMtools) {
  int status = 0;
  RunTool("command -v minfo mdir", &status);
  if (status != 0) GTEST_SKIP() << "mtools not found";
  auto cfg = DriveHarness::DefaultConfig(0x31851109, "QV29F4G08SLA");
  cfg.produced = true;
  std::string folder = dir.path() + "/v";
  {
    // The inner scope closes the drive before mtools opens its media image.
    DriveHarness h(cfg, folder);
    auto mbr = h.In(Cdb(0x28, 0, 0, 0, 1), 512);
    ASSERT_TRUE(mbr.ok());
    // 446 is the start of the first partition entry and its type is at offset 4; 0C is FAT32 with
    // LBA addressing.
    EXPECT_EQ(mbr.data[450], 0x0C);
    EXPECT_EQ(mbr.data[510], 0x55);
    EXPECT_EQ(mbr.data[511], 0xAA);
  }
  // The @@ suffix is the byte offset of the volume in the image: 63 sectors x 512 = 32256.
  const std::string image = folder + "/media.img@@32256";
  const std::string out = RunTool("MTOOLS_SKIP_CHECK=1 minfo -i '" + image + "' ::", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("FAT32"), std::string::npos) << out;
  EXPECT_NE(out.find("cluster size: 8 sectors"), std::string::npos) << out;
  EXPECT_NE(out.find("reserved (boot) sectors: 32"), std::string::npos) << out;
  // One chip: 4096 blocks less two defect-table blocks, four system blocks and a reserve of
  // 24 per mille (99) leave 3991 blocks of 256 sectors; the partition starts at 63:
  // 1021633 sectors, FAT size ceil((1021633 - 32) / ((256 x 8 + 2) / 2)) = 997.
  EXPECT_NE(out.find("big size: 1021633 sectors"), std::string::npos) << out;
  // 1021601 / 1025 is about 996.7, which rounds up to 997.
  EXPECT_NE(out.find("Big fatlen=997"), std::string::npos) << out;
  const std::string dirOut = RunTool("MTOOLS_SKIP_CHECK=1 mdir -i '" + image + "' ::", &status);
  EXPECT_EQ(status, 0) << dirOut;
  EXPECT_NE(dirOut.find("No files"), std::string::npos) << dirOut;
}

TEST(StatusWindow, BlockOfTheLastLogicalReadHighByteFirst) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig(0x31851109, "QV29F4G08SLA");
  cfg.flashCount = 2;
  FillFlashIds(cfg);
  DriveHarness h(cfg, dir.path() + "/d");
  // 256 sectors a flash block, 4 a page.
  struct Case {
    // The second address is block 4660 = 0x1234 with sector 21 inside it, and 21 / 4 gives page 5.
    // The third is block 300 = 0x012C with sector 252, its last page, 63.
    std::uint32_t lba;
    std::uint8_t b145, b146, b147, page;
  } cases[] = {
      {0, 0x00, 0x00, 0x00, 0},
      {4660u * 256 + 5 * 4 + 1, 0x00, 0x12, 0x34, 5},
      {300u * 256 + 63 * 4, 0x00, 0x01, 0x2C, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lba);
    // The read has to come first, since the window reports the block and page of the last logical
    // read.
    ASSERT_TRUE(h.In(Cdb(0x28, 0, c.lba, 0, 1), 512).ok());
    auto w = h.Mem(0x7000);
    EXPECT_EQ(w[145], c.b145);
    EXPECT_EQ(w[146], c.b146);
    EXPECT_EQ(w[147], c.b147);
    EXPECT_EQ(w[160], c.page);
  }
}

TEST(ConfigureRestart, BothToolsEntriesBringA3417BackWithOneLun) {
  struct Case {
    const char* what;
    std::uint8_t entry[4];  // 0x9003 down to 0x9000
    std::uint8_t d8;        // byte 2 of D8 10
    int lunsAfter;
  } cases[] = {
      {"production tool", {0x46, 0x05, 0xB3, 0x4D}, 0xA0, 1},
      {"flash test tool", {0x46, 0x05, 0x53, 0x25}, 0x60, 1},
      {"no entry", {0xFF, 0xFF, 0xFF, 0xFF}, 0x60, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto cfg = DriveHarness::DefaultConfig(0x34170100, "QV29G16G08MLA");
    cfg.luns = 3;
    DriveHarness h(cfg, dir.path() + "/d");
    ASSERT_EQ(h.drive().lunCount(), 3);
    // All four registers start at FF, which is also what the case without an entry writes, so that
    // case shows the restart alone keeps the three LUNs.
    for (std::uint16_t r = 0x9000; r <= 0x9003; ++r) h.Reg(r, 0xFF);
    for (int i = 0; i < 4; ++i) h.Reg(static_cast<std::uint16_t>(0x9003 - i), c.entry[i]);
    // The shift puts d8 into the top byte of the address field, which is byte 2 of the command.
    h.None(Cdb(0xD8, 0x10, std::uint32_t(c.d8) << 24));
    EXPECT_FALSE(h.drive().present());
    h.Advance(1500);
    ASSERT_TRUE(h.drive().present());
    EXPECT_EQ(h.drive().lunCount(), c.lunsAfter);
  }
}

}  // namespace
}  // namespace emu::test
