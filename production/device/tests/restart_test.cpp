// The controller restart and the waits against emulated drives: a restart that comes back (also
// under a new path), one that never does (secondary code 99), and drive letters that come, flicker
// or never come.
#include "production/device/controller_restart.h"

#include "platform/win/files.h"
#include "testing/production/device/usb_line.h"
#include "testing/stepped_clock.h"

namespace qvtest {
namespace {

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

class RestartTest : public UsbLine {
 protected:
  void LoadDrive(json drive) {
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4, {{2, drive}}))}));
    DEVICE_TOOL tool;
    tool.ScanUsbTopology();
  }

  // Tool port 2 opened as the scan display would.
  void OpenPort(DWORD chip) {
    const HUB_ENTRY& hub = g_Topology.table.hubs[1];
    ASSERT_TRUE(IsDriveKind(hub.bKind[1]));
    ResetPortRecord(ports[2]);
    std::snprintf(ports[2].szDevicePath, sizeof ports[2].szDevicePath, "%s", hub.szDevicePath[1]);
    ports[2].nTransportMode = hub.nTransportMode[1];
    ports[2].dwChipId = chip;
    ASSERT_TRUE(ports.OpenPort(2));
  }

  PORT_TABLE ports;
};

TEST_F(RestartTest, EachChipComesBackOpenOnItsPort) {
  // The clock stands still but for the restart's own pauses, so the drive's return and the time-out
  // fall at exact machine times however slowly a loaded host runs the checks between them.
  SteppedClock clock(scope.machine().clock());
  for (const char* chip : {"0x31850801", "0x31851109", "0x34170100", "0x34170200"}) {
    SCOPED_TRACE(chip);
    ResetTopologyState();
    LoadDrive(DriveJson("QVRS1", chip));
    DWORD chipId = static_cast<DWORD>(std::stoul(chip, nullptr, 16));
    OpenPort(chipId);
    std::uint32_t generation = DriveAt(1, 2)->generation();
    std::string path = ports[2].szDevicePath;
    EXPECT_EQ(RebootPortAndWait(2, ports[2]), 1);
    EXPECT_GT(DriveAt(1, 2)->generation(), generation) << "the controller restarted";
    EXPECT_EQ(ports[2].nSecondaryCode, 0);
    EXPECT_NE(ports[2].hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::string(ports[2].szDevicePath), path);
    CVendorCmd cmd(&ports[2].hDevice);
    cmd.SetTransportMode(ports[2].nTransportMode);
    DWORD read = 0;
    EXPECT_EQ(cmd.ReadChipId(&read), CVendorCmd::kStatusOk);
    EXPECT_EQ(read, chipId);
    ports.ClosePort(2);
  }
}

// The restart routine is loaded only for the chips the caller's rules list (every chip with one by
// default; edition 1.3 lists 0x31850801 and 0x31851109), and the rules say whether the drive's
// device node goes into its hub slot once it is back.
TEST_F(RestartTest, TheRulesNameTheChipsThatGetTheRoutineAndKeepTheDeviceNode) {
  const struct {
    const char* chip;
    bool edition13;
    bool routine, node;
  } cases[] = {{"0x31851109", false, true, false}, {"0x31851109", true, true, true},
               {"0x31850801", true, true, true},   {"0x34170100", false, true, false},
               {"0x34170100", true, false, false}};
  g_DeviceSettings.nLlfTimeOut = 5;
  // Held but for the restart's own pauses: on a fast clock a loaded host let the 5 s limit pass
  // before the drive was seen back.
  SteppedClock clock(scope.machine().clock());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.edition13 ? " 1.3" : " default"));
    ResetTopologyState();
    LoadDrive(DriveJson("QVRR1", c.chip, {{"trace", true}, {"traceFile", false}}));
    OpenPort(static_cast<DWORD>(std::stoul(c.chip, nullptr, 16)));
    g_Topology.table.hubs[1].dwDeviceNode[1] = 0;
    emu::Drive* drive = DriveAt(1, 2);
    drive->ClearTrace();
    const int back = c.edition13 ? RebootPortAndWait(2, ports[2], kRestartRules13) : RebootPortAndWait(2, ports[2]);
    bool loaded = false;
    for (const auto& e : drive->trace())
      if (e.cdb.size() > 3 && e.cdb[0] == 0xC1 && (e.cdb[2] << 8 | e.cdb[3]) >= 0xFFA0 &&
          (e.cdb[2] << 8 | e.cdb[3]) <= 0xFFD3)
        loaded = true;
    EXPECT_EQ(loaded, c.routine);
    if (c.routine) {
      EXPECT_EQ(back, 1);
      EXPECT_EQ(g_Topology.table.hubs[1].dwDeviceNode[1] != 0, c.node);
    }
    ports.ClosePort(2);
  }
  g_DeviceSettings.nLlfTimeOut = 20;
}

