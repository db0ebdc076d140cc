// Edition 1.3's scan display on emulated drives: the register table it writes to a drive the port
// check restarted, and the production mark read through each 3417 revision's own patch slot.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/files.h"
#include "testing/production/device/usb_line.h"
#include "production/device/topology.h"
#include "production/edition13/run/scan_display13.h"
#include "emulator/patch_guard.h"

namespace qvtest {
namespace {

constexpr const char* kHub = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

// Take prepares one drive for ReadLunStatusPatched: checked on its hub port, opened in record 1
// and with its chip id stored there. Load must have built the line first.
class ScanDevice13Test : public UsbLine {
 protected:
  // Opens hub port `port`'s drive into port record 1 as the scan display does.
  void Take(int port, PORT_TABLE& ports) {
    HANDLE hub = CreateFile((std::string("\\\\.\\") + kHub).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    // A failed ASSERT returns from this helper alone, so callers wrap Take in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    ASSERT_NE(hub, INVALID_HANDLE_VALUE);
    int mode = -1;
    DEVICE_TOOL tool;
    // The check comes first because it supplies the device path and the transport mode that the
    // later steps need. Record 1 is filled whichever hub port is checked.
    ASSERT_EQ(tool.CheckPortDevice(hub, port, ports[1].szDevicePath, nullptr, &mode, nullptr, kCheckPolicy13),
              kCheckUsable);
    CloseHandle(hub);
    ports[1].nTransportMode = mode;
    ASSERT_TRUE(ports.OpenPort(1));
    CVendorCmd cmd(&ports[1].hDevice);
    cmd.SetTransportMode(mode);
    cmd.ReadChipId(&ports[1].dwChipId);
  }
};

// Compares the whole ordered list of register writes, so a missing, extra or swapped write fails
// as surely as a wrong value. The restart is checked separately, by its third byte and by its
// place at the end of the trace.
TEST_F(ScanDevice13Test, RegisterTableClearsTheWindowLoadsTheRoutineAndRestarts) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHub, 0, 1, Ports(4, {{1, DriveJson("QVRT1")}}))}));
  HANDLE hub = CreateFile((std::string("\\\\.\\") + kHub).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hub, INVALID_HANDLE_VALUE);
  char path[200] = "";
  int mode = -1;
  DEVICE_TOOL tool;
  ASSERT_EQ(tool.CheckPortDevice(hub, 1, path, nullptr, &mode, nullptr, kCheckPolicy13), kCheckUsable);
  CloseHandle(hub);
  HANDLE device = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  emu::Drive* d = DriveAt(1, 1);
  // Tracing starts after the port check, which keeps the check's own commands out of the
  // comparison.
  d->SetTracing(true);
  d->ClearTrace();
  CVendorCmd cmd(&device);
  cmd.SetTransportMode(mode);
  EXPECT_EQ(e13::WriteRegisterTable(cmd), 1);
  CloseHandle(device);

  // The expected list has 111 writes: 80 registers set to 0xFF, the unlock, 25 routine bytes, the
  // lock and 4 slot bytes.
  std::vector<std::pair<int, int>> want;
  for (int reg = 0x9000; reg <= 0x904F; ++reg) want.emplace_back(reg, 0xFF);
  want.emplace_back(0x9050, emu::kPatchGuardUnlock);
  const int routine[25] = {0x90, 0x00, 0x60, 0x74, 0xA0, 0xF0, 0x90, 0xA0, 0x08, 0xE0, 0x44, 0x01, 0xF0,
                           0x90, 0x40, 0x2E, 0x74, 0x02, 0xF0, 0x12, 0x0E, 0xA6, 0x02, 0x05, 0x5C};
  // The routine occupies 0xFF50 to 0xFF68, and its bytes must fall between the unlock and the lock
  // of 0x9050.
  for (int i = 0; i < 25; ++i) want.emplace_back(0xFF50 + i, routine[i]);
  want.emplace_back(0x9050, emu::kPatchGuardLock);
  // The slot is filled from its highest register down, after the routine is in place. Its 0xFF and
  // 0x50 in 0x9002 and 0x9003 match the routine's start, 0xFF50.
  for (auto w : {std::pair{0x9003, 0x50}, std::pair{0x9002, 0xFF}, std::pair{0x9001, 0xBC}, std::pair{0x9000, 0x3F}})
    want.push_back(w);
  std::vector<std::pair<int, int>> writes;
  int restartByte2 = -1;
  bool restartLast = false;
  for (const auto& e : d->trace()) {
    // Cleared for each entry, so it ends up true only if the restart is the final traced command.
    restartLast = false;
    // A 0xC1 command holds the register in bytes 2 and 3, high byte first, and the value in byte
    // 4: 0x90, 0x03, 0x50 becomes the pair 0x9003, 0x50.
    if (e.cdb.size() >= 5 && e.cdb[0] == 0xC1) writes.emplace_back(e.cdb[2] << 8 | e.cdb[3], e.cdb[4]);
    if (e.cdb.size() >= 3 && e.cdb[0] == 0xD8 && e.cdb[1] == 0x10) restartByte2 = e.cdb[2], restartLast = true;
  }
  d->SetTracing(false);
  EXPECT_EQ(writes, want);
  EXPECT_EQ(restartByte2, 0xA0);
  EXPECT_TRUE(restartLast);
}

