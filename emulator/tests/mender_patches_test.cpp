// The recovery tool's erase, restart and reset routines, recognised by where their patch entries
// divert the firmware and what the routines do.
#include <gtest/gtest.h>

#include <vector>

#include "base/image_header.h"
#include "testing/drive_fixture/drive_fixture.h"
#include "testing/drive_fixture/llf_steps.h"

namespace emu::test {
namespace {

// The recovery tool's routines as documented for it.
const std::vector<std::uint8_t> kLongJumpToZero = {0x02, 0x00, 0x00};
const std::vector<std::uint8_t> kResetRoutine = {0x90, 0x00, 0x60, 0x74, 0xA0, 0xF0, 0x90, 0xA0, 0x08,
                                                 0xE0, 0x44, 0x01, 0xF0, 0x90, 0x40, 0x2E, 0x74, 0x02,
                                                 0xF0, 0x12, 0x0E, 0xA6, 0x02, 0x05, 0x5C};

// Clears the patch table, loads `routine` at `at` through the open guard, then the entry at
// `entry` (written from its last register down) diverting `point` to `at`.
void LoadPatch(DriveHarness& h, std::uint16_t at, const std::vector<std::uint8_t>& routine, std::uint16_t entry,
               std::uint16_t point) {
  for (std::uint16_t r = 0x9000; r < 0x9050; ++r) h.Reg(r, 0xFF);
  h.Reg(kPatchGuardRegister, kPatchGuardUnlock);
  for (std::size_t i = 0; i < routine.size(); ++i) h.Reg(static_cast<std::uint16_t>(at + i), routine[i]);
  h.Reg(kPatchGuardRegister, kPatchGuardLock);
  h.Reg(entry + 3, static_cast<std::uint8_t>(at)), h.Reg(entry + 2, static_cast<std::uint8_t>(at >> 8));
  h.Reg(entry + 1, static_cast<std::uint8_t>(point)), h.Reg(entry, static_cast<std::uint8_t>(point >> 8));
}

struct Case {
  const char* name;
  std::uint32_t chip;
  bool reset;  // the 0xFF50 routine and D8 10 instead of the 0xFFC0 routine and C7
  std::uint16_t point;
  int badByte;  // routine byte to spoil, -1 for none
  bool returns;
};

TEST(MenderRestart, RoutinesEnteredFromTheRestartPointBringTheDriveBack) {
  const std::vector<Case> cases = {
      {"3185B restart", 0x31850801, false, 0x44F9, -1, true},
      {"3185C restart", 0x31851109, false, 0x8361, -1, true},
      {"3417A restart", 0x34170100, false, 0x37BD, -1, true},
      {"3417E reset", 0x34170200, true, 0x3FBC, -1, true},
      {"3185C jump to 0x0001 hangs", 0x31851109, false, 0x8361, 2, false},
      {"3417A jump to 0x0100 hangs", 0x34170100, false, 0x37BD, 1, false},
      {"3417E reset without the call hangs", 0x34170200, true, 0x3FBC, 19, false},
      {"3417E reset jumping elsewhere hangs", 0x34170200, true, 0x3FBC, 24, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto cfg = DriveHarness::DefaultConfig(c.chip);
    cfg.restartDelayMs = 30000;
    DriveHarness h(cfg, dir.path() + "/d");
    std::vector<std::uint8_t> routine = c.reset ? kResetRoutine : kLongJumpToZero;
    if (c.badByte >= 0) routine[c.badByte] ^= 0x01;
    if (c.reset)
      LoadPatch(h, 0xFF50, routine, 0x9000, c.point);
    else
      LoadPatch(h, 0xFFC0, routine, 0x9010, c.point);
    ASSERT_TRUE(h.None(c.reset ? Cdb(0xD8, 0x10, 0xA0000000) : Cdb(0xC7)).ok());
    EXPECT_FALSE(h.drive().present());
    h.Advance(29999);
    EXPECT_FALSE(h.drive().present());
    h.Advance(1);
    EXPECT_EQ(h.drive().present(), c.returns);
    h.Advance(600000);
    EXPECT_EQ(h.drive().present(), c.returns);
  }
}

TEST(MenderRestart, TheEraseEntryKeepsTheDriveOnTheBusAfterTheFirmwareLoad) {
  TempDir dir;
  DriveHarness h(DriveHarness::DefaultConfig(0x34170100), dir.path() + "/d");
  LoadPatch(h, 0xFC00, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x38, 0xA5}, 0x9000, 0x389E);
  ASSERT_TRUE(h.None(Cdb(0xC7)).ok());
  EXPECT_TRUE(h.drive().present());
  // The restart entry of another revision diverts nothing on this one: C7 is a plain restart.
  LoadPatch(h, 0xFFC0, kLongJumpToZero, 0x9010, 0x8361);
  ASSERT_TRUE(h.None(Cdb(0xC7)).ok());
  EXPECT_FALSE(h.drive().present());
}

TEST(MenderErase, ThePatchLetsTheSystemAreaEraseReachEveryGoodBlock) {
  for (bool patched : {true, false}) {
    SCOPED_TRACE(patched ? "erase patch" : "no patch");
    TempDir dir;
    auto cfg = DriveHarness::DefaultConfig(0x31851109);
    DriveHarness h(cfg, dir.path() + "/d");
    LlfRun run(h, cfg);
    const std::uint32_t sector = 300 * h.drive().config().part.sectorsPerBlock();
    ASSERT_TRUE(h.Out(Cdb(0xC3, 0, sector, 0, 1), std::vector<std::uint8_t>(512, 0x3C)).ok());
    if (patched)
      LoadPatch(h, 0xFC00, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x84, 0xB2}, 0x9000, 0x8470);
    else
      run.LoadLlfPatch();
    ASSERT_TRUE(run.Df(1) && run.Download(JobImage(8192, EmuImageJob::Erase, 0x3185)) && run.Df(0) && run.C2());
    ASSERT_TRUE(h.None(Cdb(0xC6)).ok() && run.Poll());
    EXPECT_EQ(h.In(Cdb(0xC4, 0, sector, 0, 1), 512).data, std::vector<std::uint8_t>(512, patched ? 0xFF : 0x3C));
    EXPECT_TRUE(run.FindMarkedBlock(0)) << "the defect tables stay";
  }
}

}  // namespace
}  // namespace emu::test
