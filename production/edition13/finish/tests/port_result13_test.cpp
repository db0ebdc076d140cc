// Edition 1.3's port results on emulated drives: box text, lamp, LED registers, counters, the
// result stamp, route entry, handler text and log line for a pass, failures and a pre-scan; the
// daily result log and the error-code list.
#include "production/edition13/finish/port_result13.h"

#include <atomic>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/time_info.h"
#include "production/device/handler_protocol.h"
#include "production/device/port_open.h"
#include "testing/production/device/emulated_port.h"
#include "production/device/topology.h"

namespace {

using emu::test::Cdb;
using Bytes = std::vector<std::uint8_t>;

// Copied into the block without a terminator; the zero bytes that follow it there end the text.
const std::string kSerial = "0000000000000000000ABC12";
// What the log line shows when no serial could be read. A failed port's route entry then has Z in
// that place, while a pre-scan pass shows these zeros there too.
const std::string kZeros(24, '0');

class PortResult13Test : public qvtest::EmulatedPort {
 protected:
  // Make has to come first, because record(), drive() and ports refer to what it builds. The
  // counters restart at 7 and 41 for every drive, so one pass must give 8 and one failure 42
  // however many cases a test loops over.
  void MakeDrive(std::uint32_t chip) {
    Make(chip, false);
    record().dwSectorCount = static_cast<DWORD>(drive().capacitySectors());
    cfg = ::PRODUCTION_CONFIG{};
    SetFixedText(cfg.VENDOR_NAME, "ACME");
    SetFixedText(cfg.PRODUCT_NAME, "Flash Disk");
    SetFixedText(cfg.FAIL, "41");
    cfg.passCount = 7, cfg.failCount = 41;
    ctx = STEP_CONTEXT{};
    ctx.config = &cfg;
    ctx.ports = ports.get();
    ctx.codeCounts = counts;
    for (auto& count : counts) count = 0;
    // The route record and the handler text live outside the fixture, so without this a case would
    // still find what the case before it left there.
    StationRouteRecord().clear();
    ClearHandlerCodeText();
  }
  // Index of the parameter block: 0x34170100 >> 16 is 0x3417 and gives 1, while 0x31851109 gives
  // 16. WriteBlock and Info share it and so address the same sector.
  unsigned Sector() { return (record().dwChipId >> 16) == 0x3417 ? 1 : 16; }
  // A parameter block with the serial at the layout's place, written past the program.
  Bytes WriteBlock(const std::function<void(Bytes&)>& adjust = {}) {
    Bytes b(512, 0);
    b[0] = 0x06, b[1] = 0xF9;
    const int at = record().dwChipId == 0x31851109 ? 34 : 18;
    std::copy(kSerial.begin(), kSerial.end(), b.begin() + at);
    // Runs after the defaults, so a test can replace the tag and the serial as well as fill
    // further bytes.
    if (adjust) adjust(b);
    EXPECT_TRUE(harness->Out(Cdb(0xD3, 0, Sector()), b).ok());
    return b;
  }
  Bytes Info() { return harness->In(Cdb(0xD4, 0, Sector()), 512).data; }
  // portMap counts from 0, so entry 0 belongs to port 1.
  int LastRunFailed() { return g_Topology.portMap[0].nLastRunFailed; }

