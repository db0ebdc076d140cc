// A drive whose port check restarted its controller, through edition 1.3's whole scan display on the
// emulated line: the port keeps its restart flag, the display writes the register table and
// restarts it, opens the drive again and identifies it like any other.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "production/edition13/tests/scan13_fixture.h"

namespace {

using namespace scantest;
using platform::ui::TestDriver;

// Positions in the drive's command trace of the steps the display takes after the check.
struct Steps {
  int checkRestart = -1;  // the port check's restart (0xD8 0x10 0xA0)
  int tableEnd = -1;      // the table's last write, 0x9000 := 0x3F (0xC1)
  int tableRestart = -1;  // the display's restart after the table
  int chipIdAfter = -1;   // the chip id read on the reopened drive (0xCA)
};

Steps Find(const std::vector<emu::TraceEntry>& trace) {
  Steps s;
  for (int i = 0; i < static_cast<int>(trace.size()); ++i) {
    const auto& c = trace[i].cdb;
    if (c.size() >= 3 && c[0] == 0xD8 && c[1] == 0x10 && c[2] == 0xA0) {
      if (s.tableEnd >= 0 && s.tableRestart < 0)
        s.tableRestart = i;
      else if (s.checkRestart < 0)
        s.checkRestart = i;
    }
    if (c.size() >= 5 && c[0] == 0xC1 && c[2] == 0x90 && c[3] == 0x00 && c[4] == 0x3F && s.checkRestart >= 0 &&
        s.tableEnd < 0)
      s.tableEnd = i;
    if (!c.empty() && c[0] == 0xCA && s.tableRestart >= 0 && s.chipIdAfter < 0) s.chipIdAfter = i;
  }
  return s;
}

TEST_F(Scan13Test, RestartedDriveGetsTheRegisterTableThenIsReopenedAndIdentified) {
  json restarting = Drive("R2", "0x34170100", {{"cdromLuns", {1}}});
  restarting["luns"] = 2;
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x31851109")}, {2, restarting}})}));
  emu::Drive* drive = DriveAt(1, 2);
  drive->SetTracing(true);
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitBetweenPasses(dlg, [&] {
      return dlg.m_ports[2].dwChipId == 0x34170100 && Shows(d, 1, kFreshText) && Shows(d, 2, kFreshText);
    })) << Field(d, 2);
    CSingleLock lock(&dlg.m_runLock);
    dlg.LockRunLock(lock);
    EXPECT_EQ(dlg.m_ports[2].nRestartFlag, 1);
    EXPECT_EQ(dlg.m_ports[1].nRestartFlag, 0);
    EXPECT_EQ(dlg.m_ports[2].nErrorCode, 0);
    EXPECT_EQ(PortPresenceText().substr(0, 4), "Y,Y,");
    const Steps s = Find(drive->trace());
    EXPECT_GE(s.checkRestart, 0);
    EXPECT_GT(s.tableEnd, s.checkRestart);
    EXPECT_GT(s.tableRestart, s.tableEnd);
    EXPECT_GT(s.chipIdAfter, s.tableRestart);
  });
  drive->SetTracing(false);
}

}  // namespace