TEST_F(RestartTest, ADriveThatComesBackUnderANewPathIsReopenedThere) {
  LoadDrive(DriveJson("QVNEW", "0x31851109", {{"newPathOnRestart", true}}));
  OpenPort(0x31851109);
  std::string old = ports[2].szDevicePath;
  ASSERT_EQ(RebootPortAndWait(2, ports[2]), 1);
  std::string now = ports[2].szDevicePath;
  EXPECT_NE(now, old);
  EXPECT_EQ(now, devices->InterfacePathOf(DriveAt(1, 2)));
  EXPECT_EQ(now, std::string(g_Topology.table.hubs[1].szDevicePath[1]));
  EXPECT_EQ(g_Topology.table.hubs[1].nTransportMode[1], 1);
  HANDLE stale = CreateFile(old.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(stale, INVALID_HANDLE_VALUE) << "the old path is gone";
  ports.ClosePort(2);
}

TEST_F(RestartTest, ADriveThatNeverComesBackEndsAfterLlfTimeOutWithSecondaryCode99) {
  LoadDrive(DriveJson("QVGONE", "0x31851109", {{"faults", {{"neverReturn", true}}}}));
  OpenPort(0x31851109);
  g_DeviceSettings.nLlfTimeOut = 30;
  std::int64_t before = Now();
  EXPECT_EQ(RebootPortAndWait(2, ports[2]), 0);
  EXPECT_GE(Now() - before, 2000 + 30000);
  EXPECT_EQ(ports[2].nSecondaryCode, kSecondaryTimeOut);
  EXPECT_EQ(ports[2].hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(g_Topology.table.hubs[1].szDevicePath[1][0], 0);
}

TEST_F(RestartTest, DiskHasDriveLetterComparesDeviceNumbers) {
  LoadDrive(DriveJson("QVLET"));
  // Held: the letter comes 5 s after the plug however slowly the host runs the checks.
  SteppedClock clock(scope.machine().clock());
  devices->SetDefaultLetterPlan(platform::LetterPlan{false, 5000, {}});
  DriveAt(1, 2)->Pull();
  devices->Refresh();
  DriveAt(1, 2)->Plug();
  std::string path = devices->InterfacePathOf(DriveAt(1, 2));
  clock.Advance(4900);
  EXPECT_EQ(DiskHasDriveLetter(path.c_str()), 0) << "no letter yet";
  clock.Advance(600);
  EXPECT_EQ(DiskHasDriveLetter(path.c_str()), 1);
  EXPECT_EQ(devices->LetterOf(DriveAt(1, 2)), 'D');
  EXPECT_EQ(DiskHasDriveLetter("\\\\?\\usbstor#nothing"), 0);
  devices->SetDriverBinding(DriveAt(1, 2), platform::DriverBinding::Maker);
  path = devices->InterfacePathOf(DriveAt(1, 2));
  EXPECT_EQ(DiskHasDriveLetter(path.c_str()), 0) << "the maker's driver has no disk";
}

TEST_F(RestartTest, TheWorldSaysWhenTheLetterComesAndGoes) {
  // The letter comes at 20 s and is gone from 21 s to 23 s. Machine time stands still between the
  // steps, so each check sees exactly the moment it names however slowly the host runs.
  scope.machine().clock().SetSpeed(1e-6);
  LoadDrive(DriveJson("QVWL", "0x31851109", {{"letter", {{"delayMs", 20000}, {"gaps", {{1000, 3000}}}}}}));
  std::string path = devices->InterfacePathOf(DriveAt(1, 2));
  struct Step {
    std::int64_t atMs;
    int letter;
  };
  const std::int64_t start = Now();
  for (Step s : {Step{19990, 0}, Step{20010, 1}, Step{20990, 1}, Step{21010, 0}, Step{22990, 0}, Step{23010, 1}}) {
    scope.machine().clock().Advance(start + s.atMs - Now());
    EXPECT_EQ(DiskHasDriveLetter(path.c_str()), s.letter) << s.atMs;
  }
}

TEST_F(RestartTest, WaitForDriveLetterNeedsElevenSecondsWithoutAMiss) {
  struct Case {
    const char* name;
    platform::LetterPlan plan;
    int result;
    std::int64_t atLeastMs;
  };
  const Case cases[] = {
      {"steady", {false, 1000, {}}, 1, 11000},
      {"flickers once", {false, 0, {{5000, 6000}}}, 1, 5000 + 2500 + 11000},
      {"flickers every ten seconds", {false, 0, {{9000, 10000}, {19000, 20000}, {29000, 30000}, {39000, 40000}}}, 0,
       40000},
      {"never", {true, 0, {}}, 0, 40000},
  };
  LoadDrive(DriveJson("QVWAIT"));
  // The clock stands still: each probe takes one step of machine time and the pause after a miss
  // takes exactly its own, so every gap is seen as the continuous probing would see it.
  constexpr std::int64_t kProbeMs = 100;
  SteppedClock clock(scope.machine().clock());
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices->SetLetterPlan(DriveAt(1, 2), c.plan);
    DriveAt(1, 2)->Pull();
    devices->Refresh();
    DriveAt(1, 2)->Plug();
    std::string path = devices->InterfacePathOf(DriveAt(1, 2));
    ASSERT_FALSE(path.empty());
    int probes = 0;
    const std::int64_t before = Now();
    int result = WaitForDriveLetter(2, path.c_str(), &section, [&](LPCSTR p) {
      ++probes;
      clock.Advance(kProbeMs);
      return DiskHasDriveLetter(p);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_GE(Now() - before, c.atLeastMs);
    // The last period may begin just before the overall 40 s; a miss at its last probe sleeps once
    // more.
    EXPECT_LT(Now() - before, 40000 + 11000 + kProbeMs + 2500) << "a period begun in time is completed, no more";
    EXPECT_GT(probes, 0);
  }
  // Either timer's name taken by another kind of object ends the wait at once.
  for (const char* name : {"WaitDrvTimer2_2", "WaitDrvTimer1_2"}) {
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, name);
    ASSERT_NE(event, nullptr);
    int probes = 0;
    EXPECT_EQ(WaitForDriveLetter(2, "x", &section, [&](LPCSTR) { return ++probes, 1; }), 0);
    EXPECT_EQ(probes, 0);
    CloseHandle(event);
  }
  DeleteCriticalSection(&section);
}

}  // namespace
}  // namespace qvtest