  ::PRODUCTION_CONFIG cfg;
  STEP_CONTEXT ctx;
  // Indexed by error code. Atomics cannot be assigned as an array, so MakeDrive zeroes them one at
  // a time.
  std::atomic<DWORD> counts[256] = {};
};

TEST_F(PortResult13Test, PassedDrive) {
  MakeDrive(0x31851109);
  WriteBlock();
  // From here on the trace holds only what ShowPortResult sends, not the command that wrote the
  // block.
  drive().ClearTrace();
  const e13::PORT_RESULT_VIEW v = e13::ShowPortResult(ctx, 1);
  EXPECT_TRUE(v.showBox);
  EXPECT_EQ(v.boxText, "Size: 0 MB \n" + kSerial + "ACME \r\nFlash Disk \r\n") << "an unformatted drive";
  EXPECT_EQ(v.lamp, e13::kLampPass13);
  EXPECT_EQ(v.routeEntry, "Dut 1," + kSerial + ",P,0;");
  EXPECT_EQ(StationRouteRecord(), v.routeEntry);
  EXPECT_EQ(HandlerCodeText(), " 00");
  EXPECT_EQ(v.logLine, kSerial + ",1,P");
  EXPECT_EQ(cfg.passCount, 8);
  EXPECT_EQ(std::string(cfg.PASS), "8");
  EXPECT_EQ(cfg.failCount, 41);
  EXPECT_EQ(LastRunFailed(), 0);
  const std::vector<std::pair<int, int>> led = {{390, 24}, {391, 4}, {392, 100}, {393, 50}, {394, 0}, {395, 7}};
  auto writes = RegisterWrites();
  // The six LED registers have to appear in this order with nothing between them, but other
  // register writes may come before or after.
  EXPECT_TRUE(std::search(writes.begin(), writes.end(), led.begin(), led.end()) != writes.end());
}

TEST_F(PortResult13Test, FailedDrives) {
  // The LED goes off (platform 3185: 0x600B := 0; platform 3417: the chip's own patch entry,
  // 0x400C := 1, 0x400B := 0), then 0x400B := 0 whatever the chip.
  const std::vector<std::pair<int, int>> ledOff3185 = {{0x600B, 0}, {0x400B, 0}};
  const std::vector<std::pair<int, int>> ledOff3417 = {{0x9013, 0x0B}, {0x9012, 0x0C}, {0x9011, 0xFC}, {0x9010, 0x0B},
                                                       {0x400C, 1},     {0x400B, 0},    {0x400B, 0}};
  // Differs from ledOff3417 only in the values for 0x9010 to 0x9013, so the 0x34170200 case fails
  // if the other chip's entry is used.
  const std::vector<std::pair<int, int>> ledOff3417Ba = {{0x9013, 0xFA}, {0x9012, 0x0B}, {0x9011, 0xEB},
                                                         {0x9010, 0x0B}, {0x400C, 1},    {0x400B, 0},
                                                         {0x400B, 0}};
  const struct {
    const char* name;
    std::uint32_t chip;
    // Put into the port record before the call. A code of 0 whose block cannot be read comes out
    // as 14, which turns the pass into a failure.
    int code, secondary;
    // When false, the 0xD4 read fails: the serial stays unknown, the status text is 0 and the
    // block gets no stamp.
    bool blockReadable;
    bool passedButUnreadable;
    std::string box, route, handler, log;
    int status;
    std::vector<std::pair<int, int>> led;
  } cases[] = {
      {"code 5 with its block", 0x31851109, 5, 7, true, false, "Error: 5 7", "Dut 1," + kSerial + ",F,5;", " 05",
       kSerial + ",1,F,5 7", e13::kStatusBlockUpdated, ledOff3185},
      {"code 92 without a block", 0x31851109, 92, 0, false, false, "Error: 92 0", "Dut 1,Z,F,92;", " 92",
       kZeros + ",1,F,92 0", 0, ledOff3185},
      {"a pass whose block cannot be read", 0x31851109, 0, 0, false, true, "Error: 14 0", "Dut 1,Z,F,14;", " 14",
       kZeros + ",1,F,14 0", 0, ledOff3185},
      {"code 92 on a platform 3417 drive", 0x34170100, 92, 0, false, false, "Error: 92 0", "Dut 1,Z,F,92;", " 92",
       kZeros + ",1,F,92 0", 0, ledOff3417},
      {"code 92 on a 0x34170200 drive, its own patch entry", 0x34170200, 92, 0, false, false, "Error: 92 0",
       "Dut 1,Z,F,92;", " 92", kZeros + ",1,F,92 0", 0, ledOff3417Ba},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    MakeDrive(k.chip);
    const Bytes before = WriteBlock();
    record().nErrorCode = k.code, record().nSecondaryCode = k.secondary;
    if (!k.blockReadable) Fault(0xD4, 0, 0);
    drive().ClearTrace();
    const e13::PORT_RESULT_VIEW v = e13::ShowPortResult(ctx, 1);
    // Compared as a whole, not searched as in the pass test, so one extra register write fails the
    // case.
    EXPECT_EQ(RegisterWrites(), k.led) << "no LED-on writes either";
    const int code = k.passedButUnreadable ? 14 : k.code;
    EXPECT_EQ(record().nErrorCode, code);
    EXPECT_EQ(v.boxText, k.box);
    EXPECT_EQ(v.lamp, e13::kLampFail13);
    EXPECT_EQ(v.routeEntry, k.route);
    EXPECT_EQ(HandlerCodeText(), k.handler);
    EXPECT_EQ(v.logLine, k.log);
    EXPECT_EQ(v.statusText, k.status);
    EXPECT_EQ(counts[code], 1u);
    EXPECT_EQ(cfg.failCount, 42);
    EXPECT_EQ(std::string(cfg.FAIL), "42");
    EXPECT_EQ(cfg.passCount, 7);
    EXPECT_EQ(LastRunFailed(), 1);
    // Info reads with 0xD4 as well, so the fault has to be gone before the block is fetched for
    // the comparison.
    drive().SetFaults({});
    Bytes want = before;
    // Bytes 300 and 301 take the code and the secondary code, 5 and 7 in the first case. A block
    // that could not be read must stay exactly as WriteBlock left it.
    if (k.blockReadable) want[300] = static_cast<std::uint8_t>(k.code), want[301] = static_cast<std::uint8_t>(k.secondary);
    EXPECT_EQ(Info(), want) << "the stamp, and nothing else, is written back";
  }
}

TEST_F(PortResult13Test, DefectCodesShowTheDefectDisplay) {
  MakeDrive(0x31851109);
  WriteBlock();
  record().nErrorCode = 63;
  const e13::PORT_RESULT_VIEW v = e13::ShowPortResult(ctx, 1);
  // rfind from position 0 returning 0 means the text starts with this prefix; the size figure
  // after it is left open.
  EXPECT_EQ(v.boxText.rfind("Error: 63 0\r\n\r\nToo Many\r\nDefect Blocks!\r\n-> 0 %\r\nSize: ", 0), 0u) << v.boxText;
}

TEST_F(PortResult13Test, PreScanRun) {
  // A pre-scan counts as a pass: the LED goes on at 100 (0xAB on platform 3185) with the six LED
  // registers; the lamp turns red only when the defect display leaves no usable size.
  const std::vector<std::pair<int, int>> ledOn = {{0xAB, 100}, {390, 24}, {391, 4},  {392, 100},
                                                  {393, 50},   {394, 0},  {395, 7}};
  const struct {
    const char* physcan;
    int flashCount;  // of 128 MB parts
    bool showBox;
    std::string box;
    // With PHYSCAN 0 the lamp stays at pass although the flash count is 0, because no defect
    // display is made to find the size missing.
    int lamp;
  } cases[] = {
      // 99 % of 128 MB is 126.72, truncated.
      {"1", 1, true, "\r\nDefect Blocks\r\n-> 0 %\r\nSize: 126 MB", e13::kLampPass13},
      {"4", 0, true, "\r\nDefect Blocks\r\n-> 0 %\r\nSize: 0 MB", e13::kLampFail13},
      {"0", 0, false, "", e13::kLampPass13},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.physcan);
    MakeDrive(0x31851109);
    // 1024 blocks of 64 pages of 2048 bytes make 128 MB a part, so a flash count of 0 gives the 0
    // MB that turns the lamp red.
    record().nBlocksPerChip = 1024, record().nPagesPerBlock = 64, record().nBytesPerPage = 2048;
    record().nFlashCount = k.flashCount;
    cfg.preScanOnlyValue = 1;
    SetFixedText(cfg.PHYSCAN, k.physcan);
    drive().ClearTrace();
    const e13::PORT_RESULT_VIEW v = e13::ShowPortResult(ctx, 1);
    EXPECT_EQ(v.showBox, k.showBox);
    EXPECT_EQ(v.boxText, k.box);
    EXPECT_EQ(v.lamp, k.lamp);
    EXPECT_EQ(RegisterWrites(), ledOn);
    EXPECT_EQ(v.logLine, kZeros + ",1,P");
    EXPECT_EQ(v.routeEntry, "Dut 1," + kZeros + ",P,0;");
    EXPECT_EQ(HandlerCodeText(), " 00");
    EXPECT_EQ(cfg.passCount, 8);
  }
}

