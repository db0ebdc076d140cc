// A drive whose LUN presents itself as a CD-ROM gets a letter only when its world asks for it; the
// letter's drive type is CD-ROM and "\\.\X:" answers the LUN's device number of the CD-ROM type.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "emulator/world.h"
#include "platform/dev/ntddscsi_defs.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"

namespace platform {
namespace {

using nlohmann::json;

// Runs the same world of two drives twice, changing only the "cdrom" flag, so a difference in
// letters can come from nothing else.
TEST(CdromLetters, OnlyWhenTheWorldAsksAndTypedCdrom) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    ScopedMachine scope;
    json letter = {{"delayMs", 0}};
    if (asked) letter["cdrom"] = true;
    // The first drive presents LUN 0 as a CD-ROM. The second is an ordinary disk whose letter is
    // due 500 ms later, so the CD-ROM comes first if it gets a letter.
    json cd = {{"id", "cd"}, {"serial", "QVCD1"}, {"flashPart", "QV29F4G08SLA"}, {"cdromLuns", {0}},
               {"letter", letter}};
    json disk = {{"id", "disk"}, {"serial", "QVDISK2"}, {"flashPart", "QV29F4G08SLA"}, {"letter", {{"delayMs", 500}}}};
    json root = {{"hubs", json::array({{{"name", "ROOT"}, {"ports", json::array({{{"drive", cd}}, {{"drive", disk}}})}}})}};
    std::string error;
    auto w = emu::World::Load(root, scope.stateDir() + "/world", error);
    ASSERT_TRUE(w) << error;
    Machine* m = &scope.machine();
    // The world reads the machine's clock, so the letter delays pass during the SleepMs below.
    w->SetClock([m] { return m->clock().NowMs(); });
    std::shared_ptr<emu::World> world(std::move(w));
    scope.emulated()->SetWorld(world);
    scope.machine().clock().SetSpeed(50);
    // Well past the 500 ms delay, so both letters are settled before the checks.
    scope.machine().clock().SleepMs(1500);
    auto* devices = scope.emulated()->devices();
    // The disk's letter shows whether the CD-ROM took one: D when it did not, E when it did.
    EXPECT_EQ(devices->LetterOf(world->hubs()[0].ports[1].drive), asked ? 'E' : 'D');
    if (!asked) {
      EXPECT_EQ(GetDriveType("E:"), DRIVE_NO_ROOT_DIR);
      continue;
    }
    EXPECT_EQ(GetDriveType("D:"), DRIVE_CDROM);
    EXPECT_EQ(GetDriveType("E:"), DRIVE_REMOVABLE);
    HANDLE h = CreateFile("\\\\.\\D:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    STORAGE_DEVICE_NUMBER n{};
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr));
    EXPECT_EQ(n.DeviceType, static_cast<DWORD>(FILE_DEVICE_CD_ROM));
    CloseHandle(h);
  }
}

}  // namespace
}  // namespace platform
