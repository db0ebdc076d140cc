// The hub and host-controller requests with their documented sizes, SetupAPI sets and the
// configuration manager's walk over a hand-made device tree.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dev/cfgmgr32.h"
#include "platform/dev/setupapi.h"
#include "platform/dev/usb_device_tree.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"

namespace platform {
namespace {

// Checks the hub requests, the SetupAPI sets and the configuration manager against a single
// UsbDeviceTree filled by hand. The fixture gives that tree to the emulated machine twice: through
// AttachDeviceTree, and through this namespace, which hands the device paths opened with
// CreateFile to the tree. Line builds the snapshot, with or without the drive, and tests swap
// snapshots with Replace to make the drive leave and return. Handles and device numbers taken
// before a swap are used after it, so the order of steps within a test matters.
class TreeNamespace : public DeviceNamespace {
 public:
  explicit TreeNamespace(std::shared_ptr<UsbDeviceTree> t) : tree(std::move(t)) {}
  std::shared_ptr<KernelObject> OpenDevice(const std::string& path, DWORD access, DWORD, DWORD, DWORD& err) override {
    return tree->OpenDevice(path, access, err);
  }
  std::shared_ptr<UsbDeviceTree> tree;
};

const char* kHcPath = "\\\\?\\pci#hc#0#{3abf6f2d-71c4-462a-8a92-1e6861e6af27}";

// Each node names its parent by instance id, giving the chain controller, root hub, USB device,
// disk; the controller's parent is left empty. With withDrive false the hub still has its three
// ports, but the last two nodes are absent.
DeviceTreeSnapshot Line(bool withDrive) {
  DeviceTreeSnapshot s;
  s.hostControllers.push_back({kHcPath, "PCI\\HC\\0", "ROOT#HUB"});
  DevNodeInfo hc{"PCI\\HC\\0", "", "", GUID_DEVCLASS_USB, kStatusRootHub, 0, true, true,
                 {{GUID_DEVINTERFACE_USB_HOST_CONTROLLER, kHcPath}}};
  DevNodeInfo root{"USB\\ROOT_HUB\\0", "PCI\\HC\\0", "{36FC9E60-C465-11CF-8056-444553540000}\\0001", GUID_DEVCLASS_USB,
                   kStatusRootHub, 0, true, true, {{GUID_DEVINTERFACE_USB_HUB, "\\\\?\\ROOT#HUB"}}};
  s.nodes = {hc, root};
  UsbHubInfo hub;
  hub.name = "ROOT#HUB";
  hub.instanceId = root.instanceId;
  hub.root = true;
  hub.ports.resize(3);
  if (withDrive) {
    // Index 1 is the port that the requests call 2, since connection indexes start at 1. Ports 1
    // and 3 stay empty.
    UsbPortInfo& p = hub.ports[1];
    p.connected = true;
    // The 3 near the end is iSerialNumber, so it has to match the index under which the serial
    // string is stored below.
    p.descriptor = {18, 1, 0x200, 0, 0, 0, 64, 0x2C5A, 0x7D3B, 0x100, 1, 2, 3, 1};
    p.address = 9;
    p.driverKey = "{36FC9E60-C465-11CF-8056-444553540000}\\0042";
    p.strings[3] = u"SN42";
    // The drive is described both as a port and as a node; reusing p.driverKey keeps the two views
    // the same, and both are checked against the same text.
    DevNodeInfo usb{"USB\\VID_2C5A&PID_7D3B\\SN42", root.instanceId, p.driverKey, GUID_DEVCLASS_USB,
                    kStatusUsbDevice, 0, true, true, {}};
    // The empty third field means no driver key, which the configuration manager test relies on
    // for CR_NO_SUCH_VALUE.
    DevNodeInfo lun{"USBSTOR\\DISK&VEN_X\\SN42&0", usb.instanceId, "", GUID_DEVCLASS_DISKDRIVE, kStatusStorageLun,
                    0, true, true, {{GUID_DEVINTERFACE_DISK, "\\\\?\\usbstor#disk&ven_x#sn42&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"}}};
    s.nodes.push_back(usb);
    s.nodes.push_back(lun);
  }
  s.hubs.push_back(hub);
  return s;
}

class UsbTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = std::make_shared<UsbDeviceTree>();
    tree->Replace(Line(true));
    AttachDeviceTree(scope.machine(), tree);
    scope.machine().SetDeviceNamespace(std::make_shared<TreeNamespace>(tree));
  }
  HANDLE Open(const char* path) {
    return CreateFile(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ScopedMachine scope;
  std::shared_ptr<UsbDeviceTree> tree;
};

TEST_F(UsbTreeTest, HubRequestsAnswerWithTheDocumentedLayouts) {
  HANDLE hub = Open("\\\\.\\ROOT#HUB");
  ASSERT_NE(hub, INVALID_HANDLE_VALUE);
  DWORD got = 0;

  BYTE node[76] = {};
  ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, node, 76, node, 76, &got, nullptr));
  EXPECT_EQ(got, 76u);
  // The structure is packed: a 4-byte node type, then the hub descriptor's length and type bytes,
  // so the port count lands at byte 6.
  EXPECT_EQ(node[6], 3) << "ports from the hub descriptor";
  EXPECT_FALSE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, node, 75, node, 75, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // The first four bytes are the connection index; setting just the lowest one selects port 2.
  BYTE info[400] = {2};
  ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, info, 400, info, 400, &got, nullptr));
  // The 18-byte device descriptor starts at byte 4 and iSerialNumber is at its offset 16. The
  // one-byte fields after it are unpadded, which puts the address at 25 and the status at 31.
  EXPECT_EQ(info[4 + 16], 3) << "iSerialNumber";
  EXPECT_EQ(info[24], 0) << "DeviceIsHub";
  EXPECT_EQ(info[25], 9) << "DeviceAddress";
  EXPECT_EQ(info[31], DeviceConnected);
  // The hub has ports 1 to 3, so 0 and 4 are the nearest values outside the range.
  for (ULONG bad : {0u, 4u}) {
    std::memcpy(info, &bad, 4);
    EXPECT_FALSE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, info, 400, info, 400, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }

  // Driver key: a 12-byte probe learns the length, the second call gets the name from byte 8.
  USB_NODE_CONNECTION_DRIVERKEY_NAME probe{2, 0, {0}};
  ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, &probe, 12, &probe, 12, &got, nullptr));
  std::string key = "{36FC9E60-C465-11CF-8056-444553540000}\\0042";
  // The key has 43 characters: with the null that is 44 UTF-16 units, 88 bytes, and the 8-byte
  // header makes 96. The probe succeeds although only the start of the name fits.
  EXPECT_EQ(probe.ActualLength, 8 + (key.size() + 1) * 2);
  std::vector<BYTE> full(probe.ActualLength);
  ULONG port = 2;
  std::memcpy(full.data(), &port, 4);
  ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, full.data(), probe.ActualLength,
                              full.data(), probe.ActualLength, &got, nullptr));
  EXPECT_EQ(full[8], '{');
  // The last character starts at byte 8 + 2 * 42 = 92; a name cut short would miss it.
  EXPECT_EQ(full[8 + 2 * (key.size() - 1)], '2');
  port = 1;
  std::memcpy(&probe, &port, 4);
  EXPECT_FALSE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, &probe, 12, &probe, 12, &got, nullptr))
      << "nothing on port 1";

  // Port 2 carries no hub: its connection name is empty.
  USB_NODE_CONNECTION_NAME name{2, 0, {0}};
  ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, &name, 12, &name, 12, &got, nullptr));
  // A length within the 12-byte probe tells a caller that there is no longer name to fetch.
  EXPECT_LE(name.ActualLength, 12u);

  // A 12-byte header: port 2, then the setup packet with request 6, string index 3 under type 3,
  // language 0x0409 and length 255. The answer follows the header in the same buffer.
  BYTE request[331] = {2, 0, 0, 0, 0x80, 6, 3, 3, 0x09, 0x04, 255, 0};
  ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, 331, request, 331, &got,
                              nullptr));
  // "SN42" takes 8 bytes as UTF-16 plus the 2-byte descriptor head, so 10 bytes follow the 12-byte
  // header.
  EXPECT_EQ(got, 12u + 10u);
  EXPECT_EQ(request[12], 10) << "bLength";
  EXPECT_EQ(request[13], USB_STRING_DESCRIPTOR_TYPE);
  EXPECT_EQ(request[14], 'S');
  CloseHandle(hub);

  HANDLE hc = Open(kHcPath);
  ASSERT_NE(hc, INVALID_HANDLE_VALUE);
  USB_ROOT_HUB_NAME root{};
  ASSERT_TRUE(DeviceIoControl(hc, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, &root, 8, &got, nullptr));
  // "ROOT#HUB" is 8 characters and a null after a 4-byte length, 22 bytes in all. The full length
  // is reported even though the buffer holds 8.
  EXPECT_EQ(root.ActualLength, 4u + 9u * 2u);
  CloseHandle(hc);

  EXPECT_EQ(Open("\\\\.\\NO#SUCH#HUB"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(UsbTreeTest, SetupSetsFilterByInstanceAndKeepPhantoms) {
  // With DIGCF_DEVICEINTERFACE the second argument is a device instance id, so the set holds this
  // one disk and index 1 below ends the enumeration.
  HDEVINFO set = SetupDiGetClassDevs(&GUID_DEVINTERFACE_DISK, "USBSTOR\\DISK&VEN_X\\SN42&0", nullptr,
                                     DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, 0, &itf));
  DWORD need = 0;
  // The size probe fails by design; its result is the byte count put in need, which sizes the
  // buffer.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetail(set, &itf, nullptr, 0, &need, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(need);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
  // cbSize must be the size of the fixed structure, not of the buffer. A wrong value is refused
  // even when the buffer is large enough.
  detail->cbSize = 1;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetail(set, &itf, detail, need, &need, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetail(set, &itf, detail, need, &need, &dev));
  EXPECT_STREQ(detail->DevicePath, "\\\\?\\usbstor#disk&ven_x#sn42&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  char id[64];
  DWORD idNeed = 0;
  EXPECT_FALSE(SetupDiGetDeviceInstanceId(set, &dev, id, 4, &idNeed));
  // The required size includes the null and is given even though the call fails for its 4-byte
  // buffer.
  EXPECT_EQ(idNeed, std::strlen("USBSTOR\\DISK&VEN_X\\SN42&0") + 1);
  ASSERT_TRUE(SetupDiGetDeviceInstanceId(set, &dev, id, sizeof id, nullptr));
  EXPECT_STREQ(id, "USBSTOR\\DISK&VEN_X\\SN42&0");
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, 1, &itf));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // The first call ended the handle, so a second one must report failure.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));

  // The drive leaves: only a set that is not limited to present devices still lists it.
  tree->Replace(Line(false));
  for (DWORD flags : {DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, DIGCF_DEVICEINTERFACE}) {
    HDEVINFO s = SetupDiGetClassDevs(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, flags);
    bool listed = SetupDiEnumDeviceInterfaces(s, nullptr, &GUID_DEVINTERFACE_DISK, 0, &itf);
    EXPECT_EQ(listed, !(flags & DIGCF_PRESENT));
    if (listed) {
      SP_DEVINFO_DATA phantom{};
      phantom.cbSize = sizeof phantom;
      ASSERT_TRUE(SetupDiEnumDeviceInfo(s, 0, &phantom));
      ULONG status = 0, problem = 0;
      // A phantom can be listed in a set, yet its node is not in the live tree, so asking for its
      // status fails.
      EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, phantom.DevInst, 0), CR_NO_SUCH_DEVINST);
    }
    SetupDiDestroyDeviceInfoList(s);
  }
  // Without a class GUID the call needs DIGCF_ALLCLASSES, so this one yields no set.
  EXPECT_EQ(SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
}

