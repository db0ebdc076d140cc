/*
 * Restarts an emulated drive through the dialog's own routines and compares the register writes it
 * received with a list built by hand for each chip. One case table drives both restart routines,
 * and the drive's return delay decides whether the wait should succeed. A second test checks that
 * discovery turns down a chip id and leaves the volume handle invalid.
 */
#include <gtest/gtest.h>

#include <vector>

#include "diskmender/tests/support/one_drive_world.h"
#include "testing/stepped_clock.h"

namespace {

// Keeps the C1 commands in the order sent, with the address taken high byte first from CDB bytes 2
// and 3 and the value from byte 4. Bytes 90 50 5A there become the pair (0x9050, 0x5A).
std::vector<std::pair<WORD, BYTE>> RegisterWrites(const std::vector<emu::TraceEntry>& trace) {
  std::vector<std::pair<WORD, BYTE>> out;
  for (const auto& e : trace)
    if (e.cdb[0] == 0xC1) out.emplace_back(static_cast<WORD>(e.cdb[2] << 8 | e.cdb[3]), e.cdb[4]);
  return out;
}

using dmtest::OneDriveWorld;

}  // namespace

TEST(Restart, RegisterScriptsAndTheReturnWait) {
  struct Case {
    const char* name;
    DWORD chip;
    int delayMs;
    bool never;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"3185C back after 30 s", 0x31851109, 30000, false, true},
      {"3185B back after 30 s", 0x31850801, 30000, false, true},
      {"3417A back after 30 s", 0x34170100, 30000, false, true},
      {"3417E reset, back after 30 s", 0x34170200, 30000, false, true},
      // The return wait starts 5 s after the restart command and gives up 120 s later: a drive back
      // a minute after that is not waited for.
      {"back 180 s after the restart is too late", 0x31851109, 185000, false, false},
      {"never back", 0x34170200, 1500, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneDriveWorld w(c.chip, c.delayMs, c.never);
    // The clock stands still but for the step's own pauses: the return wait's polls fall at exact
    // machine times, however late a loaded host runs them.
    qvtest::SteppedClock held(w.scope.machine().clock());
    ASSERT_TRUE(w.dlg.FindDevice());
    EXPECT_EQ(w.dlg.m_chipId, c.chip);
    EXPECT_STREQ(w.dlg.m_devicePath, "\\\\.\\D:");
    // Tracing starts only after discovery, so the list compared below holds nothing but the
    // restart's own commands.
    w.drive().SetTracing(true);
    w.drive().ClearTrace();
    const DWORD generation = w.drive().generation();
    const BOOL ok = c.chip == 0x34170200 ? w.dlg.RebootDeviceByReset() : w.dlg.RebootDevice();
    EXPECT_EQ(ok != FALSE, c.ok);
    if (c.ok) {
      EXPECT_GT(w.drive().generation(), generation) << "the drive left the bus and came back";
      EXPECT_NE(w.dlg.m_hVolume, INVALID_HANDLE_VALUE);
    }

    std::vector<std::pair<WORD, BYTE>> expected;
    // 80 registers, 0x9000 to 0x904F, are filled with FF in ascending order before the chip's own
    // script.
    for (WORD r = 0x9000; r <= 0x904F; ++r) expected.emplace_back(r, 0xFF);
    expected.emplace_back(0x9050, 0x5A);
    BYTE restartCommand = 0xC7;
    if (c.chip == 0x34170200) {
      const BYTE reset[25] = {0x90, 0x00, 0x60, 0x74, 0xA0, 0xF0, 0x90, 0xA0, 0x08, 0xE0, 0x44, 0x01, 0xF0,
                              0x90, 0x40, 0x2E, 0x74, 0x02, 0xF0, 0x12, 0x0E, 0xA6, 0x02, 0x05, 0x5C};
      for (int i = 0; i < 25; ++i) expected.emplace_back(static_cast<WORD>(0xFF50 + i), reset[i]);
      expected.insert(expected.end(), {{0x9050, 0xA5}, {0x9003, 0x50}, {0x9002, 0xFF}, {0x9001, 0xBC}, {0x9000, 0x3F}});
      restartCommand = 0xD8;
    } else {
      // The patched address goes out low byte first: 0x8361 puts 61 in 0x9011, then 83 in 0x9010.
      const WORD patched = c.chip == 0x31850801 ? 0x44F9 : c.chip == 0x31851109 ? 0x8361 : 0x37BD;
      expected.insert(expected.end(), {{0xFFC0, 0x02}, {0xFFC1, 0x00}, {0xFFC2, 0x00}, {0x9050, 0xA5}, {0x9013, 0xC0},
                                       {0x9012, 0xFF}, {0x9011, BYTE(patched)}, {0x9010, BYTE(patched >> 8)}});
    }
    const auto trace = w.drive().trace();
    // The comparison is exact in order and length, and it also holds for the cases whose wait
    // fails.
    EXPECT_EQ(RegisterWrites(trace), expected);
    bool restarted = false;
    // C7 is told by its opcode alone, while D8 must also carry 10 A0, since D8 has other
    // subcommands.
    for (const auto& e : trace)
      if (e.cdb[0] == restartCommand && (restartCommand == 0xC7 || (e.cdb[1] == 0x10 && e.cdb[2] == 0xA0))) restarted = true;
    EXPECT_TRUE(restarted);
  }
}

TEST(Restart, DiscoveryRefusesOtherRevisions) {
  OneDriveWorld w(0x31859999, 1500, false);
  EXPECT_FALSE(w.dlg.FindDevice());
  EXPECT_EQ(w.dlg.m_hVolume, INVALID_HANDLE_VALUE);
}
