/*
 * Creates and deletes the registry entries of USB storage devices. The builders that make a whole
 * set share BuildInstances, which creates one key per instance number and lets a callback fill it.
 * The instance number also fixes the class key number, so the Driver value of an Enum entry names
 * the class key that the class builders create. Deleters that go by subkey name hand a rule to
 * DeletePickedSubkeys, while DeleteMatchingClassKeys decides by the values inside each subkey. A
 * build that fails leaves the keys it had already created.
 */
#include "production/driver/storage_registry.h"

#include <cstdio>
#include <functional>
#include <string>

#include "production/driver/registry_values.h"

namespace {

// "%024d": the instance name of instance i.
std::string InstanceName(int instance) {
  char name[32];
  std::snprintf(name, sizeof name, "%024d", instance);
  return name;
}

// Instances 1 to 16 map to class keys 5001 to 5016. The class builders and the Driver values both
// take the number from here, which keeps the two in step.
std::string ClassNumber(int instance) { return std::to_string(instance + 5000); }

// The ids go in as handed over, case included, and must not be null: "10c4" and "ea60" give
// "Vid_10c4&Pid_ea60".
std::string UsbIds(LPCSTR vendorId, LPCSTR productId) {
  return std::string("Vid_") + vendorId + "&Pid_" + productId;
}

// Code page 950 texts: disk drive, and (standard disk drives).
const std::string kDiskDriveText = "\xBA\xCF\xBA\xD0\xBE\xF7";
const std::string kStandardDiskDrivesText = "\x28\xBC\xD0\xB7\xC7\xBA\xCF\xBA\xD0\xBE\xF7\x29";

// The caller owns the returned handle and closes it; null means the key could not be created.
// Missing keys along the path are created too.
HKEY CreateMachineKey(const std::string& path) {
  HKEY key = nullptr;
  const std::string full = std::string(kControlSetPath) + "\\" + path;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, full.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                     &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

// Lists the subkeys of HKLM\<path> and deletes, with their subtrees, those the rule picks. 1 done,
// 0 the key could not be opened or a deletion failed (the first failure ends the walk).
int DeletePickedSubkeys(const std::string& path, const std::function<bool(const std::string&)>& pick) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
  // SubkeyNames has finished its enumeration and returned a copy, so the deletions in this loop
  // cannot shift the names still to come.
  for (const std::string& name : SubkeyNames(key)) {
    if (!pick(name)) continue;
    if (!DeleteSubtree(key, name)) {
      RegCloseKey(key);
      return 0;
    }
  }
  RegCloseKey(key);
  return 1;
}

// The rule is a case-sensitive prefix test; a name shorter than the prefix does not match.
int PurgeInterfaceKeys(const char* interfaceGuid, const std::string& prefix) {
  const std::string path = std::string(kControlSetPath) + "\\Control\\DeviceClasses\\" + interfaceGuid;
  return DeletePickedSubkeys(path, [&prefix](const std::string& name) { return name.compare(0, prefix.size(), prefix) == 0; });
}

// Creates the 16 keys path(i) and fills each with write(key, i); false at the first failure.
bool BuildInstances(const std::function<std::string(int)>& path, const std::function<bool(HKEY, int)>& write) {
  for (int i = 1; i <= kStorageInstanceCount; ++i) {
    HKEY key = CreateMachineKey(path(i));
    if (!key) return false;
    const bool ok = write(key, i);
    // Closed before the result is looked at, so a failed write does not leave the handle open.
    RegCloseKey(key);
    if (!ok) return false;
  }
  return true;
}

// Each of the 16 keys gets the same values; only the number at the end of the path differs.
// Capturing values by reference works because BuildInstances has finished before this function
// returns.
bool CreateClassKeys(const char* guid, const std::vector<RegValue>& values) {
  return BuildInstances([guid](int i) { return std::string("Control\\Class\\") + guid + "\\" + ClassNumber(i); },
                        [&values](HKEY key, int) { return WriteRegValues(key, values); });
}

}  // namespace

