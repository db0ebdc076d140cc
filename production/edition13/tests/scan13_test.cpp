// Edition 1.3's scan display on emulated lines: its own tile, summary and presence texts, the
// support list and the pause of its scan thread; the same line through edition 2.0's dialog keeps
// 2.0's texts.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "production/device/serial_link.h"
#include "production/edition13/tests/scan13_fixture.h"

namespace {

using namespace scantest;

template <class Dialog>
std::string Summary(Dialog& dlg) { return dlg.m_ports[0].szDevicePath; }
using nlohmann::json;
using platform::ui::TestDriver;

TEST_F(Scan13Test, IdentifiesEachDriveWithEdition13Texts) {
  const json unknownIds = {{"flashIds", json::array({json::array({0x11, 0x22, 0x33, 0x44, 0x55})})}};
  // The port check's first memory read never completes: the drive is found but not readable.
  const json failing = {{"faults", {{"commands", json::array({{{"opcode", 0xC0}, {"kind", "transport"}}})}}}};
  struct Case {
    int port;
    json drive;
    std::string text;  // empty: the tile picture stays
    int lamp;
    int code;
  } cases[] = {
      {1, Drive("S1", "0x31851109"), kFreshText, kLampReady, 0},
      {2, Drive("S2", "0x31850801"), kFreshText, kLampReady, 0},
      {3, Drive("S3", "0x34170100"), kFreshText, kLampReady, 0},
      {5, Drive("S5", "0x31851109", unknownIds), "No Match\r\n", kLampReady, 0},
      {6, Drive("S6", "0x31851109", {{"flashPart", "HX27G16G8T2A"}}), "Warning!!!\r\nFlash Partnumber Incorrect",
       kLampReady, 0},
      {7, Drive("S7", "0x31851109", failing), "", kLampDiskError, 45},
  };
  json hub = Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {});
  for (const auto& c : cases) hub["ports"][c.port - 1] = json{{"drive", c.drive}};
  Load(json::array({hub}));
  // The configured part stays as the configuration names it; no support list applies.
  e13::g_ToolSettings13.DefaultConfigEn = 0;
  e13::g_ToolSettings13.SUPPORTLISTEN = 0;
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && dlg.LampIndex(7) == kLampDiskError; })) << Field(d, 1);
    ASSERT_TRUE(WaitBetweenPasses(dlg, [&] { return dlg.m_ports[0].szDevicePath[0] != 0; }));
    CSingleLock between(&dlg.m_runLock);
    dlg.LockRunLock(between);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.port);
      if (c.text.empty())
        EXPECT_TRUE(ShowsTile(d, c.port));
      else
        EXPECT_TRUE(Shows(d, c.port, c.text)) << Field(d, c.port);
      EXPECT_EQ(dlg.LampIndex(c.port), c.lamp);
      EXPECT_EQ(dlg.m_ports[c.port].nErrorCode, c.code);
    }
    EXPECT_EQ(PortPresenceText(), "Y,Y,Y,N,Y,Y,Y,N,N,N,N,N,N,N,N,N,");
    for (int port : {4, 8, 9, 16}) {
      EXPECT_TRUE(ShowsTile(d, port)) << port;
      EXPECT_EQ(dlg.LampIndex(port), kLampNoDevice) << port;
    }
    EXPECT_EQ(std::string(dlg.m_ports[0].szDevicePath), "Found USB Device :DUT 1 DUT 2 DUT 3 DUT 5 DUT 6 DUT 7 ");
    EXPECT_EQ(dlg.DrivesFound(), 6);
    between.Unlock();
  });
}

TEST_F(Scan13Test, EmptyLineSaysNoUsbDevice) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return PortPresenceText().size() == 32; })) << PortPresenceText();
    ASSERT_TRUE(WaitFor([&] { return d.Items(IDC_SCAN_SUMMARY).size() == 1; }));
    EXPECT_EQ(PortPresenceText(), "N,N,N,N,N,N,N,N,N,N,N,N,N,N,N,N,");
    EXPECT_EQ(d.Items(IDC_SCAN_SUMMARY), std::vector<std::string>{"No USB device"});
    EXPECT_EQ(dlg.DrivesFound(), 0);
  });
}

