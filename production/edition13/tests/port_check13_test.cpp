// The first step of an edition 1.3 worker on emulated drives: a port with a code is left alone, the
// open, the chip id, the controller variant, the flash channels, the capacity and a serial that
// the drive already carries.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/drive_config.h"
#include "production/edition13/tests/scan13_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::TestDriver;

constexpr const char* kHub1 = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";
// The serial stored in the drive's USB parameter block: longer than the 24 characters kept.
constexpr const char* kStoredSerial = "QV4752SERIAL0123456789ABCDEF";

class PortCheck13Test : public Scan13Test {
 protected:
  // Port 1: 0x31851109; port 2: 0x34170100; port 3: 0x34170200; port 4: a produced 0x34170100
  // whose info sector 1 holds a serial at offset 18. All carry the 512 MB sample part.
  void SetUp() override {
    // Comes first because the lines below already use the state folder that belongs to the base
    // fixture.
    Scan13Test::SetUp();
    const std::string produced = scoped_.stateDir() + "/world/p4";
    // Creates p4 and info in one call. It has to precede the two writes, since an ofstream does
    // not create missing folders. The folder name matches the id given to the drive on port 4.
    std::filesystem::create_directories(produced + "/info");
    std::ofstream(produced + "/state.json") << R"({"configured": true, "layout": {"valid": true}})";
    std::string sector(512, '\0');
    // Replaces as many bytes as it inserts, so the sector stays 512 bytes long. The serial has 28
    // characters and fills offsets 18 to 45, with zeros after it.
    sector.replace(18, std::strlen(kStoredSerial), kStoredSerial);
    std::ofstream(produced + "/info/001.bin", std::ios::binary) << sector;
    // Loaded last, so the files of p4 are on disk before the drive that uses them exists.
    Load(json::array({Hub(kHub1, 1,
                          {{1, Drive("S1", "0x31851109", {{"id", "p1"}})},
                           {2, Drive("S2", "0x34170100", {{"id", "p2"}})},
                           {3, Drive("S3", "0x34170200", {{"id", "p3"}})},
                           {4, Drive("S4", "0x34170100", {{"id", "p4"}})}})}));
  }
};

