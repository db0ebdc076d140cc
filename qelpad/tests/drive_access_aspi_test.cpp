// The device object on Windows 98: the drive found through the disk drives' hardware keys and the
// ASPI host adapters, every command through WNASPI32 as the drive sees it, and a request that hangs
// aborted after its waits (machine time runs fast, so no test waits seconds).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "emulator/drive_config.h"
#include "platform/dev/modules.h"
#include "platform/win/threads.h"
#include "qelpad/drive_access.h"
#include "qelpad/tests/support/utility_machine.h"

namespace {

using qelpad::test::DriveSetup;
using qelpad::test::UtilityMachine;
using Bytes = std::vector<std::uint8_t>;

Bytes Cdb10(std::initializer_list<int> head) {
  Bytes c(10, 0);
  std::size_t i = 0;
  for (int b : head) c[i++] = static_cast<std::uint8_t>(b);
  return c;
}

void MakeWindows98(UtilityMachine& m, LANGID language = 0x0409) {
  auto facts = m.machine().facts();
  facts.platformId = 1;
  facts.majorVersion = 4;
  facts.minorVersion = 10;
  facts.systemLanguage = language;
  m.machine().SetFacts(facts);
}

TEST(DriveAccessAspi, Windows98FindsTheDriveThroughAspiAndSendsEveryCommandThere) {
  UtilityMachine m;
  ASSERT_EQ(m.Letter(), 'D');
  MakeWindows98(m);
  CDriveAccess access;
  access.Initialize();
  ASSERT_EQ(access.m_accessMode, kAccessAspi);
  m.drive().ClearTrace();
  ASSERT_EQ(access.FindDrive(), 1);
  EXPECT_EQ(access.m_driveLetter, 'D');
  bool inquired = false;
  for (const auto& e : m.drive().trace())
    inquired |= e.cdb == Cdb10({0x12, 0, 0, 0, 0x24}) && e.length == 36u && e.direction == qv::ScsiDirection::In;
  EXPECT_TRUE(inquired) << "the maker's drive answers an INQUIRY of 36 bytes";

  struct Row {
    const char* name;
    std::function<int()> call;
    Bytes cdb;
    qv::ScsiDirection direction;
    std::uint32_t length;
    int result;
  };
  BYTE sectors[300 * 512] = {};
  BYTE info[512] = {};
  using D = qv::ScsiDirection;
  const Row rows[] = {
      {"prevent removal", [&] { return access.PreventMediumRemoval(true); }, Cdb10({0x1E, 0, 0, 0, 1}), D::None, 0, 1},
      {"allow removal", [&] { return access.PreventMediumRemoval(false); }, Cdb10({0x1E}), D::None, 0, 1},
      {"read capacity", [&] { return access.ReadCapacity(); }, Cdb10({0x25}), D::In, 8, 65536 - 16384},
      {"read(10)", [&] { return access.ReadSectors(sectors, 0x0304, 2); }, Cdb10({0x28, 0, 0, 0, 3, 4, 0, 0, 2}),
       D::In, 1024, 1},
      {"write(10)", [&] { return access.WriteSectors(sectors, 0x0304, 2); }, Cdb10({0x2A, 0, 0, 0, 3, 4, 0, 0, 2}),
       D::Out, 1024, 1},
      {"chip id", [&] { return access.ReadChipId(); }, Cdb10({0xCA}), D::In, 512, 0x3417},
      {"info sector", [&] { return access.ReadInfoSector(info, 1); }, Cdb10({0xD4, 0, 0, 0, 0, 1}), D::In, 512, 1},
      {"write protect on", [&] { return access.SetWriteProtect(true); }, Cdb10({0xD8, 0x0D, 1}), D::None, 0, 1},
      {"write protect state", [&] { return access.ReadWriteProtectState(); }, Cdb10({0xD4, 0, 0, 0, 0, 1}), D::In,
       512, 1},
      {"write protect off", [&] { return access.SetWriteProtect(false); }, Cdb10({0xD8, 0x0D, 0}), D::None, 0, 1},
      {"record read", [&] { return access.ReadLunStatus(); }, Cdb10({0xD8, 0x02}), D::In, 16, 1},
      {"record write", [&] { return access.WriteLunStatus(); }, Cdb10({0xD8, 0x03}), D::Out, 16, 1},
      {"zone total", [&] { return access.ReadZoneTotal(); }, Cdb10({0xD8, 0x09}), D::In, 8, 65536},
      {"zone switch", [&] { return access.SwitchZone(); }, Cdb10({0xD8, 0x04}), D::None, 0, 1},
      {"after the switch", [&] { return access.ReadCapacity(); }, Cdb10({0x25}), D::In, 8, 16384},
      {"D8 0B", [&] { return access.SendD80B(); }, Cdb10({0xD8, 0x0B}), D::None, 0, 1},
      {"zone sizes", [&] { return access.SetZoneSizes(0x0000A000, 0x00006000); }, Cdb10({0xD8, 0x0A}), D::Out, 8, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m.drive().ClearTrace();
    EXPECT_EQ(r.call(), r.result);
    auto t = m.drive().trace();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].cdb, r.cdb);
    EXPECT_EQ(t[0].direction, r.direction);
    EXPECT_EQ(t[0].length, r.length);
    EXPECT_TRUE(t[0].transportOk && t[0].status == 0);
  }
  // 300 sectors go as 128, 128 and 44 here too.
  m.drive().ClearTrace();
  ASSERT_EQ(access.WriteSectors(sectors, 1000, 300), 1);
  auto t = m.drive().trace();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].cdb, Cdb10({0x2A, 0, 0, 0, 0x03, 0xE8, 0, 0, 128}));
  EXPECT_EQ(t[1].cdb, Cdb10({0x2A, 0, 0, 0, 0x04, 0x68, 0, 0, 128}));
  EXPECT_EQ(t[2].cdb, Cdb10({0x2A, 0, 0, 0, 0x04, 0xE8, 0, 0, 44}));
  access.CloseDrive();
}

