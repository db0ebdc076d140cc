// The port device check against emulated drives: every result code with its notes, the maker's
// driver and the system storage driver, the multi-LUN restart, the serial-number repair, the
// write-protect switch, the Windows 2000 driver rule, and the unit-ready wait.
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

#include "platform/dev/device_registry.h"
#include "platform/dev/scsi_device_object.h"
#include "platform/win/files.h"
#include "platform/win/sync.h"
#include "testing/production/device/usb_line.h"
#include "testing/stepped_clock.h"
#include "production/device/topology.h"

namespace qvtest {
namespace {

// Second hub of the world that LoadDrive builds, so its first port is DriveAt(1, 1) here and
// hub1-port1 in the state directory.
constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

// What one run of the check gave back. The address and mode start at values that no test expects,
// so an output the check left unwritten fails the comparison instead of passing by chance.
struct CheckOutcome {
  LONG result = 0;
  std::string path;
  BYTE address = 0xEE;
  int mode = -1;
  std::string notes;
};

// Register writes (C1: register big-endian in bytes 2-3, value in byte 4) in the order sent.
std::vector<std::pair<int, int>> RegisterWrites(const std::vector<emu::TraceEntry>& trace) {
  std::vector<std::pair<int, int>> writes;
  // The shift binds tighter than the or, so bytes 0x90 and 0x03 give register 0x9003. Commands
  // shorter than five bytes are dropped before their bytes are read.
  for (const auto& e : trace)
    if (e.cdb.size() >= 5 && e.cdb[0] == 0xC1) writes.emplace_back(e.cdb[2] << 8 | e.cdb[3], e.cdb[4]);
  return writes;
}

// Direct register write into the drive, as a C1 command.
void Poke(emu::Drive* d, int reg, int value) {
  std::uint8_t cdb[10] = {0xC1, 0, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
                          static_cast<std::uint8_t>(value)};
  qv::ScsiRequest r;
  r.cdb = cdb;
  // A fatal assertion in a helper leaves the helper alone; the calling test is marked failed but
  // runs on.
  ASSERT_TRUE(d->Execute(r).transportOk);
}

// Fixture for the whole-check tests: LoadDrive builds the world, Check runs the device check
// through a real hub handle, and Traced records the commands that reach the drive meanwhile.
class DeviceCheckTest : public UsbLine {
 protected:
  // Takes the drive description by value because it overwrites the LUN count in it. The drive goes
  // on port 1 of the second hub; the other three ports stay empty, which the no-device case relies
  // on.
  void LoadDrive(json drive, int luns = 1) {
    drive["luns"] = luns;
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4, {{1, drive}}))}));
  }

  CheckOutcome Check(int port = 1) {
    CheckOutcome out;
    HANDLE hub = CreateFile((std::string("\\\\.\\") + kHubA).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(hub, INVALID_HANDLE_VALUE);
    // Filled beforehand, so a buffer the check never touches reads back as "stale" and not as an
    // empty path.
    char path[200] = "stale";
    // Starts as a valid empty string, so it can be compared even when the check ends before
    // writing a note.
    char notes[512] = "";
    DEVICE_TOOL tool;
    out.result = tool.CheckPortDevice(hub, static_cast<ULONG>(port), path, &out.address, &out.mode, notes);
    out.path = path;
    out.notes = notes;
    // Closed before returning, so a test that compares handle counts around Check sees no handle
    // of the helper itself.
    CloseHandle(hub);
    return out;
  }

  std::vector<emu::TraceEntry> Traced(std::function<void()> action) {
    // The pointer is fetched once and used again after the action, so the action should not load
    // another world.
    emu::Drive* d = DriveAt(1, 1);
    d->SetTracing(true);
    d->ClearTrace();
    action();
    // Copies the trace while the drive still holds it, so the result does not depend on what later
    // commands record.
    auto t = d->trace();
    d->SetTracing(false);
    return t;
  }
};

