// The sysfs USB reader on a fixture tree of a small line: a root hub with two hubs, three drives
// (one with a disk and a CD-ROM LUN, one straight on the root hub) and a mouse.
#include "platform/machine/sysfs_usb.h"

#include <gtest/gtest.h>

#include "testing/source_dir.h"

#include <filesystem>

#include "platform/dev/cfgmgr32.h"
#include "platform/dev/setupapi.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"

namespace platform {
namespace {

std::string Fixture() {
  return (qvtest::SourceDir(__FILE__, 3) / "platform/machine/tests/fixtures/sysfs_line").string();
}

// The hubs come depth first and in port order, so the root hub is at 0 and the hubs on its ports 1
// and 2 follow.
TEST(SysfsUsb, ReadsHubsPortsDrivesAndTheirLuns) {
  SysfsUsbScan scan = ReadSysfsUsb(Fixture(), "/dev");
  const auto& hubs = scan.snapshot.hubs;
  ASSERT_EQ(hubs.size(), 3u);
  EXPECT_EQ(hubs[0].name, "USB#ROOT_HUB20#1");
  EXPECT_TRUE(hubs[0].root);
  EXPECT_EQ(hubs[1].name, "USB#Vid_05e3&Pid_0608#1-1");
  EXPECT_EQ(hubs[2].name, "USB#Vid_05e3&Pid_0608#1-2");
  // A port's index is its number less one: ports[2] is port 3 of the root hub, where the drive
  // "1-3" sits.
  ASSERT_EQ(hubs[0].ports.size(), 4u);
  EXPECT_TRUE(hubs[0].ports[0].isHub);
  EXPECT_EQ(hubs[0].ports[0].childHubName, hubs[1].name);
  EXPECT_TRUE(hubs[0].ports[2].connected);
  // Not the serial number itself but the index of its text in the port's strings.
  EXPECT_EQ(hubs[0].ports[2].descriptor.iSerialNumber, 3);
  EXPECT_EQ(hubs[0].ports[2].descriptor.idVendor, 0x2C5A);
  EXPECT_EQ(hubs[0].ports[2].address, 7);
  EXPECT_EQ(hubs[0].ports[3].descriptor.iSerialNumber, 0) << "the mouse has no serial number";
  // A port without a device keeps its default state from the resize of the port list.
  EXPECT_FALSE(hubs[1].ports[0].connected);
  EXPECT_EQ(hubs[1].ports[1].strings.at(3), u"QVHOST02");
  // 38 characters are the GUID's 36 and its two braces; the device's own number after them is not
  // checked.
  EXPECT_EQ(hubs[0].ports[2].driverKey.substr(0, 38), "{36FC9E60-C465-11CF-8056-444553540000}");

  // Three drives give four LUNs, because one of them has both a disk and a CD-ROM.
  ASSERT_EQ(scan.luns.size(), 4u);
  // The map's keys are normalised: they start with "\\\\.\\", although the interface paths in the
  // snapshot start with "\\\\?\\".
  const std::string disk = "\\\\.\\usbstor#disk&ven_qelvora&prod_usb_drive&rev_1.00#qvhost24&0#"
                           "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  const std::string cd = "\\\\.\\usbstor#cdrom&ven_qelvora&prod_usb_cdrom&rev_1.00#qvhost24&1#"
                         "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
  ASSERT_TRUE(scan.luns.count(disk));
  EXPECT_EQ(scan.luns.at(disk).sgNode, "/dev/sg3");
  // Counted from the letter of the block node, where 'a' is 0 and 'c' is 2.
  EXPECT_EQ(scan.luns.at(disk).deviceNumber, 2u);
  EXPECT_FALSE(scan.luns.at(disk).cdrom);
  ASSERT_TRUE(scan.luns.count(cd));
  EXPECT_TRUE(scan.luns.at(cd).cdrom);
  EXPECT_EQ(scan.luns.at(cd).sgNode, "/dev/sg4");
}

// The folder's error goes into an error code and not an exception, so the scan just finds no
// entries.
TEST(SysfsUsb, AMissingRootIsAnEmptyTree) {
  SysfsUsbScan scan = ReadSysfsUsb(Fixture() + "/no-such-folder");
  EXPECT_TRUE(scan.snapshot.hubs.empty());
  EXPECT_TRUE(scan.snapshot.nodes.empty());
  EXPECT_TRUE(scan.luns.empty());
}

TEST(SysfsUsb, TheDeviceCallsSeeTheTree) {
  ScopedMachine scope;
  // An interval of 0 makes every look read the fixture again. The device folder lies in the test's
  // state folder, so that the LUN's node is not looked for in the host's own /dev.
  auto devices = std::make_shared<SysfsDevices>(Fixture(), scope.stateDir() + "/dev", 0);
  // Both steps are needed: the tree answers the setup and configuration calls, the namespace the
  // LUN paths given to CreateFile. Attach would fix the device folder to its default.
  AttachDeviceTree(scope.machine(), devices->tree());
  scope.machine().SetDeviceNamespace(devices);

  HDEVINFO set = SetupDiGetClassDevs(&GUID_DEVINTERFACE_USB_HOST_CONTROLLER, nullptr, nullptr,
                                     DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_HOST_CONTROLLER, 0, &itf));
  // One root hub gives one host controller, so index 1 is already past the end.
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_HOST_CONTROLLER, 1, &itf));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  SetupDiDestroyDeviceInfoList(set);

  DEVINST node = 0;
  // The cast is there because the function takes a non-const string.
  ASSERT_EQ(CM_Locate_DevNode(&node, const_cast<char*>("USB\\VID_2C5A&PID_7D3B\\QVHOST24"), 0), CR_SUCCESS);
  DEVINST child = 0, sibling = 0;
  ASSERT_EQ(CM_Get_Child(&child, node, 0), CR_SUCCESS);
  char id[200];
  ASSERT_EQ(CM_Get_Device_ID(child, id, sizeof id, 0), CR_SUCCESS);
  EXPECT_STREQ(id, "USBSTOR\\DISK&VEN_QELVORA&PROD_USB_DRIVE&REV_1.00\\QVHOST24&0");
  // The disk is the child and the CD-ROM its sibling because the reader sorts LUNs by number.
  ASSERT_EQ(CM_Get_Sibling(&sibling, child, 0), CR_SUCCESS);
  ASSERT_EQ(CM_Get_Device_ID(sibling, id, sizeof id, 0), CR_SUCCESS);
  EXPECT_STREQ(id, "USBSTOR\\CDROM&VEN_QELVORA&PROD_USB_CDROM&REV_1.00\\QVHOST24&1");

  // The hubs open; a LUN whose SCSI generic node does not exist does not.
  HANDLE hub = CreateFile("\\\\.\\USB#Vid_05e3&Pid_0608#1-2", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(hub, INVALID_HANDLE_VALUE);
  CloseHandle(hub);
  HANDLE lun = CreateFile(
      "\\\\?\\usbstor#disk&ven_qelvora&prod_usb_drive&rev_1.00#qvhost24&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(lun, INVALID_HANDLE_VALUE);
  // The path is a known LUN with the node name "sg3"; it is the open of that node that fails, and
  // its errno comes back as a Windows error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace platform
