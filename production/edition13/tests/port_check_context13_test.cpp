// Edition 1.3's port open and check over its port context, with no dialog: four drives on one hub
// of an emulated line, found as the scan finds them; each case sets the port's record, the
// configuration and the two auto-detect switches, then reads the result, the record, the status
// texts shown and the commands the drive took.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/drive_config.h"
#include "production/config/flash_tables.h"
#include "production/device/topology.h"
#include "production/edition13/run/port_check13.h"
#include "testing/production/device/usb_line.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";
// Hub ports of hub A and their drives' chip ids; port 4's drive is a produced one, whose info
// sector 1 (its USB parameter block) each serial case writes.
constexpr int kPort3185 = 1, kPort0100 = 2, kPort0200 = 3, kPortProduced = 4;
constexpr DWORD kChips[] = {0, 0x31851109, 0x34170100, 0x34170200, 0x34170100};
constexpr std::uint8_t kReadChipId = 0xCA, kReadInfoSector = 0xD4;
// Values the step leaves alone where its outcome names none.
constexpr int kSecondaryBefore = 7, kStateBefore = -9;
constexpr const char* kSerialBefore = "old";

class PortCheckContext13Test : public UsbLine {
 protected:
  void SetUp() override {
    UsbLine::SetUp();
    g_DeviceSettings.checkPolicy = kCheckPolicy13;
    const fs::path produced = fs::path(scope.stateDir()) / "world" / "p4";
    fs::create_directories(produced / "info");
    std::ofstream(produced / "state.json") << R"({"configured": true, "layout": {"valid": true}})";
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                      HubJson(kHubA, 0, 1,
                              Ports(4, {{kPort3185, DriveJson("S1", "0x31851109", {{"id", "p1"}})},
                                        {kPort0100, DriveJson("S2", "0x34170100", {{"id", "p2"}})},
                                        {kPort0200, DriveJson("S3", "0x34170200", {{"id", "p3"}})},
                                        {kPortProduced, DriveJson("S4", "0x34170100", {{"id", "p4"}})}}))}));
    DEVICE_TOOL tool;
    tool.ScanUsbTopology();
    // Each drive's record as the scan leaves it: path, transport mode, chip id and a geometry of
    // 4096 blocks of 64 pages of 2048 bytes on one chip, 512 MB.
    for (int p = 1; p <= kToolPortCount; ++p) {
      const PORT_MAP_ENTRY& map = g_Topology.portMap[p - 1];
      if (!map.nPresent) continue;
      const HUB_ENTRY& hub = g_Topology.table.hubs[map.bHubIndex];
      const int hubPort = map.bHubSlot + 1;
      ASSERT_GE(hubPort, 1);
      ASSERT_LE(hubPort, 4);
      toolPort_[hubPort] = p;
      PORT_RECORD& r = ports_[p];
      std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", hub.szDevicePath[map.bHubSlot]);
      r.nTransportMode = hub.nTransportMode[map.bHubSlot];
      r.dwChipId = kChips[hubPort];
      r.nBlocksPerChip = 4096, r.nPagesPerBlock = 64, r.nBytesPerPage = 2048, r.nFlashCount = 1;
    }
    for (int hubPort = 1; hubPort <= 4; ++hubPort) ASSERT_NE(toolPort_[hubPort], 0) << "hub port " << hubPort;
  }
  void TearDown() override {
    ports_.CloseAllPorts();
    UsbLine::TearDown();
  }

  e13::PORT_CHECK13_CONTEXT Context() {
    e13::PORT_CHECK13_CONTEXT ctx;
    ctx.ports = &ports_;
    ctx.config = &cfg_;
    ctx.flashTables = &tables_;
    ctx.showStatus = [this](int8_t code) { shown_.push_back(code); };
    return ctx;
  }
  // The record of a drive before the step: port closed, no code, the values it must not touch
  // unless it says so.
  PORT_RECORD& Prepare(int hubPort) {
    ports_.ClosePort(toolPort_[hubPort]);
    PORT_RECORD& r = ports_[toolPort_[hubPort]];
    r.nErrorCode = 0;
    r.nSecondaryCode = kSecondaryBefore;
    r.nPortState = kStateBefore;
    r.nWordMode = 0;
    r.dwChipId = kChips[hubPort];
    std::memset(r.szSerialNumber, 0, sizeof r.szSerialNumber);
    std::strcpy(r.szSerialNumber, kSerialBefore);
    shown_.clear();
    emu::Drive* drive = DriveAt(1, hubPort);
    drive->SetTracing(true);
    drive->ClearTrace();
    return r;
  }
  // The drive's command fails from now on (a transport failure), until Healthy.
  void Failing(int hubPort, std::uint8_t opcode) {
    emu::DriveFaults faults;
    emu::CommandFault fault;
    fault.opcode = opcode;
    fault.count = 0;
    fault.kind = emu::CommandFault::Kind::Transport;
    faults.commands.push_back(fault);
    DriveAt(1, hubPort)->SetFaults(faults);
  }
  void Healthy(int hubPort) { DriveAt(1, hubPort)->SetFaults(emu::DriveFaults{}); }
  std::size_t Traced(int hubPort, std::uint8_t op) {
    std::size_t n = 0;
    for (const emu::TraceEntry& e : DriveAt(1, hubPort)->trace()) n += !e.cdb.empty() && e.cdb[0] == op;
    return n;
  }
  void WriteInfoSector1(const std::string& block) {
    ASSERT_EQ(block.size(), 512u);
    const fs::path file = fs::path(DriveAt(1, kPortProduced)->stateFolder()) / "info" / "001.bin";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << block;
  }

  PORT_TABLE ports_;
  ::PRODUCTION_CONFIG cfg_;
  FlashListTables tables_;
  int toolPort_[5] = {};
  std::vector<int8_t> shown_;
};

