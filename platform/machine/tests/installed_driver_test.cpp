// How the machine's own device installation picks a USB device's driver: its Enum key, else an
// INF of the Windows folder that lists its hardware id.
#include "platform/machine/installed_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/machine/machine_select.h"
#include "platform/machine/registry_store.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

// The path to the service runs from a model line's id to its install section ZIVAZE.Dev, then to
// [ZIVAZE.Dev.NT.Services], whose AddService line names ZIVAZE. The second pair follows a comment
// line and has a comment of its own behind it. The entry under [Strings] holds an id on the left
// but names no install section.
const char* kInf =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\n[Manufacturer]\r\n%MfgName%=Qelvora\r\n\r\n[Qelvora]\r\n"
    "%USB\\VID_2C5A&PID_7D3B.DeviceDesc%=ZIVAZE.Dev, USB\\VID_2C5A&PID_7D3B\r\n"
    ";NEW_VID_PID_START\r\n"
    "%USB\\VID_2C5A&PID_7D3B.DeviceDesc%=ZIVAZE.Dev, USB\\VID_012A&PID_03B4 ; an extra pair\r\n"
    "[ZIVAZE.Dev.NT]\r\nCopyFiles=ZIVAZE.Files\r\n[ZIVAZE.Dev.NT.Services]\r\n"
    "AddService = ZIVAZE, 0x00000002, ZIVAZE.AddService\r\n"
    "[Strings]\r\nMfgName=\"Qelvora\"\r\nUSB\\VID_9999&PID_9999.DeviceDesc=\"not a model\"\r\n";

// Ids match in either case, and an id that no model line lists gives an empty service.
TEST(InfService, ModelLinesNameTheInstallSectionWhoseServicesSectionNamesTheService) {
  struct Case {
    const char* id;
    const char* service;
  } cases[] = {
      {"USB\\VID_2C5A&PID_7D3B", "ZIVAZE"}, {"usb\\vid_012a&pid_03b4", "ZIVAZE"}, {"USB\\VID_2C5A&PID_7D3C", ""},
      {"USB\\VID_9999&PID_9999", ""},       {"%MfgName%", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::InfServiceFor(kInf, c.id), c.service) << c.id;
  // The same chain in its barest form: bare line feeds, no [Manufacturer] section, a services
  // section without ".NT" and no blanks around the commas of AddService. Without the services
  // section the answer is empty.
  EXPECT_EQ(platform::InfServiceFor("[M]\na=Sec, USB\\VID_1&PID_2\n[Sec.Services]\nAddService=svc,2,x\n",
                                    "USB\\VID_1&PID_2"),
            "svc");
  EXPECT_EQ(platform::InfServiceFor("[M]\na=Sec, USB\\VID_1&PID_2\n", "USB\\VID_1&PID_2"), "");
}

// The steps build on each other: nothing known, then an INF, then an Enum key that overrides it.
TEST(InstalledService, TheEnumKeyComesBeforeTheInfFolder) {
  platform::ScopedMachine scope(std::make_shared<platform::EmulatedMachine>(""));
  platform::Machine& m = scope.machine();
  const qvtest::TempFolder temp("qv_windows");
  const std::filesystem::path dir = temp.host();
  std::filesystem::create_directories(dir / "inf");
  // Writes the host folder as a Windows path: "/tmp/a" becomes "C:\\tmp\\a".
  std::string windows = "C:";
  for (char c : dir.string()) windows += c == '/' ? '\\' : c;
  m.SetWindowsDirectory(windows);

  EXPECT_EQ(platform::InstalledServiceOf(m, 0x2C5A, 0x7D3B, "QV0001"), "");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next lookup.
  std::ofstream(dir / "inf" / "oem2.inf", std::ios::binary) << kInf;
  EXPECT_EQ(platform::InstalledServiceOf(m, 0x2C5A, 0x7D3B, "QV0001"), "ZIVAZE");
  EXPECT_EQ(platform::InstalledServiceOf(m, 0x012A, 0x03B4, "QV0001"), "ZIVAZE");
  EXPECT_EQ(platform::InstalledServiceOf(m, 0x1234, 0x5678, "QV0001"), "");

  platform::Registry& reg = m.registry();
  platform::Registry::KeyPtr key;
  bool created = false;
  ASSERT_EQ(reg.CreateKey(reg.Root(platform::RegistryRoot::LocalMachine),
                          "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_2C5A&Pid_7D3B\\QV0001", key, created),
            ERROR_SUCCESS);
  const char usbstor[] = "USBSTOR";
  // Type 1 is a registry string; sizeof counts its closing NUL as well.
  ASSERT_EQ(reg.SetValue(key, "Service", 1, reinterpret_cast<const BYTE*>(usbstor), sizeof usbstor), ERROR_SUCCESS);
  EXPECT_EQ(platform::InstalledServiceOf(m, 0x2C5A, 0x7D3B, "QV0001"), "USBSTOR");
  // The key belongs to a single serial number; QV0002 has none and still gets its driver from the
  // INF.
  EXPECT_EQ(platform::InstalledServiceOf(m, 0x2C5A, 0x7D3B, "QV0002"), "ZIVAZE");

  // An INF that names the service does not make it installed; that takes a key under Services,
  // whose name is matched without regard to case.
  EXPECT_FALSE(platform::ServiceInstalled(m, "ZIVAZE"));
  ASSERT_EQ(reg.CreateKey(reg.Root(platform::RegistryRoot::LocalMachine), "SYSTEM\\CurrentControlSet\\Services\\ZIVAZE",
                          key, created),
            ERROR_SUCCESS);
  EXPECT_TRUE(platform::ServiceInstalled(m, "zivaze"));
  std::filesystem::remove_all(dir);
}

}  // namespace
