/*
 * Drives the emulated device through restarts, replugs and reopened state, and checks what changes
 * and what is kept. Most restart tests follow one order: write a routine or its entry registers,
 * send C7 or D8 10, move the emulated clock past the 1500 ms absence, then look at the drive
 * again. Settings written to the USB parameter block take effect only at the next start, which
 * Pull and Plug bring about. The later tests work on the state file itself: a damaged one must be
 * refused and kept, and a failed save must leave the previous one untouched.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/drive_fixture/drive_fixture.h"

namespace emu::test {
namespace {

// These 52 bytes go to 0xFFA0 up to 0xFFD3. The loader's loop repeats the length, so the two must
// change together.
const std::uint8_t kRoutine1109[52] = {
    0xC2, 0x46, 0xC2, 0x04, 0x90, 0xA0, 0x08, 0xE0, 0x44, 0x01, 0xF0, 0x90, 0x00, 0xEE, 0xE4, 0xF0, 0xA3, 0x74,
    0x55, 0xF0, 0x12, 0xAD, 0x19, 0x30, 0x04, 0xFD, 0x90, 0x70, 0x07, 0xE4, 0xF0, 0x74, 0x03, 0xF0, 0x90, 0x40,
    0x30, 0x74, 0x5A, 0xF0, 0x74, 0x00, 0xF0, 0x90, 0x40, 0x2E, 0x74, 0x11, 0xF0, 0x02, 0x00, 0x00};

// Registers 0x9000 to 0x904F are first set to FF so that no older entry stays active. The routine
// is written between unlocking and locking the patch guard, and the four entry registers come
// last, when the routine is complete. With corrupt set, the lowest bit of byte 30 is flipped, F0
// becoming F1, and everything else stays the same.
void LoadRestartRoutine(DriveHarness& h, bool corrupt = false) {
  for (std::uint16_t r = 0x9000; r < 0x9050; ++r) h.Reg(r, 0xFF);
  h.Reg(kPatchGuardRegister, kPatchGuardUnlock);
  for (int i = 0; i < 52; ++i)
    h.Reg(static_cast<std::uint16_t>(0xFFA0 + i), static_cast<std::uint8_t>(kRoutine1109[i] ^ (corrupt && i == 30)));
  h.Reg(kPatchGuardRegister, kPatchGuardLock);
  h.Reg(0x9013, 0xA0), h.Reg(0x9012, 0xFF), h.Reg(0x9011, 0x61), h.Reg(0x9010, 0x83);
}

class RestartTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(RestartTest, RestartRoutineTakesTheDriveAwayForTheSetDelay) {
  auto cfg = DriveHarness::DefaultConfig();
  cfg.newPathOnRestart = true;
  DriveHarness h(cfg, dir.path() + "/d");
  std::vector<bool> events;
  // The listener records each change of presence, so the test can demand exactly one departure and
  // one return, in that order.
  h.drive().AddListener([&](Drive&, bool present) { events.push_back(present); });
  std::string path0 = h.drive().pathSuffix();
  LoadRestartRoutine(h);
  // The command itself still succeeds; the drive is gone only afterwards.
  ASSERT_TRUE(h.None(Cdb(0xC7)).ok());
  EXPECT_FALSE(h.drive().present());
  // An absent drive fails at the transport, not with a SCSI status.
  EXPECT_FALSE(h.In(Cdb(0xCA), 512).result.transportOk);
  // 1499 ms and then 1 more pin the return to exactly 1500 ms.
  h.Advance(1499);
  EXPECT_FALSE(h.drive().present());
  h.Advance(1);
  EXPECT_TRUE(h.drive().present());
  EXPECT_EQ(events, (std::vector<bool>{false, true}));
  EXPECT_EQ(h.drive().generation(), 1u);
  EXPECT_NE(h.drive().pathSuffix(), path0);
  // A fresh controller: patch registers cleared again.
  EXPECT_EQ(h.Mem(0x9010)[3], 0xFF);
  // Opcode 00 is TEST UNIT READY: with no not-ready time configured, the returned drive takes
  // commands at once.
  EXPECT_TRUE(h.None({0x00, 0, 0, 0, 0, 0}).ok());
}

TEST_F(RestartTest, CorruptRoutineHangsAndNeverReturnFaultKeepsItAway) {
  for (bool corrupt : {true, false}) {
    SCOPED_TRACE(corrupt ? "corrupt routine" : "never-return fault");
    auto cfg = DriveHarness::DefaultConfig();
    // Just one cause is active in each pass: either the routine is damaged or an intact one meets
    // the fault.
    cfg.faults.neverReturn = !corrupt;
    DriveHarness h(cfg, dir.path() + (corrupt ? "/a" : "/b"));
    LoadRestartRoutine(h, corrupt);
    ASSERT_TRUE(h.None(Cdb(0xC7)).ok());
    // Ten minutes, far beyond the 1500 ms of a normal restart, so a drive that is merely slow
    // cannot pass for one that hangs.
    h.Advance(600000);
    EXPECT_FALSE(h.drive().present());
    h.drive().Plug();  // power cycle
    EXPECT_TRUE(h.drive().present());
  }
}

TEST_F(RestartTest, C7WithTheFormatPatchInPlaceStaysOnTheBus) {
  DriveHarness h(DriveHarness::DefaultConfig(), dir.path() + "/d");
  // With 00 and FC in these two registers C7 leaves the drive present. Setting only 0x9002 back to
  // FF is enough to make the same command a restart.
  h.Reg(0x9003, 0x00), h.Reg(0x9002, 0xFC);
  ASSERT_TRUE(h.None(Cdb(0xC7)).ok());
  EXPECT_TRUE(h.drive().present());
  h.Reg(0x9002, 0xFF);
  ASSERT_TRUE(h.None(Cdb(0xC7)).ok());  // nothing loaded: a plain restart
  EXPECT_FALSE(h.drive().present());
}

TEST_F(RestartTest, StateSurvivesRestartAndANewProcess) {
  DriveHarness h(DriveHarness::DefaultConfig(), dir.path() + "/d");
  // Each area gets its own pattern number, so data landing in the wrong area would show up in the
  // comparison.
  auto lba = Pattern(1024, 1), info = Pattern(512, 2), hidden = Pattern(512, 3), page = Pattern(2048, 4);
  ASSERT_TRUE(h.Out(Cdb(0x2A, 0, 5000, 0, 2), lba).ok());
  ASSERT_TRUE(h.Out(Cdb(0xD3, 0, 2), info).ok());
  ASSERT_TRUE(h.Out(Cdb(0xD8, 0x08, 77, 0, 1), hidden).ok());
  // Sector 20 x 256 = 5120 is the start of flash block 20, and 4 sectors are the 2048 bytes of one
  // page.
  ASSERT_TRUE(h.Out(Cdb(0xC3, 0, 20 * 256, 6, 4), page).ok());
  ASSERT_TRUE(h.None(Cdb(0xD8, 0x0D, 0x01000000)).ok());
  // Reads back all five things written above, the last being the flag set by D8 0D, which shows up
  // as 80 in byte 2 of D8 02. It runs twice, after the restart and after the reopen, so a loss can
  // be tied to one of them.
  auto check = [&] {
    EXPECT_EQ(h.In(Cdb(0x28, 0, 5000, 0, 2), 1024).data, lba);
    EXPECT_EQ(h.In(Cdb(0xD4, 0, 2, 0, 1), 512).data, info);
    EXPECT_EQ(h.In(Cdb(0xD8, 0x07, 77, 0, 1), 512).data, hidden);
    EXPECT_EQ(h.In(Cdb(0xC4, 0, 20 * 256, 0, 4), 2048).data, page);
    EXPECT_EQ(h.In(Cdb(0xD8, 0x02), 512).data[2], 0x80);
  };
  ASSERT_TRUE(h.None(Cdb(0xD8, 0x10, 0x60000000)).ok());
  h.Advance(2000);
  ASSERT_TRUE(h.drive().present());
  check();
  h.Reopen();
  check();
  // The media image is readable from outside: LBA n at byte n x 512.
  std::FILE* f = std::fopen((dir.path() + "/d/media.img").c_str(), "rb");
  // An assertion, because the seek and read below need an open file.
  ASSERT_NE(f, nullptr);
  std::vector<std::uint8_t> raw(1024);
  // 5000 x 512 = byte 2560000. The harness is still open here, so the sectors must already have
  // reached the file.
  std::fseek(f, 5000L * 512, SEEK_SET);
  ASSERT_EQ(std::fread(raw.data(), 1, raw.size(), f), raw.size());
  std::fclose(f);
  EXPECT_EQ(raw, lba);
}

TEST_F(RestartTest, RestartGroupBringsAMultiLunDriveBackWithOneLun) {
  auto cfg = DriveHarness::DefaultConfig(0x31851109);
  cfg.luns = 2;
  DriveHarness h(cfg, dir.path() + "/d");
  EXPECT_EQ(h.drive().lunCount(), 2);
  // Cleared first, then filled with the entry that makes the drive return with one LUN.
  for (std::uint16_t r : {0x9000, 0x9001, 0x9002, 0x9003}) h.Reg(r, 0xFF);
  h.Reg(0x9003, 0xA4), h.Reg(0x9002, 0x08), h.Reg(0x9001, 0x85), h.Reg(0x9000, 0x5A);
  ASSERT_TRUE(h.None(Cdb(0xD8, 0x10, 0x60000000)).ok());
  h.Advance(1500);
  ASSERT_TRUE(h.drive().present());
  EXPECT_EQ(h.drive().lunCount(), 1);
}

TEST_F(RestartTest, SerialRepairWritesTheDigitsOfTheUsbAddress) {
  auto cfg = DriveHarness::DefaultConfig(0x31850801);
  cfg.serialOk = false;
  // The address 0x3C must match the digits '3' and 'C' built into the routine below.
  cfg.usbAddress = 0x3C;
  DriveHarness h(cfg, dir.path() + "/d");
  // The window starts at 0x011D, so index 0x5B is memory 0x0178, where the USB address is kept.
  // The first serial byte lies below '0' at this point, which marks the serial as broken.
  auto sn = h.Mem(0x011D);
  ASSERT_LT(sn[0], 0x30);
  ASSERT_EQ(sn[0x5B], 0x3C);
  // The two digits sit at indexes 4 and 8. This part goes to 0xFFC0 and the six bytes of b to
  // 0xFFF0, both while the guard is unlocked.
  std::uint8_t a[19] = {0x90, 0x01, 0x1D, 0x74, '3', 0xF0, 0xA3, 0x74, 'C', 0xF0,
                        0xA3, 0xE4, 0xF0, 0x90, 0x70, 0xC0, 0x02, 0xA4, 0x6A};
  std::uint8_t b[6] = {0x12, 0xAC, 0x15, 0x02, 0x00, 0x00};
  h.Reg(kPatchGuardRegister, kPatchGuardUnlock);
  for (int i = 0; i < 19; ++i) h.Reg(static_cast<std::uint16_t>(0xFFC0 + i), a[i]);
  for (int i = 0; i < 6; ++i) h.Reg(static_cast<std::uint16_t>(0xFFF0 + i), b[i]);
  h.Reg(kPatchGuardRegister, kPatchGuardLock);
  const std::pair<std::uint16_t, std::uint8_t> regs[] = {{0x9004, 0xA4}, {0x9005, 0x67}, {0x9006, 0xFF},
                                                         {0x9007, 0xC0}, {0x9003, 0xF0}, {0x9002, 0xFF},
                                                         {0x9001, 0xF9}, {0x9000, 0x44}, {0x900B, 0x67},
                                                         {0x900A, 0x7E}, {0x9009, 0x69}, {0x9008, 0x7C}};
  // The registers are written in the listed order, and only after both parts of the routine are in
  // place and the guard is locked.
  for (auto [r, v] : regs) h.Reg(r, v);
  ASSERT_TRUE(h.None(Cdb(0xC7)).ok());
  h.Advance(1500);
  ASSERT_TRUE(h.drive().present());
  sn = h.Mem(0x011D);
  EXPECT_EQ(sn[0], '3');
  EXPECT_EQ(sn[1], 'C');
  EXPECT_EQ(sn[2], 0);
  // Reopening shows that the repaired serial was stored and not just held in memory.
  h.Reopen();
  EXPECT_EQ(h.Mem(0x011D)[0], '3');
}

TEST_F(RestartTest, NotReadyWindowAfterReturn) {
  auto cfg = DriveHarness::DefaultConfig();
  cfg.notReadyMs = 1000;
  DriveHarness h(cfg, dir.path() + "/d");
  // Pull and Plug give the drive a new start, and the not-ready time counts from there.
  h.drive().Pull();
  h.drive().Plug();
  Reply r = h.None({0x00, 0, 0, 0, 0, 0});
  // Status 2 is CHECK CONDITION, and sense byte 12 with 04 says that the logical unit is not
  // ready.
  EXPECT_EQ(r.result.status, 2);
  EXPECT_EQ(r.result.sense[12], 0x04);
  h.Advance(1000);
  EXPECT_TRUE(h.None({0x00, 0, 0, 0, 0, 0}).ok());
}

TEST_F(RestartTest, UsbParameterBlockConfiguresTheDriveFromItsNextStartReleaseClearsTheMarker) {
  DriveHarness h(DriveHarness::DefaultConfig(0x31851109), dir.path() + "/d");
  EXPECT_EQ(h.Mem(0x0178)[0x49], 0x00);
  std::vector<std::uint8_t> block(512, 0);
  // The tag 03 with its complement FC is what the next start recognises.
  block[0] = 0x03, block[1] = 0xFC;
  ASSERT_TRUE(h.Out(Cdb(0xD3, 0, 16), block).ok());
  h.drive().Pull();
  h.drive().Plug();
  auto m = h.Mem(0x0178);
  // Offsets 0x49 and 0x4A from 0x0178 are memory 0x01C1 and 0x01C2, the same two bytes that the
  // register writes below set to FF.
  EXPECT_EQ(m[0x49], 0x55);
  EXPECT_EQ(m[0x4A], 0x66);
  EXPECT_EQ(m[20], h.drive().config().usbAddress);  // 0x018C
  h.Reg(0x01C1, 0xFF), h.Reg(0x01C2, 0xFF);
  EXPECT_EQ(h.Mem(0x0178)[0x49], 0xFF);
}

TEST_F(RestartTest, LedFollowsThePlatformsRegisters) {
  DriveHarness a(DriveHarness::DefaultConfig(0x31851109), dir.path() + "/a");
  a.Reg(0x00AB, 100);
  EXPECT_EQ(a.drive().ledLevel(), 100);
  a.Reg(0x600B, 0);
  EXPECT_EQ(a.drive().ledLevel(), 0);
  DriveHarness b(DriveHarness::DefaultConfig(0x34170100), dir.path() + "/b");
  // This platform needs its four entry registers and 0x400C before the level in 0x400D shows.
  // Clearing 0x400B alone then turns the LED off, although 0x400D still holds 100.
  b.Reg(0x9013, 0x0B), b.Reg(0x9012, 0x0C), b.Reg(0x9011, 0xFC), b.Reg(0x9010, 0x0B), b.Reg(0x400C, 1);
  b.Reg(0x400B, 1), b.Reg(0x400D, 100);
  EXPECT_EQ(b.drive().ledLevel(), 100);
  b.Reg(0x400B, 0);
  EXPECT_EQ(b.drive().ledLevel(), 0);
}

TEST_F(RestartTest, LunStatusOf3417WithAndWithoutTheProductionMarkPatch) {
  auto cfg = DriveHarness::DefaultConfig(0x34170100);
  cfg.usbAddress = 9;
  DriveHarness h(cfg, dir.path() + "/d");
  // Without the patch, byte 0 is the USB address; after the routine and its entry are loaded the
  // same command gives 0.
  EXPECT_EQ(h.In(Cdb(0xD8, 0x02), 512).data[0], 9);
  const std::uint8_t routine[8] = {0xB0, 0xC1, 0x24, 0x21, 0xA6, 0x68, 0x5A, 0x06};
  h.Reg(kPatchGuardRegister, kPatchGuardUnlock);
  for (int i = 0; i < 8; ++i) h.Reg(static_cast<std::uint16_t>(0xFFF0 + i), routine[i]);
  h.Reg(kPatchGuardRegister, kPatchGuardLock);
  h.Reg(0x904F, 0xF0), h.Reg(0x904E, 0xFF), h.Reg(0x904D, 0x7F), h.Reg(0x904C, 0x4C);
  EXPECT_EQ(h.In(Cdb(0xD8, 0x02), 512).data[0], 0);  // not produced yet
}

}  // namespace
}  // namespace emu::test

namespace emu::test {
namespace {

// Reads in binary mode, so the comparison is byte for byte. A file that cannot be opened gives an
// empty string.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(RestartDamagedState, ADamagedStateFileIsRefusedByNameAndLeftInPlace) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"empty, as a save cut short leaves it", ""},
      {"cut off", R"({"writeProtect": true, "capaci)"},
      {"values of the wrong type", R"({"writeProtect": "yes", "capacitySectors": [1]})"},
      {"not an object", "[1, 2]"},
      {"layout not an object", R"({"layout": 7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto cfg = DriveHarness::DefaultConfig();
    { DriveHarness h(cfg, dir.path() + "/d"); }
    std::string path = dir.path() + "/d/state.json";
    // The temporary stream closes at the end of this statement, so the damaged text is on disk
    // before the drive is created.
    std::ofstream(path, std::ios::trunc) << c.text;
    std::string error;
    // Called directly instead of through the harness to get at the null result and the error text.
    EXPECT_EQ(Drive::Create(cfg, dir.path() + "/d", error), nullptr);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    EXPECT_EQ(FileText(path), c.text) << "the file is kept for repair";
  }
}

// Files of this process may not grow past `bytes`; writes beyond fail with EFBIG as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Must come before the limit: by default SIGXFSZ ends the process, while an ignored signal
    // lets the write return an error.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    // Only the soft limit is lowered, so the destructor may raise it again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

TEST(RestartDamagedState, ASaveThatCannotBeWrittenKeepsThePreviousStateFile) {
  TempDir dir;
  DriveHarness h(DriveHarness::DefaultConfig(), dir.path() + "/d");
  std::string path = dir.path() + "/d/state.json";
  ASSERT_TRUE(h.drive().Flush());
  std::string before = FileText(path);
  // The saved state has to be larger than the 16-byte limit, or the save below would fit and not
  // fail.
  ASSERT_GT(before.size(), 16u);
  {
    // The limit holds for the whole process, so its scope covers just the one save.
    FileSizeLimit full(16);
    EXPECT_FALSE(h.drive().Flush());
  }
  EXPECT_NE(h.drive().stateError().find(path), std::string::npos) << h.drive().stateError();
  EXPECT_EQ(FileText(path), before);
  // The unfinished temporary file must be gone as well as the old state kept.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  std::uint64_t capacity = h.drive().capacitySectors();
  h.Reopen();
  EXPECT_EQ(h.drive().capacitySectors(), capacity) << "the drive comes back as it was, not fresh";
  EXPECT_TRUE(h.drive().Flush());
  EXPECT_EQ(h.drive().stateError(), "");
}

}  // namespace
}  // namespace emu::test

namespace emu::test {
namespace {

TEST(RestartConfigured, ConfiguredDrivePresentsItsParameterBlocksIdentityAndLuns) {
  TempDir dir;
  DriveHarness h(DriveHarness::DefaultConfig(0x31851109), dir.path() + "/d");
  std::vector<std::uint8_t> block(512, 0);
  block[0] = 0x06, block[1] = 0xF9;
  // Both ids are stored low byte first: 34 12 reads as 0x1234 and 78 56 as 0x5678.
  block[2] = 0x34, block[3] = 0x12, block[4] = 0x78, block[5] = 0x56;
  std::memcpy(&block[34], "SN0123456789ABCDEF012345", 24);
  block[59] = 2;
  // The LUN entries start at byte 64 and are 13 bytes apart, so the second is at byte 77; byte 59
  // gives their number.
  block[64] = 0x00;       // LUN0: data
  block[64 + 13] = 0x85;  // LUN1: CD-ROM
  ASSERT_TRUE(h.Out(Cdb(0xD3, 0, 16), block).ok());
  EXPECT_EQ(h.drive().lunCount(), 1);  // from the next start on
  h.drive().Pull();
  h.drive().Plug();
  EXPECT_EQ(h.drive().lunCount(), 2);
  EXPECT_FALSE(h.drive().lunIsCdrom(0));
  EXPECT_TRUE(h.drive().lunIsCdrom(1));
  EXPECT_EQ(h.drive().usbIds(), (std::pair<std::uint16_t, std::uint16_t>{0x1234, 0x5678}));
  EXPECT_EQ(h.drive().usbSerial(), "SN0123456789ABCDEF012345");
}

}  // namespace
}  // namespace emu::test