// A platform 3417 layout with the CD-ROM entry first: the data LUN's start goes to registers 266-269.
TEST_F(PortResult13Test, CdromFirstLayoutSetsTheStartRegisters) {
  MakeDrive(0x34170100);
  // The second LUN entry begins at byte 73 with its flags, so bytes 74 to 77 are its start, high
  // byte first: 0x00012345. Each of the four bytes must reach its own register unchanged.
  WriteBlock([](Bytes& b) {
    b[0] = 0x05, b[1] = 0xFA;
    b[59] = 2, b[60] = 0x85;
    b[74] = 0x00, b[75] = 0x01, b[76] = 0x23, b[77] = 0x45;
  });
  drive().ClearTrace();
  e13::ShowPortResult(ctx, 1);
  const std::vector<std::pair<int, int>> start = {{266, 0x00}, {267, 0x01}, {268, 0x23}, {269, 0x45}};
  auto writes = RegisterWrites();
  EXPECT_TRUE(std::search(writes.begin(), writes.end(), start.begin(), start.end()) != writes.end());
}

TEST_F(PortResult13Test, DailyLogAndErrorCodeList) {
  MakeDrive(0x31851109);
  const std::filesystem::path work = dir->path() + "/work";
  std::filesystem::create_directories(work / "log");
  ctx.workingDirectory = work.string();
  ctx.writeLog = true;
  WriteBlock();
  e13::ShowPortResult(ctx, 1);
  // Despite its name the call appends a line to the day's log. The first line came from
  // ShowPortResult, because writeLog is set.
  ASSERT_TRUE(e13::BuildDailyLogName(ctx, 2, "second line"));
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char name[32];
  // Two-digit parts behind a fixed 20: 5 April 2031 would give 2031-04-05-log.txt.
  std::snprintf(name, sizeof name, "20%02u-%02u-%02u-log.txt", now.wYear % 100u, now.wMonth % 100u, now.wDay % 100u);
  std::ifstream in(work / "log" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), kSerial + ",1,P\r\nsecond line\r\n");
  // This directory is never created, so the line cannot be stored and the call has to report that.
  ctx.workingDirectory = dir->path() + "/nowhere";
  EXPECT_FALSE(e13::BuildDailyLogName(ctx, 1, "lost"));

  std::vector<std::string> items;
  EXPECT_FALSE(e13::OpenErrorCodeFile(ctx, items));
  EXPECT_EQ(items, std::vector<std::string>{"Load error code table fail"});
  ctx.workingDirectory = work.string();
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read. One leading slash is enough to drop a line, empty lines go too, and a leading blank is
  // kept.
  std::ofstream(work / "ErrorCodes.txt", std::ios::binary) << "// codes\r\n01 Open USB handle error\r\n\r\n/x\r\n"
                                                              "10 Write U block error\r\n 2 keeps its blank\r\n";
  // items still holds the failure text of the call before; the comparison below shows that the
  // list is replaced, not extended.
  EXPECT_TRUE(e13::OpenErrorCodeFile(ctx, items));
  EXPECT_EQ(items, (std::vector<std::string>{"01 Open USB handle error", "10 Write U block error", " 2 keeps its blank"}));
}

}  // namespace