TEST_F(UsbTreeTest, TheClassInstallerGetsThePropertyChangeParameters) {
  std::vector<ClassInstallRequest> seen;
  // Stands in for the driver side: it records each request and accepts it, so the test can look at
  // the exact bytes passed on.
  tree->SetClassInstaller([&](const ClassInstallRequest& r, DWORD&) {
    seen.push_back(r);
    return true;
  });
  HDEVINFO set = SetupDiGetClassDevs(&GUID_DEVINTERFACE_USB_HUB, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &dev));
  // Parameters have to be set on the device before the installer is called; this refused call must
  // not reach the recorder, which is why seen holds just one entry later.
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &dev)) << "no parameters set";
  SP_PROPCHANGE_PARAMS p{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE, DICS_FLAG_GLOBAL, 0};
  ASSERT_TRUE(SetupDiSetClassInstallParams(set, &dev, &p.ClassInstallHeader, sizeof p));
  ASSERT_TRUE(SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &dev));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].instanceId, "USB\\ROOT_HUB\\0");
  // An 8-byte header and three DWORDs make 20 bytes, so the state change begins at byte 8.
  ASSERT_EQ(seen[0].params.size(), 20u);
  EXPECT_EQ(seen[0].params[8], DICS_PROPCHANGE);
  // cbSize covers the header alone, 8 bytes; the size of the whole structure is refused.
  p.ClassInstallHeader.cbSize = 20;
  EXPECT_FALSE(SetupDiSetClassInstallParams(set, &dev, &p.ClassInstallHeader, sizeof p));
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(UsbTreeTest, TheConfigurationManagerWalksTheTree) {
  DEVINST root = 0, hc = 0, hub = 0, usb = 0, lun = 0, up = 0, none = 0;
  // A null device id locates the root of the tree, which sits above the controller whose parent is
  // empty.
  ASSERT_EQ(CM_Locate_DevNode(&root, nullptr, 0), CR_SUCCESS);
  ASSERT_EQ(CM_Get_Child(&hc, root, 0), CR_SUCCESS);
  ASSERT_EQ(CM_Get_Child(&hub, hc, 0), CR_SUCCESS);
  ASSERT_EQ(CM_Get_Child(&usb, hub, 0), CR_SUCCESS);
  ASSERT_EQ(CM_Get_Child(&lun, usb, 0), CR_SUCCESS);
  // The disk is a leaf and an only child, so both directions end with the same code.
  EXPECT_EQ(CM_Get_Child(&none, lun, 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Get_Sibling(&none, lun, 0), CR_NO_SUCH_DEVNODE);
  ASSERT_EQ(CM_Get_Parent(&up, lun, 0), CR_SUCCESS);
  EXPECT_EQ(up, usb);
  EXPECT_EQ(CM_Get_Parent(&none, root, 0), CR_NO_SUCH_DEVNODE);
  ULONG status = 0, problem = 0;
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, usb, 0), CR_SUCCESS);
  EXPECT_EQ(status, 0x0180600Au);

  char small[8];
  EXPECT_EQ(CM_Get_Device_ID(usb, small, sizeof small, 0), CR_BUFFER_SMALL);
  char key[100];
  ULONG length = 10;
  EXPECT_EQ(CM_Get_DevNode_Registry_Property(usb, CM_DRP_DRIVER, nullptr, key, &length, 0), CR_BUFFER_SMALL);
  // Here the text is ANSI: 43 characters and a null make 44 bytes, half of what the hub request
  // needs for the same key in UTF-16. The length is given back on failure so that a caller can
  // retry.
  EXPECT_EQ(length, 44u);
  length = sizeof key;
  ULONG type = 0;
  ASSERT_EQ(CM_Get_DevNode_Registry_Property(usb, CM_DRP_DRIVER, &type, key, &length, 0), CR_SUCCESS);
  EXPECT_STREQ(key, "{36FC9E60-C465-11CF-8056-444553540000}\\0042");
  EXPECT_EQ(type, REG_SZ);
  // An empty driver key is reported as a missing value, not as an empty string.
  EXPECT_EQ(CM_Get_DevNode_Registry_Property(lun, CM_DRP_DRIVER, nullptr, key, &length, 0), CR_NO_SUCH_VALUE);

  // Numbers stay with their devices across changes of the tree.
  tree->Replace(Line(false));
  // The hub's number was taken before the swap and must still be valid here, so that the failure
  // means the drive is gone.
  EXPECT_EQ(CM_Get_Child(&none, hub, 0), CR_NO_SUCH_DEVNODE);
  tree->Replace(Line(true));
  DEVINST again = 0;
  // The id is given in lower case while the tree holds upper case, so the lookup must ignore case.
  // The returned drive must get its earlier number, not a new one.
  ASSERT_EQ(CM_Locate_DevNode(&again, const_cast<char*>("usb\\vid_2c5a&pid_7d3b\\sn42"), 0), CR_SUCCESS);
  EXPECT_EQ(again, usb);
}

}  // namespace
}  // namespace platform
