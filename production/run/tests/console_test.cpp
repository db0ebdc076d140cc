// The operator console on an emulated line: choosing each configuration of the installation, the
// settings dialog and its return, Reset Hub, Browse, 8/16 Ports and the erase-mode radios.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ui/folder_browser.h"
#include "platform/ui/message_box.h"
#include "platform/ui/snapshot.h"
#include "production/settings/advance_mode_dlg.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// The installation's configurations and the flash part each one names (install/README.md).
struct Product {
  const char* name;
  const char* controller;
  const char* part;
};
// Keep the rows in byte order of their names: the test sorts the list's entries and compares them
// with this table as it stands, so QV4764AA comes before QV4764_ because 'A' (0x41) is below '_'
// (0x5F). The last row has to name a part that neither test drive carries, since the first wait
// after the loop expects a mismatch on both ports.
constexpr Product kProducts[] = {
    {"QV4739_MLC_32G_2LUN", "QV4739", "TX58G32G08MLB"},    {"QV4752_MLC_16G", "QV4752", "HX27G16G8T2A"},
    {"QV4764AA_MLC_16G_PRIVATE", "QV4764AA", "QV29G16G08MLA"}, {"QV4764_SLC_4G", "QV4764", "QV29F4G08SLA"},
    {"QV4769_SLC_8G_CDROM", "QV4769", "QV29F8G08SLB"},     {"SERIES_QV4764_MLC_32G", "QV4764", "QV29G32G08MLD"},
};

const std::string kMismatch = "Warning!!!\r\nFlash Partnumber Incorrect";
// What port 2 shows once QV4769_SLC_8G_CDROM is chosen, because its drive is built with that
// configuration's part. The CR LF pairs belong to the compared text.
const std::string kEightGigText = "QV29F8G08SLB\r\n--------------------\r\n1024 MB\r\nQELVORA\r\nUSB_DRIVE\r\n";

// The text every port's information field takes at a selection: for a port without a drive the
// capacity is 0 MB.
std::string EmptyPortText(const std::string& part) {
  return part + "\r\n--------------------\r\n0 MB\r\nQELVORA\r\nUSB_DRIVE\r\n";
}

// Binary mode keeps CR LF as two bytes, which the checks on current_config.txt depend on. A file
// that cannot be opened gives an empty string, so a missing file shows up as a failed comparison.
std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ConsoleTest : public ScanTest {
 protected:
  // The base set-up runs first because the next statement already uses folder_. The serial and the
  // two counts written here come back later as the expected texts of IDC_SN, IDC_PASS and
  // IDC_FAIL.
  void SetUp() override {
    ScanTest::SetUp();
    folder_->Write("information.ini",
                   "[Serial No]\r\nSNStart=QV2026120100042\r\n[Test Result]\r\nPassNum=12\r\nFailNum=3\r\n");
  }
  // Port 1 carries the part of QV4764_SLC_4G, port 2 that of QV4769_SLC_8G_CDROM.
  void LoadTwoDrives() {
    // Both drives give the same id, 0x31851109, and differ in the flash part set for S2. No single
    // configuration fits both, so a selection shows its effect on at least one of the two tiles.
    Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                          {{1, Drive("S1", "0x31851109")},
                           {2, Drive("S2", "0x31851109", {{"flashPart", "QV29F8G08SLB"}})}})}));
  }
  std::string CurrentConfigBytes() const { return FileBytes(folder_->host() / "current_config.txt"); }
};

