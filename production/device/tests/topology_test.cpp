// The topology scan against emulated lines: numbering of leaf-hub and root-hub ports, renumbering
// when the hub set changes, re-verify while a port is busy and the settle wait after a run, the
// fixture hubs of the power-board mode, the hub reset and the sixteen-drive line.
#include "production/device/topology.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dev/device_registry.h"
#include "platform/dev/scsi_device_object.h"
#include "platform/dev/usb_device_tree.h"
#include "platform/machine/sysfs_usb.h"
#include "testing/production/device/usb_line.h"
#include "testing/source_dir.h"
#include "testing/temp_folder/temp_folder.h"

namespace qvtest {
namespace {

// The two names differ only in their last digit, and ToolPortOf tells hubs apart by the whole
// name.
constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";
constexpr const char* kHubB = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&2";

// Each scan runs on a fresh DEVICE_TOOL. What the tests set or expect to last from one scan to the
// next, such as busy flags and port numbers, is in g_Topology.
void Scan() {
  DEVICE_TOOL tool;
  tool.ScanUsbTopology();
}

// Tool port (1-based) of a hub port.
int ToolPortOf(const std::string& hubName, int port) {
  // The table stores numbers from zero, the same value that indexes portMap: tool port 9 is
  // portMap[8]. The result is 0 for a port without a number and -1 for a hub missing from the
  // table, so the two cases cannot be mistaken for each other.
  const HUB_TABLE& t = g_Topology.table;
  for (int h = 0; h < t.nHubCount; ++h)
    if (hubName == t.hubs[h].szName) {
      BYTE n = t.hubs[h].bToolPort[port - 1];
      return n == kNoToolPort ? 0 : n + 1;
    }
  return -1;
}

class TopologyTest : public UsbLine {};

TEST_F(TopologyTest, LeafHubPortsAreNumberedInTableOrderAndALaterDriveKeepsItsPort) {
  // The numbers after a hub's name are its parent's index in this array and the parent's port. The
  // root hub has parent -1, and hub B hangs on port 2 of hub 0.
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson(kHubA, 0, 1, Ports(4, {{3, DriveJson("QVA3")}})),
                    HubJson(kHubB, 0, 2, Ports(4))}));
  DriveAt(1, 3)->Pull();
  Scan();
  // This refers to the global table and is no copy, so the checks after the second scan read that
  // scan's result through it.
  const HUB_TABLE& t = g_Topology.table;
  ASSERT_EQ(t.nHubCount, 3);
  EXPECT_STREQ(t.hubs[0].szName, kRootHub);
  EXPECT_EQ(t.hubs[0].bDepth, 0);
  EXPECT_EQ(t.hubs[0].bHasChildHub, 1);
  EXPECT_EQ(t.hubs[0].bKind[0], kPortKindHub);
  EXPECT_EQ(t.hubs[1].bDepth, 1);
  EXPECT_EQ(t.nMaxDepth, 1);
  // The ports of both leaf hubs are numbered although no drive is plugged in at this point: hub A
  // takes 1 to 4 and hub B 5 to 8.
  for (int port = 1; port <= 4; ++port) {
    EXPECT_EQ(ToolPortOf(kHubA, port), port);
    EXPECT_EQ(ToolPortOf(kHubB, port), port + 4);
  }
  // The first scan marks all sixteen entries as changed, also those from 8 on, which no hub port
  // here uses.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g_Topology.portMap[i].nState, kMapChanged) << i;
  EXPECT_EQ(g_Topology.portMap[2].nPresent, 0);

  DriveAt(1, 3)->Plug();
  Scan();
  EXPECT_EQ(ToolPortOf(kHubA, 3), 3);
  const PORT_MAP_ENTRY& m = g_Topology.portMap[2];
  EXPECT_EQ(m.nPresent, 1);
  EXPECT_EQ(m.nState, kMapChanged);
  EXPECT_EQ(m.bHubIndex, 1);
  // Slots count from zero, so port 3 of the hub is slot 2.
  EXPECT_EQ(m.bHubSlot, 2);
  EXPECT_EQ(t.hubs[1].bKind[2], kPortKindDrive);
  EXPECT_EQ(t.hubs[1].nTransportMode[2], 1);
  EXPECT_EQ(std::string(t.hubs[1].szDevicePath[2]), devices->InterfacePathOf(DriveAt(1, 3)));
  // The drive on tool port 3 is the single difference between the two scans, so the other fifteen
  // entries must not be reported again.
  for (int i = 0; i < 16; ++i) {
    if (i != 2) {
      EXPECT_EQ(g_Topology.portMap[i].nState, kMapUnchanged) << i;
    }
  }
}

