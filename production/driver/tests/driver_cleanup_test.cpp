// What the installer removes before it installs or uninstalls: the devices with the driver's ids,
// the driver's files in the Windows folder, the Enum entries bound to the storage or the maker's
// driver, and the device-interface keys; and the key tree deletion that steps over a key it cannot
// delete.
#include <ostream>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dev/setupapi.h"
#include "platform/dev/usb_device_tree.h"
#include "platform/machine/registry_store.h"
#include "production/driver/driver_installer.h"
#include "production/driver/tests/support/driver_fixture.h"

namespace {

using platform::Registry;


// Tests give paths relative to the control set; the prefix is added here, while Keys cuts it off
// again, so the same short path serves for setup and for the expected result.
void Put(const std::string& path, const std::string& name, const std::string& text) {
  drvtest::PutValue("SYSTEM\\CurrentControlSet\\" + path, name, text);
}

// Changes what may be done with a key that already exists. The tree test uses it to make a
// deletion fail and later to lift the block.
void Lock(const std::string& path, Registry::KeyAccess access) {
  drvtest::SetAccess("SYSTEM\\CurrentControlSet\\" + path, access);
}

// Leaf keys below HKLM\SYSTEM\CurrentControlSet\<under>, relative to that key.
std::set<std::string> Keys(const drvtest::DriverMachine& m, const std::string& under) {
  std::set<std::string> keys;
  // What under ends with matters: with a trailing backslash only keys below it are asked for,
  // without one the key itself can show up as a leaf.
  for (const std::string& k : m.LeafKeys("SYSTEM\\CurrentControlSet\\" + under))
    keys.insert(k.substr(std::string("SYSTEM\\CurrentControlSet\\").size()));
  return keys;
}

// One run of DeviceRemoval: the pairs go into default.ini behind fixed settings, and removed lists
// the instance ids expected to be taken out, in the order of the removal requests.
struct RemovalCase {
  const char* name;
  const char* pairs;  // xVIDPID lines
  std::vector<std::string> removed;
};
// Prints as its name: the CTest name stays the same between builds.
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

// QV0001 and QV0004 carry the same ids and differ only in the case of their letters, QV0003
// differs from QV0001 in the last digit of the product id, and the hub has no ids at all. QV0004,
// QV0003, QV0006 and the hub are in no expected list, so an overly loose match shows up.
const std::vector<std::string> kDeviceIds = {
    "USB\\VID_2C5A&PID_7D3B\\QV0001",  "USB\\VID_012A&PID_03B4\\QV0002", "USB\\VID_2C5A&PID_7D3C\\QV0003",
    "USB\\Vid_2c5a&Pid_7d3b\\QV0004",  "USB\\VID_ABCD&PID_0012\\QV0005", "USB\\VID_1234&PID_5678\\QV0006",
    "USB\\ROOT_HUB20\\4&2A1B3C00&0",
};

// The pairs are hexadecimal without leading zeros, and the match needs four digits each: "12A,3B4"
// has to find VID_012A&PID_03B4, and "ABCD,12" has to find VID_ABCD&PID_0012. The maker's own pair
// is removed even when the ini names none.
const RemovalCase kRemovals[] = {
    {"OnlyTheMakerDefaultWithoutPairs", "", {"USB\\VID_2C5A&PID_7D3B\\QV0001"}},
    {"ThePairsAndTheMakerDefault", "xVIDPID_00=12A,3B4\nxVIDPID_01=ABCD,12\n",
     {"USB\\VID_2C5A&PID_7D3B\\QV0001", "USB\\VID_012A&PID_03B4\\QV0002", "USB\\VID_ABCD&PID_0012\\QV0005"}},
};

class DeviceRemoval : public testing::TestWithParam<RemovalCase> {};

TEST_P(DeviceRemoval, RemovesOnlyInstancesWithThePatternsGlobally) {
  drvtest::DriverMachine m;
  auto tree = std::make_shared<platform::UsbDeviceTree>();
  platform::AttachDeviceTree(m.scope.machine(), tree);
  platform::DeviceTreeSnapshot snap;
  // All nodes get the USB device class, so only the instance id can decide which of them are
  // removed.
  for (const std::string& id : kDeviceIds) {
    platform::DevNodeInfo node;
    node.instanceId = id;
    node.classGuid = GUID_DEVCLASS_USB;
    snap.nodes.push_back(node);
  }
  tree->Replace(snap);
  std::vector<std::string> removed;
  // Stands in for the system's class installer: it checks that each request is a removal in global
  // scope and notes the instance id. Returning true reports the removal as done.
  tree->SetClassInstaller([&](const platform::ClassInstallRequest& r, DWORD&) {
    EXPECT_EQ(r.function, static_cast<DWORD>(DIF_REMOVE));
    SP_REMOVEDEVICE_PARAMS params{};
    EXPECT_EQ(r.params.size(), sizeof params);
    // The parameters arrive as raw bytes, so they are copied into the structure only when the size
    // fits; the expectation above records a mismatch but does not stop the handler.
    if (r.params.size() == sizeof params) {
      std::memcpy(&params, r.params.data(), sizeof params);
      EXPECT_EQ(params.Scope, static_cast<DWORD>(DI_REMOVEDEVICE_GLOBAL));
      EXPECT_EQ(params.ClassInstallHeader.InstallFunction, static_cast<DI_FUNCTION>(DIF_REMOVE));
    }
    removed.push_back(r.instanceId);
    return true;
  });
  // Has to be written before LoadSettings, which is where the installer takes its settings from.
  m.WriteWorkFile("default.ini", std::string("[DRV_INSTALL]\nW2KOnTheFly=1\n") + GetParam().pairs);
  CDriverInstaller d;
  d.LoadSettings(1, nullptr);
  d.RemoveMakerDevices();
  // Compares vectors, so the order of the removals counts as well as the set.
  EXPECT_EQ(removed, GetParam().removed);
  // The handler refers to the local vector removed, and the machine holding the tree outlives that
  // vector, so the handler is detached first.
  tree->SetClassInstaller(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceRemoval, testing::ValuesIn(kRemovals),
                         [](const auto& info) { return std::string(info.param.name); });

// An INF goes only when it has an oem name and exactly the maker's name in its strings, or is the
// driver's own file; its PNF goes with it. "Qelvora Imports" is a longer name and stays, the
// maker's word inside a file name does not count, and usbstor.inf stays although its content is
// the maker's. OEM12.INF shows that the case of the file name is ignored.
TEST(DriverFiles, OnlyTheMakersOemInfsAndTheDriverFilesAreDeleted) {
  drvtest::DriverMachine m;
  const std::string ours = "[Version]\nProvider=%MfgName%\n[Strings]\nMfgName=\"Qelvora\"\n";
  const std::string theirs = "[Strings]\nMfgName=\"Qelvora Imports\"\n";
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"oem3.inf", ours}, {"oem3.pnf", "p"}, {"OEM12.INF", ours}, {"OEM12.PNF", "p"}, {"oem4.inf", theirs},
           {"oem4.pnf", "p"}, {"oem5qelvora.inf", theirs}, {"zivaze.inf", ours}, {"zivaze.pnf", "p"},
           {"usbstor.inf", ours}})
    m.WriteWindowsFile("INF/" + name, text);
  m.WriteWindowsFile("System32/Drivers/zivaze.sys", "driver");
  m.WriteWindowsFile("System32/Drivers/usbstor.sys", "driver");
  CDriverInstaller d;
  EXPECT_EQ(d.RemoveDriverFiles(), 1);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(m.windows / "INF")) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"oem4.inf", "oem4.pnf", "oem5qelvora.inf", "usbstor.inf"}));
  EXPECT_FALSE(std::filesystem::exists(m.windows / "System32/Drivers/zivaze.sys"));
  EXPECT_TRUE(std::filesystem::exists(m.windows / "System32/Drivers/usbstor.sys"));
}