TEST_F(ConsoleTest, SelectingEachConfigurationLoadsItShowsItWritesItsNameAndRedrawsTheIdleDrives) {
  LoadTwoDrives();
  MessageBoxScript boxes;
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    // Nothing has been selected yet: the first drive fits and the second does not, so the console
    // started with the QV4764_SLC_4G part in use. The scan draws the tiles in its own time, hence
    // a wait rather than a plain check.
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && Shows(d, 2, kMismatch); })) << Field(d, 2);
    std::vector<std::string> listed = d.Items(IDC_CONFIG_LIST);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> names;
    for (const Product& p : kProducts) names.push_back(p.name);
    ASSERT_EQ(listed, names);

    const int summary[] = {IDC_VID, IDC_PID, IDC_VENDOR, IDC_PRODUCT, IDC_PROD_LINE, IDC_PASS, IDC_FAIL};
    for (const Product& p : kProducts) {
      SCOPED_TRACE(p.name);
      // The expected VID, vendor, counts and so on are the same for all six configurations.
      // Without blanking the fields first, text left from the previous round would satisfy the
      // checks even if the selection wrote nothing.
      for (int id : summary) dlg.SetDlgItemText(id, "");
      // Scan is switched off by hand for the same reason: the check below then proves that the
      // selection itself enables it again.
      dlg.GetDlgItem(IDC_SCAN)->EnableWindow(FALSE);
      ASSERT_TRUE(d.Select(IDC_CONFIG_LIST, p.name));
      // A selection ends the name with CR LF. The return from the settings dialog writes it
      // without, and the Advance test tells the two writers apart by this.
      EXPECT_EQ(CurrentConfigBytes(), std::string(p.name) + "\r\n");
      EXPECT_EQ(g_CurrentConfigName.str(), p.name);
      EXPECT_EQ(dlg.m_config.CONTROLLER_TYPE.str(), p.controller);
      EXPECT_EQ(dlg.m_config.FLASH_PART_NUMBER.str(), p.part);
      const std::map<int, std::string> shown = {{IDC_VID, "2C5A"},           {IDC_PID, "7D41"},
                                                {IDC_VENDOR, "QELVORA"},     {IDC_PRODUCT, "USB Flash Disk"},
                                                {IDC_PROD_LINE, "899"},      {IDC_PASS, "12"},
                                                {IDC_FAIL, "3"}};
      for (const auto& [id, text] : shown) EXPECT_EQ(d.Text(id), text) << id;
      for (int id : {IDC_SCAN, IDC_AUTO_LLF, IDC_ADVANCE}) EXPECT_TRUE(d.Enabled(id)) << id;
      // Ports 1 and 2 are left out because they hold drives, which the scan redraws later. The
      // empty ports are checked without a wait, so their text has to be in place when Select
      // returns.
      for (int port = 3; port <= kToolPortCount; ++port) EXPECT_EQ(Field(d, port), EmptyPortText(p.part)) << port;
    }
    // The last choice holds a part neither drive carries; the drives show which one fits.
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kMismatch) && Shows(d, 2, kMismatch); }))
        << Field(d, 1) << "|" << Field(d, 2);
    ASSERT_TRUE(d.Select(IDC_CONFIG_LIST, "QV4769_SLC_8G_CDROM"));
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kMismatch) && Shows(d, 2, kEightGigText); }))
        << Field(d, 1) << "|" << Field(d, 2);
    ASSERT_TRUE(d.Select(IDC_CONFIG_LIST, "QV4764_SLC_4G"));
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && Shows(d, 2, kMismatch); }))
        << Field(d, 1) << "|" << Field(d, 2);
    // A part that does not fit is reported in the port's tile; no message box may interrupt the
    // operator during these selections.
    EXPECT_EQ(boxes.Count(), 0u);
  });
  EXPECT_EQ(CurrentConfigBytes(), "QV4764_SLC_4G\r\n");
}