TEST_F(TopologyTest, ARootHubDriveTakesTheNumberAfterTheLeafPortsAndKeepsIt) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4, {{3, DriveJson("QVROOT")}})),
                    HubJson(kHubA, 0, 1, Ports(4)), HubJson(kHubB, 0, 2, Ports(4))}));
  // Repeated scans must not hand out further numbers. The eight leaf ports take 1 to 8, the root
  // hub's drive takes 9, and the empty root port 4 stays without one.
  for (int round = 0; round < 3; ++round) {
    Scan();
    EXPECT_EQ(ToolPortOf(kRootHub, 3), 9) << round;
    EXPECT_EQ(ToolPortOf(kRootHub, 4), 0) << round;
    EXPECT_EQ(g_Topology.portMap[8].nPresent, 1);
    EXPECT_EQ(g_Topology.portMap[8].nState, round == 0 ? kMapChanged : kMapUnchanged);
  }
  // Pulled and put back on an unchanged hub set: the same number again.
  DriveAt(0, 3)->Pull();
  Scan();
  // Only the presence goes; the number stays tied to root port 3, which is why the drive comes
  // back at the same entry below.
  EXPECT_EQ(g_Topology.portMap[8].nPresent, 0);
  DriveAt(0, 3)->Plug();
  Scan();
  EXPECT_EQ(g_Topology.portMap[8].nPresent, 1);
  EXPECT_EQ(g_Topology.portMap[8].bHubIndex, 0);
}

TEST_F(TopologyTest, DeeperLeafHubsAreNumberedFirstThenDrivePortsOfDeeperHubs) {
  // Root port 1: leaf hub B (depth 1); root port 2: hub A (depth 1) with leaf hub C (depth 2) on its
  // port 1 and a drive on its port 2; a drive on root port 3. Table order: root, B, A, C.
  constexpr const char* kHubC = "USB#Vid_05e3&Pid_0608#6&2b3c4d5e&0&1";
  // Hub C names parent 2, which is hub A in this array. Hub A therefore has a child hub and is no
  // leaf, so its ports are not numbered as a block.
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4, {{3, DriveJson("QVROOT3")}})), HubJson(kHubB, 0, 1, Ports(4)),
                    HubJson(kHubA, 0, 2, Ports(4, {{2, DriveJson("QVA2")}})), HubJson(kHubC, 2, 1, Ports(4))}));
  Scan();
  const HUB_TABLE& t = g_Topology.table;
  ASSERT_EQ(t.nHubCount, 4);
  EXPECT_STREQ(t.hubs[1].szName, kHubB);
  EXPECT_STREQ(t.hubs[3].szName, kHubC);
  EXPECT_EQ(t.hubs[3].bDepth, 2);
  EXPECT_EQ(t.nMaxDepth, 2);
  // Depth outranks table order: hub C is last in the table but takes 1 to 4, and hub B, second in
  // the table, takes 5 to 8.
  for (int port = 1; port <= 4; ++port) {
    EXPECT_EQ(ToolPortOf(kHubC, port), port) << "depth 2 first";
    EXPECT_EQ(ToolPortOf(kHubB, port), port + 4) << "then depth 1";
  }
  // The leaf ports use up 1 to 8. The drive on hub A then gets 9 and the one on the root hub 10,
  // while hub A's empty port 3 gets nothing.
  EXPECT_EQ(ToolPortOf(kHubA, 2), 9) << "drive ports: hub A at depth 1 before the root hub";
  EXPECT_EQ(ToolPortOf(kHubA, 3), 0);
  EXPECT_EQ(ToolPortOf(kRootHub, 3), 10);
  EXPECT_EQ(g_Topology.portMap[8].nPresent, 1);
  EXPECT_EQ(g_Topology.portMap[9].nPresent, 1);
}

TEST_F(TopologyTest, OnAnUnchangedHubSetOnlyAPortThatWasEmptyTakesANewNumber) {
  // A drive newly on a root-hub port takes the next number.
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4, {{3, DriveJson("QVR3")}, {4, DriveJson("QVR4")}})),
                    HubJson(kHubB, 0, 1, Ports(4))}));
  DriveAt(0, 3)->Pull();
  DriveAt(0, 4)->Pull();
  // Both root drives are out, so this scan numbers just hub B's ports, 1 to 4, and 5 is the next
  // number free.
  Scan();
  EXPECT_EQ(ToolPortOf(kRootHub, 3), 0);
  // Port 4 is filled before port 3 to show that arrival decides, not port order: port 4 gets 5 and
  // port 3 gets 6.
  DriveAt(0, 4)->Plug();
  Scan();
  EXPECT_EQ(ToolPortOf(kRootHub, 4), 5);
  DriveAt(0, 3)->Plug();
  Scan();
  EXPECT_EQ(ToolPortOf(kRootHub, 3), 6);
  EXPECT_EQ(g_Topology.portMap[5].nPresent, 1);

  // The same number of hubs at the same depth, but the hub moved from root port 1 to port 2 and a
  // drive sits where it was: that port held a hub before and gets no number.
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4, {{1, DriveJson("QVR1")}})), HubJson(kHubB, 0, 2, Ports(4))}));
  // The hub count and depth match the scan before, so the numbers are kept and not dealt out
  // again, although hub B now sits on another root port.
  Scan();
  ASSERT_EQ(g_Topology.table.nHubCount, 2);
  EXPECT_EQ(g_Topology.table.hubs[0].bKind[0], kPortKindDrive);
  EXPECT_EQ(ToolPortOf(kRootHub, 1), 0);
  for (int port = 1; port <= 4; ++port) EXPECT_EQ(ToolPortOf(kHubB, port), port) << "kept";
  // Numbers 5 and 6 are taken, so a new one would have been 7, which is entry 6.
  EXPECT_EQ(g_Topology.portMap[6].nPresent, 0) << "no number handed out";
}

