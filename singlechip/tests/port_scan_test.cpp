// The scan of dialog 102 on emulated lines: new drives tagged at their hub position, known drives
// kept, the caption and buttons without drives, the release of the tags, and the auto scan's
// closing of removal warnings.
#include <gtest/gtest.h>

#include "emulator/drive.h"
#include "emulator/single_chip.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window_directory.h"
#include "platform/win/files.h"
#include "platform/win/sync.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_command.h"
#include "singlechip/res/resources.h"
#include "singlechip/tests/support/sc_line.h"
#include "singlechip/tests/support/sc_world.h"

namespace sctest {
namespace {

using nlohmann::json;
using platform::ui::TestDriver;

// A null in ports is a port with nothing plugged in, as the test without drives uses it.
json Root(const json& ports) { return json{{"name", "ROOT_HUB_SC"}, {"ports", ports}}; }
// Hub A on root port 1, walked with the in-hub flag: its port n is tool port n.
json LineOnHubA(const json& hubPorts) {
  // A hub's place in this array is its index. The root is hub 0, so parentHub 0 hangs hub A on the
  // root's port 1, and a test reaches a drive on hub A as DriveAt(1, n), with n counted from 1.
  return json::array({Root(json::array({nullptr})),
                      json{{"name", "HUB_A_SC"}, {"parentHub", 0}, {"parentPort", 1}, {"ports", hubPorts}}});
}

// Bodies run inside the shown dialog and reach into its members directly, so a test that scans
// needs the dialog's own scan thread ended first. Run takes care of that unless told to keep the
// thread.
class PortScan : public ::testing::Test {
 protected:
  void SetUp() override { RegisterMpToolV1Resources(); }
  // The flag lives outside the dialog and would carry over into the next test.
  void TearDown() override { g_runActive = false; }