// The same drives through both dialogs: the summary line is each edition's own.
TEST_F(Scan13Test, SameLineThroughBothDialogsKeepsEdition20Texts) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{2, Drive("S2", "0x31851109")},
                                                             {5, Drive("S5", "0x34170100")}})}));
  g_DeviceSettings.checkPolicy = kCheckPolicy20;
  platform::ui::RegisterDialogTemplate(::ProductionToolDialogTemplate());
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 2, kFreshText) && Shows(d, 5, kFreshText); }));
    ASSERT_TRUE(WaitBetweenPasses(dlg, [&] { return Summary(dlg) == "Found USB Device:DUT 2 DUT 5 "; }));
    EXPECT_EQ(dlg.m_runLockRetryMs, 200u);
  });
  ResetScanTopology();
  std::memset(PORT_PRESENCE_TEXT, 0, sizeof PORT_PRESENCE_TEXT);
  g_DeviceSettings.checkPolicy = kCheckPolicy13;
  e13::RegisterEdition13Resources();
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 2, kFreshText) && Shows(d, 5, kFreshText); }));
    ASSERT_TRUE(WaitBetweenPasses(dlg, [&] { return Summary(dlg) == "Found USB Device :DUT 2 DUT 5 "; }));
    EXPECT_EQ(PortPresenceText().substr(0, 10), "N,Y,N,N,Y,");
    EXPECT_EQ(dlg.m_runLockRetryMs, 50u);
  });
}

// With SUPPORTLISTEN 1 a part no line of the list names keeps its text, gets code 101 and leaves
// the map; a list that names it leaves the drive as it was.
TEST_F(Scan13Test, SupportListDecidesWhichPartsCount) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x31851109")}})}));
  e13::g_ToolSettings13.SUPPORTLISTEN = 1;
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    struct Case {
      std::vector<std::string> list;
      std::string text;
      int code;
      bool present;
    } cases[] = {
        {{"QV28", "HX27"}, std::string(kPart) + "\r\nThis flash can not be supported\r\n" + kFreshText.substr(14), 101,
         false},
        {{"HX27", "F4G08"}, kFreshText, 0, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.code);
      CSingleLock lock(&dlg.m_runLock);
      dlg.LockRunLock(lock);
      dlg.SetSupportList(c.list);
      dlg.m_supportListLoaded = true;
      dlg.m_configChosen = true;
      MarkTopologyPortChanged(1);
      lock.Unlock();
      ASSERT_TRUE(
          WaitBetweenPasses(dlg, [&] { return dlg.m_ports[1].nErrorCode == c.code && Shows(d, 1, c.text); }))
          << Field(d, 1);
      // Between two passes: what the last display left in the map.
      CSingleLock between(&dlg.m_runLock);
      dlg.LockRunLock(between);
      EXPECT_EQ(ToolPortPresent(1), c.present);
      between.Unlock();
    }
  });
}

}  // namespace

namespace {

int CfgFiles(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".cfg") ++n;
  return n;
}

// Exit while a run is in progress stops nothing but the ports: the dialog, its scan and the
// configuration files stay; Exit after the run ends the dialog and, in handler mode, deletes the
// folder's configuration files.
TEST_F(Scan13Test, ExitDuringARunTearsNothingDown) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x31851109")}})}));
  const int cfgs = CfgFiles(folder_->host());
  ASSERT_GT(cfgs, 0);
  e13::TestProductionToolDlg dlg;
  platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
    TestDriver d(shown);
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    g_SerialSettings.AutoHandlerEnable = 1;
    g_RunFlags.runInProgress = 1;
    EXPECT_TRUE(d.Press(IDOK));
    TestDriver::Pump(50);
    EXPECT_TRUE(::IsWindow(dlg.m_hWnd));
    EXPECT_TRUE(dlg.ScanThreadActive());
    EXPECT_EQ(CfgFiles(folder_->host()), cfgs);
    // The scan goes on: a drive pulled now leaves its tile.
    DriveAt(1, 1)->Pull();
    EXPECT_TRUE(WaitFor([&] { return ShowsTile(d, 1); }));
    g_RunFlags.runInProgress = 0;
    EXPECT_TRUE(d.Press(IDOK));
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  g_SerialSettings.AutoHandlerEnable = 0;
  EXPECT_FALSE(dlg.ScanThreadActive());
  EXPECT_EQ(CfgFiles(folder_->host()), 0);
  EXPECT_TRUE(fs::exists(folder_->host() / "edition13" / "E13_QV4764_SLC_4G.cfg"));
}

}  // namespace