// Each result of the step with the codes, secondary code and port state it leaves, in the order of
// its checks: the open, the chip id the drive answers, the controller variant, the flash channels,
// the capacity.
TEST_F(PortCheckContext13Test, EachResultWithItsCodesInTheOrderOfTheChecks) {
  struct Case {
    const char* name;
    int hubPort;
    const char* type = "QV4752AA";
    int byteWord = 2, checkSize = 0, totalMb = 0, mode384 = 0;
    bool ctrlAuto = false, chAuto = false;
    int wordMode = 0;       // the port's second-channel flag
    int preset = 0;         // a code the port already has
    DWORD recordChip = 0;   // the record's chip id when it is not the drive's
    bool opens = true;
    std::uint8_t failingOpcode = 0;
    int result, code, secondary = kSecondaryBefore, state = kStateBefore;
  };
  const Case cases[] = {
      {.name = "earlier code", .hubPort = kPort3185, .preset = 50, .result = 1, .code = 50},
      {.name = "does not open", .hubPort = kPort3185, .opens = false, .result = -1, .code = 1, .state = -1},
      {.name = "chip id unreadable", .hubPort = kPort3185, .failingOpcode = kReadChipId, .result = 43, .code = 43},
      {.name = "chip id unreadable on a mismatched controller", .hubPort = kPort0200, .byteWord = 1,
       .failingOpcode = kReadChipId, .result = 43, .code = 43},
      {.name = "AA on 0100", .hubPort = kPort0100, .result = 0, .code = 0, .state = 0},
      {.name = "AA on 0200", .hubPort = kPort0200, .result = 44, .code = 44, .secondary = 3},
      {.name = "BA on 0100", .hubPort = kPort0100, .type = "QV4752BA", .result = 44, .code = 44, .secondary = 3},
      {.name = "BA on 0200", .hubPort = kPort0200, .type = "QV4752BA", .result = 0, .code = 0, .state = 0},
      {.name = "AA on 0200, controller auto-detect", .hubPort = kPort0200, .ctrlAuto = true, .result = 0, .code = 0,
       .state = 0},
      {.name = "BA on 0100, controller auto-detect", .hubPort = kPort0100, .type = "QV4752BA", .ctrlAuto = true,
       .result = 0, .code = 0, .state = 0},
      {.name = "another controller on 0200", .hubPort = kPort0200, .type = "QV4764", .result = 0, .code = 0,
       .state = 0},
      {.name = "names differ in case only", .hubPort = kPort0200, .type = "qv4752aa", .result = 0, .code = 0,
       .state = 0},
      // The chip id the drive answers decides, not the one the scan left in the record.
      {.name = "AA on 0200 recorded as 0100", .hubPort = kPort0200, .recordChip = 0x34170100, .result = 44, .code = 44,
       .secondary = 3},
      {.name = "AA on 0100 recorded as 0200", .hubPort = kPort0100, .recordChip = 0x34170200, .result = 0, .code = 0,
       .state = 0},
      {.name = "word, one channel", .hubPort = kPort3185, .byteWord = 1, .result = 102, .code = 102, .secondary = 2},
      {.name = "byte, two channels", .hubPort = kPort3185, .byteWord = 0, .wordMode = 1, .result = 102, .code = 102,
       .secondary = 1},
      {.name = "word, one channel, channel auto-detect", .hubPort = kPort3185, .byteWord = 1, .chAuto = true,
       .result = 0, .code = 0, .state = 0},
      {.name = "byte, two channels, channel auto-detect", .hubPort = kPort3185, .byteWord = 0, .chAuto = true,
       .wordMode = 1, .result = 0, .code = 0, .state = 0},
      {.name = "word, two channels", .hubPort = kPort3185, .byteWord = 1, .wordMode = 1, .result = 0, .code = 0,
       .state = 0},
      {.name = "byte, one channel", .hubPort = kPort3185, .byteWord = 0, .result = 0, .code = 0, .state = 0},
      {.name = "either, two channels", .hubPort = kPort3185, .byteWord = 2, .wordMode = 1, .result = 0, .code = 0,
       .state = 0},
      {.name = "controller before channels", .hubPort = kPort0200, .byteWord = 1, .result = 44, .code = 44,
       .secondary = 3},
      {.name = "channels before capacity", .hubPort = kPort3185, .byteWord = 1, .checkSize = 1, .totalMb = 1024,
       .result = 102, .code = 102, .secondary = 2},
      {.name = "size differs", .hubPort = kPort3185, .checkSize = 1, .totalMb = 1024, .result = 3, .code = 24,
       .state = 3},
      {.name = "size differs, channels auto-detected", .hubPort = kPort3185, .byteWord = 1, .checkSize = 1,
       .totalMb = 1024, .chAuto = true, .result = 3, .code = 24, .state = 3},
      {.name = "size fits", .hubPort = kPort3185, .checkSize = 1, .totalMb = 512, .result = 0, .code = 0, .state = 0},
      {.name = "size unchecked", .hubPort = kPort3185, .checkSize = 0, .totalMb = 1024, .result = 0, .code = 0,
       .state = 0},
      {.name = "size in 384M mode", .hubPort = kPort3185, .checkSize = 1, .totalMb = 384, .mode384 = 1, .result = 0,
       .code = 0, .state = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg_.CONTROLLER_TYPE = c.type;
    std::strcpy(cfg_.SN_MODE, "2");
    cfg_.flashByteWordValue = c.byteWord;
    cfg_.checkFlashSizeValue = c.checkSize;
    cfg_.totalFlashSizeValue = c.totalMb;
    cfg_.mode384MValue = c.mode384;
    e13::PORT_CHECK13_CONTEXT ctx = Context();
    ctx.ctrlAutoDetect = c.ctrlAuto;
    ctx.chAutoDetect = c.chAuto;
    const int port = toolPort_[c.hubPort];
    PORT_RECORD& r = Prepare(c.hubPort);
    r.nWordMode = c.wordMode;
    r.nErrorCode = c.preset;
    if (c.recordChip != 0) r.dwChipId = c.recordChip;
    const DWORD recordChip = r.dwChipId;
    const std::string path = r.szDevicePath;
    if (!c.opens) {
      std::strcpy(r.szDevicePath, "\\\\?\\usb#vid_ffff&pid_ffff#gone#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    }
    if (c.failingOpcode != 0) Failing(c.hubPort, c.failingOpcode);

    EXPECT_EQ(e13::OpenAndCheckPort(ctx, port), c.result);

    Healthy(c.hubPort);
    EXPECT_EQ(r.nErrorCode, c.code);
    EXPECT_EQ(r.nSecondaryCode, c.secondary);
    EXPECT_EQ(r.nPortState, c.state);
    EXPECT_EQ(r.dwChipId, recordChip) << "the record keeps the scan's chip id";
    EXPECT_EQ(shown_, c.opens ? std::vector<int8_t>{} : std::vector<int8_t>{2});
    if (c.preset != 0 || !c.opens) {
      EXPECT_EQ(DriveAt(1, c.hubPort)->trace().size(), 0u) << "no device access";
      EXPECT_STREQ(r.szSerialNumber, kSerialBefore);
    } else {
      EXPECT_STREQ(r.szSerialNumber, "") << "the serial text is cleared once the port is open";
      EXPECT_EQ(Traced(c.hubPort, kReadInfoSector), 0u) << "S/N mode 2 reads no parameter block";
    }
    EXPECT_EQ(r.hDevice != INVALID_HANDLE_VALUE, c.opens && c.preset == 0) << "opened, the handle stays open";
    if (!c.opens) std::strcpy(r.szDevicePath, path.c_str());
  }
}

// S/N mode '3' keeps the serial a platform 3417 drive already carries: the printable characters of
// its USB parameter block from offset 18, at most 24, none when the 25 bytes there are zero or the
// drive carries no production mark; other modes and platform 3185 drives read no block.
TEST_F(PortCheckContext13Test, KeepsTheSerialThatAProduced3417DriveCarries) {
  // A parameter block with the text at offset 18 and a byte at offset 43, just past the 25.
  auto block = [](const std::string& text, char after = 0) {
    std::string b(512, '\0');
    b.replace(18, text.size(), text);
    b[43] = after;
    return b;
  };
  struct Case {
    const char* name;
    int hubPort = kPortProduced;
    const char* snMode = "3";
    std::string info = {};  // info sector 1 of the produced drive; empty: as it is
    const char* type = "QV4752AA";
    std::uint8_t failingOpcode = 0;
    std::size_t infoReads;
    int result = 0;
    std::string serial;
  };
  const Case cases[] = {
      {.name = "short serial", .info = block("QV-0001"), .infoReads = 1, .serial = "QV-0001"},
      {.name = "longer than 24", .info = block("QV4752SERIAL0123456789ABCDEF"), .infoReads = 1,
       .serial = "QV4752SERIAL0123456789AB"},
      {.name = "24 then a 25th", .info = block("ABCDEFGHIJKLMNOPQRSTUVWXY"), .infoReads = 1,
       .serial = "ABCDEFGHIJKLMNOPQRSTUVWX"},
      {.name = "a control byte ends it", .info = block(std::string("AB12\x05XYZ")), .infoReads = 1, .serial = "AB12"},
      {.name = "DEL ends it", .info = block(std::string("AB12\x7FXYZ")), .infoReads = 1, .serial = "AB12"},
      {.name = "a byte above 0x7E ends it", .info = block(std::string("AB12\xA0XYZ")), .infoReads = 1,
       .serial = "AB12"},
      {.name = "25 zero bytes, text after them", .info = block("", 'Z'), .infoReads = 1, .serial = ""},
      {.name = "read of the block fails", .info = block("QV-0001"), .failingOpcode = kReadInfoSector, .infoReads = 1,
       .serial = ""},
      // The serial is taken before the chip id is checked.
      {.name = "kept on a refused drive", .info = block("QV-0001"), .type = "QV4752BA", .infoReads = 1, .result = 44,
       .serial = "QV-0001"},
      {.name = "S/N mode 2", .snMode = "2", .info = block("QV-0001"), .infoReads = 0, .serial = ""},
      {.name = "S/N mode 1", .snMode = "1", .info = block("QV-0001"), .infoReads = 0, .serial = ""},
      {.name = "no production mark", .hubPort = kPort0100, .infoReads = 0, .serial = ""},
      {.name = "platform 3185", .hubPort = kPort3185, .type = "QV4764", .infoReads = 0, .serial = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg_.CONTROLLER_TYPE = c.type;
    std::strcpy(cfg_.SN_MODE, c.snMode);
    cfg_.flashByteWordValue = 2;
    cfg_.checkFlashSizeValue = 0;
    if (!c.info.empty()) {
      ASSERT_NO_FATAL_FAILURE(WriteInfoSector1(c.info));
    }
    PORT_RECORD& r = Prepare(c.hubPort);
    if (c.failingOpcode != 0) Failing(c.hubPort, c.failingOpcode);

    EXPECT_EQ(e13::OpenAndCheckPort(Context(), toolPort_[c.hubPort]), c.result);

    Healthy(c.hubPort);
    EXPECT_EQ(std::string(r.szSerialNumber), c.serial);
    EXPECT_EQ(Traced(c.hubPort, kReadInfoSector), c.infoReads);
    EXPECT_EQ(r.nErrorCode, c.result);
  }
}

}  // namespace
}  // namespace qvtest
