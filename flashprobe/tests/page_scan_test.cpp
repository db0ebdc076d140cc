// ReScan Device, slot numbers between scans, the choice of the flash part and Get Info on the
// emulated bench.
#include <gtest/gtest.h>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/bench.h"
#include "flashprobe/usb_scan.h"

namespace fptest {
namespace {

using qvtest::DriveJson;
using qvtest::HubJson;
using qvtest::kRootHub;
using qvtest::Ports;

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";
constexpr const char* kHubB = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&2";

json Drive(const std::string& serial, const std::string& chip, json extra = json::object()) {
  return DriveJson(serial, chip, extra);
}

// Slot (1-based) of a hub port, 0 when it has none.
int SlotOf(const std::string& hub, int port) {
  for (int h = 0; h < flashprobe::g_Scan.hubCount; ++h)
    if (hub == flashprobe::g_Scan.hubs[h].name) {
      BYTE s = flashprobe::g_Scan.hubs[h].slot[port - 1];
      return s == flashprobe::kNoSlot ? 0 : s + 1;
    }
  return -1;
}

class PageScan : public Bench {};

TEST_F(PageScan, RescanLinesOfTheBench) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson(kHubA, 0, 1,
                            Ports(8, {{1, Drive("FPA1", "0x31851109", {{"flashCount", 2}})},
                                      {2, Drive("FPA2", "0x34170100", {{"flashPart", "QV29G16G08MLA"}})},
                                      {4, Drive("FPA4", "0x31851109",
                                                {{"faults", {{"commands", json::array({{{"opcode", "0xC0"},
                                                                                         {"kind", "transport"},
                                                                                         {"count", 0}}})}}}})}}))}));
  Open();
  ASSERT_TRUE(ui->Press(IDC_RESCAN));
  EXPECT_EQ(Info(),
            "Device1 Connected and FrontEnd Test OK\r\n"
            "Device2 Connected and FrontEnd Test OK\r\n"
            "Device3 Not Connected\r\n"
            "Device4 Connected but FrontEnd Test Error\r\n"
            "Device5 Not Connected\r\n"
            "Device6 Not Connected\r\n"
            "Device7 Not Connected\r\n"
            "Device8 Not Connected\r\n");
  const int radios[8] = {1035, 1043, 1044, 1045, 1046, 1047, 1048, 1049};
  const bool enabled[8] = {true, true, false, true, false, false, false, false};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ui->Enabled(radios[i]), enabled[i]) << "slot " << i + 1;
  EXPECT_FALSE(ui->Enabled(IDC_GET_INFO));
}

TEST_F(PageScan, SlotNumbersOverHubTrees) {
  // The root hub with hub A on port 1 and hub B on port 2.
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4, {{2, Drive("S1", "0x31851109")}})),
                    HubJson(kHubB, 0, 2, Ports(4))}));
  DriveAt(1, 2)->Pull();
  flashprobe::DEVICE_TOOL tool;
  tool.ScanUsbTopology();
  // Leaf hubs number all their ports in table order.
  EXPECT_EQ(SlotOf(kHubA, 1), 1);
  EXPECT_EQ(SlotOf(kHubA, 4), 4);
  EXPECT_EQ(SlotOf(kHubB, 1), 5);
  EXPECT_EQ(flashprobe::g_Scan.map[1].present, 0);
  EXPECT_EQ(flashprobe::g_Scan.map[1].changed, 1);

  // The drive arrives on an unchanged tree: it keeps its port's slot; the map marks it changed once.
  DriveAt(1, 2)->Plug();
  tool.ScanUsbTopology();
  EXPECT_EQ(SlotOf(kHubA, 2), 2);
  EXPECT_EQ(flashprobe::g_Scan.map[1].present, 1);
  EXPECT_EQ(flashprobe::g_Scan.map[1].changed, 1);
  tool.ScanUsbTopology();
  EXPECT_EQ(flashprobe::g_Scan.map[1].changed, 0);
  EXPECT_EQ(flashprobe::g_Scan.map[0].changed, 0);
}

