// The storage registry functions: the 16-instance builders against tables written from the value
// tables, the interface purges, the class key and subkey deleters, and the recursive key removal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/registry_store.h"
#include "production/driver/registry_tree.h"
#include "production/driver/storage_registry.h"
#include "production/driver/tests/support/driver_fixture.h"

namespace {

using drvtest::DwordLine;
using drvtest::HexLine;
using drvtest::KeyLine;
using drvtest::MultiLine;
using drvtest::SzLine;
using platform::Registry;

// Dump lines carry the HKLM prefix, so expected lines start from this constant. Paths given to
// Put, Lock and Keys are relative to HKEY_LOCAL_MACHINE and must leave it out.
const std::string kCcs = "HKLM\\SYSTEM\\CurrentControlSet";
const std::string kUsbClass = "{36FC9E60-C465-11CF-8056-444553540000}";
const std::string kDiskClass = "{4D36E967-E325-11CE-BFC1-08002BE10318}";
const std::string kUsbInterface = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Written as escapes so that the encoding in which this source is saved cannot change the bytes
// being compared.
const std::string kDiskDrive = "\xBA\xCF\xBA\xD0\xBE\xF7";
const std::string kStandardDiskDrives = "\x28\xBC\xD0\xB7\xC7\xBA\xCF\xBA\xD0\xBE\xF7\x29";

// Pads the number to 24 digits: Inst(3) is twenty-three zeros followed by 3. With the terminating
// null that takes 25 of the 32 bytes.
std::string Inst(int i) {
  char b[32];
  std::snprintf(b, sizeof b, "%024d", i);
  return b;
}

// An empty name creates the key alone and ignores the text, which is how a test gets a key without
// values.
void Put(const std::string& path, const std::string& name, const std::string& text) {
  drvtest::PutValue(path, name, text);
}

// The tests call this after Put has created the key, since a restricted key could no longer be
// filled.
void Lock(const std::string& path, Registry::KeyAccess access) { drvtest::SetAccess(path, access); }

std::set<std::string> Keys(const drvtest::DriverMachine& m, const std::string& under) { return m.LeafKeys(under); }

// Runs the five builders on one machine, then compares the whole result as a set of dump lines. A
// missing value, a wrong value and an extra key all show up in the same diff.
TEST(StorageBuilders, SixteenInstancesOfEachKindAsTheTablesSay) {
  drvtest::DriverMachine m;
  ASSERT_TRUE(CreateUsbInstanceKeys("2C5A", "7D3B", "Port_#0003.Hub_#0002"));
  ASSERT_TRUE(CreateUsbStorageDiskKeys("QELVORA", "USB_DRIVE", "1.00"));
  ASSERT_TRUE(CreateUsbStorageClassKeys());
  ASSERT_TRUE(CreateDiskClassKeys());
  ASSERT_TRUE(CreateUsbInterfaceKeys("2C5A", "7D3B"));

  std::set<std::string> e;
  for (int i = 1; i <= 16; ++i) {
    const std::string n = Inst(i);
    // Instance i is tied to class subkey 5000 + i, so 1 gives 5001 and 16 gives 5016. The Driver
    // values of the USB and disk entries must name exactly the subkeys that the two class builders
    // create.
    const std::string cls = std::to_string(5000 + i);
    const std::string u = kCcs + "\\Enum\\USB\\Vid_2C5A&Pid_7D3B\\" + n;
    e.insert({DwordLine(u, "Capabilities", 20), SzLine(u, "Class", "USB"), SzLine(u, "ClassGUID", kUsbClass),
              MultiLine(u, "CompatibleIDs",
                        {"USB\\Class_08&SubClass_06&Prot_50", "USB\\Class_08&SubClass_06", "USB\\Class_08"}),
              DwordLine(u, "ConfigFlags", 0), SzLine(u, "DeviceDesc", "USB Mass Storage Device"),
              SzLine(u, "Driver", kUsbClass + "\\" + cls), SzLine(u, "LocationInformation", "Port_#0003.Hub_#0002"),
              SzLine(u, "Mfg", "Compatible USB storage device"), SzLine(u, "Service", "USBSTOR"),
              DwordLine(u, "UINumber", 0), DwordLine(u + "\\Device Parameters", "ExtPropDescSemaphore", 1),
              SzLine(u + "\\Device Parameters", "SymbolicName",
                     "\\??\\USB#Vid_2C5A&Pid_7D3B#" + n + "#" + kUsbInterface),
              KeyLine(u + "\\LogConf")});
    // The disk instance reuses the USB instance name with &0 added, so instance 1 of the disk
    // belongs to instance 1 of the USB device.
    const std::string d = kCcs + "\\Enum\\USBSTOR\\Disk&Ven_QELVORA&Prod_USB_DRIVE&Rev_1.00\\" + n + "&0";
    e.insert({DwordLine(d, "Capabilities", 16), SzLine(d, "Class", "DiskDrive"), SzLine(d, "ClassGUID", kDiskClass),
              MultiLine(d, "CompatibleIDs", {"USBSTOR\\Disk", "USBSTOR\\RAW"}), DwordLine(d, "ConfigFlags", 0),
              SzLine(d, "DeviceDesc", kDiskDrive), SzLine(d, "Driver", kDiskClass + "\\" + cls),
              SzLine(d, "Mfg", kStandardDiskDrives), SzLine(d, "Service", "disk"), DwordLine(d, "UINumber", 0),
              KeyLine(d + "\\Control"), KeyLine(d + "\\Device Parameters\\MediaChangeNotification"),
              KeyLine(d + "\\LogConf")});
    const std::string c = kCcs + "\\Control\\Class\\" + kUsbClass + "\\" + cls;
    e.insert({SzLine(c, "DriverDate", "7-1-2001"), HexLine(c, "DriverDateData", "00 80 62 c5 c0 01 c1 01"),
              SzLine(c, "DriverDesc", "USB Mass Storage Device"), DwordLine(c, "DriverFlags", 1),
              SzLine(c, "DriverVersion", "5.1.2600.0"), SzLine(c, "InfPath", "usbstor.inf"),
              SzLine(c, "InfSection", "USBSTOR_BULK"), SzLine(c, "InfSectionExt", ".NT"),
              SzLine(c, "MatchingDeviceId", "usb\\class_08&subclass_06&prot_50"),
              SzLine(c, "ProviderName", "Microsoft")});
    // Close to the USB class entry but not a copy of it: there is no DriverFlags value here, and
    // the version, INF and section differ.
    const std::string k = kCcs + "\\Control\\Class\\" + kDiskClass + "\\" + cls;
    e.insert({SzLine(k, "DriverDate", "7-1-2001"), HexLine(k, "DriverDateData", "00 80 62 c5 c0 01 c1 01"),
              SzLine(k, "DriverDesc", kDiskDrive), SzLine(k, "DriverVersion", "5.1.2535.0"),
              SzLine(k, "InfPath", "disk.inf"), SzLine(k, "InfSection", "disk_install"),
              SzLine(k, "InfSectionExt", ".NT"), SzLine(k, "MatchingDeviceId", "gendisk"),
              SzLine(k, "ProviderName", "Microsoft")});
    const std::string f = kCcs + "\\Control\\DeviceClasses\\" + kUsbInterface + "\\##?#USB#Vid_2C5A&Pid_7D3B#" + n +
                          "#" + kUsbInterface;
    e.insert({SzLine(f, "DeviceInstance", "USB\\Vid_2C5A&Pid_7D3B\\" + n),
              SzLine(f + "\\#", "SymbolicLink", "\\\\?\\USB#Vid_2C5A&Pid_7D3B#" + n + "#" + kUsbInterface)});
  }
  std::set<std::string> actual;
  for (const std::string& line : m.Dump({kCcs + "\\Enum\\USB\\Vid_2C5A&Pid_7D3B\\", kCcs + "\\Enum\\USBSTOR\\Disk&",
                                         kCcs + "\\Control\\Class\\{", kCcs + "\\Control\\DeviceClasses\\{"}))
    if (line.find(" : ") != std::string::npos || Keys(m, line.substr(5)).count(line.substr(5))) actual.insert(line);
  EXPECT_EQ(drvtest::LineDiff(actual, e), "");
}

// Subkey 5003 is created in advance and made read-only, so the builder fails at its third step.
// 5001 and 5002 must remain, as nothing is rolled back, and 5004 onwards must not appear, as the
// builder stops there. 5003 is in the expected set only because the test made it.
TEST(StorageBuilders, AKeyThatCannotBeCreatedEndsTheBuilderAndKeepsWhatWasWritten) {
  drvtest::DriverMachine m;
  Put("SYSTEM\\CurrentControlSet\\Control\\Class\\" + kUsbClass + "\\5003", "", "");
  Lock("SYSTEM\\CurrentControlSet\\Control\\Class\\" + kUsbClass + "\\5003", Registry::KeyAccess::ReadOnly);
  EXPECT_FALSE(CreateUsbStorageClassKeys());
  const std::string base = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + kUsbClass + "\\";
  EXPECT_EQ(Keys(m, base), (std::set<std::string>{base + "5001", base + "5002", base + "5003"}));
}

// Each purge matches on the start of the key name and respects case: the lower-case usbstor key
// stays, as do the CdRom, IDE and Volume keys. One of the disk keys has a # subkey and the other
// has none, so removal must work for both shapes.
TEST(InterfacePurges, OnlyUsbDiskAndRemovableMediaKeysGo) {
  drvtest::DriverMachine m;
  const std::string disk = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{53f56307-b6bf-11d0-94f2-00a0c91efb8b}\\";
  const std::string volume =
      "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{53f5630a-b6bf-11d0-94f2-00a0c91efb8b}\\";
  Put(disk + "##?#USBSTOR#Disk&Ven_QV&Prod_X#1&0#{53f56307}\\#", "SymbolicLink", "s");
  Put(disk + "##?#USBSTOR#Disk&Ven_QV&Prod_X#2&0#{53f56307}", "DeviceInstance", "i");
  Put(disk + "##?#USBSTOR#CdRom&Ven_QV#3&0#{53f56307}", "DeviceInstance", "i");
  Put(disk + "##?#IDE#DiskST380#4#{53f56307}", "DeviceInstance", "i");
  Put(disk + "##?#usbstor#disk&ven_lower#5#{53f56307}", "DeviceInstance", "i");
  Put(volume + "##?#STORAGE#RemovableMedia#7&1&0&RM#{53f5630a}\\#", "SymbolicLink", "s");
  Put(volume + "##?#STORAGE#Volume#1&30a96598&0#{53f5630a}", "DeviceInstance", "i");
  EXPECT_EQ(PurgeDiskInterfaceKeys(), 1);
  EXPECT_EQ(PurgeVolumeInterfaceKeys(), 1);
  EXPECT_EQ(Keys(m, "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"),
            (std::set<std::string>{disk + "##?#USBSTOR#CdRom&Ven_QV#3&0#{53f56307}",
                                   disk + "##?#IDE#DiskST380#4#{53f56307}",
                                   disk + "##?#usbstor#disk&ven_lower#5#{53f56307}",
                                   volume + "##?#STORAGE#Volume#1&30a96598&0#{53f5630a}"}));
}

// Zero covers two situations. The first call finds no DeviceClasses key at all, while the second
// finds a matching key that it cannot delete because it is read-only.
TEST(InterfacePurges, AMissingKeyOrAFailedDeletionGivesZero) {
  drvtest::DriverMachine m;
  EXPECT_EQ(PurgeDiskInterfaceKeys(), 0);
  const std::string volume =
      "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{53f5630a-b6bf-11d0-94f2-00a0c91efb8b}\\";
  Put(volume + "##?#STORAGE#RemovableMedia#1", "DeviceInstance", "i");
  Lock(volume + "##?#STORAGE#RemovableMedia#1", Registry::KeyAccess::ReadOnly);
  EXPECT_EQ(PurgeVolumeInterfaceKeys(), 0);
}

// Each surviving key differs from a deleted one in one compared value. USB key 0002 stays because
// of its description alone, while disk key 0001 goes despite an arbitrary one, so only the USB
// class compares descriptions. Disk key 0002 shows that the device id is compared with case:
// GenDisk is not gendisk.
TEST(ClassKeyDeletion, TheDescriptionCountsOnlyWithTheFlag) {
  drvtest::DriverMachine m;
  const std::string usb = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + kUsbClass + "\\";
  const std::string disk = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + kDiskClass + "\\";
  auto classKey = [](const std::string& path, const char* desc, const char* section, const char* id) {
    Put(path, "DriverDesc", desc);
    Put(path, "InfSection", section);
    Put(path, "MatchingDeviceId", id);
  };
  classKey(usb + "0001", "USB Mass Storage Device", "USBSTOR_BULK", "usb\\class_08&subclass_06&prot_50");
  classKey(usb + "0002", "Another Storage Device", "USBSTOR_BULK", "usb\\class_08&subclass_06&prot_50");
  classKey(usb + "0003", "USB Mass Storage Device", "USBSTOR_BULK", "usb\\class_08&subclass_06&prot_62");
  classKey(disk + "0001", "Any description", "disk_install", "gendisk");
  classKey(disk + "0002", "Disk drive", "disk_install", "GenDisk");
  classKey(disk + "0003", "Disk drive", "cdrom_install", "gendisk");
  EXPECT_TRUE(DeleteStorageClassKeys());
  EXPECT_EQ(Keys(m, "SYSTEM\\CurrentControlSet\\Control\\Class\\"),
            (std::set<std::string>{usb + "0002", usb + "0003", disk + "0002", disk + "0003"}));
  // No class key with this GUID was created, and a missing class key must be reported as false.
  EXPECT_FALSE(DeleteMatchingClassKeys("{00000000-0000-0000-0000-000000000000}", "", "a", "b", false));
}

// The run member hides the differing parameter types, so deleters that take a CString and those
// called with plain text fit in one table.
struct DeleterCase {
  const char* name;
  std::function<int(const CString&)> run;
  std::vector<std::string> subkeys;
  std::set<std::string> kept;
};

// The non-instance row keeps names whose part before any & is a two-digit hex number from 01 to
// 20, that is 1 to 32. So 1F (31) and 20&x stay, while 00, 21 (33), 2A (42) and QV0001 go. The
// foreign device row keeps names starting with ROOT or Vid_10c4&Pid_ea60 in exactly that case, so
// root_hub goes and the &MI_00 variant stays. The table is a local static, built on the first call
// and shared afterwards.
const std::vector<DeleterCase>& DeleterCases() {
  static const std::vector<DeleterCase> cases = {
      {"RemovableMediaOnly", [](const CString& p) { return DeleteRemovableMediaKeys(p); },
       {"RemovableMedia", "RemovableMediaX", "Volume"},
       {"RemovableMediaX", "Volume"}},
      {"AllSubkeys", [](const CString& p) { return DeleteAllSubkeys(p); }, {"a", "b"}, {}},
      {"AllSubkeysFromPlainText", [](const CString& p) { return DeleteAllSubkeys(p.GetString()); }, {"a", "b"}, {}},
      {"NonInstanceSubkeysKeepThe32InstanceNames",
       [](const CString& p) { return DeleteNonInstanceSubkeys(p.GetString()); },
       {"01", "0A", "1F", "20", "20&x", "00", "21", "2A", "QV0001"},
       {"01", "0A", "1F", "20", "20&x"}},
      {"ForeignDeviceKeys", [](const CString& p) { return DeleteForeignDeviceKeys(p); },
       {"ROOT_HUB20", "ROOT", "Vid_10c4&Pid_ea60", "Vid_10c4&Pid_ea60&MI_00", "Vid_10C4&Pid_EA61", "root_hub",
        "Vid_2C5A&Pid_7D3B"},
       {"ROOT_HUB20", "ROOT", "Vid_10c4&Pid_ea60", "Vid_10c4&Pid_ea60&MI_00"}},
  };
  return cases;
}

TEST(SubkeyDeleters, EachTakesItsOwnNames) {
  for (const DeleterCase& c : DeleterCases()) {
    drvtest::DriverMachine m;
    const std::string base = "SYSTEM\\Test\\Device";
    // Every subkey gets a child of its own, so a deleter that can remove only empty keys would
    // fail here.
    for (const std::string& s : c.subkeys) Put(base + "\\" + s + "\\Sub", "v", "1");
    // The result is 1 even when some subkeys are kept on purpose; it reports that the pass
    // succeeded, not that the key is now empty.
    EXPECT_EQ(c.run(CString(base.c_str())), 1) << c.name;
    std::set<std::string> kept;
    // Cuts the leaf path back to the subkey name. The base has 18 characters, so for
    // SYSTEM\Test\Device\01\Sub the name starts at 19, \Sub is found at 21, and the two characters
    // 01 remain.
    for (const std::string& k : Keys(m, base + "\\")) kept.insert(k.substr(base.size() + 1, k.find("\\Sub") - base.size() - 1));
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(c.run(CString("SYSTEM\\Test\\Missing")), 0) << c.name;
  }
}

// Covers four outcomes of the recursive removal: a tree several levels deep, a tree with a key
// that cannot be opened, a disk interface name, and a key that does not exist. All of them share
// one parent handle and one path buffer.
TEST(RecursiveKeyRemoval, DeepTreesGoLeavesFirstAKeyThatCannotBeOpenedStops) {
  drvtest::DriverMachine m;
  const std::string base = "SYSTEM\\Test";
  Put(base + "\\Deep\\a\\b\\c\\d", "v", "1");
  Put(base + "\\Deep\\a\\e", "v", "1");
  Put(base + "\\Deep\\f", "v", "1");
  Put(base + "\\Stuck\\a\\b", "v", "1");
  Put(base + "\\Stuck\\z", "v", "1");
  // The restriction has to come after the Put calls, because the key must exist with its value
  // before access to it is taken away.
  Lock(base + "\\Stuck\\a\\b", Registry::KeyAccess::NoAccess);
  Put(base + "\\##?##USBSTOR#Disk\\x", "v", "1");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, base.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // The function takes a writable buffer, so it gets the full kRegistryPathRoom and not just the
  // length of the starting name. After a successful run the buffer must hold the starting path
  // again, which the STREQ below checks.
  char path[kRegistryPathRoom] = "Deep";
  EXPECT_TRUE(DeleteRegistryKeyRecursive(key, path));
  EXPECT_STREQ(path, "Deep");
  // The walk reaches a\b, cannot open it and gives up. Key z, a sibling of a, is therefore still
  // there at the end although nothing protects it.
  std::strcpy(path, "Stuck");
  EXPECT_FALSE(DeleteRegistryKeyRecursive(key, path));
  // This name is answered with success but not deleted: its subkey x is still in the final set. A
  // true result therefore does not prove that the key is gone.
  std::strcpy(path, "##?##USBSTOR#Disk");
  EXPECT_TRUE(DeleteRegistryKeyRecursive(key, path));
  std::strcpy(path, "Gone");
  EXPECT_FALSE(DeleteRegistryKeyRecursive(key, path));
  RegCloseKey(key);
  EXPECT_EQ(Keys(m, base + "\\"), (std::set<std::string>{base + "\\Stuck\\a\\b", base + "\\Stuck\\z",
                                                         base + "\\##?##USBSTOR#Disk\\x"}));
}

}  // namespace