const char* kUsbClass = "{36FC9E60-C465-11CF-8056-444553540000}";

// One bound instance is enough to lose the whole device key: instance 02 uses hidusb, yet it goes
// along with instance 01. The class keys named by the bound instances, 0007 and 0005, go too.
TEST(EnumPurge, UsbLevelDropsWholeDeviceKeysBoundToTheStorageOrTheMakersDriver) {
  drvtest::DriverMachine m;
  const std::string cls = std::string("Control\\Class\\") + kUsbClass + "\\";
  for (const char* n : {"0005", "0007", "0009"}) Put(cls + n, "DriverDesc", "x");
  // Bound to the maker's driver: the class key it names and the whole device key go.
  Put("Enum\\USB\\Vid_2C5A&Pid_7D3B\\01", "Service", "ZIVAZE");
  Put("Enum\\USB\\Vid_2C5A&Pid_7D3B\\01", "Driver", std::string(kUsbClass) + "\\0007");
  Put("Enum\\USB\\Vid_2C5A&Pid_7D3B\\01\\Device Parameters", "SymbolicName", "s");
  Put("Enum\\USB\\Vid_2C5A&Pid_7D3B\\02", "Service", "hidusb");
  // Bound to the storage driver.
  Put("Enum\\USB\\Vid_1111&Pid_2222\\S1", "Service", "USBSTOR");
  Put("Enum\\USB\\Vid_1111&Pid_2222\\S1", "Driver", std::string(kUsbClass) + "\\0005");
  // Left alone: service in another case, driver of another class, other services.
  Put("Enum\\USB\\Vid_3333&Pid_4444\\L1", "Service", "usbstor");
  Put("Enum\\USB\\Vid_3333&Pid_4444\\L1", "Driver", std::string(kUsbClass) + "\\0009");
  Put("Enum\\USB\\Vid_5555&Pid_6666\\L2", "Service", "USBSTOR");
  Put("Enum\\USB\\Vid_5555&Pid_6666\\L2", "Driver", "{4D36E967-E325-11CE-BFC1-08002BE10318}\\0009");
  Put("Enum\\USB\\ROOT_HUB20\\4&1", "Service", "usbhub");
  CDriverInstaller d;
  EXPECT_EQ(d.PurgeEnumKeys(1), 1);
  EXPECT_EQ(Keys(m, "Enum\\USB\\"),
            (std::set<std::string>{"Enum\\USB\\Vid_3333&Pid_4444\\L1", "Enum\\USB\\Vid_5555&Pid_6666\\L2",
                                   "Enum\\USB\\ROOT_HUB20\\4&1"}));
  // 0009 survives although L1 and L2 both end in that number: L1 fails on the case of its service
  // name, and L2 names another class.
  EXPECT_EQ(Keys(m, "Control\\Class\\"), (std::set<std::string>{cls + "0009"}));
}