TEST_F(TopologyTest, TheReverifyKeepsDrivesOfBothPlatformsAndLosesAnyOtherChip) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1,
                                                                Ports(4, {{1, DriveJson("QVV1", "0x34170100")},
                                                                          {2, DriveJson("QVV2", "0x31851109")},
                                                                          {3, DriveJson("QVV3", "0x31850801")},
                                                                          {4, DriveJson("QVV4", "0x31851109")}}))}));
  Scan();
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(g_Topology.portMap[i].nPresent, 1) << i;
    // A busy port makes the next scan a re-verify instead of a full scan. All four are busy, so
    // the loss of a drive is judged on each of them.
    g_Topology.portMap[i].nBusy = 1;
  }
  // Drives 3 and 4 now answer chip ids one step off the two platforms.
  class ChipAnswer : public qv::ScsiTransport {
   public:
    explicit ChipAnswer(std::uint32_t id) : id_(id) {}
    // Answers command 0xCA with the chip id, high byte first, and any other command with success
    // and no data. The size check keeps the four-byte copy inside the caller's buffer.
    qv::ScsiResult Execute(const qv::ScsiRequest& r) override {
      if (r.cdb[0] == 0xCA && r.data.size() >= 4) {
        const std::uint8_t be[4] = {static_cast<std::uint8_t>(id_ >> 24), static_cast<std::uint8_t>(id_ >> 16),
                                    static_cast<std::uint8_t>(id_ >> 8), static_cast<std::uint8_t>(id_)};
        std::copy(be, be + 4, r.data.begin());
        return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
      }
      return qv::ScsiResult::Good(0);
    }
    std::uint32_t id_;
  };
  // The new answers are registered under the drives' own interface paths, and the drives stay
  // plugged in. The chip id is thus what gives them away: 0x3186 and 0x3418 in the upper half,
  // where the first scan saw 0x3185 and 0x3417.
  devices->registry().AddScsiDevice(devices->InterfacePathOf(DriveAt(1, 3)), std::make_shared<ChipAnswer>(0x31860801));
  devices->registry().AddScsiDevice(devices->InterfacePathOf(DriveAt(1, 4)), std::make_shared<ChipAnswer>(0x34180100));
  Scan();
  ASSERT_EQ(g_Topology.nScanMode, kScanModeReverify);
  // Drives 1 and 2 still answer 0x34170100 and 0x31851109 and are kept. The slots of the other two
  // are cleared in the hub table as well as marked lost.
  const int lost[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g_Topology.bLost[i], lost[i]) << i;
    EXPECT_EQ(g_Topology.table.hubs[1].bKind[i], lost[i] ? kPortKindNone : kPortKindDrive) << i;
  }
}

TEST_F(TopologyTest, AddingOrRemovingAHubRenumbersFromZero) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4)),
                    HubJson(kHubB, 0, 2, Ports(4, {{1, DriveJson("QVB1")}}))}));
  // Hub A is away before the first scan, so hub B is the one leaf hub and its port 1 becomes tool
  // port 1.
  devices->SetHubConnected(1, false);
  Scan();
  EXPECT_EQ(g_Topology.table.nHubCount, 2);
  EXPECT_EQ(ToolPortOf(kHubB, 1), 1);
  EXPECT_EQ(g_Topology.portMap[0].nPresent, 1);
  Scan();
  EXPECT_EQ(g_Topology.portMap[0].nState, kMapUnchanged);

  // Hub A comes back ahead of hub B in the table and takes 1 to 4. The drive on hub B, which has
  // not moved, goes from tool port 1 to 5.
  devices->SetHubConnected(1, true);
  Scan();
  EXPECT_EQ(g_Topology.table.nHubCount, 3);
  EXPECT_EQ(ToolPortOf(kHubA, 1), 1);
  EXPECT_EQ(ToolPortOf(kHubB, 1), 5);
  // Renumbering marks all entries as changed, also the ones that were empty before and still are.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g_Topology.portMap[i].nState, kMapChanged) << i;
  EXPECT_EQ(g_Topology.portMap[0].nPresent, 0);
  EXPECT_EQ(g_Topology.portMap[4].nPresent, 1);
}