TEST_F(PortCheck13Test, ChecksInOrderAndKeepsAnExistingSerial) {
  // The cases name only what differs from the defaults. Designated initializers must follow the
  // order of declaration, so a new member has to go where the existing rows still compile.
  struct Case {
    const char* name;
    int port;
    const char* type = "QV4752AA";
    const char* snMode = "2";
    // The word setting 1 with one channel gives code 102 with secondary 2, and the byte setting 0
    // with two channels gives 102 with secondary 1. The default 2 is used by the cases that are
    // not about channels.
    int byteWord = 2, checkSize = 0, totalMb = 0;
    int ctrlAuto = 0, chAuto = 0;
    int wordMode = 0;   // the port's second-channel flag
    int preset = 0;     // an error code the port already has
    int failingOpcode = 0;  // a command of the drive that fails from now on
    // These have no default, so each row states all four. The return value and the stored code can
    // differ: a wrong size returns 3 but stores code 24.
    int result, code, secondary, state;
    std::string serial = "";
  };
  // Type AA accepts 0100 and refuses 0200, BA the reverse, and each auto flag lifts its own
  // mismatch. The size rows set 1024 or 512 against the 512 MB part, and 1024 passes when the
  // check is off.
  const Case cases[] = {
      {.name = "earlier code", .port = 1, .preset = 50, .result = 1, .code = 50, .secondary = 0, .state = -9},
      {.name = "chip id unreadable", .port = 1, .failingOpcode = 0xCA, .result = 43, .code = 43, .secondary = 0, .state = -9},
      {.name = "AA on 0100", .port = 2, .result = 0, .code = 0, .secondary = 0, .state = 0},
      {.name = "AA on 0200", .port = 3, .result = 44, .code = 44, .secondary = 3, .state = -9},
      {.name = "BA on 0100", .port = 2, .type = "QV4752BA", .result = 44, .code = 44, .secondary = 3, .state = -9},
      {.name = "BA on 0200", .port = 3, .type = "QV4752BA", .result = 0, .code = 0, .secondary = 0, .state = 0},
      {.name = "AA on 0200 auto", .port = 3, .ctrlAuto = 1, .result = 0, .code = 0, .secondary = 0, .state = 0},
      {.name = "word, one channel", .port = 1, .byteWord = 1, .result = 102, .code = 102, .secondary = 2, .state = -9},
      {.name = "byte, two channels", .port = 1, .byteWord = 0, .wordMode = 1, .result = 102, .code = 102,
       .secondary = 1, .state = -9},
      {.name = "word, one channel, auto", .port = 1, .byteWord = 1, .chAuto = 1, .result = 0, .code = 0,
       .secondary = 0, .state = 0},
      {.name = "byte, one channel", .port = 1, .byteWord = 0, .result = 0, .code = 0, .secondary = 0, .state = 0},
      {.name = "size differs", .port = 1, .checkSize = 1, .totalMb = 1024, .result = 3, .code = 24, .secondary = 0,
       .state = 3},
      {.name = "size fits", .port = 1, .checkSize = 1, .totalMb = 512, .result = 0, .code = 0, .secondary = 0,
       .state = 0},
      {.name = "size unchecked", .port = 1, .checkSize = 0, .totalMb = 1024, .result = 0, .code = 0, .secondary = 0,
       .state = 0},
      {.name = "serial mode 3 on 3185", .port = 1, .type = "QV4764", .snMode = "3", .result = 0, .code = 0,
       .secondary = 0, .state = 0},
      {.name = "serial mode 3, unmarked", .port = 2, .snMode = "3", .result = 0, .code = 0, .secondary = 0,
       .state = 0},
      {.name = "serial mode 3, marked", .port = 4, .snMode = "3", .result = 0, .code = 0, .secondary = 0, .state = 0,
       .serial = std::string(kStoredSerial).substr(0, 24)},
      // A failed read of the parameter block keeps nothing of what the buffer held before.
      {.name = "serial mode 3, block unreadable", .port = 4, .snMode = "3", .failingOpcode = 0xD4, .result = 0,
       .code = 0, .secondary = 0, .state = 0},
      {.name = "serial mode 2, marked", .port = 4, .snMode = "2", .result = 0, .code = 0, .secondary = 0, .state = 0},
  };
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver&) {
    // The port records are used directly below, so all four drives must have been found first.
    ASSERT_TRUE(WaitBetweenPasses(dlg, [&] { return dlg.DrivesFound() == 4; }));
    CSingleLock lock(&dlg.m_runLock);
    // Held until the lambda ends, so that other code taking the run lock cannot work on the port
    // records and settings while the cases change them.
    dlg.LockRunLock(lock);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      PORT_RECORD& r = dlg.m_ports[c.port];
      // Every setting is written for each case, even when it equals the default, so nothing
      // carries over from the case before.
      dlg.m_config.CONTROLLER_TYPE = c.type;
      std::strcpy(dlg.m_config.SN_MODE, c.snMode);
      dlg.m_config.flashByteWordValue = c.byteWord;
      dlg.m_config.checkFlashSizeValue = c.checkSize;
      dlg.m_config.totalFlashSizeValue = c.totalMb;
      e13::g_ToolSettings13.EN_CTRL_AUTO_DETECT = static_cast<BYTE>(c.ctrlAuto);
      e13::g_ToolSettings13.EN_CH_AUTO_DETECT = static_cast<BYTE>(c.chAuto);
      const int wordMode = r.nWordMode;
      r.nWordMode = c.wordMode;
      r.nErrorCode = c.preset;
      r.nSecondaryCode = 0;
      // A marker the check is not expected to store: a row with state -9 says that this step left
      // the state alone.
      r.nPortState = -9;
      // Stale text that the check must clear. Apart from the port with an earlier code, each case
      // expects an empty serial or the one read from the drive, even when a later check fails.
      std::strcpy(r.szSerialNumber, "old");
      emu::Drive* drive = DriveAt(1, c.port);
      if (c.failingOpcode != 0) {
        emu::DriveFaults faults;
        emu::CommandFault fault;
        fault.opcode = static_cast<std::uint8_t>(c.failingOpcode);
        // Zero means no limit: the command keeps failing until the faults are replaced after the
        // call.
        fault.count = 0;
        fault.kind = emu::CommandFault::Kind::Transport;
        faults.commands.push_back(fault);
        drive->SetFaults(faults);
      }
      drive->SetTracing(true);
      // Cleared right before the call, so the trace holds only the commands that OpenAndCheckPort
      // sends.
      drive->ClearTrace();
      EXPECT_EQ(dlg.OpenAndCheckPort(c.port), c.result);
      const std::size_t commands = drive->trace().size();
      drive->SetTracing(false);
      // Later cases use the same drive and would otherwise meet this fault again.
      if (c.failingOpcode != 0) drive->SetFaults(emu::DriveFaults{});
      EXPECT_EQ(r.nErrorCode, c.code);
      EXPECT_EQ(r.nSecondaryCode, c.secondary);
      EXPECT_EQ(r.nPortState, c.state);
      if (c.preset != 0) {
        // A port that already has a code must not be touched at all: no command reaches the drive
        // and the old serial stays.
        EXPECT_EQ(commands, 0u);
        EXPECT_STREQ(r.szSerialNumber, "old");
      } else {
        EXPECT_EQ(std::string(r.szSerialNumber), c.serial);
        // The handle stays open even when a check after the open fails, for example with code 44.
        EXPECT_NE(r.hDevice, INVALID_HANDLE_VALUE);
      }
      // Put back so that the next case and the tool itself find the record with its own channel
      // flag and no code.
      r.nWordMode = wordMode;
      r.nErrorCode = 0;
      r.nSecondaryCode = 0;
    }
  });
}

TEST_F(PortCheck13Test, APortThatDoesNotOpenGetsCode1) {
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver&) {
    ASSERT_TRUE(WaitBetweenPasses(dlg, [&] { return dlg.DrivesFound() == 4; }));
    CSingleLock lock(&dlg.m_runLock);
    dlg.LockRunLock(lock);
    PORT_RECORD& r = dlg.m_ports[1];
    // A copy, because the buffer in the record is overwritten below and needed again at the end.
    const std::string path = r.szDevicePath;
    // Closed first, so that the step has to open the port by its path instead of finding a handle
    // already there.
    dlg.m_ports.ClosePort(1);
    std::strcpy(r.szDevicePath, "\\\\?\\usb#vid_ffff&pid_ffff#gone#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    // With a code already set the step would return at once and never try to open the port.
    r.nErrorCode = 0;
    // A failed open returns -1 and sets the state to -1, while the stored code is 1; the checks
    // that fail after the open leave other values.
    EXPECT_EQ(dlg.OpenAndCheckPort(1), -1);
    EXPECT_EQ(r.nErrorCode, 1);
    EXPECT_EQ(r.nPortState, -1);
    EXPECT_EQ(r.hDevice, INVALID_HANDLE_VALUE);
    // The tool is still running when the lambda returns, so the record gets its real path back.
    std::strcpy(r.szDevicePath, path.c_str());
    r.nErrorCode = 0;
  });
}

}  // namespace