TEST_F(ConsoleTest, AConfigurationThatCannotBeReadKeepsScanAndAutoLlfOffAndIsStillRemembered) {
  // The file must exist before Run so that the list picks up the name; it is removed again just
  // before the selection, which makes the load fail.
  folder_->Write("Broken.cfg", "");
  LoadTwoDrives();
  Run([&](TestProductionToolDlg&, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    // Listed, then gone before it is chosen.
    std::filesystem::remove(folder_->host() / "Broken.cfg");
    ASSERT_TRUE(d.Select(IDC_CONFIG_LIST, "Broken"));
    EXPECT_FALSE(d.Enabled(IDC_SCAN));
    EXPECT_FALSE(d.Enabled(IDC_AUTO_LLF));
    // The name is stored although the configuration could not be loaded, so a failed load must not
    // skip this write.
    EXPECT_EQ(CurrentConfigBytes(), "Broken\r\n");
    // A good selection afterwards has to lift the lock, which shows that the failure leaves
    // nothing behind that blocks the two buttons.
    ASSERT_TRUE(d.Select(IDC_CONFIG_LIST, "QV4764_SLC_4G"));
    EXPECT_TRUE(d.Enabled(IDC_SCAN));
    EXPECT_TRUE(d.Enabled(IDC_AUTO_LLF));
  });
}

TEST_F(ConsoleTest, AdvanceOpensTheSettingsBehindTheirPasswordAndItsReturnRewritesTheNameWithoutLineEnd) {
  LoadTwoDrives();
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    ASSERT_TRUE(d.Select(IDC_CONFIG_LIST, "QV4769_SLC_8G_CDROM"));
    ASSERT_EQ(CurrentConfigBytes(), "QV4769_SLC_8G_CDROM\r\n");
    bool shown = false;
    // The handler is registered before Advance is pressed, because the dialog is worked from
    // inside that press. The flag proves the handler ran; without it, a dialog that never opened
    // would skip the checks inside unnoticed.
    platform::ui::WhenDialogShown(IDD_ADVANCE_MODE, [&](CWnd* settings) {
      shown = true;
      TestDriver s(settings);
      EXPECT_EQ(s.Text(1118), "QV4769_SLC_8G_CDROM");
      EXPECT_FALSE(s.Enabled(1037));
      s.Type(1041, "1357");
      s.Press(1039);
      EXPECT_FALSE(s.Enabled(1037)) << "a wrong password keeps the settings locked";
      // The sample configurations' password.
      s.Type(1041, "0000");
      s.Press(1039);
      EXPECT_TRUE(s.Enabled(1037));
      s.Press(1046);
      auto* dialog = static_cast<CDialog*>(settings);
      // A modal dialog left open would keep the press of Advance from returning and hang the test.
      // ADD_FAILURE records the fault and lets execution go on to EndDialog, so the run still
      // finishes.
      if (dialog->IsModalRunning()) {
        ADD_FAILURE() << "the settings dialog stayed open";
        dialog->EndDialog(-1);
      }
    });
    ASSERT_TRUE(d.Press(IDC_ADVANCE));
    EXPECT_TRUE(shown);
    EXPECT_EQ(d.Text(IDC_CONFIG_LIST), "QV4769_SLC_8G_CDROM");
    EXPECT_EQ(g_CurrentConfigName.str(), "QV4769_SLC_8G_CDROM");
    EXPECT_TRUE(d.Enabled(IDC_SCAN));
    EXPECT_EQ(d.Text(IDC_SN), "QV2026120100042");
    EXPECT_FALSE(dlg.ScanThreadPaused());
    // The scan goes on after the dialog: a drive pulled now leaves its tile.
    DriveAt(1, 2)->Pull();
    EXPECT_TRUE(WaitFor([&] { return ShowsTile(d, 2); }));
  });
  // Nineteen characters and no CR LF: the settings dialog's return has replaced the bytes that the
  // selection wrote, which were checked above with their line end.
  EXPECT_EQ(CurrentConfigBytes(), "QV4769_SLC_8G_CDROM");
}

