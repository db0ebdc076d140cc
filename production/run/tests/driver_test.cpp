// The maker's driver on an emulated Windows 2000 line: installed when the tool starts, the drives
// then bound to it, removed by Exit. And the indicator toggle and the CC read of the main dialog.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/registry_store.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;

// Starts the production tool's main dialog on an emulated machine and checks what the run leaves
// in the registry, the Windows folder and the drives' interface paths. A test prepares the machine
// and default.ini first, loads a hub description, then opens the dialog; the checks made while it
// is open run in a callback registered before DoModal. The helpers read the registry and device
// paths afresh at each call, so they can be polled while drives go and come back. The last test
// uses the plain scan fixture and judges the indicator by the drives' command traces.
class DriverLineTest : public ScanTest {
 protected:
  // Windows 2000 with its Windows folder inside the working folder, and default.ini's DRV_INSTALL set.
  void PrepareWindows2000(bool onTheFly) {
    // Works on a copy of the facts and sets it back, so the facts other than the version keep
    // their values.
    auto facts = scoped_.machine().facts();
    facts.majorVersion = 5;
    facts.minorVersion = 0;
    scoped_.machine().SetFacts(facts);
    fs::create_directories(folder_->host() / "WINDOWS" / "INF");
    fs::create_directories(folder_->host() / "WINDOWS" / "System32" / "Drivers");
    // The same folder under its other name: host() is the path the test creates files by,
    // windows() the one the emulated machine is given.
    scoped_.machine().SetWindowsDirectory(folder_->windows() + "\\WINDOWS");
    std::string ini = folder_->Read("default.ini");
    const std::string from = "W2KOnTheFly=0";
    // Without this check a changed default.ini would leave nothing to replace, and the test would
    // run with a setting it did not choose.
    ASSERT_NE(ini.find(from), std::string::npos);
    ini.replace(ini.find(from), from.size(), onTheFly ? "W2KOnTheFly=1" : "W2KOnTheFly=0");
    folder_->Write("default.ini", ini);
  }

  // Gives the Service value of one device instance, or an empty string both when the key is
  // missing and when the key has no such value.
  std::string Service(const std::string& instance) {
    platform::Registry& reg = scoped_.machine().registry();
    platform::Registry::KeyPtr key;
    if (reg.OpenKey(reg.Root(platform::RegistryRoot::LocalMachine),
                    "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_2C5A&Pid_7D3B\\" + instance, key) != ERROR_SUCCESS)
      return {};
    platform::RegistryValue v;
    if (reg.GetValue(key, "Service", &v) != ERROR_SUCCESS) return {};
    // The stored string counts its terminating zero, which is dropped so that the result compares
    // equal to a plain literal.
    return std::string(v.data.begin(), v.data.end() - 1);
  }

  bool UnderMakersDriver(int port) {
    // The interface class GUID may stand anywhere in the path, whereas the storage check below
    // demands its prefix at position 0.
    return devices_->InterfacePathOf(DriveAt(1, port)).find("{b9e8b13d-0b86-4f61-9f76-8a9cfc34bd70}") !=
           std::string::npos;
  }
  bool UnderStorageDriver(int port) {
    return devices_->InterfacePathOf(DriveAt(1, port)).find("\\\\?\\usbstor#") == 0;
  }
};

TEST_F(DriverLineTest, Windows2000InstallsAtStartBindsTheDrivesAndExitRemovesIt) {
  PrepareWindows2000(true);
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("S1", "0x31851109")}, {2, Drive("S2", "0x31851109")}})}));
  ASSERT_TRUE(UnderStorageDriver(1) && UnderStorageDriver(2));

  TestProductionToolDlg dlg;
  // Only registers the callback; it runs inside DoModal, so the expectations after DoModal see the
  // state after Exit.
  platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
    TestDriver d(shown);
    EXPECT_EQ(Service("01"), "ZIVAZE");
    EXPECT_TRUE(fs::exists(folder_->host() / "WINDOWS/INF/oem0.inf"));
    // The removed drives come back under the maker's driver, and the device check takes them so.
    ASSERT_TRUE(WaitFor([&] { return UnderMakersDriver(1) && UnderMakersDriver(2); }));
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && Shows(d, 2, kFreshText); }));
    // The scan thread is held so that the port fields and the device paths they are compared with
    // belong to the same moment.
    ASSERT_TRUE(dlg.PauseScanThread());
    for (int port : {1, 2}) {
      EXPECT_EQ(dlg.m_ports[port].nTransportMode, 0) << port;
      EXPECT_EQ(std::string(dlg.m_ports[port].szDevicePath), devices_->InterfacePathOf(DriveAt(1, port))) << port;
    }
    dlg.ResumeScanThread();
    // Button 1 is IDOK, the value DoModal is then expected to return.
    EXPECT_TRUE(d.Press(1));
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);

  EXPECT_EQ(Service("01"), "USBSTOR");
  EXPECT_EQ(Service("20"), "USBSTOR");
  EXPECT_FALSE(fs::exists(folder_->host() / "WINDOWS/INF/oem0.inf"));
  EXPECT_FALSE(fs::exists(folder_->host() / "WINDOWS/System32/Drivers/zivaze.sys"));
  // Polled, because the drives may still be on their way back to the storage driver when the
  // dialog has closed.
  EXPECT_TRUE(WaitFor([&] { return UnderStorageDriver(1) && UnderStorageDriver(2); }));
}