TEST_F(TopologyTest, ABusyPortOnlyReverifiesAndTheRunEndIsFollowedBySixSeconds) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson(kHubA, 0, 1, Ports(4, {{1, DriveJson("QVA1")}, {2, DriveJson("QVA2")}}))}));
  Scan();
  ASSERT_EQ(g_Topology.portMap[0].nPresent, 1);
  // One busy port is enough to turn the scan for the whole line into a re-verify.
  g_Topology.portMap[0].nBusy = 1;
  // A drive pulled during the run is lost; the hub table is not rebuilt.
  DriveAt(1, 2)->Pull();
  Scan();
  EXPECT_EQ(g_Topology.nScanMode, kScanModeReverify);
  EXPECT_EQ(g_Topology.portMap[1].nPresent, 0);
  EXPECT_EQ(g_Topology.portMap[1].nState, kMapChanged);
  // The busy port still has its drive, so its entry is not touched by the loss next to it.
  EXPECT_EQ(g_Topology.portMap[0].nState, kMapUnchanged);
  EXPECT_EQ(g_Topology.bLost[1], 1);
  // The slot's device path is emptied with its kind, so the table no longer leads to the pulled
  // drive.
  EXPECT_EQ(g_Topology.table.hubs[1].szDevicePath[1][0], 0);
  EXPECT_EQ(g_Topology.table.hubs[1].bKind[1], kPortKindNone);
  DriveAt(1, 2)->Plug();

  int pumps = 0;
  // Counts the calls of the message pump, which show that the wait after a run keeps messages
  // moving.
  g_DeviceSettings.pumpMessages = [&] { ++pumps; };
  g_Topology.portMap[0].nBusy = 0;
  // Machine time in milliseconds. It is taken after the busy flag is cleared, so the difference
  // below spans the whole settle wait of the first full scan.
  std::int64_t before = Now();
  Scan();
  EXPECT_EQ(g_Topology.nScanMode, kScanModeFull);
  EXPECT_GE(Now() - before, 6000);
  EXPECT_GT(pumps, 0);
  // The drive was plugged back before the run ended. The full scan after the wait finds it again
  // and clears its lost mark.
  EXPECT_EQ(g_Topology.portMap[1].nPresent, 1);
  EXPECT_EQ(g_Topology.bLost[1], 0);

  int pumpsBefore = pumps;
  Scan();
  EXPECT_EQ(pumps, pumpsBefore) << "only the first scan after a run waits";
}

TEST_F(TopologyTest, APulledBusyPortIsHandedOverByItsLastResult) {
  struct Case {
    int lastRunFailed;
    int stateAfterPull;
    int busyAfterPull;
  };
  // After a good run the pulled port is released: changed and no longer busy. After a failed run
  // it stays busy and unchanged, so the failure remains on show with the drive gone.
  for (Case c : {Case{0, kMapChanged, 0}, Case{1, kMapUnchanged, 1}}) {
    SCOPED_TRACE(c.lastRunFailed);
    ResetTopologyState();
    if (!world) {
      Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                        HubJson(kHubA, 0, 1, Ports(4, {{1, DriveJson("QVA1")}, {2, DriveJson("QVA2")}}))}));
    }
    // The first round ends with the drive pulled, and the line is loaded only once, so the drive
    // has to go back in before the second round's scan.
    DriveAt(1, 1)->Plug();
    Scan();
    // A reference into the global map, so each check reads what the latest scan left there.
    PORT_MAP_ENTRY& m = g_Topology.portMap[0];
    m.nBusy = 1;
    m.nLastRunFailed = c.lastRunFailed;
    g_Topology.portMap[1].nBusy = 1;  // another port keeps the run going
    DriveAt(1, 1)->Pull();
    Scan();
    EXPECT_EQ(m.nPresent, 0);
    EXPECT_EQ(m.nState, c.stateAfterPull);
    EXPECT_EQ(m.nBusy, c.busyAfterPull);
    if (c.lastRunFailed) {
      // Port 1 still has nBusy set from the failed run, but its drive is gone. Clearing port 2
      // leaves no busy port with a drive in it.
      g_Topology.portMap[1].nBusy = 0;
      Scan();  // the run is over: full rescan, the failed port still shows its result
      EXPECT_EQ(m.nState, kMapUnchanged);
      // A drive in the failed port is what ends the display of the old result: the scan clears
      // both the busy flag and the failure.
      DriveAt(1, 1)->Plug();
      Scan();
      EXPECT_EQ(m.nPresent, 1);
      EXPECT_EQ(m.nState, kMapChanged);
      EXPECT_EQ(m.nBusy, 0);
      EXPECT_EQ(m.nLastRunFailed, 0);
    }
  }
}