// Produced drives (configured, valid layout) report the mark in LUN status byte 0 only through a
// routine of their chip; edition 1.3 loads 0x34170200's through slot 0x9028.
TEST_F(ScanDevice13Test, ProductionMarkThroughEachRevisionsRoutine) {
  // The unproduced 0x34170200 drive shows that loading the routine does not by itself yield a
  // mark.
  struct Case {
    const char* chip;
    bool produced;
    bool marked;
  } cases[] = {{"0x34170100", true, true}, {"0x34170200", true, true}, {"0x34170200", false, false},
               {"0x31851109", false, false}};
  json hubPorts = Ports(4);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "mark" + std::to_string(i);
    if (cases[i].produced) {
      std::filesystem::create_directories(scope.stateDir() + "/world/" + id);
      // The id ties this folder to the drive described below. The temporary stream closes at the
      // end of the statement, so the file is complete before Load runs.
      std::ofstream(scope.stateDir() + "/world/" + id + "/state.json")
          << R"({"configured": true, "layout": {"valid": true}})";
    }
    hubPorts[i] = json{{"drive", DriveJson("QVMK" + id, cases[i].chip, {{"id", id}})}};
  }
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHub, 0, 1, hubPorts)}));
  FlashListTables tables;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].chip + std::string(cases[i].produced ? " produced" : ""));
    PORT_TABLE records;
    // Fresh records for each case keep one drive's path, mode and chip id from reaching the next.
    ASSERT_NO_FATAL_FAILURE(Take(static_cast<int>(i) + 1, records));
    BYTE buffer[512];
    EXPECT_EQ(e13::ReadLunStatusPatched(records, 1, buffer, tables, 0), cases[i].marked);
    records.ClosePort(1);
  }
}

// The register writes of the production-mark read on each 3417 revision, in the drive's trace: the
// first revision's routine through slot 0x904C, 0x34170200's through slot 0x9028, which is
// cleared again after the read with 0x904C.
TEST_F(ScanDevice13Test, ProductionMarkRegisterScriptsInTheTrace) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson(kHub, 0, 1,
                            Ports(4, {{1, DriveJson("QVRS1", "0x34170100", {{"id", "rs1"}})},
                                      {2, DriveJson("QVRS2", "0x34170200", {{"id", "rs2"}})}}))}));
  using Writes = std::vector<std::pair<int, int>>;
  // Both ends are included: 0x904C to 0x904F gives four writes.
  auto clear = [](Writes& w, int first, int last) {
    for (int reg = first; reg <= last; ++reg) w.emplace_back(reg, 0xFF);
  };
  auto routine = [](Writes& w, std::initializer_list<int> bytes) {
    w.emplace_back(0x9050, emu::kPatchGuardUnlock);
    // Eight routine bytes fill 0xFFF0 to 0xFFF7; with the unlock and the lock that makes ten
    // writes.
    int at = 0xFFF0;
    for (int b : bytes) w.emplace_back(at++, b);
    w.emplace_back(0x9050, emu::kPatchGuardLock);
  };
  Writes first;
  // This revision starts by clearing all 80 registers, while the second clears just the four of
  // its own slot.
  clear(first, 0x9000, 0x904F);
  routine(first, {0xB0, 0xC1, 0x24, 0x21, 0xA6, 0x68, 0x5A, 0x06});
  for (auto w : {std::pair{0x904F, 0xF0}, std::pair{0x904E, 0xFF}, std::pair{0x904D, 0x7F}, std::pair{0x904C, 0x4C}})
    first.push_back(w);
  clear(first, 0x904C, 0x904F);
  Writes second;
  clear(second, 0x9028, 0x902B);
  routine(second, {0xE4, 0xA2, 0x11, 0x92, 0xE0, 0x02, 0x3E, 0x9A});
  for (auto w : {std::pair{0x902B, 0xF0}, std::pair{0x902A, 0xFF}, std::pair{0x9029, 0x98}, std::pair{0x9028, 0x3E}})
    second.push_back(w);
  clear(second, 0x904C, 0x904F);
  clear(second, 0x9028, 0x902B);
  const Writes* wants[] = {&first, &second};
  FlashListTables tables;
  for (int port : {1, 2}) {
    SCOPED_TRACE(port);
    PORT_TABLE records;
    ASSERT_NO_FATAL_FAILURE(Take(port, records));
    emu::Drive* d = DriveAt(1, port);
    d->SetTracing(true);
    d->ClearTrace();
    BYTE buffer[512];
    // The return value is ignored because only the command order matters here; the marks
    // themselves are covered by the previous test.
    e13::ReadLunStatusPatched(records, 1, buffer, tables, 0);
    Writes writes;
    int lunStatusAt = -1;
    for (const auto& e : d->trace()) {
      if (e.cdb.size() >= 5 && e.cdb[0] == 0xC1) writes.emplace_back(e.cdb[2] << 8 | e.cdb[3], e.cdb[4]);
      // Stores how many register writes came before the status read, which places the read within
      // the write list.
      if (e.cdb.size() >= 2 && e.cdb[0] == 0xD8 && e.cdb[1] == 0x02) lunStatusAt = static_cast<int>(writes.size());
    }
    d->SetTracing(false);
    EXPECT_EQ(writes, *wants[port - 1]);
    // The LUN status is read between loading the slot and clearing 0x904C.
    EXPECT_EQ(lunStatusAt, static_cast<int>(wants[port - 1]->size()) - (port == 1 ? 4 : 8));
    records.ClosePort(1);
  }
}

}  // namespace
}  // namespace qvtest
