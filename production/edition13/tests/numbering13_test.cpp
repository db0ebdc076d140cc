// Edition 1.3's port numbering, rebuild and verify: hubs numbered only by their place in the tree,
// leaf hubs' ports fixed in advance, late drives on branch ports taking the next number, and a run's
// drives only verified until none of them is both present and run.
#include <string>

#include "testing/production/device/usb_line.h"
#include "production/device/topology.h"

namespace qvtest {
namespace {

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";
constexpr const char* kHubB = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&2";

class Numbering13Test : public UsbLine {
 protected:
  void SetUp() override {
    UsbLine::SetUp();
    g_DeviceSettings = DEVICE_SETTINGS{};
    g_DeviceSettings.checkPolicy = kCheckPolicy13;
    g_DeviceSettings.nRs232Enable = 1;  // 1.3 has no fixture hubs even with the power board
  }
  void TearDown() override {
    g_DeviceSettings = DEVICE_SETTINGS{};
    UsbLine::TearDown();
  }
  static void Scan() {
    DEVICE_TOOL tool;
    tool.ScanUsbTopology();
  }
  // Tool port (1-16) of hub index h, slot s; 0 when it has none.
  static int ToolPort(int hub, int slot) {
    const BYTE t = g_Topology.table.hubs[hub].bToolPort[slot];
    return t == kNoToolPort ? 0 : t + 1;
  }
};

TEST_F(Numbering13Test, LeafHubsFirstThenLateDrivesTakeTheNextNumber) {
  // Root hub: hub A on port 1 (drives on 2 and 4), hub B on port 2 (empty), a drive on port 3.
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4, {{3, DriveJson("QVROOT3")}})),
                    HubJson(kHubA, 0, 1, Ports(4, {{2, DriveJson("QVA2")}, {4, DriveJson("QVA4")}})),
                    HubJson(kHubB, 0, 2, Ports(4))}));
  emu::Drive* late = world->hubs()[0].ports[2].drive;
  late->Pull();
  Scan();
  ASSERT_EQ(g_Topology.table.nHubCount, 3);
  ASSERT_STREQ(g_Topology.table.hubs[1].szName, kHubA);
  struct Want {
    int hub, slot, toolPort;
  } first[] = {{1, 0, 1}, {1, 1, 2}, {1, 2, 3}, {1, 3, 4}, {2, 0, 5}, {2, 3, 8}, {0, 0, 0}, {0, 2, 0}};
  for (const auto& w : first) EXPECT_EQ(ToolPort(w.hub, w.slot), w.toolPort) << w.hub << "/" << w.slot;
  for (int port = 1; port <= 16; ++port)
    EXPECT_EQ(ToolPortPresent(port), port == 2 || port == 4) << port;
  EXPECT_EQ(g_Topology.portMap[1].nState, kMapChanged);

  // The late drive on the root hub: no re-map, it takes number 9; the others keep theirs.
  late->Plug();
  Scan();
  EXPECT_EQ(ToolPort(0, 2), 9);
  EXPECT_EQ(ToolPort(1, 1), 2);
  EXPECT_EQ(ToolPort(2, 0), 5);
  EXPECT_TRUE(ToolPortPresent(9));
  EXPECT_EQ(g_Topology.portMap[8].nState, kMapChanged);
  EXPECT_EQ(g_Topology.portMap[1].nState, kMapUnchanged);
}

TEST_F(Numbering13Test, AfterARunOnlyTheRunDrivesAreVerified) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson(kHubA, 0, 1, Ports(4, {{1, DriveJson("QVV1")}, {2, DriveJson("QVV2")}}))}));
  Scan();
  ASSERT_TRUE(ToolPortPresent(1));
  ASSERT_TRUE(ToolPortPresent(2));
  // The run started both ports; port 2's drive is pulled while it ran, port 1's passed.
  SetPortMapBusy(1, 1);
  SetPortMapBusy(2, 1);
  SetPortMapLastRunFailed(1, 0);
  SetPortMapLastRunFailed(2, 0);
  world->hubs()[1].ports[1].drive->Pull();
  Scan();
  EXPECT_EQ(g_Topology.nScanMode, kScanModeReverify);
  EXPECT_EQ(g_Topology.bLost[1], 1);
  EXPECT_EQ(g_Topology.table.hubs[1].szDevicePath[1][0], 0);
  EXPECT_EQ(g_Topology.table.hubs[1].bKind[1], kPortKindNone);
  EXPECT_FALSE(ToolPortPresent(2));
  EXPECT_EQ(g_Topology.portMap[1].nState, kMapChanged);  // it had passed: marked, ran flag cleared
  EXPECT_EQ(g_Topology.portMap[1].nBusy, 0);
  EXPECT_TRUE(ToolPortPresent(1));
  EXPECT_EQ(g_Topology.bLost[0], 0);
}

}  // namespace
}  // namespace qvtest