TEST_F(TopologyTest, PowerBoardModeNumbersOnlyTheFixtureHubs) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson("USB#Vid_3185&Pid_1688#6&1&0&1", 0, 1, Ports(4, {{2, DriveJson("QVF2")}})),
                    HubJson("USB#Vid_3185&Pid_1689#6&1&0&2", 0, 2, Ports(4, {{1, DriveJson("QVF5")}})),
                    HubJson(kHubB, 0, 3, Ports(4, {{1, DriveJson("QVOTHER")}}))}));
  // With this setting the numbers belong to the two fixture hubs: 0x1688 takes tool ports 1 to 4
  // and 0x1689 takes 5 to 8. The drive on port 2 of the first is entry 1, and the drive on port 1
  // of the second is entry 4.
  g_DeviceSettings.nRs232Enable = 1;
  Scan();
  EXPECT_EQ(g_Topology.portMap[1].nPresent, 1);
  EXPECT_EQ(g_Topology.portMap[1].bHubIndex, 1);
  EXPECT_EQ(g_Topology.portMap[4].nPresent, 1);
  EXPECT_EQ(g_Topology.portMap[4].bHubIndex, 2);
  for (int i : {0, 2, 3, 5, 6, 7}) EXPECT_EQ(g_Topology.portMap[i].nPresent, 0) << i;
  // Hub B is a leaf hub at the same depth and would be numbered in the normal mode. Here its drive
  // must not show up behind the fixture ports either.
  for (int i = 8; i < 16; ++i) EXPECT_EQ(g_Topology.portMap[i].nPresent, 0) << "the other hub's drive gets no port";
}

TEST_F(TopologyTest, SixteenDrivesOnTwoHubsMapToPortsOneToSixteenAndStayWhenPulledAndPutBack) {
  json a = Ports(8), b = Ports(8);
  for (int p = 1; p <= 8; ++p) {
    // Port p is element p - 1 of the array. The drives of hub B carry another chip id than those
    // of hub A, so the line mixes both platforms.
    a[p - 1] = json{{"drive", DriveJson("QVA" + std::to_string(p))}};
    b[p - 1] = json{{"drive", DriveJson("QVB" + std::to_string(p), "0x34170100")}};
  }
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, a), HubJson(kHubB, 0, 2, b)}));
  Scan();
  // Checks the full line against the live map, so it can run again after the drives are back.
  // Entry 10, for example, must be hub 2, slot 2, which is the drive on port 3 of hub B.
  auto expectAll = [&] {
    for (int i = 0; i < 16; ++i) {
      const PORT_MAP_ENTRY& m = g_Topology.portMap[i];
      EXPECT_EQ(m.nPresent, 1) << i;
      EXPECT_EQ(m.bHubIndex, i < 8 ? 1 : 2) << i;
      EXPECT_EQ(m.bHubSlot, i % 8) << i;
      const HUB_ENTRY& hub = g_Topology.table.hubs[m.bHubIndex];
      EXPECT_EQ(std::string(hub.szDevicePath[m.bHubSlot]), devices->InterfacePathOf(DriveAt(m.bHubIndex, i % 8 + 1)));
    }
  };
  expectAll();
  // Ports 2 and 5 of hub A are tool ports 2 and 5, and port 8 of hub B is tool port 16, so a gap
  // appears inside the first hub and at the very end.
  for (int p : {2, 5}) DriveAt(1, p)->Pull();
  DriveAt(2, 8)->Pull();
  Scan();
  EXPECT_EQ(g_Topology.portMap[1].nPresent, 0);
  EXPECT_EQ(g_Topology.portMap[15].nPresent, 0);
  EXPECT_EQ(g_Topology.portMap[1].nState, kMapChanged);
  for (int p : {2, 5}) DriveAt(1, p)->Plug();
  DriveAt(2, 8)->Plug();
  Scan();
  expectAll();
  // A drive that came back is reported as changed, while entry 0, which was in place throughout,
  // is not.
  EXPECT_EQ(g_Topology.portMap[15].nState, kMapChanged);
  EXPECT_EQ(g_Topology.portMap[0].nState, kMapUnchanged);
}

TEST_F(TopologyTest, TheCalibratedRootHubIsLeftOut) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4))}));
  // Naming the root hub here takes the whole branch out of the scan: hub A hangs below it, so the
  // table ends up empty and not just one hub shorter.
  std::strcpy(g_DeviceSettings.szRootHubCalibration, kRootHub);
  Scan();
  EXPECT_EQ(g_Topology.table.nHubCount, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g_Topology.portMap[i].nPresent, 0);
}

TEST_F(TopologyTest, HubResetDropsTheDrivesBelowTheRootHubUntilTheyReEnumerate) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4, {{1, DriveJson("QVA1")}}))}));
  std::vector<std::string> errors;
  g_DeviceSettings.showError = [&](const char* t) { errors.push_back(t); };
  // The drives stay away for 60000 ms of machine time after a reset.
  devices->SetHubResetMs(60000);
  // The minute of re-enumeration is a real minute while the reset and the checks after it run, so a
  // loaded machine cannot let the drive come back before they look.
  scope.machine().clock().SetSpeed(1);
  DEVICE_TOOL tool;
  EXPECT_EQ(tool.ResetUsbHubs(), 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(DriveAt(1, 1)->present());
  EXPECT_TRUE(devices->InterfacePathOf(DriveAt(1, 1)).empty());
  // Back to fast time once the checks on the absent drive are done. Passing 61000 ms then goes
  // beyond the 60000 ms set above.
  scope.machine().clock().SetSpeed(2000);
  Pass(61000);
  EXPECT_FALSE(devices->InterfacePathOf(DriveAt(1, 1)).empty());
  Scan();
  EXPECT_EQ(g_Topology.portMap[0].nPresent, 1);
}

