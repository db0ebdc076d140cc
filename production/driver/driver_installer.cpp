/*
 * Reads the driver settings from default.ini, builds the INF from its template and runs the
 * install and uninstall sequences. LoadSettings has to come first, because the gates, id pairs and
 * owner window used by the other methods are set there. Both sequences begin by removing matching
 * devices, driver files and registry keys, and only then read which class numbers are still taken,
 * so that WriteInstanceKeys can hand out free ones. Install goes on to write the service key,
 * while Uninstall gives the same instance keys their mass storage values.
 */
#include "production/driver/driver_installer.h"

#include <cstdio>
#include <cstring>

#include "platform/dev/setup_oem_inf.h"
#include "platform/dev/setupapi.h"
#include "platform/ui/message_box.h"
#include "platform/win/files.h"
#include "platform/win/mfc_files.h"
#include "platform/win/profile.h"

CDriverInstaller g_DriverInstaller;

namespace {

constexpr const char* kSection = "DRV_INSTALL";
constexpr const char* kMakerVendorId = "2C5A";
constexpr const char* kMakerProductId = "7D3B";
constexpr const char* kMarker = ";NEW_VID_PID_START";
// Length of kMarker without its terminator. Comparing only this prefix ignores the line end and
// any text after the marker.
constexpr std::size_t kMarkerLength = 18;

// The directory is read afresh on each call, so a change of current directory between LoadSettings
// and Install also changes where the INF files are looked for.
std::string WorkingDirectory() {
  char dir[MAX_PATH] = {};
  GetCurrentDirectory(sizeof dir, dir);
  return dir;
}

std::string WindowsDirectory() {
  char dir[MAX_PATH] = {};
  GetWindowsDirectory(dir, sizeof dir);
  return dir;
}

// The limit of four digits is what lets an id and its terminator fit the five-byte fields of
// DRIVER_ID_PAIR.
bool IsHexId(const std::string& id) {
  if (id.empty() || id.size() > 4) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "0000" with the id written over its end.
std::string PadId(const char* id) {
  std::string s = id;
  // Windows writes USB ids with four digits, so "1A" has to become "001A" to match.
  return s.size() >= 4 ? s : std::string(4 - s.size(), '0') + s;
}

std::string WithExtension(const std::string& path, const char* extension) {
  // Cuts at the last dot of the whole path, so oem5.inf becomes oem5.pnf. The paths passed in
  // already end in a file extension, which keeps a dot in a folder name from being taken.
  std::size_t dot = path.find_last_of('.');
  return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

}  // namespace

void CDriverInstaller::LoadSettings(int isWindows2000, HWND owner) {
  m_owner = owner;
  m_isWindows2000 = isWindows2000;
  // The pair count and the notes start over, so a repeated call does not add to the former list.
  m_idPairCount = 0;
  m_skippedIdNotes.clear();
  const std::string ini = WorkingDirectory() + "\\default.ini";
  m_onTheFly = static_cast<int>(GetPrivateProfileInt(kSection, isWindows2000 ? "W2KOnTheFly" : "WXPOnTheFly", 0,
                                                     ini.c_str()));
  m_warnOnChange = static_cast<int>(GetPrivateProfileInt(kSection, "WarnOnChange", 0, ini.c_str()));
  // Id pairs are read only on Windows 2000 with the on-the-fly setting exactly 1. Otherwise the
  // list stays empty and PrepareInfFile copies the template unchanged.
  if (!isWindows2000 || m_onTheFly != 1) return;

  for (int n = 0; n < kMaxDriverIdPairs; ++n) {
    char key[16];
    std::snprintf(key, sizeof key, "xVIDPID_%02d", n);
    char value[1024] = {};
    GetPrivateProfileString(kSection, key, "", value, sizeof value, ini.c_str());
    const std::string text = value;
    // The first empty value ends the list, so a gap in the numbering hides the keys after it.
    if (text.empty()) break;
    std::string vendor;
    std::string product;
    const std::size_t comma = text.find(',');
    // For "1234, 5678" the comma is at 4 and the product starts at 6, past the space. Text that is
    // too long or has no comma leaves both ids empty, and the check below then rejects it.
    if (text.size() <= 20 && comma != std::string::npos && comma < 20) {
      vendor = text.substr(0, comma);
      product = text.substr(text.find_first_not_of(' ', comma + 1) == std::string::npos
                                ? text.size()
                                : text.find_first_not_of(' ', comma + 1));
    }
    // Only hexadecimal ids may go into the INF's hardware-id lines.
    if (!IsHexId(vendor) || !IsHexId(product)) {
      std::string note = std::string(kSection) + " " + key + " \"" + text +
                         "\" skipped: a vendor id and a product id of 1 to 4 hexadecimal digits, separated by a "
                         "comma, are expected";
      std::fprintf(stderr, "%s\n", note.c_str());
      m_skippedIdNotes.push_back(std::move(note));
      continue;
    }
    // DeviceIdPatterns appends the maker's pair itself, so it takes no slot here.
    if (vendor == kMakerVendorId && product == kMakerProductId) continue;
    DRIVER_ID_PAIR& pair = m_idPairs[m_idPairCount++];
    // Clearing the pair supplies the terminators, since the copies below move only the digits.
    std::memset(&pair, 0, sizeof pair);
    std::memcpy(pair.vendorId, vendor.c_str(), vendor.size());
    std::memcpy(pair.productId, product.c_str(), product.size());
  }
}

// Returns 1 when the target INF has been written and 0 when a file cannot be opened or copied.
int CDriverInstaller::PrepareInfFile() {
  const std::string dir = WorkingDirectory();
  const std::string templatePath = dir + "\\inf\\zivaze_org.fni";
  const std::string target = dir + "\\inf\\zivaze.inf";
  // The old INF goes first, so that a failed preparation does not leave an earlier one to be
  // installed.
  DeleteFile(target.c_str());
  // Without the template there is nothing to install: the copy fails and so does the preparation.
  if (m_idPairCount == 0) return CopyFile(templatePath.c_str(), target.c_str(), FALSE) ? 1 : 0;

  CStdioFile in;
  CStdioFile out;
  if (!in.Open(templatePath.c_str(), CFile::modeRead | CFile::typeText)) return 0;
  if (!out.Open(target.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText)) {
    in.Close();
    return 0;
  }
  char line[1024];
  while (in.ReadString(line, sizeof line) != nullptr) {
    // Lines other than the marker are copied as they are. The marker line itself is dropped and
    // one generated line per id pair takes its place.
    if (std::strncmp(line, kMarker, kMarkerLength) != 0) {
      out.WriteString(line);
      continue;
    }
    for (int i = 0; i < m_idPairCount; ++i) {
      // The description token and the install section are the same for each pair; only the
      // hardware id on the right changes. The pair 1A and 2B ends in USB\VID_001A&PID_002B.
      const std::string generated = std::string("%USB\\VID_2C5A&PID_7D3B.DeviceDesc%=ZIVAZE.Dev, USB\\VID_") +
                                    PadId(m_idPairs[i].vendorId) + "&PID_" + PadId(m_idPairs[i].productId) + "\n";
      out.WriteString(generated.c_str());
    }
  }
  in.Close();
  out.Close();
  return 1;
}

std::vector<std::string> CDriverInstaller::DeviceIdPatterns() const {
  std::vector<std::string> patterns;
  for (int i = 0; i < m_idPairCount; ++i)
    patterns.push_back("USB\\VID_" + PadId(m_idPairs[i].vendorId) + "&PID_" + PadId(m_idPairs[i].productId));
  // The maker's pair is added unconditionally, so the list is not empty even when no pairs were
  // configured.
  patterns.push_back(std::string("USB\\VID_") + kMakerVendorId + "&PID_" + kMakerProductId);
  return patterns;
}

int CDriverInstaller::Install() {
  // The INF is prepared before anything is removed, so a missing template leaves the installed
  // driver in place.
  if (CanInstall() == 0 || PrepareInfFile() != 1) return 0;
  if (m_warnOnChange == 1)
    MessageBox(m_owner,
               "QelDriver Installation Modifies the System Registry.\nYou Must Have The Root Priviledge.\nRemove All "
               "USB Pen Drive and then Press <OK> To Continue..\n",
               "Warnning", MB_OK);
  RemoveMakerDevices();
  RemoveDriverFiles();
  PurgeEnumKeys(1);
  // This has to follow the purge, so that class numbers freed by it can be given out again.
  ReadUsedClassIndexes();

  const std::string windows = WindowsDirectory();
  CopyFile(".\\inf\\zivaze.inf", (windows + "\\INF\\zivaze.inf").c_str(), FALSE);
  CopyFile(".\\inf\\zivaze.sys", (windows + "\\System32\\Drivers\\zivaze.sys").c_str(), FALSE);
  if (WriteInstanceKeys(true) == 0) return 0;
  WriteServiceKey();
  // The signing policy is written first so that it is in place when CopyOemInf hands the INF to
  // Windows.
  if (m_isWindows2000) {
    DisableDriverSigningWarning();
    CopyOemInf();
  }
  return 1;
}

int CDriverInstaller::Uninstall() {
  // Unlike the install gate, this one is closed on systems other than Windows 2000, whatever the
  // on-the-fly setting.
  if (CanUninstall() == 0) return 0;
  if (m_warnOnChange == 1)
    MessageBox(m_owner,
               "QelDriver Uninstall Modifies the System Registry.\nRemove All USB Pen Drive and then Press <OK> To "
               "Continue..\n",
               "Warnning", MB_OK);
  RemoveMakerDevices();
  RemoveDriverFiles();
  PurgeEnumKeys(1);
  ReadUsedClassIndexes();
  return WriteInstanceKeys(false);
}

// Each instance takes the lowest class number still free: with 0, 1 and 3 in use, instance 1 gets
// 2 and instance 2 gets 4. Returns 0 when the numbers run out, and instances written before that
// stay.
int CDriverInstaller::WriteInstanceKeys(bool install) {
  int next = 0;
  for (int instance = 1; instance <= kDriverDeviceInstances; ++instance) {
    while (next < kClassIndexCount && m_usedClassIndex[next]) ++next;
    if (next >= kClassIndexCount) return 0;
    if (install)
      WriteDeviceKeys(instance, next);
    else
      RestoreMassStorageKeys(instance, next);
    ++next;
  }
  return 1;
}

void CDriverInstaller::RemoveMakerDevices() {
  const std::vector<std::string> patterns = DeviceIdPatterns();
  HDEVINFO set = SetupDiGetClassDevs(&GUID_DEVCLASS_USB, "USB", nullptr, DIGCF_PROFILE);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  // The size must be set before the enumeration, or SetupDiEnumDeviceInfo rejects the structure.
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    char id[512] = {};
    if (!SetupDiGetDeviceInstanceId(set, &device, id, sizeof id, nullptr)) continue;
    bool match = false;
    // An instance id continues after the product id, so the pattern is searched for as a
    // substring.
    for (const std::string& p : patterns) match = match || std::strstr(id, p.c_str()) != nullptr;
    if (!match) continue;
    SP_REMOVEDEVICE_PARAMS params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
    params.Scope = DI_REMOVEDEVICE_GLOBAL;
    params.HwProfile = 0;
    // The removal parameters have to be attached to the device before the class installer is
    // called. The header's cbSize covers the header alone, while the size passed here covers the
    // whole structure.
    if (SetupDiSetClassInstallParams(set, &device, &params.ClassInstallHeader, sizeof params))
      SetupDiCallClassInstaller(DIF_REMOVE, set, &device);
  }
  SetupDiDestroyDeviceInfoList(set);
}

// Windows stores copied INFs under oem names, so the maker's copies are recognised by the MfgName
// in their Strings section. Paths are collected first and deleted after the search is closed,
// which keeps the folder unchanged during the enumeration.
int CDriverInstaller::RemoveDriverFiles() {
  const std::string windows = WindowsDirectory();
  const std::string infFolder = windows + "\\inf\\";
  std::vector<std::string> ours;
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile((infFolder + "oem*.inf").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string path = infFolder + data.cFileName;
      char maker[256] = {};
      GetPrivateProfileString("Strings", "MfgName", "", maker, sizeof maker, path.c_str());
      if (std::strcmp(maker, "Qelvora") == 0) ours.push_back(path);
    } while (FindNextFile(find, &data));
    FindClose(find);
  }
  for (const std::string& path : ours) {
    DeleteFile(path.c_str());
    // The .pnf is the precompiled form Windows keeps beside an INF, so it has to go with it.
    DeleteFile(WithExtension(path, ".pnf").c_str());
  }
  DeleteFile((infFolder + "zivaze.inf").c_str());
  DeleteFile((infFolder + "zivaze.pnf").c_str());
  DeleteFile((windows + "\\system32\\drivers\\zivaze.sys").c_str());
  return 1;
}

void CDriverInstaller::DisableDriverSigningWarning() {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Microsoft\\Driver Signing", 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  const BYTE policy = 0;
  RegSetValueEx(key, "Policy", 0, REG_BINARY, &policy, 1);
  RegCloseKey(key);
}

BOOL CDriverInstaller::CopyOemInf() {
  const std::string folder = WorkingDirectory() + "\\inf\\";
  const std::string inf = folder + "zivaze.inf";
  // With SP_COPY_REPLACEONLY the call succeeds only if the INF is already in the system's INF
  // folder. The second call, without the flag, covers the first installation.
  if (SetupCopyOEMInf(inf.c_str(), folder.c_str(), SPOST_PATH, SP_COPY_REPLACEONLY, nullptr, 0, nullptr, nullptr))
    return TRUE;
  return SetupCopyOEMInf(inf.c_str(), folder.c_str(), SPOST_PATH, 0, nullptr, 0, nullptr, nullptr);
}