TEST_F(PageScan, ANewHubRenumbersAndMarksEverySlotChanged) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4, {{3, Drive("R3", "0x31851109")}})),
                    HubJson(kHubA, 0, 1, Ports(4, {{1, Drive("A1", "0x31851109")}}))}));
  flashprobe::DEVICE_TOOL tool;
  tool.ScanUsbTopology();
  // Leaf hub A's four ports first, then the root hub's drive port.
  EXPECT_EQ(SlotOf(kHubA, 1), 1);
  EXPECT_EQ(SlotOf(kRootHub, 3), 5);
  EXPECT_EQ(flashprobe::g_Scan.slotCounter, 5);
  tool.ScanUsbTopology();
  for (int s = 0; s < 16; ++s) EXPECT_EQ(flashprobe::g_Scan.map[s].changed, 0) << s;

  // A second root-hub drive on the unchanged tree takes the next slot.
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4, {{3, Drive("R3", "0x31851109")}, {4, Drive("R4", "0x31851109")}})),
                    HubJson(kHubA, 0, 1, Ports(4, {{1, Drive("A1", "0x31851109")}}))}));
  tool.ScanUsbTopology();
  EXPECT_EQ(SlotOf(kRootHub, 3), 5);
  EXPECT_EQ(SlotOf(kRootHub, 4), 6);

  // Hub B on root port 2: the hub count changed, every slot is handed out again.
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4, {{3, Drive("R3", "0x31851109")}, {4, Drive("R4", "0x31851109")}})),
                    HubJson(kHubA, 0, 1, Ports(4, {{1, Drive("A1", "0x31851109")}})), HubJson(kHubB, 0, 2, Ports(4))}));
  tool.ScanUsbTopology();
  EXPECT_EQ(SlotOf(kHubB, 1), 5);
  EXPECT_EQ(SlotOf(kRootHub, 3), 9);
  EXPECT_EQ(SlotOf(kRootHub, 4), 10);
  for (int s = 0; s < 16; ++s) EXPECT_EQ(flashprobe::g_Scan.map[s].changed, 1) << s;
}

TEST_F(PageScan, PortsBeyondEightAreLeftOut) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson(kHubA, 0, 1, Ports(12, {{8, Drive("P8", "0x31851109")}, {9, Drive("P9", "0x31851109")},
                                                    {12, Drive("P12", "0x31851109")}}))}));
  flashprobe::DEVICE_TOOL tool;
  tool.ScanUsbTopology();
  EXPECT_EQ(flashprobe::g_Scan.hubs[1].portCount, 8);
  EXPECT_EQ(tool.m_nDrives, 1);
  EXPECT_EQ(SlotOf(kHubA, 8), 8);
  EXPECT_EQ(flashprobe::g_Scan.slotCounter, 8);
}

TEST_F(PageScan, ADriveWithoutSerialNumberStringIsNotChecked) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson(kHubA, 0, 1, Ports(4, {{1, Drive("", "0x31851109")}, {2, Drive("S2", "0x31851109")}}))}));
  flashprobe::DEVICE_TOOL tool;
  tool.ScanUsbTopology();
  EXPECT_EQ(flashprobe::g_Scan.hubs[1].status[0], flashprobe::kStatusNothing);
  EXPECT_EQ(flashprobe::g_Scan.hubs[1].status[1], flashprobe::kStatusReady);
  EXPECT_EQ(tool.m_nDrives, 1);
}