// The hub reset on a hand-made device tree: which hubs get a property change, with which
// parameters, and what a refused change does.
TEST(HubResetTest, OnlyDisableableFixedHubsAreRestartedAndARefusalIsShownAndPassedOver) {
  // The status decides by two bits: 0x2000 means disableable and 0x4000 removable. 0x0180200A has
  // just the first and is restarted, 0x0180600A has both and is skipped, and 0x0180000A has
  // neither and is skipped. The restarted field means that a request reaches the installer, so it
  // is true for the refused hub too.
  struct Hub {
    const char* id;
    ULONG status;
    bool statusReadable;
    bool restarted;
  };
  const Hub hubs[] = {
      {"USB\\ROOT_HUB20\\4&1", 0x0180200A, true, true},           // disableable, fixed
      {"USB\\VID_05E3&PID_0608\\5&1", 0x0180600A, true, false},   // removable
      {"USB\\VID_05E3&PID_0608\\5&2", 0x0180000A, true, false},   // not disableable
      {"USB\\VID_05E3&PID_0608\\5&3", 0x0180200A, false, false},  // status unreadable
      {"USB\\ROOT_HUB20\\4&2", 0x0180200A | 0x4000, true, false},
      {"USB\\ROOT_HUB20\\4&3", 0x0180200A, true, true},  // refused by the installer
      {"USB\\ROOT_HUB20\\4&4", 0x0180200A, true, true},
  };
  const std::string refused = "USB\\ROOT_HUB20\\4&3";
  platform::ScopedMachine scope;
  auto tree = std::make_shared<platform::UsbDeviceTree>();
  platform::DeviceTreeSnapshot snap;
  int n = 0;
  for (const Hub& h : hubs) {
    platform::DevNodeInfo node;
    node.instanceId = h.id;
    node.status = h.status;
    node.statusReadable = h.statusReadable;
    node.interfaces.push_back({GUID_DEVINTERFACE_USB_HUB, "\\\\?\\hub" + std::to_string(n++)});
    snap.nodes.push_back(node);
  }
  tree->Replace(snap);
  std::vector<platform::ClassInstallRequest> requests;
  tree->SetClassInstaller([&](const platform::ClassInstallRequest& r, DWORD& err) {
    // The request is recorded before it is refused, so the refused hub appears in the list of
    // requests as well.
    requests.push_back(r);
    if (r.instanceId != refused) return true;
    err = ERROR_ACCESS_DENIED;
    return false;
  });
  platform::AttachDeviceTree(scope.machine(), tree);
  std::vector<std::string> shown;
  g_DeviceSettings = DEVICE_SETTINGS{};
  g_DeviceSettings.showError = [&](const char* t) { shown.push_back(t); };

  DEVICE_TOOL tool;
  // The refusal does not show in the result. The hub listed after the refused one must still get
  // its request, which the comparison of got and want checks in order.
  EXPECT_EQ(tool.ResetUsbHubs(), 0);
  std::vector<std::string> want;
  for (const Hub& h : hubs)
    if (h.restarted) want.push_back(h.id);
  std::vector<std::string> got;
  for (const auto& r : requests) {
    got.push_back(r.instanceId);
    EXPECT_EQ(r.function, 0x12u) << "DIF_PROPERTYCHANGE";
    // SP_PROPCHANGE_PARAMS: header size 8, DIF_PROPERTYCHANGE, DICS_PROPCHANGE, DICS_FLAG_GLOBAL, profile 0.
    ASSERT_EQ(r.params.size(), 20u);
    // Five DWORDs make up the 20 bytes checked above. They are copied out because the parameters
    // arrive as plain bytes.
    DWORD fields[5];
    std::memcpy(fields, r.params.data(), sizeof fields);
    EXPECT_EQ(std::vector<DWORD>(fields, fields + 5), (std::vector<DWORD>{8, 0x12, 3, 1, 0}));
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(shown, std::vector<std::string>{"error"});
  // The callback holds a reference to the local list, so it is dropped before that list goes out
  // of scope.
  g_DeviceSettings = DEVICE_SETTINGS{};
}

TEST(HubResetTest, ASetThatCannotBeMadeOrAnEnumerationThatFailsGivesOne) {
  // Both faults give result 1 but differ in effect. Without a device set nothing is restarted and
  // a message is printed. When the enumeration fails, the hub reached before the failure has
  // already been restarted, and nothing is printed.
  struct Case {
    const char* what;
    DWORD openError, enumError;
    int result;
    std::size_t restarts;
    const char* printed;
  };
  const Case cases[] = {
      {"no device set", ERROR_ACCESS_DENIED, 0, 1, 0, "ERROR  -  SetupDiGetClassDevs()"},
      {"enumeration fails", 0, ERROR_GEN_FAILURE, 1, 1, ""},
      {"sound", 0, 0, 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ScopedMachine scope;
    auto tree = std::make_shared<platform::UsbDeviceTree>();
    platform::DeviceTreeSnapshot snap;
    platform::DevNodeInfo hub;
    hub.instanceId = "USB\\ROOT_HUB20\\4&1";
    hub.status = 0x0180200A;
    hub.interfaces.push_back({GUID_DEVINTERFACE_USB_HUB, "\\\\?\\hub0"});
    snap.nodes.push_back(hub);
    tree->Replace(snap);
    std::size_t restarts = 0;
    // Counts the request and accepts it; the comma expression returns true.
    tree->SetClassInstaller([&](const platform::ClassInstallRequest&, DWORD&) { return ++restarts, true; });
    tree->SetSetupFaults(c.openError, c.enumError);
    platform::AttachDeviceTree(scope.machine(), tree);
    DEVICE_TOOL tool;
    ::testing::internal::CaptureStdout();
    // Output is captured around this one call, so the comparison with the expected text sees
    // nothing from the setup.
    const int result = tool.ResetUsbHubs();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(restarts, c.restarts);
  }
}

TEST_F(TopologyTest, HubNamesAndStringDescriptorsComeThroughTheHubRequests) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4, {{2, DriveJson("QVSTR9")}}))}));
  DEVICE_TOOL tool;
  HANDLE root = CreateFile((std::string("\\\\.\\") + kRootHub).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(root, INVALID_HANDLE_VALUE);
  // The name comes back in memory that the caller releases with free. A port with no hub behind it
  // gives a null pointer, as port 3 does below.
  char* child = tool.GetChildHubName(root, 1);
  ASSERT_NE(child, nullptr);
  EXPECT_STREQ(child, kHubA);
  std::free(child);
  EXPECT_EQ(tool.GetChildHubName(root, 3), nullptr);
  CloseHandle(root);

  HANDLE hub = CreateFile((std::string("\\\\.\\") + kHubA).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hub, INVALID_HANDLE_VALUE);
  BYTE text[50] = {};
  ASSERT_EQ(tool.GetPortStringDescriptor(hub, 2, 3, 0x0409, text), 1);
  // The buffer starts directly with the UTF-16 text, without the length and type bytes of a USB
  // string descriptor. Six characters are compared, which are 12 of the 50 bytes.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text), 6), u"QVSTR9");
  EXPECT_EQ(tool.GetPortStringDescriptor(hub, 1, 3, 0x0409, text), 0) << "nothing on port 1";
  CloseHandle(hub);

  const WCHAR wide[] = u"Hub\u00e9";
  char* ansi = DEVICE_TOOL::WideToAnsi(wide);
  ASSERT_NE(ansi, nullptr);
  // U+00E9 becomes the single byte E9 of the ANSI code page, not the two bytes it has in UTF-8.
  EXPECT_STREQ(ansi, "Hub\xe9");
  std::free(ansi);
}