int PurgeDiskInterfaceKeys() { return PurgeInterfaceKeys("{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", "##?#USBSTOR#Disk"); }

int PurgeVolumeInterfaceKeys() {
  return PurgeInterfaceKeys("{53f5630a-b6bf-11d0-94f2-00a0c91efb8b}", "##?#STORAGE#RemovableMedia#");
}

// The Driver value ties the instance to its class key: instance 3 names 5003 below the USB class
// GUID. A null location is written as an empty text.
bool WriteUsbStorageInstanceValues(HKEY key, int instance, LPCSTR location) {
  return WriteRegValues(
      key, {RegValue::Dword("Capabilities", 20), RegValue::Text("Class", "USB"),
            RegValue::Text("ClassGUID", kUsbClassGuidText),
            RegValue::Multi("CompatibleIDs",
                            {"USB\\Class_08&SubClass_06&Prot_50", "USB\\Class_08&SubClass_06", "USB\\Class_08"}),
            RegValue::Dword("ConfigFlags", 0), RegValue::Text("DeviceDesc", "USB Mass Storage Device"),
            RegValue::Text("Driver", std::string(kUsbClassGuidText) + "\\" + ClassNumber(instance)),
            RegValue::Text("LocationInformation", location ? location : ""),
            RegValue::Text("Mfg", "Compatible USB storage device"), RegValue::Text("Service", "USBSTOR"),
            RegValue::Dword("UINumber", 0)});
}

// Instance 1 refers to class key 5001 below the disk class GUID, the one CreateDiskClassKeys
// makes. Only text is written, so the two builders can run in either order.
bool WriteDiskInstanceValues(HKEY key, int instance) {
  return WriteRegValues(key, {RegValue::Dword("Capabilities", 16), RegValue::Text("Class", "DiskDrive"),
                              RegValue::Text("ClassGUID", kDiskClassGuidText),
                              RegValue::Multi("CompatibleIDs", {"USBSTOR\\Disk", "USBSTOR\\RAW"}),
                              RegValue::Dword("ConfigFlags", 0), RegValue::Text("DeviceDesc", kDiskDriveText),
                              RegValue::Text("Driver", std::string(kDiskClassGuidText) + "\\" + ClassNumber(instance)),
                              RegValue::Text("Mfg", kStandardDiskDrivesText), RegValue::Text("Service", "disk"),
                              RegValue::Dword("UINumber", 0)});
}

// instanceKeyPath is relative to the control set, because CreateKeyWithValues puts that path in
// front. LogConf gets an empty value list and so exists as a bare key; it is not attempted when
// the first key fails.
bool WriteUsbDeviceParameters(LPCSTR instanceKeyPath, LPCSTR vendorId, LPCSTR productId, LPCSTR instanceName) {
  const std::string base = instanceKeyPath;
  return CreateKeyWithValues(base + "\\Device Parameters",
                             {RegValue::Dword("ExtPropDescSemaphore", 1),
                              RegValue::Text("SymbolicName", "\\??\\USB#" + UsbIds(vendorId, productId) + "#" +
                                                                 instanceName + "#" + kUsbInterfaceGuidText)}) &&
         CreateKeyWithValues(base + "\\LogConf", {});
}

bool CreateUsbInstanceKeys(LPCSTR vendorId, LPCSTR productId, LPCSTR location) {
  const std::string device = "Enum\\USB\\" + UsbIds(vendorId, productId) + "\\";
  return BuildInstances([&device](int i) { return device + InstanceName(i); },
                        [&](HKEY key, int i) {
                          return WriteUsbStorageInstanceValues(key, i, location) &&
                                 WriteUsbDeviceParameters((device + InstanceName(i)).c_str(), vendorId, productId,
                                                          InstanceName(i).c_str());
                        });
}