TEST_F(PageScan, DrivesToldToRestartComeBackInALaterScan) {
  struct Case {
    const char* what;
    const char* chip;
    json extra;
    std::vector<int> writes;  // the register writes of the check, in order, before the restart
  } cases[] = {
      {"card reader of three LUNs, 0x31851109", "0x31851109", {{"luns", 3}},
       {0x9000, 0x9001, 0x9002, 0x9003, 0x9003, 0x9002, 0x9001, 0x9000}},
      {"card reader of three LUNs, 0x34170100", "0x34170100", {{"luns", 3}, {"flashPart", "QV29G16G08MLA"}},
       {0x9000, 0x9001, 0x9002, 0x9003, 0x9003, 0x9002, 0x9001, 0x9000}},
      {"serial-number repair, 0x31850801", "0x31850801", {{"serialOk", false}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json extra = c.extra;
    extra["trace"] = true;
    std::filesystem::remove_all(scope.stateDir() + "/world");  // a fresh drive each time
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4, {{1, Drive("RS1", c.chip, extra)}}))}));
    flashprobe::ResetScanState();
    flashprobe::DEVICE_TOOL tool;
    tool.ScanUsbTopology();
    EXPECT_EQ(flashprobe::g_Scan.hubs[1].status[0], flashprobe::kStatusNothing);
    EXPECT_EQ(flashprobe::g_Scan.map[0].present, 0);
    std::vector<int> writes;
    bool restarted = false;
    for (const auto& e : DriveAt(1, 1)->trace()) {
      if (e.cdb.empty()) continue;
      if (e.cdb[0] == 0xC1 && (e.cdb[2] << 8 | e.cdb[3]) >= 0x9000 && (e.cdb[2] << 8 | e.cdb[3]) <= 0x9003)
        writes.push_back(e.cdb[2] << 8 | e.cdb[3]);
      if ((e.cdb[0] == 0xD8 && e.cdb[1] == 0x10 && e.cdb[2] == 0x60) || e.cdb[0] == 0xC7) restarted = true;
    }
    EXPECT_TRUE(restarted);
    if (!c.writes.empty()) {
      EXPECT_EQ(writes, c.writes);
    }
    // Off the bus for the restart, then back: the next scan lists it on its port's slot.
    Pass(3000);
    tool.ScanUsbTopology();
    EXPECT_EQ(flashprobe::g_Scan.hubs[1].status[0], flashprobe::kStatusReady);
    EXPECT_EQ(flashprobe::g_Scan.map[0].present, 1);
  }
}

TEST_F(PageScan, SelectionOffersThePartsOfTheFlashIdAndGetInfoOfAFreshDrive) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson(kHubA, 0, 1, Ports(4, {{1, Drive("F1", "0x31850801", {{"trace", true}})}}))}));
  Open();
  ASSERT_TRUE(ui->Press(IDC_RESCAN));
  Select(1);
  EXPECT_EQ(offered, std::vector<std::string>{"QV29F4G08SLA"});
  EXPECT_EQ(ui->Text(IDC_FLASH_PN), "QV29F4G08SLA");
  EXPECT_TRUE(ui->Enabled(IDC_GET_INFO));

  platform::ui::MessageBoxScript boxes;
  ASSERT_TRUE(ui->Press(IDC_GET_INFO));
  // A fresh drive has no parameter block: the erase image goes in and the controls are reset.
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, "LLF Fail! Please check the Backend or Nand Flash");
  EXPECT_EQ(boxes.Records()[0].caption, "Info...");
  EXPECT_EQ(Page().m_bNoParameterBlock, 1);
  EXPECT_FALSE(ui->Enabled(IDC_GET_INFO));
  EXPECT_FALSE(ui->Enabled(IDC_LOAD_INFO));
  EXPECT_EQ(ui->Text(IDC_GET_INFO), "Get Info");
  const std::string info = Info();
  const std::string last = "Flash ID 8: 0x00 0x00 0x00 0x00 0x00//\r\n";
  EXPECT_EQ(info.find("CodeBank:"), std::string::npos);
  ASSERT_GE(info.size(), last.size());
  EXPECT_EQ(info.substr(info.size() - last.size()), last);
  // The image went down whole (DE, 8192 bytes out) between the dismount and the mount.
  std::vector<int> order;
  for (const auto& e : DriveAt(1, 1)->trace())
    if (!e.cdb.empty() && (e.cdb[0] == 0xDF || e.cdb[0] == 0xDE || e.cdb[0] == 0xC2)) order.push_back(e.cdb[0] == 0xDF ? 0xDF00 | e.cdb[5] : e.cdb[0]);
  EXPECT_EQ(order, (std::vector<int>{0xDF01, 0xDE, 0xDF00, 0xC2, 0xDF01}));
}