// Runs the same drive under both drivers. The interface class in the path tells which driver the
// check went through, and the mode must agree with it: 1 for storage, 0 for the maker's.
TEST_F(DeviceCheckTest, AFreshSingleLunDriveIsUsableOnEitherDriver) {
  struct Case {
    const char* name;
    platform::DriverBinding binding;
    int mode;
    const char* pathPart;
  };
  for (Case c : {Case{"storage", platform::DriverBinding::Storage, 1, "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
                 Case{"maker", platform::DriverBinding::Maker, 0, "{b9e8b13d-0b86-4f61-9f76-8a9cfc34bd70}"}}) {
    SCOPED_TRACE(c.name);
    LoadDrive(DriveJson("QVCHK1", "0x31851109", {{"usbAddress", 7}}));
    // The binding belongs to the drive just loaded, so it has to be set again after each LoadDrive
    // and before the check looks up the path.
    devices->SetDriverBinding(DriveAt(1, 1), c.binding);
    // Counted after loading and binding, so a difference can come only from the check.
    std::size_t handles = platform::OpenHandleCount();
    CheckOutcome o = Check();
    EXPECT_EQ(platform::OpenHandleCount(), handles) << "every handle of the check is closed";
    EXPECT_EQ(o.result, kCheckUsable);
    EXPECT_EQ(o.mode, c.mode);
    EXPECT_EQ(o.address, 7);
    EXPECT_NE(o.path.find(c.pathPart), std::string::npos) << o.path;
    EXPECT_EQ(o.path, devices->InterfacePathOf(DriveAt(1, 1)));
    EXPECT_EQ(o.notes, " : DN_USB Found : ENUM OK");
  }
}

// Here the driver comes from the drive's description, with no SetDriverBinding call, and must lead
// to the same mode and path class as the explicit binding.
TEST_F(DeviceCheckTest, TheWorldNamesTheMakersDriver) {
  LoadDrive(DriveJson("QVMK", "0x34170100", {{"driver", "maker"}}));
  CheckOutcome o = Check();
  EXPECT_EQ(o.result, kCheckUsable);
  EXPECT_EQ(o.mode, 0);
  EXPECT_NE(o.path.find("{b9e8b13d-0b86-4f61-9f76-8a9cfc34bd70}"), std::string::npos) << o.path;
}

TEST_F(DeviceCheckTest, WindowsTwoThousandWantsTheMakersDriverWhenBypassIsSet) {
  struct Case {
    int windows;
    int bypass;
    platform::DriverBinding binding;
    LONG result;
  };
  // The first row is the one combination that is refused. The others each change one part of it,
  // the bypass setting, the Windows version or the driver, and the drive becomes usable.
  const Case cases[] = {
      {1, 1, platform::DriverBinding::Storage, kCheckNeedsDriver},
      {1, 0, platform::DriverBinding::Storage, kCheckUsable},
      {2, 1, platform::DriverBinding::Storage, kCheckUsable},
      {1, 1, platform::DriverBinding::Maker, kCheckUsable},
  };
  // One drive serves all four rows; settings and binding are set anew in each pass, so no row
  // depends on what the row before left.
  LoadDrive(DriveJson("QVW2K"));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.windows << "/" << c.bypass);
    g_DeviceSettings.nWindowsVersion = c.windows;
    g_DeviceSettings.nBypassDriver = c.bypass;
    devices->SetDriverBinding(DriveAt(1, 1), c.binding);
    CheckOutcome o = Check();
    EXPECT_EQ(o.result, c.result);
    EXPECT_FALSE(o.path.empty());
  }
}

TEST_F(DeviceCheckTest, ADiskAndCdromDriveGetsTheRestartGroupAndLeavesTheBus) {
  LoadDrive(DriveJson("QVCD", "0x31851109", {{"cdromLuns", {1}}}), 2);
  // Confirms the precondition that LUN 1 really is a CD-ROM before the check is judged on it.
  EXPECT_NE(devices->InterfacePathOf(DriveAt(1, 1), 1).find("usbstor#cdrom&"), std::string::npos);
  CheckOutcome o;
  // Read before the check, because the restart it triggers is what raises the number.
  std::uint32_t generation = DriveAt(1, 1)->generation();
  auto trace = Traced([&] { o = Check(); });
  EXPECT_EQ(o.result, kCheckRestarted);
  EXPECT_EQ(o.notes, " : DN_USB Found : Reboot_InterfaceNumBigger");
  ASSERT_FALSE(trace.empty());
  // The restart command must be the last one: anything sent after it would reach a drive that is
  // about to leave the bus.
  const auto& last = trace.back();
  ASSERT_GE(last.cdb.size(), 3u);
  EXPECT_EQ(last.cdb[0], 0xD8);
  EXPECT_EQ(last.cdb[1], 0x10);
  EXPECT_EQ(last.cdb[2], 0x60);
  // The restart takes effect as machine time passes, so the generation is compared after this and
  // not straight after the check.
  Pass(2000);
  EXPECT_GT(DriveAt(1, 1)->generation(), generation) << "the drive re-enumerated";
}