bool CreateUsbStorageDiskKeys(LPCSTR vendor, LPCSTR product, LPCSTR revision) {
  char device[512];
  // Vendor A, product B and revision 1 give "Enum\USBSTOR\Disk&Ven_A&Prod_B&Rev_1\". The result is
  // limited to 511 characters.
  std::snprintf(device, sizeof device, "Enum\\USBSTOR\\Disk&Ven_%s&Prod_%s&Rev_%s\\", vendor, product, revision);
  const std::string base = device;
  // The disk instance is the USB instance name with "&0" added, so disk instance 1 belongs to USB
  // instance 1 of CreateUsbInstanceKeys.
  return BuildInstances([&base](int i) { return base + InstanceName(i) + "&0"; },
                        [&base](HKEY key, int i) {
                          if (!WriteDiskInstanceValues(key, i)) return false;
                          const std::string instance = base + InstanceName(i) + "&0";
                          for (const char* sub :
                               {"Control", "Device Parameters", "Device Parameters\\MediaChangeNotification", "LogConf"})
                            if (!CreateKeyWithValues(instance + "\\" + sub, {})) return false;
                          return true;
                        });
}

// DriverDesc, InfSection and MatchingDeviceId are the texts by which DeleteUsbStorageClassKeys
// finds these keys again. A change here has to be made there as well, or the deleter passes them
// by.
bool CreateUsbStorageClassKeys() {
  return CreateClassKeys(
      kUsbClassGuidText,
      {RegValue::Text("DriverDate", "7-1-2001"),
       RegValue::Binary("DriverDateData", {0x00, 0x80, 0x62, 0xC5, 0xC0, 0x01, 0xC1, 0x01}),
       RegValue::Text("DriverDesc", "USB Mass Storage Device"), RegValue::Dword("DriverFlags", 1),
       RegValue::Text("DriverVersion", "5.1.2600.0"), RegValue::Text("InfPath", "usbstor.inf"),
       RegValue::Text("InfSection", "USBSTOR_BULK"), RegValue::Text("InfSectionExt", ".NT"),
       RegValue::Text("MatchingDeviceId", "usb\\class_08&subclass_06&prot_50"),
       RegValue::Text("ProviderName", "Microsoft")});
}

// DeleteDiskClassKeys recognises these keys by InfSection and MatchingDeviceId alone, so those two
// have to stay the same in both functions.
bool CreateDiskClassKeys() {
  return CreateClassKeys(kDiskClassGuidText,
                         {RegValue::Text("DriverDate", "7-1-2001"),
                          RegValue::Binary("DriverDateData", {0x00, 0x80, 0x62, 0xC5, 0xC0, 0x01, 0xC1, 0x01}),
                          RegValue::Text("DriverDesc", kDiskDriveText), RegValue::Text("DriverVersion", "5.1.2535.0"),
                          RegValue::Text("InfPath", "disk.inf"), RegValue::Text("InfSection", "disk_install"),
                          RegValue::Text("InfSectionExt", ".NT"), RegValue::Text("MatchingDeviceId", "gendisk"),
                          RegValue::Text("ProviderName", "Microsoft")});
}

bool CreateUsbInterfaceKeys(LPCSTR vendorId, LPCSTR productId) {
  const std::string ids = UsbIds(vendorId, productId);
  const std::string classes = std::string("Control\\DeviceClasses\\") + kUsbInterfaceGuidText + "\\";
  // A key name cannot contain a backslash, so the link "\\?\USB#..." appears in the name as
  // "##?#USB#...". The DeviceInstance value keeps real backslashes and names the Enum entry
  // without its leading "Enum\".
  return BuildInstances(
      [&](int i) { return classes + "##?#USB#" + ids + "#" + InstanceName(i) + "#" + kUsbInterfaceGuidText; },
      [&](HKEY key, int i) {
        if (!WriteRegValues(key, {RegValue::Text("DeviceInstance", "USB\\" + ids + "\\" + InstanceName(i))}))
          return false;
        // The symbolic link belongs in a subkey named "#", which needs a handle of its own; that
        // handle is closed here while BuildInstances closes the outer one.
        HKEY link = nullptr;
        if (RegCreateKeyEx(key, "#", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &link, nullptr) !=
            ERROR_SUCCESS)
          return false;
        const bool ok = WriteRegValues(link, {RegValue::Text("SymbolicLink", "\\\\?\\USB#" + ids + "#" +
                                                                                 InstanceName(i) + "#" +
                                                                                 kUsbInterfaceGuidText)});
        RegCloseKey(link);
        return ok;
      });
}

