// Install and uninstall of the maker's driver: the registry as the machine dumps it, compared with
// the value tables of the driver, and the files in the Windows folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/registry_store.h"
#include "platform/ui/message_box.h"
#include "platform/win/registry.h"
#include "production/driver/driver_installer.h"
#include "production/driver/tests/support/driver_fixture.h"

namespace {

using drvtest::DwordLine;
using drvtest::HexLine;
using drvtest::KeyLine;
using drvtest::MultiLine;
using drvtest::SzLine;

// Spelled with the root name, as the dump lines are; helpers that open keys through the registry
// functions use paths without it.
const std::string kCcs = "HKLM\\SYSTEM\\CurrentControlSet";
const std::string kDeviceKey = kCcs + "\\Enum\\USB\\Vid_2C5A&Pid_7D3B";
const std::string kClassKey = kCcs + "\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}";
const std::string kServiceKey = kCcs + "\\Services\\ZIVAZE";
const std::string kSigningKey = "HKCU\\Software\\Microsoft\\Driver Signing";

const char* kSecurity =
    "01 00 14 80 90 00 00 00 9c 00 00 00 14 00 00 00 30 00 00 00 02 00 1c 00 01 00 00 00 02 80 14 00 ff 01 0f 00 "
    "01 01 00 00 00 00 00 01 00 00 00 00 02 00 60 00 04 00 00 00 00 00 14 00 fd 01 02 00 01 01 00 00 00 00 00 05 "
    "12 00 00 00 00 00 18 00 ff 01 0f 00 01 02 00 00 00 00 00 05 20 00 00 00 20 02 00 00 00 00 14 00 8d 01 02 00 "
    "01 01 00 00 00 00 00 05 0b 00 00 00 00 00 18 00 fd 01 02 00 01 02 00 00 00 00 00 05 20 00 00 00 23 02 00 00 "
    "01 01 00 00 00 00 00 05 12 00 00 00 01 01 00 00 00 00 00 05 12 00 00 00";

// The same lines are expected after an install and after an uninstall, so the uninstall test also
// proves that the service key is left as it was. The set is added to, not replaced, which lets a
// test combine it with instance and foreign lines.
void AddServiceKey(std::set<std::string>& e) {
  const std::string& k = kServiceKey;
  e.insert({SzLine(k, "DisplayName", "QELVORA Corp. Generic USB Driver"), DwordLine(k, "ErrorControl", 1),
            SzLine(k, "Group", "Base"), SzLine(k, "ImagePath", "System32\\Drivers\\ZIVAZE.SYS", "REG_EXPAND_SZ"),
            DwordLine(k, "Start", 3), DwordLine(k, "Tag", 28), DwordLine(k, "Type", 1),
            DwordLine(k + "\\Enum", "Count", 0), DwordLine(k + "\\Enum", "NextInstance", 0),
            DwordLine(k + "\\Parameters", "BulkUsbEnable", 0), DwordLine(k + "\\Parameters", "CBWTimeOut", 1000),
            DwordLine(k + "\\Parameters", "CSWTimeOut", 2000), DwordLine(k + "\\Parameters", "DebugLevel", 0),
            DwordLine(k + "\\Parameters", "MaximumTransferSize", 4096),
            HexLine(k + "\\Security", "Security", kSecurity)});
}

// One instance key nn with class number cccc, install or uninstall column.
void AddInstance(std::set<std::string>& e, int instance, int classNumber, bool install) {
  char nn[4], cccc[8];
  // The instance is two hexadecimal digits and the class number four decimal ones: instance 10
  // with class number 12 gives "0A" and "0012", and instance 32 gives "20".
  std::snprintf(nn, sizeof nn, "%02X", instance);
  std::snprintf(cccc, sizeof cccc, "%04d", classNumber);
  const std::string k = kDeviceKey + "\\" + nn;
  // These values exist in both states. Where install picks a text or number, the second choice is
  // the state after uninstall, when the instance belongs to the storage driver; ids, GUIDs and the
  // class number stay the same, so an uninstall has to rewrite the entry in place.
  e.insert({DwordLine(k, "Capabilities", install ? 148 : 20), SzLine(k, "Class", "USB"),
            SzLine(k, "ClassGUID", "{36FC9E60-C465-11CF-8056-444553540000}"),
            MultiLine(k, "CompatibleIDs",
                      {"USB\\Class_08&SubClass_06&Prot_50", "USB\\Class_08&SubClass_06", "USB\\Class_08"}),
            DwordLine(k, "ConfigFlags", 0),
            SzLine(k, "DeviceDesc", install ? "QELVORA Corp. Generic USB Driver" : "USB Mass Storage Device"),
            SzLine(k, "Driver", std::string("{36FC9E60-C465-11CF-8056-444553540000}\\") + cccc),
            MultiLine(k, "HardwareID", {"USB\\Vid_2C5A&Pid_7D3B&Rev_0200", "USB\\Vid_2C5A&Pid_7D3B"}),
            SzLine(k, "LocationInformation", install ? "USB Device" : "USB Drive"),
            SzLine(k, "Mfg", install ? "Qelvora" : "Compatible USB storage device"),
            SzLine(k, "Service", install ? "ZIVAZE" : "USBSTOR"), DwordLine(k, "UINumber", 0),
            DwordLine(k + "\\Device Parameters", "ExtPropDescSemaphore", 1),
            SzLine(k + "\\Device Parameters", "SymbolicName",
                   std::string("\\??\\USB#Vid_2C5A&Pid_7D3B#") + nn + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"),
            KeyLine(k + "\\LogConf")});
  // After an uninstall the Control key still exists but is expected to be empty, so the
  // ActiveService value has to be gone.
  e.insert(install ? SzLine(k + "\\Control", "ActiveService", "ZIVAZE") : KeyLine(k + "\\Control"));
  const std::string c = kClassKey + "\\" + cccc;
  // The two columns do not have the same value names: DevLoader and NTMPDriver belong to the
  // install only, DriverVersion to the uninstall only. Because the tests compare the full dump, a
  // value left over from the install fails the uninstall test.
  if (install) {
    e.insert({SzLine(c, "DevLoader", "*ntkern"), SzLine(c, "DriverDate", "2-8-2007"),
              HexLine(c, "DriverDateData", "00 80 62 13 14 4b c7 01"),
              SzLine(c, "DriverDesc", "QELVORA Corp. Generic USB Driver"), DwordLine(c, "DriverFlags", 1),
              SzLine(c, "InfPath", "zivaze.inf"), SzLine(c, "InfSection", "ZIVAZE.Dev"),
              SzLine(c, "InfSectionExt", ".NT"), SzLine(c, "MatchingDeviceId", "usb\\vid_2c5a&pid_7d3b"),
              SzLine(c, "NTMPDriver", "ZIVAZE.SYS"), SzLine(c, "ProviderName", "Microsoft")});
  } else {
    e.insert({SzLine(c, "DriverDate", "7-1-2001"), HexLine(c, "DriverDateData", "00 80 62 c5 c0 01 c1 01"),
              SzLine(c, "DriverDesc", "USB Mass Storage Device"), DwordLine(c, "DriverFlags", 1),
              SzLine(c, "DriverVersion", "5.1.2600.0"), SzLine(c, "InfPath", "usbstor.inf"),
              SzLine(c, "InfSection", "USBSTOR_BULK"), SzLine(c, "InfSectionExt", ".NT"),
              SzLine(c, "MatchingDeviceId", "usb\\class_08&subclass_06&prot_50"),
              SzLine(c, "ProviderName", "Microsoft")});
  }
}

// A class key of another device that the install must leave alone.
void AddForeignClassKey(int number) {
  char path[160];
  std::snprintf(path, sizeof path, "SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}\\%04d",
                number);
  HKEY key = nullptr;
  // A failing ASSERT leaves only this helper, not the test that called it; the failure is still
  // recorded.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char desc[] = "USB Root Hub";
  // sizeof counts the terminating 0 of the array, which REG_SZ data should include.
  RegSetValueEx(key, "DriverDesc", 0, REG_SZ, reinterpret_cast<const BYTE*>(desc), sizeof desc);
  RegCloseKey(key);
}

// The dump lines that AddForeignClassKey leads to. Tests start their expected set with them, so a
// foreign key that was changed or removed shows up in the comparison.
std::set<std::string> ForeignClassLines(std::initializer_list<int> numbers) {
  std::set<std::string> e;
  for (int n : numbers) {
    char cccc[8];
    std::snprintf(cccc, sizeof cccc, "%04d", n);
    e.insert(SzLine(kClassKey + "\\" + cccc, "DriverDesc", "USB Root Hub"));
  }
  return e;
}

// Shared ground of the install tests. The machine is declared before the installer, so it is there
// before the installer is constructed and is destroyed after it. A test adds foreign keys or files
// first, then calls Load, then Install or Uninstall, and compares Driver() with a set it has put
// together.
struct Installed : testing::Test {
  drvtest::DriverMachine m;
  CDriverInstaller d;

  // The Windows kind is set twice, for the simulated machine and as the argument of LoadSettings,
  // and both have to agree. The ini file must be written before LoadSettings is called.
  void Load(bool w2k, const std::string& section) {
    m.SetWindows2000(w2k);
    m.InstallSampleDriverFiles();
    m.WriteWorkFile("default.ini", "[DRV_INSTALL]\n" + section);
    d.LoadSettings(w2k ? 1 : 0, nullptr);
  }
  // Covers the places the installer is expected to write to: the device instances, the class keys,
  // the service and the signing policy. Foreign class keys lie in the same range and are therefore
  // part of the result.
  std::set<std::string> Driver() const {
    return m.Dump({kDeviceKey + "\\", kClassKey + "\\", kServiceKey, kSigningKey});
  }
};

// Class numbers 0000, 0001 and 0003 in use: the install takes 0002, then 0004 on.
TEST_F(Installed, InstallWritesTheServiceThe32InstancesAndTheirClassKeysInTheGaps) {
  for (int n : {0, 1, 3}) AddForeignClassKey(n);
  Load(true, "W2KOnTheFly=1\n");
  ASSERT_EQ(d.Install(), 1);

  std::set<std::string> expected = ForeignClassLines({0, 1, 3});
  AddServiceKey(expected);
  // Instance 1 gets 2, the gap, and the loop adds 4, 5 and so on until there are 32 numbers.
  // Instance 2 gets 4 and instance 32 gets 34.
  std::vector<int> numbers = {2};
  for (int n = 4; numbers.size() < 32; ++n) numbers.push_back(n);
  // Instances count from 1 and the vector from 0, hence i - 1.
  for (int i = 1; i <= 32; ++i) AddInstance(expected, i, numbers[i - 1], true);
  expected.insert(HexLine(kSigningKey, "Policy", "00"));
  // An empty difference means that both sets agree completely, so extra lines fail the test just
  // as missing ones do.
  EXPECT_EQ(drvtest::LineDiff(Driver(), expected), "");

  EXPECT_EQ(m.ReadHost(m.windows / "INF/zivaze.inf"), m.ReadHost(m.work / "inf/zivaze.inf"));
  EXPECT_EQ(m.ReadHost(m.windows / "System32/Drivers/zivaze.sys"), m.ReadHost(m.work / "inf/zivaze.sys"));
  // On this Windows kind the INF is also expected under the first free oem name, which is oem0.inf
  // as the folder holds no other.
  EXPECT_EQ(m.ReadHost(m.windows / "INF/oem0.inf"), m.ReadHost(m.work / "inf/zivaze.inf"));
}

TEST_F(Installed, ClassNumbersInUseFromZeroToFiveGiveSixToThirtySeven) {
  for (int n = 0; n <= 5; ++n) AddForeignClassKey(n);
  Load(true, "W2KOnTheFly=1\n");
  ASSERT_EQ(d.Install(), 1);
  std::set<std::string> expected = ForeignClassLines({0, 1, 2, 3, 4, 5});
  AddServiceKey(expected);
  // With 0 to 5 taken there is no gap, so the numbers run on without a break: 5 + 1 = 6 for the
  // first instance, 5 + 32 = 37 for the last.
  for (int i = 1; i <= 32; ++i) AddInstance(expected, i, 5 + i, true);
  expected.insert(HexLine(kSigningKey, "Policy", "00"));
  EXPECT_EQ(drvtest::LineDiff(Driver(), expected), "");
}

TEST_F(Installed, UninstallRebindsTheInstancesToTheStorageDriverAndRemovesTheFiles) {
  for (int n : {0, 1, 3}) AddForeignClassKey(n);
  // An oem INF with another maker's name, which has to survive the uninstall that removes
  // oem0.inf.
  m.WriteWindowsFile("INF/oem1.inf", "[Strings]\nMfgName=\"Another Maker\"\n");
  Load(true, "W2KOnTheFly=1\n");
  ASSERT_EQ(d.Install(), 1);
  ASSERT_EQ(d.Uninstall(), 1);

  std::set<std::string> expected = ForeignClassLines({0, 1, 3});
  AddServiceKey(expected);
  // The same numbers as after the install: uninstalling fills the existing class keys with the
  // storage driver's values and takes no new ones.
  std::vector<int> numbers = {2};
  for (int n = 4; numbers.size() < 32; ++n) numbers.push_back(n);
  for (int i = 1; i <= 32; ++i) AddInstance(expected, i, numbers[i - 1], false);
  // The signing policy written by the install is still expected after the uninstall.
  expected.insert(HexLine(kSigningKey, "Policy", "00"));
  EXPECT_EQ(drvtest::LineDiff(Driver(), expected), "");

  for (const char* gone : {"INF/zivaze.inf", "INF/oem0.inf", "System32/Drivers/zivaze.sys"})
    EXPECT_FALSE(std::filesystem::exists(m.windows / gone)) << gone;
  EXPECT_TRUE(std::filesystem::exists(m.windows / "INF/oem1.inf"));
}

// The XP path differs in three ways: no signing policy, no oem copy of the INF, and an uninstall
// that returns 0.
TEST_F(Installed, WindowsXpInstallsWithoutTheSigningPolicyAndDoesNotUninstall) {
  Load(false, "WXPOnTheFly=1\n");
  ASSERT_EQ(d.Install(), 1);
  // Kept as a snapshot, so the comparison after the refused uninstall needs no table of expected
  // values.
  const std::set<std::string> installed = Driver();
  EXPECT_EQ(installed.count(HexLine(kSigningKey, "Policy", "00")), 0u);
  EXPECT_FALSE(std::filesystem::exists(m.windows / "INF/oem0.inf"));
  EXPECT_EQ(installed.count(SzLine(kDeviceKey + "\\01", "Service", "ZIVAZE")), 1u);
  EXPECT_EQ(d.Uninstall(), 0);
  EXPECT_EQ(drvtest::LineDiff(Driver(), installed), "");
  EXPECT_TRUE(std::filesystem::exists(m.windows / "System32/Drivers/zivaze.sys"));
}

// The switch for the other Windows kind is on and must not count: only W2KOnTheFly decides here,
// and it is 0. Uninstall is held back by it too.
TEST_F(Installed, NotAllowedWritesNothing) {
  Load(true, "W2KOnTheFly=0\nWXPOnTheFly=1\n");
  EXPECT_EQ(d.Install(), 0);
  EXPECT_EQ(d.Uninstall(), 0);
  EXPECT_TRUE(Driver().empty());
}

// Only ten four-digit numbers are free, so the install can serve instances 1 to 10 and fails at
// the eleventh. It returns 0 and does not take back the finished instances.
TEST_F(Installed, RunningOutOfClassNumbersKeepsTheKeysWrittenSoFar) {
  // Every number but 9990 to 9999 is taken.
  platform::Registry& reg = m.scope.machine().registry();
  platform::Registry::KeyPtr classKey;
  bool created = false;
  ASSERT_EQ(reg.CreateKey(reg.Root(platform::RegistryRoot::LocalMachine),
                          "SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}", classKey,
                          created),
            ERROR_SUCCESS);
  // Created directly in the registry store, below one parent key that stays open, instead of
  // through AddForeignClassKey, which would open the full path 9990 times and write a value to
  // each key.
  for (int n = 0; n < 9990; ++n) {
    char name[8];
    std::snprintf(name, sizeof name, "%04d", n);
    platform::Registry::KeyPtr k;
    ASSERT_EQ(reg.CreateKey(classKey, name, k, created), ERROR_SUCCESS);
  }
  Load(true, "W2KOnTheFly=1\n");
  EXPECT_EQ(d.Install(), 0);
  std::set<std::string> expected;
  // Instance 1 gets 9989 + 1 = 9990 and instance 10 gets 9999.
  for (int i = 1; i <= 10; ++i) AddInstance(expected, i, 9989 + i, true);
  // The prefix ending in "999" selects class keys 9990 to 9999 and leaves the 9990 filler keys out
  // of the dump. The service key is dumped but has no expected lines, so a failed install must not
  // have created it.
  EXPECT_EQ(drvtest::LineDiff(m.Dump({kDeviceKey + "\\", kServiceKey, kClassKey + "\\999"}), expected), "");
}

// Each of the two operations is expected to show exactly one message, the install text first.
TEST_F(Installed, WarnOnChangeShowsTheWarningBeforeEachChange) {
  std::vector<platform::ui::MessageBoxRecord> boxes;
  // Records each message box and answers it with OK, so that the test runs without a user. The
  // former handler is kept to be put back.
  auto previous = platform::ui::SetMessageBoxHandler([&](const platform::ui::MessageBoxRecord& r) {
    boxes.push_back(r);
    return IDOK;
  });
  Load(true, "W2KOnTheFly=1\nWarnOnChange=1\n");
  EXPECT_EQ(d.Install(), 1);
  EXPECT_EQ(d.Uninstall(), 1);
  // Put back before the ASSERT below, which can leave the test early; the handler refers to the
  // local vector boxes and must not stay registered after it is gone.
  platform::ui::SetMessageBoxHandler(previous);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text,
            "QelDriver Installation Modifies the System Registry.\nYou Must Have The Root Priviledge.\nRemove All USB "
            "Pen Drive and then Press <OK> To Continue..\n");
  EXPECT_EQ(boxes[1].text,
            "QelDriver Uninstall Modifies the System Registry.\nRemove All USB Pen Drive and then Press <OK> To "
            "Continue..\n");
  for (const auto& b : boxes) {
    // The caption is compared letter by letter, so the expected text has to match the installer's
    // spelling exactly.
    EXPECT_EQ(b.caption, "Warnning");
    EXPECT_EQ(b.buttons, static_cast<UINT>(MB_OK));
  }
}

}  // namespace