TEST_F(DriverLineTest, WithoutTheSettingNothingIsInstalled) {
  PrepareWindows2000(false);
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x31851109")}})}));
  TestProductionToolDlg dlg;
  platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
    TestDriver d(shown);
    // The install would have run in OnInitDialog, before the window shows.
    EXPECT_EQ(Service("01"), "");
    EXPECT_TRUE(UnderStorageDriver(1));
    // Esc does not close the main window (its keys go to the bar-code reader); the close box does.
    shown->SendMessage(WM_COMMAND, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // Asked again after closing, since the way out must not write a service either.
  EXPECT_EQ(Service("01"), "");
  EXPECT_TRUE(fs::is_empty(folder_->host() / "WINDOWS/INF"));
}

TEST_F(DriverLineTest, TheHiddenTestCodeButtonPurgesTheStorageInterfaceKeys) {
  PrepareWindows2000(false);
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  platform::Registry& reg = scoped_.machine().registry();
  const std::string classes = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\";
  // Two keys to be purged and two to be kept, one of each under either interface class: USBSTOR
  // and RemovableMedia go, IDE and Volume stay.
  const std::vector<std::string> made = {
      classes + "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}\\##?#USBSTOR#Disk&Ven_QV#1&0#{53f56307}\\#",
      classes + "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}\\##?#IDE#DiskST380#2#{53f56307}",
      classes + "{53f5630a-b6bf-11d0-94f2-00a0c91efb8b}\\##?#STORAGE#RemovableMedia#7&1&0&RM#{53f5630a}",
      classes + "{53f5630a-b6bf-11d0-94f2-00a0c91efb8b}\\##?#STORAGE#Volume#1&30a96598&0#{53f5630a}"};
  for (const std::string& path : made) {
    platform::Registry::KeyPtr key;
    bool created = false;
    ASSERT_EQ(reg.CreateKey(reg.Root(platform::RegistryRoot::LocalMachine), path, key, created), ERROR_SUCCESS);
  }
  auto exists = [&](const std::string& path) {
    platform::Registry::KeyPtr key;
    return reg.OpenKey(reg.Root(platform::RegistryRoot::LocalMachine), path, key) == ERROR_SUCCESS;
  };
  Run([&](TestProductionToolDlg& dlg, TestDriver&) {
    ::SendMessage(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(1007, BN_CLICKED), 0);
    // Cuts the trailing backslash and # to ask for the parent key: the device's whole key must be
    // gone, not just its subkey.
    EXPECT_FALSE(exists(made[0].substr(0, made[0].size() - 2)));
    EXPECT_TRUE(exists(made[1]));
    EXPECT_FALSE(exists(made[2]));
    EXPECT_TRUE(exists(made[3]));
  });
}

// Values written to register 0x600B, in order, as the drive's command trace shows them.
std::vector<int> IndicatorWrites(emu::Drive* drive) {
  std::vector<int> values;
  // The size check comes first because bytes up to index 4 are read. Bytes 2 and 3 hold the
  // register address, high byte first, and byte 4 the value written.
  for (const auto& e : drive->trace())
    if (e.cdb.size() >= 5 && e.cdb[0] == 0xC1 && e.cdb[2] == 0x60 && e.cdb[3] == 0x0B) values.push_back(e.cdb[4]);
  return values;
}

TEST_F(ScanTest, IndicatorToggleWritesEveryPortOnAndTogglesTheGivenOne) {
  const json traced = {{"trace", true}, {"ccValue", "0x00C0FFEE"}};
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("S1", "0x31851109", traced)}, {2, Drive("S2", "0x31850801", traced)}})}));
  struct Step {
    int port;
    std::vector<int> port1;
    std::vector<int> port2;
    int led2;
  };
  // Each call first writes 0xFF to both ports, then 0x00 to the given one. That is why port 2
  // twice in a row ends at 0 both times instead of alternating, and why naming port 1 afterwards
  // lights port 2 again.
  const Step steps[] = {
      {0, {0xFF}, {0xFF}, 1},
      {2, {0xFF}, {0xFF, 0x00}, 0},
      {2, {0xFF}, {0xFF, 0x00}, 0},
      {1, {0xFF, 0x00}, {0xFF}, 1},
  };
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && Shows(d, 2, kFreshText); }));
    ASSERT_TRUE(dlg.PauseScanThread());
    for (const Step& s : steps) {
      // Emptied before each step, so the lists hold that step's writes alone.
      for (int port : {1, 2}) DriveAt(1, port)->ClearTrace();
      dlg.TogglePortIndicator(s.port);
      EXPECT_EQ(IndicatorWrites(DriveAt(1, 1)), s.port1) << "port argument " << s.port;
      EXPECT_EQ(IndicatorWrites(DriveAt(1, 2)), s.port2) << "port argument " << s.port;
      EXPECT_EQ(dlg.m_ledState[2], s.led2) << "port argument " << s.port;
    }
    // Zeroed first, so the expected value can only come from this read and not from an earlier
    // scan.
    dlg.m_ports[1].nCcValue = 0;
    dlg.ReadPortCcValue(1);
    EXPECT_EQ(dlg.m_ports[1].nCcValue, 0x00C0FFEE);
    dlg.m_ports[3].nCcValue = 0;
    dlg.ReadPortCcValue(3);
    EXPECT_EQ(dlg.m_ports[3].nCcValue, -1) << "no drive";
    dlg.ResumeScanThread();
  });
}

}  // namespace
