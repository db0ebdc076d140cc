#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "base/image_header.h"
#include "testing/drive_fixture/drive_fixture.h"
#include "testing/drive_fixture/llf_steps.h"

namespace emu::test {
namespace {

struct Case {
  std::uint32_t chipId;
  const char* part;
  std::uint32_t chips;
  std::set<std::uint32_t> bad;
};
// Prints as the part's name, which is also the CTest name's suffix: names stay stable between builds.
void PrintTo(const Case& c, std::ostream* os) { *os << c.part; }

class LlfTest : public ::testing::TestWithParam<Case> {};

TEST_P(LlfTest, FormatLeavesAConsistentDrive) {
  const Case& c = GetParam();
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig(c.chipId, c.part);
  cfg.flashCount = c.chips;
  cfg.factoryBad = c.bad;
  FillFlashIds(cfg);
  DriveHarness h(cfg, dir.path() + "/d");
  LlfRun run(h, cfg);
  ASSERT_TRUE(run.Format());

  run.ExpectFormatted();

  std::uint64_t capacity = 0;
  ASSERT_TRUE(run.WriteFirmware(true, capacity));
  ASSERT_TRUE(run.Restart(20000));
  run.ExpectCapacity(capacity, 7);
}

INSTANTIATE_TEST_SUITE_P(Parts, LlfTest,
                         ::testing::Values(Case{0x31851109, "QV29F4G08SLA", 1, {}},
                                           Case{0x31851109, "QV29G16G08MLA", 2, {1, 2, 300}},
                                           Case{0x34170100, "QV29F8G08SLB", 1, {3}},
                                           Case{0x34170100, "TX58G32G08MLB", 1, {}}),
                         [](const auto& info) { return std::string(info.param.part); });

TEST(LlfFailures, CodeWithoutHeaderNeverFinishes) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig();
  DriveHarness h(cfg, dir.path() + "/d");
  LlfRun run(h, cfg);
  run.LoadLlfPatch();
  ASSERT_TRUE(run.Df(1));
  ASSERT_TRUE(run.Download(std::vector<std::uint8_t>(8192, 0x02)));
  ASSERT_TRUE(run.Df(0));
  ASSERT_TRUE(run.C2());
  ASSERT_TRUE(h.None(Cdb(0xC6)).ok());
  EXPECT_FALSE(run.Poll(20000));
  EXPECT_FALSE(run.ResultGood());
}

TEST(LlfFailures, WrongPatchRoutineHangsTheDownloadedCode) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig();
  DriveHarness h(cfg, dir.path() + "/d");
  LlfRun run(h, cfg);
  run.LoadLlfPatch();
  h.Reg(kPatchGuardRegister, kPatchGuardUnlock);
  h.Reg(0xFC03, 0x00);
  h.Reg(kPatchGuardRegister, kPatchGuardLock);
  ASSERT_TRUE(run.Df(1));
  ASSERT_TRUE(run.Download(JobImage(8192, EmuImageJob::LlfStage1, 0x3185)));
  ASSERT_TRUE(run.Df(0));
  ASSERT_TRUE(run.C2());
  EXPECT_FALSE(run.Poll(5000));
}

TEST(LlfFailures, GeometryMismatchFailsWithAResultCode) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig();
  DriveHarness h(cfg, dir.path() + "/d");
  LlfRun run(h, cfg);
  run.block()[4] = 7;  // pages per block of another part
  run.LoadLlfPatch();
  ASSERT_TRUE(run.Df(1) && run.Download(JobImage(8192, EmuImageJob::LlfStage1, 0x3185)) && run.Df(0) && run.C2());
  ASSERT_TRUE(run.Poll());
  auto d0 = h.In(Cdb(0xD0), 512).data;
  EXPECT_NE(d0[0], 0x65);
  EXPECT_NE(d0[1], 0x67);
  EXPECT_NE(d0[1], 0);
}

TEST(LlfFailures, FirmwareWithoutHeadersIsDamagedAfterRestart) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig();
  DriveHarness h(cfg, dir.path() + "/d");
  LlfRun run(h, cfg);
  ASSERT_TRUE(run.Format());
  std::uint64_t capacity = 0;
  ASSERT_TRUE(run.WriteFirmware(false, capacity));
  ASSERT_TRUE(run.Restart(20000));
  Reply cap = h.In(Cdb(0x25), 8);
  EXPECT_EQ(cap.result.status, 2);
  EXPECT_EQ(h.In(Cdb(0x28, 0, 0, 0, 1), 512).result.status, 2);
  // The boot code still answers vendor commands, so the drive can be formatted again.
  EXPECT_TRUE(h.In(Cdb(0xCA), 512).ok());
}