  // The hook has to be in place before DoModal, which comes back only after EndDialog. A failed
  // ASSERT in body returns from body alone, so EndDialog still runs and the modal loop ends.
  void Run(ScWorld& w, const std::function<void(CMpToolV1Dlg&, TestDriver&)>& body, bool keepAutoScan = false) {
    CMpToolV1Dlg dlg;
    platform::ui::WhenDialogShown(102, [&](CWnd* shown) {
      TestDriver d(shown);
      if (!keepAutoScan) {
        d.Press(1123);  // "Auto Scan" off: the test scans itself
        // The thread may not have begun yet: wait for its end, not for its flag.
        EXPECT_TRUE(TestDriver::PumpUntil(
            [&] { return !dlg.autoScanThread || WaitForSingleObject(dlg.autoScanThread, 0) == WAIT_OBJECT_0; }, 20000));
      }
      body(dlg, d);
      dlg.EndDialog(IDABORT);
    });
    dlg.DoModal();
    (void)w;
  }
  // ScanPorts runs with runLock held. If the lock does not come within 3 seconds, the ASSERT
  // leaves this function without a scan or a release, and the calling test goes on to its own
  // checks.
  static void Scan(CMpToolV1Dlg& dlg) {
    ASSERT_EQ(WaitForSingleObject(dlg.runLock, 3000), WAIT_OBJECT_0);
    dlg.ScanPorts();
    ReleaseSemaphore(dlg.runLock, 1, nullptr);
  }
  // Reads the emulated chip's memory without a device command, so it shows what reached the drive
  // and not what the tool believes.
  static BYTE Mem(emu::Drive* d, WORD a) { return d->singleChip()->Memory(a); }
};

TEST_F(PortScan, ADriveTaggedForPortFiveAtPositionTwoBecomesPortTwoAndIsRetagged) {
  ScWorld w(LineOnHubA(json::array({nullptr, json{{"drive", ScDrive("t", {{"serial", "SCTAG2"}})}}, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr})));
  emu::Drive* drive = w.DriveAt(1, 2);
  const char letter = w.LetterOf(drive);
  ASSERT_NE(letter, 0);
  {
    // The path takes 6 characters, such as \\.\F:, and the ending zero makes 7 of the 8 bytes.
    char path[8];
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    HANDLE h = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PORT_COMMAND_V1 cmd;
    // The command holds a pointer to the handle, so h has to outlive cmd.
    cmd.phDevice = &h;
    // WriteRegister gives 0 on success. 'U' is 0x55 and 'f' is 0x66, the same mark the scan
    // writes, so of the three bytes only the port number, 5 turning into 2, proves that the scan
    // wrote the tag again.
    ASSERT_EQ(WriteRegister(cmd, 0x1D5, 'U'), 0u);
    ASSERT_EQ(WriteRegister(cmd, 0x1D6, 'f'), 0u);
    ASSERT_EQ(WriteRegister(cmd, 0x1D7, 5), 0u);
    // The tag is complete and the handle closed before the dialog exists, so even a first
    // automatic scan finds the drive tagged for port 5.
    CloseHandle(h);
  }
  Run(w, [&](CMpToolV1Dlg& dlg, TestDriver& d) {
    Scan(dlg);
    const std::string path = std::string("\\\\.\\") + letter + ":";
    EXPECT_EQ(std::string(dlg.ports[2].devicePath), path);
    EXPECT_STREQ(dlg.ports[5].devicePath, "");
    EXPECT_EQ(dlg.foundCount, 1);
    EXPECT_EQ(Mem(drive, 0x1D5), 0x55);
    EXPECT_EQ(Mem(drive, 0x1D6), 0x66);
    EXPECT_EQ(Mem(drive, 0x1D7), 2) << "the tag names the drive's new port";
    EXPECT_EQ(drive->singleChip()->ledLevel(), 100);
    EXPECT_EQ(dlg.TileStateOf(2), CMpToolV1Dlg::kTileSample);
    EXPECT_EQ(dlg.TileStateOf(5), CMpToolV1Dlg::kTileEmpty);
    // The list starts with an entry for no choice, and the path of the drive found follows it.
    EXPECT_EQ(d.Items(1002), (std::vector<std::string>{"Not Select Yet", path}));
    for (int id : {1007, 1008, 1010, 1024}) EXPECT_TRUE(d.Enabled(id)) << id;

    // Known now: a second scan keeps it; a released drive is dropped and taken on again.
    Scan(dlg);
    EXPECT_EQ(std::string(dlg.ports[2].devicePath), path);
    // Releasing overwrites both mark bytes with 0xFF and leaves the record without an open handle.
    // The scan after it finds no mark, so it has to write 0x55 again.
    dlg.ReleasePortAfterRun(2);
    EXPECT_EQ(Mem(drive, 0x1D5), 0xFF);
    EXPECT_EQ(Mem(drive, 0x1D6), 0xFF);
    EXPECT_EQ(dlg.ports[2].handle, INVALID_HANDLE_VALUE);
    Scan(dlg);
    EXPECT_EQ(std::string(dlg.ports[2].devicePath), path);
    EXPECT_EQ(Mem(drive, 0x1D5), 0x55);
  });
}

TEST_F(PortScan, WithoutDrivesTheCaptionSaysNoUsbDeviceAndTheButtonsAreOff) {
  ScWorld w(json::array({Root(json::array({nullptr, nullptr}))}));
  Run(w, [&](CMpToolV1Dlg& dlg, TestDriver& d) {
    Scan(dlg);
    EXPECT_EQ(dlg.foundCount, 0);
    EXPECT_EQ(d.Items(1002), (std::vector<std::string>{"No USB device"}));
    for (int id : {1007, 1008, 1010, 1024}) EXPECT_FALSE(d.Enabled(id)) << id;
    // Ports count from 1, so the loop leaves out index 0.
    for (int port = 1; port <= kPortCount; ++port) EXPECT_EQ(dlg.TileStateOf(port), CMpToolV1Dlg::kTileEmpty);
  });
}

TEST_F(PortScan, ATagNamingNoPortCountsAsNoTag) {
  ScWorld w(LineOnHubA(json::array({json{{"drive", ScDrive("x", {{"serial", "SCX1"}})}}, nullptr})));
  emu::Drive* drive = w.DriveAt(1, 1);
  ASSERT_NE(w.LetterOf(drive), 0);
  Run(w, [&](CMpToolV1Dlg& dlg, TestDriver&) {
    Scan(dlg);
    // The first scan has to have taken the drive on, or the steps below would test a new drive
    // instead of a known one.
    ASSERT_STRNE(dlg.ports[1].devicePath, "");
    // A tag for port 200 on the known drive: the next scan drops it and takes it on anew.
    ASSERT_TRUE(dlg.EnsurePortOpen(1));
    PORT_COMMAND_V1 cmd;
    cmd.phDevice = &dlg.ports[1].handle;
    // Only the port number changes. The two mark bytes stay valid, so the scan has to turn the tag
    // down because of the number alone.
    ASSERT_EQ(WriteRegister(cmd, 0x1D7, 200), 0u);
    CloseHandle(dlg.ports[1].handle);
    // Closing does not change the stored value. Without this line the record would still look open
    // while its handle is dead.
    dlg.ports[1].handle = INVALID_HANDLE_VALUE;
    Scan(dlg);
    EXPECT_STRNE(dlg.ports[1].devicePath, "");
    EXPECT_EQ(Mem(drive, 0x1D7), 1);
    // The drive dropped and taken on in the same scan counts once.
    EXPECT_EQ(dlg.foundCount, 1);
  });
}

TEST_F(PortScan, AutoScanOnWindows2000ClosesTheRemovalWarning) {
  ScWorld w(json::array({Root(json::array({nullptr}))}));
  platform::SystemFacts facts = w.scope.machine().facts();
  // Windows 2000 reports itself as version 5.0. The facts are changed before Run because the
  // dialog is constructed there.
  facts.majorVersion = 5;
  facts.minorVersion = 0;
  w.scope.machine().SetFacts(facts);
  Run(
      w,
      [&](CMpToolV1Dlg& dlg, TestDriver&) {
        ASSERT_TRUE(dlg.closeRemovalPopups);
        // A stand-alone popup plays the system's warning. The search below passes no class, so the
        // title alone identifies it.
        CWnd warning;
        ASSERT_TRUE(warning.CreateEx(0, "QvWarning", "Unsafe Removal of Device", WS_POPUP | WS_VISIBLE, 0, 0, 200,
                                     80, nullptr, nullptr));
        ASSERT_NE(FindWindow(nullptr, "Unsafe Removal of Device"), nullptr);
        // The popup belongs to this thread, so messages have to be pumped while waiting for the
        // scan thread to get it closed.
        EXPECT_TRUE(TestDriver::PumpUntil([] { return FindWindow(nullptr, "Unsafe Removal of Device") == nullptr; },
                                          20000));
        // Closing the warning must not end the automatic scan.
        EXPECT_TRUE(dlg.autoScanActive);
      },
      true);
}

}  // namespace
}  // namespace sctest
