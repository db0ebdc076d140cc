// The installer's registry work: the Enum clean-up, the used class numbers, the service key and the
// 32 device-instance keys with their class keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "production/driver/driver_installer.h"
#include "production/driver/registry_values.h"

namespace {

// Parent of the 32 instance keys. WriteInstanceKey adds the instance number as the last part.
constexpr const char* kMakerDeviceKey = "Enum\\USB\\Vid_2C5A&Pid_7D3B";
constexpr const char* kDriverName = "QELVORA Corp. Generic USB Driver";

std::string ClassKeyPath(const char* guid) { return std::string("Control\\Class\\") + guid; }

// The path is relative to kControlSetPath. Returns null when the key is absent or full access is
// refused; otherwise the caller has to close the handle.
HKEY OpenMachineKey(const std::string& path) {
  HKEY key = nullptr;
  const std::string full = std::string(kControlSetPath) + "\\" + path;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, full.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

// The 168-byte self-relative security descriptor the system gives a new service: owner and group
// LocalSystem, an audit ACE for failed access by Everyone, and four access-allowed ACEs.
std::vector<BYTE> ServiceSecurityDescriptor() {
  std::vector<BYTE> sd;
  // Values are stored low byte first, so 0x8014 becomes 14 80.
  auto u16 = [&sd](unsigned v) {
    sd.push_back(static_cast<BYTE>(v));
    sd.push_back(static_cast<BYTE>(v >> 8));
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // Writes a SID: revision, subauthority count, a six-byte authority with only its last byte set,
  // then the subauthorities. That makes 12 bytes for one subauthority and 16 for two, as sidSize
  // computes.
  auto sid = [&](BYTE authority, std::initializer_list<unsigned> subs) {
    sd.push_back(1);
    sd.push_back(static_cast<BYTE>(subs.size()));
    for (int i = 0; i < 5; ++i) sd.push_back(0);
    sd.push_back(authority);
    for (unsigned s : subs) u32(s);
  };
  auto sidSize = [](std::size_t subs) { return static_cast<unsigned>(8 + 4 * subs); };
  auto ace = [&](BYTE type, BYTE flags, unsigned mask, BYTE authority, std::initializer_list<unsigned> subs) {
    sd.push_back(type);
    sd.push_back(flags);
    // An ACE is a 4-byte header, a 4-byte mask and the SID, so it takes 20 bytes with one
    // subauthority and 24 with two.
    u16(8 + sidSize(subs.size()));
    u32(mask);
    sid(authority, subs);
  };
  // Header: revision 1, control self-relative | SACL present | DACL present.
  sd.push_back(1);
  sd.push_back(0);
  u16(0x8014);
  // The offsets are fixed by hand and must follow any change to the lists below: the header ends
  // at 20, the system ACL of 28 bytes ends at 48, the discretionary ACL of 96 ends at 144, and the
  // owner SID of 12 ends at 156. The group SID then brings the total to 168.
  u32(144);  // owner
  u32(156);  // group
  u32(20);   // system ACL
  u32(48);   // discretionary ACL
  // System ACL: one audit ACE (failed access) for S-1-1-0.
  sd.push_back(2);
  sd.push_back(0);
  u16(28);
  u16(1);
  u16(0);
  ace(2, 0x80, 0x000F01FF, 1, {0});
  // Discretionary ACL: four access-allowed ACEs.
  sd.push_back(2);
  sd.push_back(0);
  // The size is the 8-byte ACL header plus ACEs of 20, 24, 20 and 24 bytes.
  u16(96);
  u16(4);
  u16(0);
  // The four trustees are, in order, LocalSystem, Administrators, Authenticated Users and Power
  // Users. Only Administrators get full service access.
  ace(0, 0, 0x000201FD, 5, {18});
  ace(0, 0, 0x000F01FF, 5, {32, 544});
  ace(0, 0, 0x0002018D, 5, {11});
  ace(0, 0, 0x000201FD, 5, {32, 547});
  // Owner first, then group, as the offsets in the header expect.
  sid(5, {18});
  sid(5, {18});
  return sd;
}

}  // namespace

bool CDriverInstaller::DeleteKeyTree(HKEY key) { return DeleteAllSubtrees(key); }

// Removes device instances bound to the chosen services, together with their class keys. Stack 1
// works on Enum\USB; other values work on Enum\USBSTOR with the disk and CD-ROM classes. Returns 0
// without deleting anything when one of the three keys cannot be opened.
int CDriverInstaller::PurgeEnumKeys(int stack) {
  const bool usb = stack == 1;
  const char* guidA = usb ? kUsbClassGuidText : kDiskClassGuidText;
  const char* guidB = usb ? kUsbClassGuidText : kCdromClassGuidText;
  const char* serviceA = usb ? "USBSTOR" : "disk";
  const char* serviceB = usb ? "ZIVAZE" : "cdrom";
  // For the USB stack both handles refer to the same class key, but they are separate handles and
  // each is closed.
  HKEY classA = OpenMachineKey(ClassKeyPath(guidA));
  HKEY classB = OpenMachineKey(ClassKeyPath(guidB));
  HKEY enumKey = OpenMachineKey(usb ? "Enum\\USB" : "Enum\\USBSTOR");
  auto closeAll = [&] {
    for (HKEY k : {classA, classB, enumKey})
      if (k) RegCloseKey(k);
  };
  if (!classA || !classB || !enumKey) {
    closeAll();
    return 0;
  }
  // Device keys are only noted during the walk and deleted after it, once their own handles are
  // closed.
  std::vector<std::string> emptied;
  for (const std::string& deviceName : SubkeyNames(enumKey)) {
    HKEY device = nullptr;
    if (RegOpenKeyEx(enumKey, deviceName.c_str(), 0, KEY_ALL_ACCESS, &device) != ERROR_SUCCESS) continue;
    bool marked = false;
    for (const std::string& instanceName : SubkeyNames(device)) {
      HKEY instance = nullptr;
      if (RegOpenKeyEx(device, instanceName.c_str(), 0, KEY_ALL_ACCESS, &instance) != ERROR_SUCCESS) continue;
      const std::string service = QueryText(instance, "Service");
      HKEY classKey = nullptr;
      const char* guid = nullptr;
      if (service == serviceA) {
        classKey = classA;
        guid = guidA;
      } else if (service == serviceB) {
        classKey = classB;
        guid = guidB;
      }
      bool remove = false;
      std::string driver;
      if (classKey) {
        driver = QueryText(instance, "Driver");
        // A Driver value has the form {GUID}\0007. The GUID with its braces takes 38 characters
        // and must be the class that belongs to the service, otherwise the instance is kept.
        remove = driver.size() >= 38 && driver.compare(0, 38, guid) == 0;
      }
      RegCloseKey(instance);
      if (!remove) continue;
      // Character 38 is the backslash, so the class number starts at 39. A value without a number
      // leaves the class key alone.
      if (driver.size() > 39) DeleteSubtree(classKey, driver.substr(39));
      DeleteSubtree(device, instanceName);
      marked = true;
    }
    if (marked) {
      // One removed instance condemns the whole device key, so its remaining instances go too,
      // whatever their service. RegDeleteKey needs a key without subkeys.
      for (const std::string& rest : SubkeyNames(device)) DeleteSubtree(device, rest);
      emptied.push_back(deviceName);
    }
    RegCloseKey(device);
  }
  for (const std::string& name : emptied) RegDeleteKey(enumKey, name.c_str());
  closeAll();
  return 1;
}

// Kinds 1 and 2 are the disk and CD-ROM interface classes, where only USBSTOR entries are deleted.
// Kind 3 empties the subkeys of its class but keeps the subkeys themselves. Other kinds return
// false.
bool CDriverInstaller::PurgeDeviceClassKeys(int kind) {
  const char* guid = kind == 1   ? "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"
                     : kind == 2 ? "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}"
                     : kind == 3 ? "{b9e8b13d-0b86-4f61-9f76-8a9cfc34bd70}"
                                 : nullptr;
  if (!guid) return false;
  HKEY classes = OpenMachineKey(std::string("Control\\DeviceClasses\\") + guid);
  if (!classes) return false;
  for (const std::string& name : SubkeyNames(classes)) {
    if (kind == 3) {
      HKEY sub = nullptr;
      if (RegOpenKeyEx(classes, name.c_str(), 0, KEY_ALL_ACCESS, &sub) == ERROR_SUCCESS) {
        DeleteKeyTree(sub);
        RegCloseKey(sub);
      }
    } else if (name.size() >= 11 && name.compare(4, 7, "USBSTOR") == 0) {
      DeleteSubtree(classes, name);
    }
  }
  RegCloseKey(classes);
  return true;
}

bool CDriverInstaller::ReadUsedClassIndexes() {
  // The map is cleared before the key is opened, so numbers from an earlier call do not linger
  // even when the open fails.
  std::memset(m_usedClassIndex, 0, sizeof m_usedClassIndex);
  HKEY classKey = OpenMachineKey(ClassKeyPath(kUsbClassGuidText));
  if (!classKey) return false;
  for (const std::string& name : SubkeyNames(classKey)) {
    // Names that are not numbers ("Properties") hold no class number.
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    // Base 10 is given explicitly because the names have leading zeros: "0010" is 10, not octal 8.
    const long number = std::strtol(name.c_str(), nullptr, 10);
    // The bound keeps the write inside the map. The number cannot be negative, since the name
    // starts with a digit.
    if (number < kClassIndexCount) m_usedClassIndex[number] = 1;
  }
  RegCloseKey(classKey);
  return true;
}

bool CDriverInstaller::WriteServiceKey() {
  const std::string service = "Services\\ZIVAZE";
  // The chain stops at the first key that cannot be written, and keys already written stay. Start
  // 3 loads the driver on demand and Type 1 makes it a kernel driver. ImagePath is relative to the
  // Windows folder and must name the file that Install copies there.
  return CreateKeyWithValues(service, {RegValue::Text("DisplayName", kDriverName),
                                       RegValue::Dword("ErrorControl", 1), RegValue::Text("Group", "Base"),
                                       RegValue::Text("ImagePath", "System32\\Drivers\\ZIVAZE.SYS", REG_EXPAND_SZ),
                                       RegValue::Dword("Start", 3), RegValue::Dword("Tag", 28),
                                       RegValue::Dword("Type", 1)}) &&
         CreateKeyWithValues(service + "\\Enum", {RegValue::Dword("Count", 0), RegValue::Dword("NextInstance", 0)}) &&
         CreateKeyWithValues(service + "\\Parameters",
                             {RegValue::Dword("BulkUsbEnable", 0), RegValue::Dword("CBWTimeOut", 1000),
                              RegValue::Dword("CSWTimeOut", 2000), RegValue::Dword("DebugLevel", 0),
                              RegValue::Dword("MaximumTransferSize", 4096)}) &&
         CreateKeyWithValues(service + "\\Security", {RegValue::Binary("Security", ServiceSecurityDescriptor())});
}

bool CDriverInstaller::WriteDeviceKeys(int instance, int classIndex) {
  return WriteInstanceKey(instance, classIndex, true);
}

bool CDriverInstaller::RestoreMassStorageKeys(int instance, int classIndex) {
  return WriteInstanceKey(instance, classIndex, false);
}

bool CDriverInstaller::WriteInstanceKey(int instance, int classIndex, bool install) {
  char nn[8];
  char cccc[8];
  // The two numbers use different bases: instance 32 becomes "20" in hexadecimal, while class
  // number 7 becomes "0007" in decimal, the form ReadUsedClassIndexes parses.
  std::snprintf(nn, sizeof nn, "%02X", instance & 0xFF);
  std::snprintf(cccc, sizeof cccc, "%04d", classIndex);
  const std::string key = std::string(kMakerDeviceKey) + "\\" + nn;
  // Service decides which driver the instance is bound to, while the hardware ids are the same
  // either way. Driver links the instance to its class key in the form PurgeEnumKeys takes apart,
  // so a change of format has to be made in both places.
  const std::vector<RegValue> instanceValues = {
      RegValue::Dword("Capabilities", install ? 148 : 20),
      RegValue::Text("Class", "USB"),
      RegValue::Text("ClassGUID", kUsbClassGuidText),
      RegValue::Multi("CompatibleIDs",
                      {"USB\\Class_08&SubClass_06&Prot_50", "USB\\Class_08&SubClass_06", "USB\\Class_08"}),
      RegValue::Dword("ConfigFlags", 0),
      RegValue::Text("DeviceDesc", install ? kDriverName : "USB Mass Storage Device"),
      RegValue::Text("Driver", std::string(kUsbClassGuidText) + "\\" + cccc),
      RegValue::Multi("HardwareID", {"USB\\Vid_2C5A&Pid_7D3B&Rev_0200", "USB\\Vid_2C5A&Pid_7D3B"}),
      RegValue::Text("LocationInformation", install ? "USB Device" : "USB Drive"),
      RegValue::Text("Mfg", install ? "Qelvora" : "Compatible USB storage device"),
      RegValue::Text("Service", install ? "ZIVAZE" : "USBSTOR"),
      RegValue::Dword("UINumber", 0),
  };
  // The Control key is requested in both cases, but on uninstall it is given no values.
  std::vector<RegValue> control;
  if (install) control.push_back(RegValue::Text("ActiveService", "ZIVAZE"));
  // SymbolicName is the instance path with # in place of backslashes, so it must carry the same
  // instance number as the key: instance 1 has #01# before the interface GUID.
  const std::vector<RegValue> parameters = {
      RegValue::Dword("ExtPropDescSemaphore", 1),
      RegValue::Text("SymbolicName", std::string("\\??\\USB#Vid_2C5A&Pid_7D3B#") + nn + "#" + kUsbInterfaceGuidText),
  };
  std::vector<RegValue> classValues;
  // InfPath and InfSection must agree with the installed INF, whose generated lines point to
  // ZIVAZE.Dev. The device is matched by its own hardware id here.
  if (install) {
    classValues = {
        RegValue::Text("DevLoader", "*ntkern"),
        RegValue::Text("DriverDate", "2-8-2007"),
        RegValue::Binary("DriverDateData", {0x00, 0x80, 0x62, 0x13, 0x14, 0x4B, 0xC7, 0x01}),
        RegValue::Text("DriverDesc", kDriverName),
        RegValue::Dword("DriverFlags", 1),
        RegValue::Text("InfPath", "zivaze.inf"),
        RegValue::Text("InfSection", "ZIVAZE.Dev"),
        RegValue::Text("InfSectionExt", ".NT"),
        RegValue::Text("MatchingDeviceId", "usb\\vid_2c5a&pid_7d3b"),
        RegValue::Text("NTMPDriver", "ZIVAZE.SYS"),
        RegValue::Text("ProviderName", "Microsoft"),
    };
  } else {
    // These values point back to the system's usbstor.inf. The match is by the generic mass
    // storage id, which is also the first of the CompatibleIDs above.
    classValues = {
        RegValue::Text("DriverDate", "7-1-2001"),
        RegValue::Binary("DriverDateData", {0x00, 0x80, 0x62, 0xC5, 0xC0, 0x01, 0xC1, 0x01}),
        RegValue::Text("DriverDesc", "USB Mass Storage Device"),
        RegValue::Dword("DriverFlags", 1),
        RegValue::Text("DriverVersion", "5.1.2600.0"),
        RegValue::Text("InfPath", "usbstor.inf"),
        RegValue::Text("InfSection", "USBSTOR_BULK"),
        RegValue::Text("InfSectionExt", ".NT"),
        RegValue::Text("MatchingDeviceId", "usb\\class_08&subclass_06&prot_50"),
        RegValue::Text("ProviderName", "Microsoft"),
    };
  }
  // The class key comes last and ends in the same number as the Driver value. A failure stops the
  // chain, so an instance can exist without its class key.
  return CreateKeyWithValues(key, instanceValues) && CreateKeyWithValues(key + "\\Control", control) &&
         CreateKeyWithValues(key + "\\Device Parameters", parameters) &&
         CreateKeyWithValues(key + "\\LogConf", {}) &&
         CreateKeyWithValues(ClassKeyPath(kUsbClassGuidText) + "\\" + cccc, classValues);
}