TEST(DriveAccessAspi, ACommandTheDriveRefusesFailsAndOtherVendorsAreNotFound) {
  // A drive of the other platform refuses the zone commands: a failure, not "done".
  UtilityMachine m(DriveSetup{.chipId = 0x31851109, .privateSectors = 0});
  MakeWindows98(m);
  CDriveAccess access;
  access.Initialize();
  ASSERT_EQ(access.FindDrive(), 1);
  EXPECT_EQ(access.SwitchZone(), 0);
  EXPECT_NE(access.ReadCapacity(), 0);
  access.CloseDrive();
  // Without a drive there are no host adapters.
  UtilityMachine empty(DriveSetup{.present = false});
  MakeWindows98(empty);
  CDriveAccess none;
  none.Initialize();
  EXPECT_EQ(none.FindDrive(), 0);
  EXPECT_EQ(none.m_driveLetter, 0);
}

TEST(DriveAccessAspi, AHungRequestIsAbortedAfterItsWaitsAndTheNextOneWorks) {
  UtilityMachine m;
  MakeWindows98(m);
  CDriveAccess access;
  access.Initialize();
  ASSERT_EQ(access.FindDrive(), 1);
  m.machine().clock().SetSpeed(200);
  emu::DriveFaults faults;
  emu::CommandFault slow;
  slow.opcode = 0x25;
  slow.kind = emu::CommandFault::Kind::Slow;
  slow.delayMs = 600000;
  faults.commands.push_back(slow);
  m.drive().SetFaults(faults);
  const DWORD before = GetTickCount();
  EXPECT_EQ(access.ReadCapacity(), 0);
  const DWORD took = GetTickCount() - before;
  // 3 s for the event, then polling until more than 4 whole seconds have passed, then the abort:
  // long before the adapter itself gives up on the drive (60 s).
  EXPECT_GE(took, 8000u);
  EXPECT_LT(took, 60000u);
  m.drive().SetFaults({});
  // The next request gets its waits in real seconds: at the fast pace a host too loaded to run its
  // worker within milliseconds would see it aborted too. The hung request still sleeps at the pace
  // in force, so it is back at the fast one before the library's end waits for it.
  m.machine().clock().SetSpeed(1);
  EXPECT_EQ(access.ReadChipId(), 0x3417) << "the aborted request's late answer changes nothing";
  m.machine().clock().SetSpeed(200);
  access.CloseDrive();
}

TEST(DriveAccessAspi, OnlyWindows9xHasTheAspiLibrary) {
  UtilityMachine m;
  EXPECT_EQ(LoadLibrary("WNASPI32.DLL"), nullptr) << "Windows XP has no ASPI library here";
  MakeWindows98(m);
  HMODULE aspi = LoadLibrary("wnaspi32");
  ASSERT_NE(aspi, nullptr);
  EXPECT_NE(GetProcAddress(aspi, "SendASPI32Command"), nullptr);
  EXPECT_EQ(GetProcAddress(aspi, "SendASPI32CommandEx"), nullptr);
  EXPECT_TRUE(FreeLibrary(aspi));
  EXPECT_EQ(LoadLibrary("XceedZip.dll"), nullptr);
}

}  // namespace