// Downloaded code answers READ CAPACITY itself once started, whatever the firmware in flash, so the
// format's polls see its end on a drive whose firmware was left damaged (a pass killed mid-write).
TEST(LlfFailures, ADriveWithDamagedFirmwareFormatsAgain) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig();
  DriveHarness h(cfg, dir.path() + "/d");
  LlfRun run(h, cfg);
  ASSERT_TRUE(run.Format());
  std::uint64_t capacity = 0;
  ASSERT_TRUE(run.WriteFirmware(false, capacity));
  ASSERT_TRUE(run.Restart(20000));
  ASSERT_EQ(h.In(Cdb(0x25), 8).result.status, 2);
  ASSERT_TRUE(run.Format());
  ASSERT_TRUE(run.WriteFirmware(true, capacity));
  ASSERT_TRUE(run.Restart(20000));
  run.ExpectCapacity(capacity, 3);
}

TEST(LlfFailures, EraseAllRemovesTheDefectTablesEraseGoodKeepsThem) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig();
  DriveHarness h(cfg, dir.path() + "/d");
  LlfRun run(h, cfg);
  run.LoadLlfPatch();
  ASSERT_TRUE(run.Df(1) && run.Download(JobImage(8192, EmuImageJob::Erase, 0x3185)) && run.Df(0) && run.C2());
  ASSERT_TRUE(h.None(Cdb(0xC6, 0, 0, 0, 1)).ok() && run.Poll());
  EXPECT_TRUE(run.FindMarkedBlock(0));
  ASSERT_TRUE(h.None(Cdb(0xC6, 0, 2, 0, 1)).ok() && run.Poll());
  EXPECT_FALSE(run.FindMarkedBlock(0));
  EXPECT_EQ(h.In(Cdb(0xC4, 0, 0, 0, 1), 512).data[0], 0xFF);
}

// The original defect table is never erased by the format's first part, so no moment of its long
// erase leaves the drive without it (a host killed there could not format the drive again).
TEST(LlfFailures, TheFirstLlfPartLeavesTheDefectTableBlocksUntouched) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig();
  DriveHarness h(cfg, dir.path() + "/d");
  LlfRun run(h, cfg);
  Nand& nand = h.drive().nand();
  // The table sits in the chip's highest good block; a page behind its marked pages holds data.
  std::uint32_t table = nand.blocks();
  while (table-- > 0 && nand.IsFactoryBad(table)) {
  }
  std::uint8_t spare[Nand::kSpareRecordSize];
  ASSERT_EQ(nand.ReadSpare(std::uint64_t(table) * nand.pagesPerBlock(), spare), Nand::Status::Ok);
  ASSERT_EQ(spare[0], 0x03);
  ASSERT_EQ(spare[1], 0xF7);
  const std::uint64_t page5 = (std::uint64_t(table) * nand.pagesPerBlock() + 5) * nand.sectorsPerPage();
  const auto data = Pattern(512, 9);
  ASSERT_EQ(nand.Program(page5, 1, data.data()), Nand::Status::Ok);
  ASSERT_TRUE(run.Format());
  std::vector<std::uint8_t> back(512);
  ASSERT_EQ(nand.Read(page5, 1, back.data()), Nand::Status::Ok);
  EXPECT_EQ(back, data);
  EXPECT_TRUE(run.FindMarkedBlock(0));
}

// Edition 2.0's first format part keeps the original defect tables (its erase stage wants them
// present); edition 1.3's erases them with every other block and writes none (its erase stage wants
// them absent), so a drive formatted by either passes that edition's check when it comes back.
TEST(LlfFailures, EachEditionsFirstPartLeavesWhatItsOwnEraseStageWantsOfTheDefectTables) {
  struct Code {
    const char* name;
    EmuImageJob stage1;
    bool marksAfter;
  };
  const Code codes[] = {{"keeps the tables", EmuImageJob::LlfStage1, true},
                        {"erases the tables", EmuImageJob::LlfStage1Bare, false}};
  for (const Code& c : codes) {
    for (std::uint32_t chipId : {0x31851109u, 0x34170100u}) {
      SCOPED_TRACE(std::string(c.name) + " on chip " + std::to_string(chipId));
      TempDir dir;
      auto cfg = DriveHarness::DefaultConfig(chipId, chipId == 0x34170100 ? "QV29F8G08SLB" : "QV29F4G08SLA");
      cfg.flashCount = 2;
      FillFlashIds(cfg);
      DriveHarness h(cfg, dir.path() + "/d");
      LlfRun run(h, cfg);
      using M = LlfRun::Marks;
      // A fresh drive carries the tables; the first pass takes it as it comes.
      ASSERT_TRUE(run.FindMarkedBlock(0) && run.FindMarkedBlock(1));
      ASSERT_TRUE(run.Format(c.stage1, M::Unchecked));
      EXPECT_EQ(run.FindMarkedBlock(0), c.marksAfter);
      EXPECT_EQ(run.FindMarkedBlock(1), c.marksAfter);
      std::uint64_t capacity = 0;
      ASSERT_TRUE(run.WriteFirmware(true, capacity));
      ASSERT_TRUE(run.Restart(20000));
      // The same drive again, held to its edition's check, and its tables stay as they were.
      ASSERT_TRUE(run.Format(c.stage1, c.marksAfter ? M::Present : M::Absent));
      EXPECT_EQ(run.FindMarkedBlock(1), c.marksAfter);
      ASSERT_TRUE(run.WriteFirmware(true, capacity));
      ASSERT_TRUE(run.Restart(20000));
      run.ExpectCapacity(capacity, 5);
    }
  }
}

