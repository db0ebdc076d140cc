// Drive letters of emulated drives: a formatted drive's letter is its FAT volume, an unformatted
// one has a letter and no file system, "\\.\X:" answers the disk's device number, and the letter
// goes with the drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "emulator/drive.h"
#include "emulator/world.h"
#include "platform/dev/letter_volume.h"
#include "platform/dev/ntddscsi_defs.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"
#include "testing/stepped_clock.h"

namespace platform {
namespace {

using nlohmann::json;

class LettersTest : public ::testing::Test {
 protected:
  // Two drives on one hub; the one on port 1 carries a FAT volume made by mkfs.fat.
  void SetUp() override {
    std::string folder = scope.stateDir() + "/world/formatted";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/state.json") << R"({"capacitySectors": 65536})";
    std::string cmd = "mkfs.fat -C -n QVTEST " + folder + "/media.img 32768 >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    json drive1 = {{"id", "formatted"}, {"serial", "QVFAT1"}, {"flashPart", "QV29F4G08SLA"}};
    json drive2 = {{"id", "blank"}, {"serial", "QVRAW2"}, {"flashPart", "QV29F4G08SLA"}};
    json root = {{"hubs", json::array({{{"name", "ROOT"}, {"ports", json::array({{{"drive", drive1}}, {{"drive", drive2}}})}}})}};
    std::string error;
    auto w = emu::World::Load(root, scope.stateDir() + "/world", error);
    ASSERT_TRUE(w) << error;
    Machine* m = &scope.machine();
    w->SetClock([m] { return m->clock().NowMs(); });
    world = std::shared_ptr<emu::World>(std::move(w));
    scope.emulated()->SetWorld(world);
    devices = scope.emulated()->devices();
    // Held from here only: the world's setup does not eat into the drives' delays, and a loaded
    // host's pause before the first look cannot pass them either; the tests' sleeps move the clock.
    held.emplace(scope.machine().clock());
  }

  emu::Drive* Drive(int port) { return world->hubs()[0].ports[port - 1].drive; }

  ULONG NumberOf(const std::string& path) {
    HANDLE h = CreateFile(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    STORAGE_DEVICE_NUMBER n{};
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr));
    CloseHandle(h);
    return n.DeviceNumber;
  }

  ScopedMachine scope;
  std::optional<qvtest::SteppedClock> held;
  std::shared_ptr<emu::World> world;
  EmulatedDevices* devices = nullptr;
};

TEST_F(LettersTest, AFormattedDriveGetsItsVolumeAfterTheDelay) {
  EXPECT_FALSE(devices->LetterOf(Drive(1)));
  scope.machine().clock().SleepMs(1500);
  ASSERT_EQ(devices->LetterOf(Drive(1)), 'D');
  ASSERT_EQ(devices->LetterOf(Drive(2)), 'E');
  EXPECT_EQ(NumberOf("\\\\.\\D:"), NumberOf(devices->InterfacePathOf(Drive(1))));
  EXPECT_EQ(NumberOf("\\\\.\\E:"), NumberOf(devices->InterfacePathOf(Drive(2))));
  EXPECT_NE(NumberOf("\\\\.\\D:"), NumberOf("\\\\.\\E:"));

  char label[32] = {}, fsName[16] = {};
  ASSERT_TRUE(GetVolumeInformation("D:\\", label, sizeof label, nullptr, nullptr, nullptr, fsName, sizeof fsName));
  EXPECT_STREQ(label, "QVTEST");
  HANDLE f = CreateFile("D:\\HELLO.TXT", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(f, "hello", 5, &done, nullptr));
  CloseHandle(f);
  EXPECT_NE(GetFileAttributes("D:\\HELLO.TXT"), INVALID_FILE_ATTRIBUTES);

  // The blank drive has its letter and no readable file system.
  EXPECT_FALSE(GetVolumeInformation("E:\\", label, sizeof label, nullptr, nullptr, nullptr, fsName, sizeof fsName));
  EXPECT_EQ(GetFileAttributes("E:\\ANY.TXT"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LettersTest, ALetterVolumeOpensForReadingAndWritingWhileOthersHaveItToo) {
  scope.machine().clock().SleepMs(1500);
  ASSERT_EQ(devices->LetterOf(Drive(1)), 'D');
  HANDLE first = OpenLetterVolume('D');
  HANDLE second = OpenLetterVolume('D');
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  STORAGE_DEVICE_NUMBER n{};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(first, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr));
  EXPECT_EQ(n.DeviceNumber, NumberOf(devices->InterfacePathOf(Drive(1))));
  // Locking asks for read or write access: a handle opened without it is refused.
  EXPECT_TRUE(DeviceIoControl(first, 0x00090018u /* FSCTL_LOCK_VOLUME */, nullptr, 0, nullptr, 0, &got, nullptr));
  EXPECT_TRUE(DeviceIoControl(first, 0x0009001Cu /* FSCTL_UNLOCK_VOLUME */, nullptr, 0, nullptr, 0, &got, nullptr));
  CloseHandle(second);
  CloseHandle(first);
  EXPECT_EQ(OpenLetterVolume('Q'), INVALID_HANDLE_VALUE) << "no drive has the letter";
}

TEST_F(LettersTest, TheLetterGoesWithTheDriveAndComesBackWithIt) {
  scope.machine().clock().SleepMs(1500);
  ASSERT_EQ(devices->LetterOf(Drive(1)), 'D');
  Drive(1)->Pull();
  EXPECT_FALSE(devices->LetterOf(Drive(1)));
  EXPECT_EQ(CreateFile("\\\\.\\D:", 0, 3, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileAttributes("D:\\"), INVALID_FILE_ATTRIBUTES);
  Drive(1)->Plug();
  EXPECT_FALSE(devices->LetterOf(Drive(1))) << "not before the delay";
  scope.machine().clock().SleepMs(1500);
  EXPECT_EQ(devices->LetterOf(Drive(1)), 'D');
}

TEST_F(LettersTest, PortPowerAndHubStateMakeDrivesVanish) {
  ASSERT_FALSE(devices->InterfacePathOf(Drive(2)).empty());
  devices->SetPortPower(0, 2, false);
  EXPECT_TRUE(devices->InterfacePathOf(Drive(2)).empty());
  EXPECT_FALSE(devices->InterfacePathOf(Drive(1)).empty());
  devices->SetPortPower(0, 2, true);
  EXPECT_FALSE(devices->InterfacePathOf(Drive(2)).empty());
  devices->SetHubConnected(0, false);
  EXPECT_TRUE(devices->InterfacePathOf(Drive(1)).empty());
  EXPECT_TRUE(devices->InterfacePathOf(Drive(2)).empty());
  devices->SetHubConnected(0, true);
  EXPECT_FALSE(devices->InterfacePathOf(Drive(1)).empty());
}

}  // namespace
}  // namespace platform