TEST(LineWorldTest, TheSampleLineOfSixteenDrivesFillsToolPortsOneToSixteen) {
  namespace fs = std::filesystem;
  const qvtest::TempFolder temp("qv_line16");
  const fs::path dir = temp.host();
  fs::copy_file(qvtest::SourceDir(__FILE__, 3) / "install/worlds/line16.json", dir / "line16.json");
  {
    // The machine lives in this inner block, so it ends while the temporary folder with its world
    // file still exists.
    platform::ScopedMachine scope(platform::LoadWorldFile((dir / "line16.json").string()));
    scope.machine().clock().SetSpeed(2000);
    ResetTopologyState();
    g_DeviceSettings = DEVICE_SETTINGS{};
    Scan();
    for (int i = 0; i < 16; ++i) {
      const PORT_MAP_ENTRY& m = g_Topology.portMap[i];
      EXPECT_EQ(m.nPresent, 1) << i;
      EXPECT_EQ(m.bHubIndex, i < 8 ? 1 : 2) << i;
      EXPECT_EQ(m.bHubSlot, i % 8) << i;
      EXPECT_EQ(g_Topology.table.hubs[m.bHubIndex].bKind[m.bHubSlot], kPortKindDrive) << i;
    }
    // Leaves no topology of this line behind in the globals for a test that runs later.
    ResetTopologyState();
  }
}

// Hubs from a sysfs tree, LUN paths served by the emulated drives with the same serial numbers.
class SysfsOverDrives : public platform::DeviceNamespace {
 public:
  SysfsOverDrives(std::shared_ptr<platform::SysfsDevices> sysfs, std::map<std::string, emu::Drive*> drives)
      : sysfs_(std::move(sysfs)), drives_(std::move(drives)) {}
  // Paths are looked up in normalized form, so the keys of drives_ must have that form too. A path
  // that belongs to no drive, such as a hub's, goes on to the sysfs devices.
  std::shared_ptr<platform::KernelObject> OpenDevice(const std::string& path, DWORD access, DWORD share, DWORD flags,
                                                     DWORD& err) override {
    auto it = drives_.find(platform::DeviceRegistry::Normalize(path));
    if (it == drives_.end()) return sysfs_->OpenDevice(path, access, share, flags, err);
    // The empty deleter leaves the drive alone when the last handle closes: the pointer is
    // borrowed from the emulated line, which must outlive this namespace.
    std::shared_ptr<qv::ScsiTransport> t(it->second, [](qv::ScsiTransport*) {});
    return std::make_shared<platform::ScsiDeviceObject>(t, access);
  }