bool DeleteMatchingClassKeys(LPCSTR classGuid, LPCSTR driverDesc, LPCSTR infSection, LPCSTR matchingDeviceId,
                             bool checkDescription) {
  HKEY classKey = nullptr;
  const std::string path = std::string(kControlSetPath) + "\\Control\\Class\\" + classGuid;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &classKey) != ERROR_SUCCESS) return false;
  // Matching and deleting are separate passes. The comparisons are exact and case-sensitive, and a
  // missing value reads as an empty text. A subkey that cannot be opened is skipped without
  // changing the result, and finding no match at all still returns true.
  std::vector<std::string> picked;
  for (const std::string& name : SubkeyNames(classKey)) {
    HKEY sub = nullptr;
    if (RegOpenKeyEx(classKey, name.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    const std::string desc = QueryText(sub, "DriverDesc");
    const std::string section = QueryText(sub, "InfSection");
    const std::string matching = QueryText(sub, "MatchingDeviceId");
    RegCloseKey(sub);
    if (section == infSection && matching == matchingDeviceId && (!checkDescription || desc == driverDesc))
      picked.push_back(name);
  }
  bool ok = true;
  // DeleteSubtree stands before ok so that it runs for each picked name, even after an earlier one
  // failed.
  for (const std::string& name : picked) ok = DeleteSubtree(classKey, name) && ok;
  RegCloseKey(classKey);
  return ok;
}

bool DeleteUsbStorageClassKeys() {
  return DeleteMatchingClassKeys(kUsbClassGuidText, "USB Mass Storage Device", "USBSTOR_BULK",
                                 "usb\\class_08&subclass_06&prot_50", true);
}

// With checkDescription false the description plays no part, so a key with another DriverDesc is
// deleted too when section and device id match.
bool DeleteDiskClassKeys() { return DeleteMatchingClassKeys(kDiskClassGuidText, "", "disk_install", "gendisk", false); }

// The disk class keys are left untouched when deleting the USB ones fails.
bool DeleteStorageClassKeys() { return DeleteUsbStorageClassKeys() && DeleteDiskClassKeys(); }

int DeleteRemovableMediaKeys(const CString& keyPath) {
  return DeletePickedSubkeys(keyPath.str(), [](const std::string& name) { return name == "RemovableMedia"; });
}

int DeleteAllSubkeys(const CString& keyPath) { return DeleteAllSubkeys(keyPath.str().c_str()); }

int DeleteAllSubkeys(LPCSTR keyPath) {
  return DeletePickedSubkeys(keyPath ? keyPath : "", [](const std::string&) { return true; });
}

int DeleteNonInstanceSubkeys(const CString& keyPath) { return DeleteNonInstanceSubkeys(keyPath.str().c_str()); }

// The 32 instance names of the driver install: "01" to "20".
int DeleteNonInstanceSubkeys(LPCSTR keyPath) {
  // Only the first two characters count, and case matters: "0A" and "0A&1" stay, while "21" is
  // picked because the last name tried is 32, which prints as "20".
  return DeletePickedSubkeys(keyPath ? keyPath : "", [](const std::string& name) {
    for (int i = 1; i <= 32; ++i) {
      char instance[4];
      std::snprintf(instance, sizeof instance, "%02X", i);
      if (name.compare(0, 2, instance) == 0) return false;
    }
    return true;
  });
}

int DeleteForeignDeviceKeys(const CString& keyPath) {
  // Both texts are case-sensitive prefixes of what stays: "ROOT_HUB20" is kept, and so is any name
  // that continues after "Vid_10c4&Pid_ea60".
  return DeletePickedSubkeys(keyPath.str(), [](const std::string& name) {
    return name.compare(0, 4, "ROOT") != 0 && name.compare(0, 17, "Vid_10c4&Pid_ea60") != 0;
  });
}