TEST_F(ConsoleTest, ResetHubRestartsTheHubsTheDrivesGoAndComeBackAndTheOperatorIsTold) {
  LoadTwoDrives();
  // The delay counts on the emulated machine's clock. A full minute leaves room to see both ports
  // empty before the test itself moves the clock on.
  devices_->SetHubResetMs(60000);
  MessageBoxScript boxes;
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && Shows(d, 2, kMismatch); }));
    ASSERT_TRUE(d.Press(IDC_RESET_HUB));
    // ASSERT rather than EXPECT, because the next line takes the first record and there must be
    // one.
    ASSERT_EQ(boxes.Count(), 1u);
    const auto box = boxes.Records()[0];
    EXPECT_EQ(box.text, "Reset OK");
    EXPECT_EQ(box.buttons, static_cast<UINT>(MB_OK));
    EXPECT_EQ(box.caption, AfxGetAppName() ? AfxGetAppName() : "");
    // Checked without waiting: the drive is already gone by the time the button press returns,
    // while the tiles follow later through the scan thread.
    EXPECT_FALSE(DriveAt(1, 1)->present());
    EXPECT_FALSE(dlg.ScanThreadPaused());
    // The scan thread draws a port's tile before it records the port as gone: wait for both.
    ASSERT_TRUE(WaitFor([&] { return ShowsTile(d, 1) && ShowsTile(d, 2) && PortPresenceText().substr(0, 4) == "N,N,"; }))
        << PortPresenceText();
    // The hubs come back a minute of machine time after the reset: step there rather than wait for it.
    EXPECT_FALSE(DriveAt(1, 1)->present());
    scoped_.machine().clock().Advance(60000);
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && Shows(d, 2, kMismatch); }));
    EXPECT_TRUE(DriveAt(1, 1)->present());
  });
}

TEST_F(ConsoleTest, BrowseListsTheChosenFolderForThisSessionOnly) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  const std::string defaults = folder_->Read("default.ini");
  std::filesystem::create_directory(folder_->host() / "other");
  folder_->Write("other/Gamma.cfg", "");
  // An .ini in the chosen folder is listed too, under its bare name, and the end of the test finds
  // a Delta.cfg beside it. Gamma is a .cfg from the start, so the two cover both kinds of file.
  folder_->Write("other/Delta.ini", "[TAGNAME_VID]\r\n1234\r\n");
  std::vector<platform::ui::FolderBrowseRequest> requests;
  std::vector<platform::ui::FolderBrowseAnswer> answers = {
      {platform::ui::FolderBrowseResult::Cancelled, ""},
      {platform::ui::FolderBrowseResult::Chosen, "C:\\" + std::string(200, 'x')},
      {platform::ui::FolderBrowseResult::Chosen, folder_->windows() + "\\other"},
  };
  // Each request is stored before its answer is looked up, so the n-th press gets the n-th answer.
  // A fourth press would read past the end of the three answers; add one for each further press.
  auto previous = platform::ui::SetFolderBrowseHandler([&](const platform::ui::FolderBrowseRequest& r) {
    requests.push_back(r);
    return answers[requests.size() - 1];
  });
  MessageBoxScript boxes;
  Run([&](TestProductionToolDlg&, TestDriver& d) {
    const auto installed = d.Items(IDC_CONFIG_LIST);
    ASSERT_EQ(installed.size(), 6u);
    ASSERT_TRUE(d.Press(IDC_BROWSE));
    EXPECT_EQ(d.Items(IDC_CONFIG_LIST), installed) << "cancelled";
    ASSERT_TRUE(d.Press(IDC_BROWSE));
    EXPECT_EQ(d.Items(IDC_CONFIG_LIST), installed) << "a path the setting cannot hold";
    EXPECT_EQ(boxes.Count(), 1u);
    ASSERT_TRUE(d.Press(IDC_BROWSE));
    auto items = d.Items(IDC_CONFIG_LIST);
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"Delta", "Gamma"}));
  });
  // The handler is global and its lambda refers to locals of this test, so the previous one must
  // be put back before they go out of scope.
  platform::ui::SetFolderBrowseHandler(previous);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].title, "Please select the directory where Config files are!!");
  EXPECT_EQ(requests[0].initialFolder, folder_->windows());
  EXPECT_TRUE(std::filesystem::exists(folder_->host() / "other" / "Delta.cfg"));
  // Unchanged bytes show that the chosen folder was not saved as the default, which is what limits
  // it to this session.
  EXPECT_EQ(folder_->Read("default.ini"), defaults);
}