TEST_F(PageScan, UniqueIdsWithOneRetry) {
  struct Case {
    int uniqueIdSetting;
    std::vector<int> setUps;  // (part << 8 | first 0x70F5 value) of each set-up, in order
    int lines;
  } cases[] = {
      {1, {0x0030, 0x0130, 0x01ED}, 8},
      {0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uniqueIdSetting);
    std::filesystem::remove_all(scope.stateDir() + "/world");
    if (dlg && dlg->m_hWnd) dlg->DestroyWindow();
    flashprobe::ResetScanState();
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                      HubJson(kHubA, 0, 1, Ports(4, {{1, Drive("U1", "0x31850801", {{"flashCount", 2}, {"uniqueIdEdOnly", 2}, {"trace", true}})}}))}));
    Open("[OTHERS]\r\nFANormal=0\r\nUNIQUEID=" + std::to_string(c.uniqueIdSetting) + "\r\n");
    ASSERT_TRUE(ui->Press(IDC_RESCAN));
    Select(1);
    DriveAt(1, 1)->ClearTrace();
    platform::ui::MessageBoxScript boxes;
    ASSERT_TRUE(ui->Press(IDC_GET_INFO));
    std::vector<int> setUps;
    int selected = 0x0F, last7006 = -1;
    bool first = true;
    for (const auto& e : DriveAt(1, 1)->trace()) {
      if (e.cdb.empty() || e.cdb[0] != 0xC1) continue;
      int reg = e.cdb[2] << 8 | e.cdb[3], value = e.cdb[4];
      if (reg == 0x7006) {
        selected = value;
        last7006 = value;
        first = true;
      }
      if (reg == 0x70F5 && first) {
        int part = selected == 0x0E ? 0 : selected == 0x0D ? 1 : 9;
        setUps.push_back(part << 8 | value);
        first = false;
      }
    }
    EXPECT_EQ(setUps, c.setUps);
    const std::string info = Info();
    int lines = 0;
    for (std::size_t at = info.find("Unique Flash ID"); at != std::string::npos; at = info.find("Unique Flash ID", at + 1)) ++lines;
    EXPECT_EQ(lines, c.lines);
    if (c.uniqueIdSetting) {
      EXPECT_EQ(last7006, 0x0F);
      // The part that answers the ED read only is shown from its second read, not as zeros.
      EXPECT_EQ(info.find("Unique Flash ID 2: 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00"), std::string::npos);
      EXPECT_NE(info.find("Unique Flash ID 3: 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00//"),
                std::string::npos);
    }
  }
}

TEST_F(PageScan, SelectionErrors) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson(kHubA, 0, 1, Ports(4, {{1, Drive("U1", "0x31851109", {{"flashIds", json::array({json::array({0x01, 0x02, 0x03, 0x04, 0x05})})}})},
                                                   {2, Drive("U2", "0x31851109")}}))}));
  Open();
  ASSERT_TRUE(ui->Press(IDC_RESCAN));
  // No list entry for the flash id: no Flash PN dialog (so no answer is left waiting for a later one).
  ASSERT_TRUE(ui->Press(1035));
  EXPECT_EQ(Info(), "Error Message\r\nCannot find match ID !!");
  EXPECT_FALSE(ui->Enabled(IDC_GET_INFO));
  // A drive pulled between the selection and Get Info.
  Select(2);
  ASSERT_TRUE(ui->Enabled(IDC_GET_INFO));
  DriveAt(1, 2)->Pull();
  ASSERT_TRUE(ui->Press(IDC_GET_INFO));
  EXPECT_EQ(Info(), "Error Message\r\nNo device found !!");
  EXPECT_FALSE(ui->Enabled(IDC_SAVE_INFO));
  // A drive pulled between the scan and the selection.
  ui->Press(1035);
  ASSERT_TRUE(ui->Press(1043));
  EXPECT_EQ(Info(), "Error Message\r\nNo device found !!");
  EXPECT_FALSE(ui->Enabled(IDC_GET_INFO));
}

TEST_F(PageScan, ATypedPartNameThatNoEntryCarriesEndsGetInfoWithError1) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson(kHubA, 0, 1, Ports(4, {{1, Drive("T1", "0x31851109")}}))}));
  Open();
  ASSERT_TRUE(ui->Press(IDC_RESCAN));
  Select(1, "NOSUCHPART");
  EXPECT_EQ(ui->Text(IDC_FLASH_PN), "NOSUCHPART");
  ASSERT_TRUE(ui->Press(IDC_GET_INFO));
  EXPECT_EQ(Info(), "Error Message\r\nCannot find match ID !!");
  EXPECT_FALSE(ui->Enabled(IDC_SAVE_INFO));
}

}  // namespace
}  // namespace fptest