 private:
  std::shared_ptr<platform::SysfsDevices> sysfs_;
  std::map<std::string, emu::Drive*> drives_;
};

TEST_F(TopologyTest, TheSysfsTreeOfALineGivesTheHubTableOfTheSameEmulatedLine) {
  Load(json::array(
      {HubJson("USB#ROOT_HUB20#1", -1, 0, Ports(4, {{3, DriveJson("QVHOSTR3")}})),
       HubJson("USB#Vid_05e3&Pid_0608#1-1", 0, 1, Ports(4, {{2, DriveJson("QVHOST02")}})),
       HubJson("USB#Vid_05e3&Pid_0608#1-2", 0, 2,
               Ports(4, {{4, DriveJson("QVHOST24", "0x31850801", {{"luns", 2}, {"cdromLuns", {1}}})}}))}));
  Scan();
  // Table and map are copied here because the second scan writes its result into the same globals.
  HUB_TABLE emulated = g_Topology.table;
  std::vector<PORT_MAP_ENTRY> emulatedMap(g_Topology.portMap, g_Topology.portMap + kPortMapSize);
  ASSERT_EQ(emulated.nHubCount, 3);

  std::string fixture =
      (qvtest::SourceDir(__FILE__, 3) / "platform/machine/tests/fixtures/sysfs_line").string();
  auto sysfs = std::make_shared<platform::SysfsDevices>(fixture, scope.stateDir() + "/dev", 0);
  // The keys are in lower case because they are searched for as they stand in the LUN paths of the
  // sysfs tree.
  std::map<std::string, emu::Drive*> bySerial = {
      {"qvhostr3", DriveAt(0, 3)}, {"qvhost02", DriveAt(1, 2)}, {"qvhost24", DriveAt(2, 4)}};
  std::map<std::string, emu::Drive*> byPath;
  for (const auto& [path, lun] : platform::ReadSysfsUsb(fixture).luns)
    for (const auto& [serial, drive] : bySerial)
      if (path.find("#" + serial + "&") != std::string::npos) byPath[path] = drive;
  // Three drives give four paths, since the one with serial QVHOST24 has two LUNs and both lead to
  // the same emulated drive.
  ASSERT_EQ(byPath.size(), 4u);
  platform::AttachDeviceTree(scope.machine(), sysfs->tree());
  scope.machine().SetDeviceNamespace(std::make_shared<SysfsOverDrives>(sysfs, byPath));

  // Without this reset the second scan would start from the numbers of the first, and equal
  // results would not show that the sysfs tree leads to the same numbering.
  ResetTopologyState();
  Scan();
  const HUB_TABLE& host = g_Topology.table;
  ASSERT_EQ(host.nHubCount, emulated.nHubCount);
  EXPECT_EQ(host.nMaxDepth, emulated.nMaxDepth);
  EXPECT_EQ(host.nNextToolPort, emulated.nNextToolPort);
  for (int h = 0; h < host.nHubCount; ++h) {
    SCOPED_TRACE(h);
    const HUB_ENTRY& a = host.hubs[h];
    const HUB_ENTRY& b = emulated.hubs[h];
    EXPECT_STREQ(a.szName, b.szName);
    EXPECT_EQ(a.bPortCount, b.bPortCount);
    EXPECT_EQ(a.bHasChildHub, b.bHasChildHub);
    EXPECT_EQ(a.bDepth, b.bDepth);
    for (int slot = 0; slot < kHubPortSlots; ++slot) {
      SCOPED_TRACE(slot);
      EXPECT_EQ(a.bKind[slot], b.bKind[slot]);
      EXPECT_EQ(a.bToolPort[slot], b.bToolPort[slot]);
      EXPECT_EQ(a.nTransportMode[slot], b.nTransportMode[slot]);
      EXPECT_EQ(a.bUsbAddress[slot], b.bUsbAddress[slot]);
      EXPECT_STREQ(a.szDevicePath[slot], b.szDevicePath[slot]);
    }
  }
  // Two empty tables would also compare equal, so this checks that the drive with two LUNs was
  // really found, on port 4 of the second leaf hub.
  EXPECT_EQ(host.hubs[2].bKind[3], kPortKindDrive);
  for (int i = 0; i < kToolPortCount; ++i) {
    EXPECT_EQ(g_Topology.portMap[i].nPresent, emulatedMap[i].nPresent) << i;
    EXPECT_EQ(g_Topology.portMap[i].bHubIndex, emulatedMap[i].bHubIndex) << i;
    EXPECT_EQ(g_Topology.portMap[i].bHubSlot, emulatedMap[i].bHubSlot) << i;
  }
}

}  // namespace
}  // namespace qvtest