TEST_F(DeviceCheckTest, TheSerialRepairRunsOnlyOnAnEmptyPatchWindow) {
  struct Case {
    bool serialOk;
    LONG result;
    const char* notes;
  };
  // Chip and address are the same in both cases and the serial state alone differs, so the
  // different result and note come from that.
  for (Case c : {Case{false, kCheckRestarted, " : DN_USB Found : Reboot_SNErrIssue"},
                 Case{true, kCheckUsable, " : DN_USB Found : ENUM OK"}}) {
    SCOPED_TRACE(c.serialOk);
    LoadDrive(DriveJson("QVSN", "0x31850801", {{"serialOk", c.serialOk}, {"usbAddress", 9}}));
    CheckOutcome o = Check();
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.notes, c.notes);
    // The address is compared for the accepted drive alone; the restarted one ends with a
    // different result and no address is expected of it.
    if (c.serialOk) {
      EXPECT_EQ(o.address, 9);
    }
  }
  // After the repair the drive comes back with its serial number and is accepted.
  Pass(2000);
  EXPECT_EQ(Check().result, kCheckUsable);
}

TEST_F(DeviceCheckTest, AMultiLunDriveGetsItsChipsRestartGroupAndRebootArgument) {
  struct Case {
    const char* chip;
    int group[4];  // 0x9003, 0x9002, 0x9001, 0x9000
    int rebootByte2;
  };
  // The group values stand in the order they are sent, from 0x9003 down to 0x9000, not in
  // ascending register order.
  const Case cases[] = {
      {"0x31851109", {0xA4, 0x08, 0x85, 0x5A}, 0x60},
      {"0x34170100", {0x46, 0x05, 0xB3, 0x4D}, 0xA0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    LoadDrive(DriveJson("QVGRP", c.chip, {{"cdromLuns", {1}}}), 2);
    CheckOutcome o;
    auto trace = Traced([&] { o = Check(); });
    EXPECT_EQ(o.result, kCheckRestarted);
    EXPECT_EQ(o.notes, " : DN_USB Found : Reboot_InterfaceNumBigger");
    // All four registers are first set to 0xFF going up, then given the chip's values going down.
    // For 0x34170100 that ends with 0x46 to 0x9003, 0x05 to 0x9002, 0xB3 to 0x9001 and 0x4D to
    // 0x9000.
    const std::vector<std::pair<int, int>> want = {{0x9000, 0xFF},       {0x9001, 0xFF},       {0x9002, 0xFF},
                                                   {0x9003, 0xFF},       {0x9003, c.group[0]}, {0x9002, c.group[1]},
                                                   {0x9001, c.group[2]}, {0x9000, c.group[3]}};
    // Compares the whole list, so an additional register write or a changed order fails as well as
    // a wrong value.
    EXPECT_EQ(RegisterWrites(trace), want);
    ASSERT_FALSE(trace.empty());
    const auto& last = trace.back().cdb;
    ASSERT_GE(last.size(), 3u);
    EXPECT_EQ(last[0], 0xD8);
    EXPECT_EQ(last[1], 0x10);
    EXPECT_EQ(last[2], c.rebootByte2);
  }
}

TEST_F(DeviceCheckTest, AConfiguredDriveReportsTheUsbAddressOfItsChip) {
  // Each place the address may be read from holds a different value: 0x0178, 0x018C (byte 20 of the
  // 0x0178 dump) and the LUN status.
  struct Case {
    const char* chip;
    int address;
  };
  // With 0x21 at 0x0178, 0x32 at 0x018C and 0x15 in the LUN status, the expected address shows
  // which source each chip used. The second register is byte 20 of the dump because 0x0178 + 0x14
  // = 0x018C.
  const Case cases[] = {{"0x31850801", 0x21}, {"0x31851109", 0x32}, {"0x34170100", 0x15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    // Clears the state kept from the chip before, then writes a configured one. Both must happen
    // before LoadDrive, which brings the drive up from that directory.
    std::filesystem::remove_all(scope.stateDir() + "/world");
    std::filesystem::create_directories(scope.stateDir() + "/world/hub1-port1");
    std::ofstream(scope.stateDir() + "/world/hub1-port1/state.json") << R"({"configured": true})";
    LoadDrive(DriveJson("QVADR", c.chip, {{"usbAddress", 0x15}}));
    // The pokes follow the load, since they go to the running drive, and precede the check that
    // reads them.
    Poke(DriveAt(1, 1), 0x0178, 0x21);
    Poke(DriveAt(1, 1), 0x018C, 0x32);
    CheckOutcome o = Check();
    EXPECT_EQ(o.result, kCheckUsable);
    EXPECT_EQ(o.notes, " : DN_USB Found : DEV_CONFIGURED");
    EXPECT_EQ(o.address, c.address);
  }
}

TEST_F(DeviceCheckTest, TheSerialRepairWritesTheAddressAsUppercaseHexDigits) {
  struct Case {
    int address;
    char high, low;
  };
  // The digits fall on both sides of the step from '9' to 'A', and 0x0A shows that a leading zero
  // is written as the character '0' and not left out.
  const Case cases[] = {{0x7B, '7', 'B'}, {0x0A, '0', 'A'}, {0x5F, '5', 'F'}, {0x39, '3', '9'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::filesystem::remove_all(scope.stateDir() + "/world");  // a fresh drive, not the one repaired before
    LoadDrive(DriveJson("QVHEX", "0x31850801", {{"serialOk", false}, {"usbAddress", c.address}}));
    CheckOutcome o;
    auto trace = Traced([&] { o = Check(); });
    EXPECT_EQ(o.result, kCheckRestarted);
    std::map<int, int> routine;
    // Keeps the last value sent to each register. The routine starts at 0xFFC0, so 0xFFC4 and
    // 0xFFC8 are its bytes 4 and 8. A register never written would read as 0 from the map and fail
    // against a digit character.
    for (const auto& [reg, value] : RegisterWrites(trace)) routine[reg] = value;
    EXPECT_EQ(routine[0xFFC4], c.high);
    EXPECT_EQ(routine[0xFFC8], c.low);
    // The controller runs the routine and comes back with its serial number.
    Pass(2000);
    // Runs the check a second time on the same drive, now restarted: it must be accepted and not
    // sent into another repair.
    EXPECT_EQ(Check().result, kCheckUsable);
  }
}

TEST_F(DeviceCheckTest, AWriteProtectedDriveIsSwitchedWritableAndWaitedFor) {
  LoadDrive(DriveJson("QVWP", "0x34170100"));
  // Turns the write protection on, as the assertion on writeProtected confirms, so the check has
  // something to switch off.
  std::uint8_t cdb[10] = {0xD8, 0x0D, 1};
  qv::ScsiRequest r;
  r.cdb = cdb;
  ASSERT_TRUE(DriveAt(1, 1)->Execute(r).transportOk);
  ASSERT_TRUE(DriveAt(1, 1)->writeProtected());
  // Taken after the setup command, so the 500 ms measured below belong to the check alone.
  std::int64_t before = Now();
  CheckOutcome o = Check();
  EXPECT_EQ(o.result, kCheckUsable);
  EXPECT_EQ(o.notes, " : DN_USB Found : ENUM OK");
  EXPECT_FALSE(DriveAt(1, 1)->writeProtected());
  EXPECT_GE(Now() - before, 500) << "the unit-ready wait";
}

// The drive is also write-protected and has two LUNs, yet the check must stop at the configured
// note. Protection that is still on afterwards shows that the later steps did not run.
TEST_F(DeviceCheckTest, AConfiguredDriveIsAcceptedWithoutFurtherTests) {
  std::filesystem::create_directories(scope.stateDir() + "/world/hub1-port1");
  std::ofstream(scope.stateDir() + "/world/hub1-port1/state.json")
      << R"({"configured": true, "writeProtect": true, "capacitySectors": 65536})";
  LoadDrive(DriveJson("QVCFG", "0x31851109", {{"usbAddress", 5}}), 2);
  CheckOutcome o = Check();
  EXPECT_EQ(o.result, kCheckUsable);
  EXPECT_EQ(o.notes, " : DN_USB Found : DEV_CONFIGURED");
  EXPECT_TRUE(DriveAt(1, 1)->writeProtected()) << "the write-protect test is skipped";
}

TEST_F(DeviceCheckTest, FailuresGiveTheirCodesAndNotes) {
  // The chip id read never completes.
  LoadDrive(DriveJson("QVF1", "0x31851109",
                      {{"faults", {{"commands", json::array({{{"opcode", "0xCA"}, {"kind", "transport"}, {"count", 0}}})}}}}));
  // The device opens here and the id read fails, which gives the same result code as a failed open
  // further down; the note is what tells the two apart.
  CheckOutcome o = Check();
  EXPECT_EQ(o.result, kCheckAccessFailed);
  EXPECT_EQ(o.notes, " : DN_USB Found : RDINTERFACE_XXX Err");

  // Nothing on the port.
  o = Check(2);
  EXPECT_EQ(o.result, kCheckNoDevice);
  EXPECT_EQ(o.notes, "");

  // The interface cannot be opened: the drive answers a foreign chip id.
  std::string path = devices->InterfacePathOf(DriveAt(1, 1));
  // Stands in for the drive behind the same path. It answers 0xCA with the id 12 34 56 78 and
  // accepts every other command with no data, so the id is the only thing the check can object to.
  class ForeignChip : public qv::ScsiTransport {
   public:
    qv::ScsiResult Execute(const qv::ScsiRequest& r) override {
      // The size test comes before the copy because four bytes are written into the caller's
      // buffer.
      if (r.cdb[0] == 0xCA && r.data.size() >= 4) {
        std::uint8_t id[4] = {0x12, 0x34, 0x56, 0x78};
        std::copy(id, id + 4, r.data.begin());
        return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
      }
      return qv::ScsiResult::Good(0);
    }
  };
  // Registered under the drive's own path, so the check's open reaches this transport and no
  // longer the drive whose id read fails.
  devices->registry().AddScsiDevice(path, std::make_shared<ForeignChip>());
  o = Check();
  EXPECT_EQ(o.result, kCheckWrongChip);
  EXPECT_EQ(o.notes, " : DN_USB Found : FWVER Not Match");

  // The device tree still lists the drive while nothing answers at its path, so the check gets as
  // far as the open and fails there.
  devices->registry().Remove(path);
  o = Check();
  EXPECT_EQ(o.result, kCheckAccessFailed);
  EXPECT_EQ(o.notes, " : DN_USB Found : OPENINTERFACE_XXX Err");
}

// The first two unit-ready commands fail and the third succeeds. With the flag at 0 each failure
// is followed by a sense request, two in all; with 1 there are none.
TEST_F(DeviceCheckTest, WaitUnitReadyAsksForSenseAfterEveryFailureUnlessTold) {
  struct Case {
    int noSense;
    std::size_t senses;
  };
  for (Case c : {Case{0, 2}, Case{1, 0}}) {
    SCOPED_TRACE(c.noSense);
    LoadDrive(DriveJson("QVTUR", "0x31851109",
                        {{"faults", {{"commands", json::array({{{"opcode", 0}, {"kind", "transport"}, {"count", 2}}})}}}}));
    std::string path = devices->InterfacePathOf(DriveAt(1, 1));
    HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Given the address of the handle, so h has to stay in scope and open while cmd is in use.
    CVendorCmd cmd(&h);
    cmd.SetTransportMode(1);
    // Held: the polls' sleeps take their machine time at once, so a loaded host's late wake-up never
    // lets the 8-second limit pass between polls.
    qvtest::SteppedClock held(scope.machine().clock());
    int ready = 0;
    std::int64_t before = Now();
    auto trace = Traced([&] { ready = WaitUnitReady(3, &cmd, c.noSense); });
    EXPECT_EQ(ready, 1);
    // Three polls with a half-second sleep each take at least 1500 ms; staying below 2000 ms rules
    // out a fourth.
    EXPECT_GE(Now() - before, 3 * 500);
    EXPECT_LT(Now() - before, 4 * 500);
    std::size_t turs = 0, senses = 0;
    for (const auto& e : trace) {
      // Each comparison adds 1 when it holds, so the loop counts opcodes 0x00 and 0x03 in one
      // pass.
      turs += e.cdb[0] == 0x00;
      senses += e.cdb[0] == 0x03;
    }
    EXPECT_EQ(turs, 3u);
    EXPECT_EQ(senses, c.senses);
    CloseHandle(h);
  }
}

TEST_F(DeviceCheckTest, WaitUnitReadyTakesHalfASecondEvenWhenReadyAtOnceAndGivesUpAfterEight) {
  LoadDrive(DriveJson("QVTUR2", "0x31851109",
                      {{"faults", {{"commands", json::array({{{"opcode", 0}, {"kind", "transport"}, {"count", 0}, {"skip", 1}}})}}}}));
  std::string path = devices->InterfacePathOf(DriveAt(1, 1));
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CVendorCmd cmd(&h);
  cmd.SetTransportMode(1);
  // Held: the polls' sleeps take their machine time at once, whatever the host's load.
  qvtest::SteppedClock held(scope.machine().clock());
  std::int64_t before = Now();
  // The fault skips one command, so this first poll succeeds; half a second must pass all the
  // same.
  EXPECT_EQ(WaitUnitReady(4, &cmd, 1), 1);
  EXPECT_GE(Now() - before, 500);
  EXPECT_LT(Now() - before, 1000);
  before = Now();
  // From here on the unit-ready command keeps failing, so the wait must run to its limit. The
  // upper bound allows less than one further half-second poll beyond the 8 seconds.
  EXPECT_EQ(WaitUnitReady(4, &cmd, 1), 0);
  EXPECT_GE(Now() - before, 8000);
  EXPECT_LT(Now() - before, 8500);

  // A name taken by another kind of object: the timer cannot be made and the wait ends at once.
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, "WAITTURTIMER5");
  ASSERT_NE(event, nullptr);
  before = Now();
  // Windows keeps events and timers in one namespace, so a timer cannot take the name of an
  // existing event. The 5 passed here matches the digit that ends the taken name; the earlier
  // waits used other numbers.
  EXPECT_EQ(WaitUnitReady(5, &cmd, 1), 0);
  EXPECT_LT(Now() - before, 500);
  CloseHandle(event);
  CloseHandle(h);
}

// The device-tree walk of the check on hand-made trees: one hub whose port 1 holds a USB device
// with one or two mass-storage LUNs, each case spoiling one thing.
TEST(DeviceCheckTreeTest, EachDeviceTreeFaultEndsTheCheckWithItsNote) {
  // Set on both the hub port and the USB node: this shared key is how the check gets from the port
  // to the node, and several cases break it.
  const std::string usbKey = "{36FC9E60-C465-11CF-8056-444553540000}\\0042";
  const std::string diskPath = "\\\\?\\usbstor#disk&ven_x&prod_y&rev_1#s&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  // Builds a fresh sound tree for each case. The spoilers rely on the node order: 0 is the USB
  // device, 1 and 2 are its LUNs.
  auto base = [&] {
    platform::DeviceTreeSnapshot s;
    platform::UsbHubInfo hub;
    hub.name = "HUBX";
    hub.instanceId = "USB\\ROOT_HUB\\X";
    hub.root = true;
    hub.ports.resize(2);
    hub.ports[0].connected = true;
    hub.ports[0].descriptor.iSerialNumber = 3;
    hub.ports[0].driverKey = usbKey;
    s.hubs.push_back(hub);
    platform::DevNodeInfo usb;
    usb.instanceId = "USB\\VID_2C5A&PID_7D3B\\S";
    usb.driverKey = usbKey;
    usb.status = 0x0180610A;
    s.nodes.push_back(usb);
    for (int lun = 0; lun < 2; ++lun) {
      platform::DevNodeInfo l;
      l.instanceId = "USBSTOR\\DISK&VEN_X&PROD_Y&REV_1\\S&" + std::to_string(lun);
      // Ties the LUN to the USB node, whose instance id therefore has to be set first.
      l.parentId = usb.instanceId;
      l.status = lun ? 0x0180200A : 0x0180210A;
      // The first LUN has the full path. For the second, the last 40 characters, "0", "#" and the
      // 38-character class in braces, are cut off and "1#x" is added, so it ends in "s&1#x" and
      // the two paths differ.
      l.interfaces.push_back({GUID_DEVINTERFACE_DISK, lun ? diskPath.substr(0, diskPath.size() - 40) + "1#x" : diskPath});
      s.nodes.push_back(l);
    }
    return s;
  };
  struct Case {
    const char* name;
    std::function<void(platform::DeviceTreeSnapshot&)> spoil;
    LONG result;
    const char* notes;
  };
  // The notes show how far the walk got. An empty note means it ended before the USB node was
  // found; later faults keep " : DN_USB Found" and add their own text. The unspoiled tree comes
  // first and passes the whole walk, failing only at the open.
  const Case cases[] = {
      {"a sound tree reaches the open", [](auto&) {}, kCheckAccessFailed, " : DN_USB Found : OPENINTERFACE_XXX Err"},
      {"not a USB device", [](auto& s) { s.hubs[0].ports[0].driverKey = "{4D36E967-E325-11CE-BFC1-08002BE10318}\\0001"; },
       kCheckNoDevice, ""},
      {"no port device", [](auto& s) { s.hubs[0].ports[0].driverKey.clear(); }, kCheckNoDevice, ""},
      {"no node with the key", [](auto& s) { s.nodes[0].driverKey += "9"; }, kCheckNoDevice, ""},
      {"USB status", [](auto& s) { s.nodes[0].status = 0x0180400A; }, kCheckNoDevice, " : DN_USB Found : STS_USB Err"},
      {"USB status unreadable", [](auto& s) { s.nodes[0].statusReadable = false; }, kCheckNoDevice,
       " : DN_USB Found : STS_USB Err"},
      {"USB id", [](auto& s) { s.nodes[0].idReadable = false; }, kCheckNoDevice, " : DN_USB Found : ID_USBPDO Err"},
      {"no LUN", [](auto& s) { s.nodes.resize(1); }, kCheckNoDevice, " : DN_USB Found : DN_UMSC Err"},
      {"LUN status", [](auto& s) { s.nodes[1].status = 0x0180600A; }, kCheckNoDevice, " : DN_USB Found : STS_UMSC Err"},
      {"LUN id", [](auto& s) { s.nodes[1].idReadable = false; }, kCheckNoDevice, " : DN_USB Found : ID_UMSC Err"},
      {"LUN kind", [](auto& s) { s.nodes[1].instanceId = "USBSTOR\\TAPE&VEN_X\\S&0"; }, kCheckNoDevice,
       " : DN_USB Found : INTERFACENAME_UMSC Err"},
      {"LUN interface", [](auto& s) { s.nodes[1].interfaces.clear(); }, kCheckNoDevice,
       " : DN_USB Found : INTERFACE_UMSC NotFound"},
      {"second LUN status", [](auto& s) { s.nodes[2].status = 1; }, kCheckNoDevice,
       " : DN_USB Found : INTERFACE_UMSCSIBLE Not Stable"},
      {"second LUN interface", [](auto& s) { s.nodes[2].interfaces.clear(); }, kCheckNoDevice,
       " : DN_USB Found : INTERFACE_UMSCSIBLE Not Stable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so no tree, namespace or handle carries over from the case
    // before.
    platform::ScopedMachine scope;
    auto tree = std::make_shared<platform::UsbDeviceTree>();
    platform::DeviceTreeSnapshot snap = base();
    // Spoiled before the tree receives it, so the check never meets the sound version.
    c.spoil(snap);
    tree->Replace(snap);
    platform::AttachDeviceTree(scope.machine(), tree);
    // Passes opens on to the tree alone, dropping the share and disposition arguments. No drive
    // stands behind the disk path, which is why even the sound tree ends with the open error.
    class TreeOnly : public platform::DeviceNamespace {
     public:
      explicit TreeOnly(std::shared_ptr<platform::UsbDeviceTree> t) : tree_(std::move(t)) {}
      std::shared_ptr<platform::KernelObject> OpenDevice(const std::string& path, DWORD access, DWORD, DWORD,
                                                         DWORD& err) override {
        return tree_->OpenDevice(path, access, err);
      }
      std::shared_ptr<platform::UsbDeviceTree> tree_;
    };
    scope.machine().SetDeviceNamespace(std::make_shared<TreeOnly>(tree));
    // The name after the prefix has to match the one base gives its hub.
    HANDLE hub = CreateFile("\\\\.\\HUBX", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hub, INVALID_HANDLE_VALUE);
    char path[200] = "";
    char notes[512] = "";
    DEVICE_TOOL tool;
    // Address and mode are passed as null because no case here ends in acceptance; result and
    // notes are what is compared.
    EXPECT_EQ(tool.CheckPortDevice(hub, 1, path, nullptr, nullptr, notes), c.result);
    EXPECT_STREQ(notes, c.notes);
    CloseHandle(hub);
  }
}

}  // namespace
}  // namespace qvtest