// Each service goes with its own class: disk with the disk GUID, cdrom with the CD-ROM GUID. The
// third device pairs the cdrom service with the disk GUID, so it stays and so does CD-ROM class
// key 0003.
TEST(EnumPurge, DiskLevelUsesTheDiskAndCdromClasses) {
  drvtest::DriverMachine m;
  const std::string disk = "{4D36E967-E325-11CE-BFC1-08002BE10318}";
  const std::string cdrom = "{4D36E965-E325-11CE-BFC1-08002BE10318}";
  Put("Control\\Class\\" + disk + "\\0001", "DriverDesc", "d");
  Put("Control\\Class\\" + cdrom + "\\0002", "DriverDesc", "c");
  Put("Control\\Class\\" + cdrom + "\\0003", "DriverDesc", "c");
  Put("Enum\\USBSTOR\\Disk&Ven_QV\\A&0", "Service", "disk");
  Put("Enum\\USBSTOR\\Disk&Ven_QV\\A&0", "Driver", disk + "\\0001");
  Put("Enum\\USBSTOR\\CdRom&Ven_QV\\B&1", "Service", "cdrom");
  Put("Enum\\USBSTOR\\CdRom&Ven_QV\\B&1", "Driver", cdrom + "\\0002");
  Put("Enum\\USBSTOR\\CdRom&Ven_X\\C&0", "Service", "cdrom");
  Put("Enum\\USBSTOR\\CdRom&Ven_X\\C&0", "Driver", disk + "\\0003");
  CDriverInstaller d;
  EXPECT_EQ(d.PurgeEnumKeys(2), 1);
  EXPECT_EQ(Keys(m, "Enum\\USBSTOR\\"), (std::set<std::string>{"Enum\\USBSTOR\\CdRom&Ven_X\\C&0"}));
  // The disk class key has lost its only subkey and is therefore a leaf itself, which is why it is
  // listed without a number.
  EXPECT_EQ(Keys(m, "Control\\Class\\"),
            (std::set<std::string>{"Control\\Class\\" + disk, "Control\\Class\\" + cdrom + "\\0003"}));
}

