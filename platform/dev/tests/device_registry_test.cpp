/*
 * Checks how a device registry turns paths into kernel objects. The tests register a shared
 * object, a factory or a SCSI transport under a path, open it by path, and look at both the object
 * returned and the error code. Between them they fix how loosely paths match, what removal does to
 * objects already open, and which kinds of registration give a new object for each open.
 */
#include "platform/dev/device_registry.h"

#include <gtest/gtest.h>

#include "testing/doubles/mock_scsi_transport.h"
#include "platform/dev/scsi_device_object.h"
#include "platform/win/files.h"

using namespace platform;

namespace {
// The smallest KernelObject that can be registered; its type name lets a test show that the object
// still works.
struct Thing : KernelObject {
  const char* TypeName() const override { return "thing"; }
};
}  // namespace

TEST(DeviceRegistry, PathsMatchWithoutCaseAndEitherPrefix) {
  DeviceRegistry reg;
  auto thing = std::make_shared<Thing>();
  reg.AddShared("\\\\?\\usb#vid_2c5a&pid_7d3b#0001#{b9e8b13d}", thing);
  DWORD err = 0;
  // The path as registered, the same in upper case, and the same with the "\\.\" prefix.
  const char* forms[] = {"\\\\?\\usb#vid_2c5a&pid_7d3b#0001#{b9e8b13d}", "\\\\?\\USB#VID_2C5A&PID_7D3B#0001#{B9E8B13D}",
                         "\\\\.\\usb#vid_2c5a&pid_7d3b#0001#{b9e8b13d}"};
  for (const char* f : forms) {
    SCOPED_TRACE(f);
    // Compares pointers: AddShared hands out the registered object itself at each open.
    EXPECT_EQ(reg.OpenDevice(f, 0, 0, 0, err), thing);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_SUCCESS));
  }
  // Differs in the last digit of the serial only, so the match must cover the whole path.
  EXPECT_EQ(reg.OpenDevice("\\\\?\\usb#vid_2c5a&pid_7d3b#0002#{b9e8b13d}", 0, 0, 0, err), nullptr);
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(reg.Contains("\\\\.\\USB#vid_2c5a&pid_7d3b#0001#{b9e8b13d}"));
  // Opening by other spellings has added no entries, and the prefix listed is the registered one.
  EXPECT_EQ(reg.Paths(), std::vector<std::string>{"\\\\?\\usb#vid_2c5a&pid_7d3b#0001#{b9e8b13d}"});
}

TEST(DeviceRegistry, RemoveLeavesOpenObjectsAlive) {
  DeviceRegistry reg;
  reg.AddShared("\\\\.\\E:", std::make_shared<Thing>());
  DWORD err = 0;
  auto held = reg.OpenDevice("\\\\.\\e:", 0, 0, 0, err);
  ASSERT_TRUE(held);
  EXPECT_TRUE(reg.Remove("\\\\.\\E:"));
  // A second removal finds nothing and says so.
  EXPECT_FALSE(reg.Remove("\\\\.\\E:"));
  EXPECT_EQ(reg.OpenDevice("\\\\.\\E:", 0, 0, 0, err), nullptr);
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // held keeps the object alive although the registry has let go of it.
  EXPECT_STREQ(held->TypeName(), "thing");
}

TEST(DeviceRegistry, FactoryGetsTheOpenArgumentsAndMayRefuse) {
  DeviceRegistry reg;
  DWORD seenAccess = 0, seenShare = 0;
  // A factory refuses by returning null with a code in err, which has to reach the caller of
  // OpenDevice unchanged. Here it refuses exclusive opens (share 0).
  reg.Add("\\\\.\\COM3", [&](DWORD access, DWORD share, DWORD, DWORD& err) -> std::shared_ptr<KernelObject> {
    seenAccess = access;
    seenShare = share;
    if (share == 0) {
      err = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    return std::make_shared<Thing>();
  });
  DWORD err = 0;
  EXPECT_TRUE(reg.OpenDevice("\\\\.\\com3", GENERIC_READ, FILE_SHARE_READ, 0, err));
  EXPECT_EQ(seenAccess, GENERIC_READ);
  EXPECT_EQ(seenShare, FILE_SHARE_READ);
  EXPECT_FALSE(reg.OpenDevice("\\\\.\\COM3", GENERIC_READ, 0, 0, err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(DeviceRegistry, ScsiDevicesGetOneObjectPerOpenWithItsAccess) {
  DeviceRegistry reg;
  auto mock = std::make_shared<MockScsiTransport>();
  reg.AddScsiDevice("\\\\?\\usbstor#disk#1", mock, {FILE_DEVICE_DISK, 2, 0});
  DWORD err = 0;
  // Share mode 3 is FILE_SHARE_READ with FILE_SHARE_WRITE.
  auto a = std::dynamic_pointer_cast<ScsiDeviceObject>(reg.OpenDevice("\\\\?\\usbstor#disk#1", 0, 3, 0, err));
  auto b = std::dynamic_pointer_cast<ScsiDeviceObject>(
      reg.OpenDevice("\\\\?\\usbstor#disk#1", GENERIC_READ | GENERIC_WRITE, 3, 0, err));
  ASSERT_TRUE(a && b);
  // Two opens give two objects, so each can have its own access, while both talk through the one
  // transport.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->transport(), b->transport());
  STORAGE_DEVICE_NUMBER n{};
  DWORD returned = 0;
  // Answered on the object opened with access 0; the 2 is the number given at registration.
  ASSERT_TRUE(a->Ioctl(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &returned, nullptr));
  EXPECT_EQ(n.DeviceNumber, 2u);
}