TEST(LlfFailures, ThePlatformsOtherRevisionPatchAlsoRunsTheCode) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig(0x31851109);
  DriveHarness h(cfg, dir.path() + "/d");
  LlfRun run(h, cfg);
  // The 3185B routine and entry, as the flash test tool loads them on every chip.
  const std::uint8_t routine[7] = {0xA9, 0x45, 0xE6, 0x47, 0x75, 0x84, 0x78};
  for (std::uint16_t r = 0x9000; r < 0x9050; ++r) h.Reg(r, 0xFF);
  h.Reg(kPatchGuardRegister, kPatchGuardUnlock);
  for (int i = 0; i < 7; ++i) h.Reg(static_cast<std::uint16_t>(0xFC00 + i), routine[i]);
  h.Reg(kPatchGuardRegister, kPatchGuardLock);
  h.Reg(0x9003, 0x00), h.Reg(0x9002, 0xFC), h.Reg(0x9001, 0x24), h.Reg(0x9000, 0x46);
  ASSERT_TRUE(run.Df(1) && run.Download(JobImage(8192, EmuImageJob::Erase, 0x3185)) && run.Df(0) && run.C2());
  ASSERT_TRUE(h.None(Cdb(0xC6, 0, 2, 0, 1)).ok());
  EXPECT_TRUE(run.Poll());
  // A routine of the other platform does not.
  h.Reg(kPatchGuardRegister, kPatchGuardUnlock);
  h.Reg(0xFC00, 0xD9);
  h.Reg(kPatchGuardRegister, kPatchGuardLock);
  ASSERT_TRUE(h.None(Cdb(0xC6, 0, 2, 0, 1)).ok());
  EXPECT_FALSE(run.Poll(5000));
}

// Revision E of platform 3417 runs the format code behind its own routine (clear bits 0x11 and 0x36,
// jump to 0x3DA9, entered at 0x3DA2) or the platform's other revision's; a routine of platform 3185
// or an entry beside its own leaves the code hanging.
TEST(LlfFailures, RevisionEOfPlatform3417RunsTheCodeBehindItsPlatformsRoutines) {
  struct Routine {
    const char* name;
    std::uint8_t bytes[7];
    std::uint8_t t, o;  // 0x9001, 0x9000
    bool runs;
  };
  const Routine routines[] = {
      {"revision E", {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x3D, 0xA9}, 0xA2, 0x3D, true},
      {"revision 0100", {0xD9, 0x36, 0xA1, 0x11, 0x86, 0x23, 0x8C}, 0x38, 0x36, true},
      {"platform 3185", {0xE8, 0x47, 0xB8, 0x03, 0x89, 0x69, 0xD5}, 0x70, 0x84, false},
      {"revision E at another entry", {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x3D, 0xA9}, 0xA3, 0x3D, false},
  };
  for (const Routine& r : routines) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    auto cfg = DriveHarness::DefaultConfig(0x34170200, "QV29F8G08SLB");
    FillFlashIds(cfg);
    DriveHarness h(cfg, dir.path() + "/d");
    LlfRun run(h, cfg);
    for (std::uint16_t reg = 0x9000; reg < 0x9050; ++reg) h.Reg(reg, 0xFF);
    h.Reg(kPatchGuardRegister, kPatchGuardUnlock);
    for (int i = 0; i < 7; ++i) h.Reg(static_cast<std::uint16_t>(0xFC00 + i), r.bytes[i]);
    h.Reg(kPatchGuardRegister, kPatchGuardLock);
    h.Reg(0x9003, 0x00), h.Reg(0x9002, 0xFC), h.Reg(0x9001, r.t), h.Reg(0x9000, r.o);
    ASSERT_TRUE(run.Df(1) && run.Download(JobImage(7168, EmuImageJob::LlfStage1, 0x3417)) && run.Df(0) && run.C2());
    EXPECT_EQ(run.Poll(5000), r.runs);
  }
}

}  // namespace
}  // namespace emu::test