// The Enum entry alone would qualify for deletion, but without the class key the purge returns 0
// before it touches anything.
TEST(EnumPurge, AMissingKeyEndsItWithZero) {
  drvtest::DriverMachine m;
  Put("Enum\\USB\\Vid_2C5A&Pid_7D3B\\01", "Service", "ZIVAZE");
  CDriverInstaller d;
  EXPECT_EQ(d.PurgeEnumKeys(1), 0);  // no class key
  EXPECT_EQ(Keys(m, "Enum\\USB\\").size(), 1u);
}

// The locked key sits in the first branch, so the test shows that the walk goes on to b and c
// after a failure. Parent a stays as well, since a key with a subkey cannot be deleted, but only
// its leaf x is listed.
TEST(KeyTree, AKeyThatCannotBeDeletedIsSteppedOverAndReported) {
  drvtest::DriverMachine m;
  Put("T\\a\\x", "v", "1");
  Put("T\\b\\y\\z", "v", "1");
  Put("T\\c", "v", "1");
  Lock("T\\a\\x", Registry::KeyAccess::ReadOnly);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\T", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  CDriverInstaller d;
  EXPECT_FALSE(d.DeleteKeyTree(key));
  RegCloseKey(key);
  EXPECT_EQ(Keys(m, "T\\"), (std::set<std::string>{"T\\a\\x"}));

  Lock("T\\a\\x", Registry::KeyAccess::Full);
  // Opened afresh for the second pass, which succeeds once the lock is lifted and clears the rest
  // that the first pass left.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\T", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_TRUE(d.DeleteKeyTree(key));
  RegCloseKey(key);
  EXPECT_TRUE(Keys(m, "T\\").empty());
  EXPECT_EQ(Keys(m, "T").size(), 1u);  // the key itself stays
}

// Kind 1 picks by name, so the USBSTOR entry goes with its "#" subkey and the IDE entry stays.
// Kind 3 ignores names and removes what lies below each entry: the entry remains with its values
// but loses "#", and so becomes the leaf expected at the end. Kind 2 finds no key, and kind 4 is
// refused.
TEST(InterfacePurge, KindsOneAndTwoTakeUsbStorageNamesKindThreeEmptiesEveryKey) {
  drvtest::DriverMachine m;
  const std::string k1 = "Control\\DeviceClasses\\{53f56307-b6bf-11d0-94f2-00a0c91efb8b}\\";
  const std::string k3 = "Control\\DeviceClasses\\{b9e8b13d-0b86-4f61-9f76-8a9cfc34bd70}\\";
  Put(k1 + "##?#USBSTOR#Disk&Ven_QV#1#{53f56307}\\#", "SymbolicLink", "s");
  Put(k1 + "##?#IDE#DiskST380#2#{53f56307}", "DeviceInstance", "i");
  Put(k3 + "##?#USB#Vid_2C5A&Pid_7D3B#1#{b9e8b13d}\\#", "SymbolicLink", "s");
  Put(k3 + "##?#USB#Vid_2C5A&Pid_7D3B#1#{b9e8b13d}", "DeviceInstance", "i");
  CDriverInstaller d;
  EXPECT_TRUE(d.PurgeDeviceClassKeys(1));
  EXPECT_FALSE(d.PurgeDeviceClassKeys(2));  // no such key
  EXPECT_TRUE(d.PurgeDeviceClassKeys(3));
  EXPECT_FALSE(d.PurgeDeviceClassKeys(4));
  EXPECT_EQ(Keys(m, "Control\\DeviceClasses\\"),
            (std::set<std::string>{k1 + "##?#IDE#DiskST380#2#{53f56307}", k3 + "##?#USB#Vid_2C5A&Pid_7D3B#1#{b9e8b13d}"}));
}

}  // namespace
