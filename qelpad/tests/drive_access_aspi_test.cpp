// The device object on Windows 98: the drive found through the disk drives' hardware keys and the
// ASPI host adapters, every command through WNASPI32 as the drive sees it, and a request that hangs
// aborted after its waits (machine time runs fast, so no test waits seconds).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "emulator/drive_config.h"
#include "platform/dev/modules.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "qelpad/drive_access.h"
#include "qelpad/tests/support/utility_machine.h"
#include "testing/stepped_clock.h"
#include "testing/wait_until.h"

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

// A drive whose READ(10) answers `delayMs` of machine time late, on a clock the test holds: the
// request stays pending until the test moves time.
struct HeldRead {
  explicit HeldRead(std::int64_t delayMs) {
    MakeWindows98(m);
    access.emplace();
    access->Initialize();
    written.resize(512);
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<BYTE>(i * 7 + 3);
    EXPECT_EQ(access->FindDrive(), 1);
    EXPECT_EQ(access->WriteSectors(written.data(), kLba, 1), 1);
    held.emplace(m.machine().clock());
    // The drive's delay must wait for the test's steps, not jump the clock to its end.
    m.machine().clock().SetSleepsAdvance(false);
    emu::DriveFaults faults;
    emu::CommandFault slow;
    slow.opcode = 0x28;
    slow.kind = emu::CommandFault::Kind::Slow;
    slow.delayMs = delayMs;
    faults.commands.push_back(slow);
    m.drive().SetFaults(faults);
  }
  ~HeldRead() {
    // A test that stopped early leaves nothing waiting for a clock no one moves.
    if (held) held->Advance(60000);
    if (caller.joinable()) caller.join();
  }
  // Unloading the library waits for the requests it still runs.
  void Unload() {
    access->CloseDrive();
    access.reset();
  }
  void StartRead() {
    caller = std::thread([this] {
      result = access->ReadSectors(buffer.data(), kLba, 1);
      atReturn = buffer;
      done = true;
    });
  }

  static constexpr DWORD kLba = 100;
  UtilityMachine m;
  std::optional<CDriveAccess> access;
  std::optional<qvtest::SteppedClock> held;
  std::vector<BYTE> written;
  std::vector<BYTE> buffer = std::vector<BYTE>(512, 0xA5);
  std::vector<BYTE> atReturn;  // the buffer as the call left it
  std::thread caller;
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
};

TEST(DriveAccessAspi, AStraySignalOfTheEventsHandleIsNotTheAnswer) {
  // An earlier request's event closed, its handle value given to the next request's event: a
  // signal sent late by that value wakes the new request before its drive has answered.
  HeldRead r(1000);
  HANDLE earlier = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(earlier, nullptr);
  CloseHandle(earlier);
  r.StartRead();
  // The caller waits for its event and the drive works on the read.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return r.held->QuietUntil(2).has_value(); }));
  ASSERT_TRUE(SetEvent(earlier)) << "the request's event has the closed event's handle value";
  // The caller goes on waiting; the drive's answer is what ends the request.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return r.done.load() || r.held->QuietUntil(2).has_value(); }));
  r.held->Advance(1000);
  // The drive has answered; the caller may be looking at the status in short waits of its own.
  while (!r.done.load())
    ASSERT_TRUE(r.held->StepToNextWait([] { return 1; }, [&] { return r.done.load(); }) || r.done.load());
  r.caller.join();
  EXPECT_EQ(r.result.load(), 1);
  EXPECT_EQ(r.atReturn, r.written);
  // Nothing reaches the buffer after the call.
  r.Unload();
  EXPECT_EQ(r.buffer, r.atReturn);
}

TEST(DriveAccessAspi, AnAbortedRequestsLateAnswerNeverReachesTheCallersBuffer) {
  HeldRead r(20000);
  const std::int64_t start = r.held->NowMs();
  r.StartRead();
  // Step the caller's waits (the drive's worker waits too) until it gives up and aborts.
  while (!r.done.load())
    ASSERT_TRUE(r.held->StepToNextWait([] { return 2; }, [&] { return r.done.load(); }) || r.done.load());
  r.caller.join();
  EXPECT_EQ(r.result.load(), 0) << "an aborted request is a failure";
  const std::int64_t took = r.held->NowMs() - start;
  EXPECT_GE(took, 8000);
  EXPECT_LT(took, 20000) << "the caller gave up before the drive answered";
  EXPECT_EQ(r.atReturn, std::vector<BYTE>(512, 0xA5));
  // The drive answers now.
  r.held->Advance(20000);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return r.m.machine().clock().Sleepers() == 0; }));
  r.Unload();
  EXPECT_EQ(r.buffer, std::vector<BYTE>(512, 0xA5)) << "the late answer is dropped";
}

TEST(DriveAccessAspi, TheLibrarySignalsTheEventItWasGivenNotWhatItsHandleNamesLater) {
  // A program closes a request's event as soon as it sees the status, and its next event takes the
  // same handle value: the library's signal, which follows the status, must reach the closed event.
  UtilityMachine m;
  MakeWindows98(m);
  HMODULE aspi = LoadLibrary("WNASPI32.DLL");
  ASSERT_NE(aspi, nullptr);
  auto send = reinterpret_cast<SENDASPI32COMMAND>(GetProcAddress(aspi, "SendASPI32Command"));
  ASSERT_NE(send, nullptr);
  // The gap between status and signal is short: many requests, each watched without a pause.
  std::vector<HANDLE> successors;
  for (int i = 0; i < 200; ++i) {
    BYTE data[8] = {};
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    srb.SRB_BufLen = sizeof data;
    srb.SRB_BufPointer = data;
    srb.SRB_CDBLen = 10;
    srb.CDBByte[0] = 0x25;
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    srb.SRB_PostProc = event;
    send(&srb);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (__atomic_load_n(&srb.SRB_Status, __ATOMIC_ACQUIRE) == SS_PENDING && std::chrono::steady_clock::now() < end) {
    }
    ASSERT_EQ(__atomic_load_n(&srb.SRB_Status, __ATOMIC_ACQUIRE), SS_COMP);
    CloseHandle(event);
    HANDLE next = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(next, event) << "the handle value is not given again: nothing here is tested";
    successors.push_back(next);
  }
  // Unloading waits for the library's requests, their signals included.
  EXPECT_TRUE(FreeLibrary(aspi));
  int signalled = 0;
  for (HANDLE h : successors) {
    if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) ++signalled;
    CloseHandle(h);
  }
  EXPECT_EQ(signalled, 0) << "events signalled for requests they never belonged to";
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