TEST_F(ConsoleTest, EraseModeRadiosFollowTheirCommandsAndTheWarnings) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  // One answer for each box in the order they appear, the plain notices included. The third
  // answer, IDCANCEL, therefore meets the second Erase All command, and that is the step after
  // which Erase None is still checked.
  MessageBoxScript boxes({IDOK, IDOK, IDCANCEL, IDOK, IDOK});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    const int radios[] = {IDC_ERASE_NONE, IDC_ERASE_GOOD, IDC_ERASE_GOOD_MANUALLY, IDC_ERASE_ALL};
    // Returns every checked radio rather than the first, so two radios checked together, or none,
    // would fail the comparison.
    auto checked = [&] {
      std::vector<int> on;
      for (int id : radios)
        if (d.Check(id) == BST_CHECKED) on.push_back(id);
      return on;
    };
    // Commands as the accelerators send them.
    auto command = [&](int id) { dlg.SendMessage(WM_COMMAND, MAKEWPARAM(id, 1), 0); };
    ASSERT_EQ(checked(), std::vector<int>{IDC_ERASE_NONE});
    for (int id : radios) EXPECT_TRUE(d.Enabled(id)) << id;
    struct Step {
      int command;
      std::vector<int> after;
    };
    const Step steps[] = {
        {IDC_ERASE_ALL, {IDC_ERASE_ALL}},    // OK
        {IDC_ERASE_NONE, {IDC_ERASE_NONE}},  // the notice
        {IDC_ERASE_ALL, {IDC_ERASE_NONE}},   // Cancel
        {IDC_ERASE_ALL, {IDC_ERASE_ALL}},    // OK
        {IDC_ERASE_NONE, {IDC_ERASE_NONE}},
    };
    for (const Step& s : steps) {
      command(s.command);
      EXPECT_EQ(checked(), s.after) << s.command;
    }
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& r : boxes.Records()) seen.emplace_back(r.caption, r.text);
    const std::string app = AfxGetAppName() ? AfxGetAppName() : "";
    const std::string warning = "Waring Message: System infomation will be eliminated after erase all !!!";
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"Info", warning},
                                                                      {app, "Default Mode !!!"},
                                                                      {"Info", warning},
                                                                      {"Info", warning},
                                                                      {app, "Default Mode !!!"}}));
    EXPECT_EQ(boxes.Records()[0].type, static_cast<UINT>(MB_ICONINFORMATION | MB_OKCANCEL));

    // Button2 enables the four radios; Connection checks itself.
    for (int id : radios) dlg.GetDlgItem(id)->EnableWindow(FALSE);
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_BUTTON2, BN_CLICKED), 0);
    for (int id : radios) EXPECT_TRUE(d.Enabled(id)) << id;
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CONNECTION, BN_CLICKED), 0);
    EXPECT_EQ(d.Check(IDC_CONNECTION), BST_CHECKED);
  });
}

TEST_F(ConsoleTest, DuringARunTheListKeepsTheConfigurationInUse) {
  LoadTwoDrives();
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    const std::string before = CurrentConfigBytes();
    // The flag alone stands for a run here; no port is started. It is cleared straight after the
    // selection so that the dialog does not close with a run still marked active.
    g_RunFlags.runActive = 1;
    d.Select(IDC_CONFIG_LIST, "QV4769_SLC_8G_CDROM");
    g_RunFlags.runActive = 0;
    EXPECT_EQ(d.Text(IDC_CONFIG_LIST), "QV4764_SLC_4G");
    EXPECT_EQ(g_CurrentConfigName.str(), "QV4764_SLC_4G");
    EXPECT_EQ(dlg.m_config.FLASH_PART_NUMBER.str(), "QV29F4G08SLA");
    EXPECT_EQ(CurrentConfigBytes(), before);
  });
}

