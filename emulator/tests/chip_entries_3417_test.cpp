// The second 3417 revision's own patch entries: its LUN-status routine through slot 0x9028 and its
// LED entry, beside the first revision's that every revision takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "emulator/patch_guard.h"
#include "testing/drive_fixture/drive_fixture.h"

namespace emu::test {
namespace {

// A produced drive: configured, with a valid flash layout.
void WriteProducedState(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/state.json") << R"({"configured": true, "layout": {"valid": true}})";
}

// Opens the guard before the copy and closes it after, since patch memory takes register writes
// only while it is open; without the unlock the eight bytes would not land at 0xFFF0 to 0xFFF7.
// The array reference makes a routine of another length a compile error.
void LoadRoutine(DriveHarness& h, const std::uint8_t (&routine)[8]) {
  h.Reg(kPatchGuardRegister, kPatchGuardUnlock);
  for (int i = 0; i < 8; ++i) h.Reg(static_cast<std::uint16_t>(0xFFF0 + i), routine[i]);
  h.Reg(kPatchGuardRegister, kPatchGuardLock);
}

TEST(ChipEntries3417Test, ProductionMarkThroughEachRevisionsSlot) {
  const std::uint8_t routineA[8] = {0xB0, 0xC1, 0x24, 0x21, 0xA6, 0x68, 0x5A, 0x06};
  const std::uint8_t routineB[8] = {0xE4, 0xA2, 0x11, 0x92, 0xE0, 0x02, 0x3E, 0x9A};
  struct Case {
    const char* what;
    std::uint32_t chip;
    int slot;  // 0: no patch, 0x904C or 0x9028
    bool second;
    int mark;  // LUN status byte 0
  } cases[] = {
      {"0x34170200 without a patch", 0x34170200, 0, false, 0},
      {"0x34170200 through its own slot", 0x34170200, 0x9028, true, 1},
      {"0x34170200 through the first revision's slot", 0x34170200, 0x904C, false, 1},
      {"0x34170200 with the first revision's routine in its slot", 0x34170200, 0x9028, false, 0},
      {"0x34170100 does not take the second slot", 0x34170100, 0x9028, true, 7},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder per case keeps one case's stored state out of the next. The state file goes in
    // before the harness is built on that folder.
    const std::string folder = dir.path() + "/d" + std::to_string(n++);
    WriteProducedState(folder);
    auto cfg = DriveHarness::DefaultConfig(c.chip);
    // The refused case expects mark 7, the same number as this address, so it cannot be mistaken
    // for the 0 or 1 of the other cases.
    cfg.usbAddress = 7;
    DriveHarness h(cfg, folder);
    if (c.slot != 0) {
      LoadRoutine(h, c.second ? routineB : routineA);
      const std::uint8_t entry[4] = {0xF0, 0xFF, static_cast<std::uint8_t>(c.slot == 0x9028 ? 0x98 : 0x7F),
                                     static_cast<std::uint8_t>(c.slot == 0x9028 ? 0x3E : 0x4C)};
      // Writes from the highest address down: for slot 0x9028, 0xF0 goes to 0x902B, 0xFF to
      // 0x902A, 0x98 to 0x9029 and 0x3E to 0x9028. The first two bytes match the 0xFFF0 where
      // LoadRoutine put the routine.
      for (int i = 0; i < 4; ++i) h.Reg(static_cast<std::uint16_t>(c.slot + 3 - i), entry[i]);
    }
    EXPECT_EQ(h.In(Cdb(0xD8, 0x02), 512).data[0], c.mark);
  }
}

// The last case differs from the first only in the byte at 0x9010, 0x0C for 0x0B, and that alone
// keeps the level at 0.
TEST(ChipEntries3417Test, LedThroughEachRevisionsEntry) {
  struct Case {
    std::uint32_t chip;
    std::uint8_t entry[4];  // 0x9013 down to 0x9010
    int level;
  } cases[] = {
      {0x34170200, {0xFA, 0x0B, 0xEB, 0x0B}, 100},
      {0x34170200, {0x0B, 0x0C, 0xFC, 0x0B}, 100},
      {0x34170100, {0xFA, 0x0B, 0xEB, 0x0B}, 0},
      {0x34170200, {0xFA, 0x0B, 0xEB, 0x0C}, 0},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    DriveHarness h(DriveHarness::DefaultConfig(c.chip), dir.path() + "/l" + std::to_string(n++));
    for (int i = 0; i < 4; ++i) h.Reg(static_cast<std::uint16_t>(0x9013 - i), c.entry[i]);
    h.Reg(0x400C, 1), h.Reg(0x400B, 1), h.Reg(0x400D, 100);
    EXPECT_EQ(h.drive().ledLevel(), c.level);
  }
}

}  // namespace
}  // namespace emu::test