TEST_F(ConsoleTest, DriveLetterProbeAndConfigurationFieldReset) {
  // The plan "never" holds the drive letter back until the test replaces the plan, which makes the
  // first probe's result independent of timing.
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("S1", "0x31851109", {{"letter", {{"never", true}}}})}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    const std::string path = dlg.m_ports[1].szDevicePath;
    EXPECT_FALSE(dlg.DiskHasDriveLetter(path.c_str())) << "no letter yet";
    // The letter comes only now: however long the scan took on a loaded machine, the check above saw none.
    devices_->SetLetterPlan(DriveAt(1, 1), platform::LetterPlan{false, 0, {}});
    EXPECT_TRUE(WaitFor([&] { return dlg.DiskHasDriveLetter(path.c_str()); }));
    EXPECT_FALSE(dlg.DiskHasDriveLetter("\\\\?\\usbstor#nothing"));

    // Both fields must hold text beforehand, or the empty strings expected after the reset could
    // have been there all along.
    ASSERT_NE(dlg.m_config.SN[0], 0);
    ASSERT_NE(dlg.m_config.VID[0], 0);
    dlg.ClearConfigFields();
    for (const char* text : {dlg.m_config.SN, dlg.m_config.VID, dlg.m_config.PID, dlg.m_config.VENDOR_NAME,
                             dlg.m_config.PRODUCT_NAME, dlg.m_config.LINE, dlg.m_config.workingDirectory})
      EXPECT_STREQ(text, "");
    // The revision is the exception among the checked fields: the reset gives it ten zeros instead
    // of an empty string.
    EXPECT_STREQ(dlg.m_config.PRODUCT_REVISION, "0000000000");
  });
}

// A picture of the console after an operator's selection with both rows of ports shown.
TEST_F(ConsoleTest, SnapshotAfterASelectionWithSixteenPorts) {
  LoadTwoDrives();
  const std::string png = ::testing::TempDir() + "console_selection.png";
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    ASSERT_TRUE(d.Select(IDC_CONFIG_LIST, "QV4769_SLC_8G_CDROM"));
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kMismatch) && Shows(d, 2, kEightGigText); }));
    CRect client;
    dlg.GetClientRect(&client);
    // The second row is hidden by the window's height, not by hiding its controls, so the client
    // area is compared with the bottom of port 9's tile, the first one in that row.
    EXPECT_LT(client.bottom, d.Geometry(kPortTileIds[9].tile).bottom) << "one row at start";
    ASSERT_TRUE(d.Press(IDC_PORT_ROWS));
    dlg.GetClientRect(&client);
    EXPECT_GE(client.bottom, d.Geometry(kPortTileIds[16].lamp).bottom) << "both rows";
    // Lets the dialog handle its pending messages, repainting among them, before the picture is
    // taken.
    TestDriver::Pump(200);
    ASSERT_TRUE(platform::ui::SaveSnapshot(&dlg, png));
    const std::string dump = FileBytes(png + ".txt");
    EXPECT_NE(dump.find("QV4769_SLC_8G_CDROM"), std::string::npos);
    // The text dump beside the picture writes a line break as a backslash and an n, so the pattern
    // looks for those two characters and not for CR LF.
    EXPECT_NE(dump.find("QV29F8G08SLB\\n--------------------\\n1024 MB"), std::string::npos);
    ASSERT_TRUE(d.Press(IDC_PORT_ROWS));
    dlg.GetClientRect(&client);
    EXPECT_LT(client.bottom, d.Geometry(kPortTileIds[9].tile).bottom) << "one row again";
  });
  // A rough lower limit that catches an empty or cut-off picture; what it shows is checked through
  // the text dump.
  EXPECT_GT(std::filesystem::file_size(png), 10000u);
}

}  // namespace
