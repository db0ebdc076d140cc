// The write test of a port on an emulated drive: the drive's LBA store afterwards equals what an
// independent python3 model of the patterns writes (compared with cmp); failures and declines.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>

#include "platform/ui/afx.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_tests.h"
#include "singlechip/res/resources.h"
#include "singlechip/tests/support/sc_line.h"
#include "testing/temp_folder/temp_folder.h"

namespace sctest {
namespace {

namespace fs = std::filesystem;

// Gives the command's exit code, or -1 when it did not exit normally, so an end by a signal cannot
// pass for success.
int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep a text such as Quick Test together as one shell argument. The text itself
// must hold no single quote.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Sets up port 1 of a dialog that is never shown, since the step needs only its settings and port
// record. The line is declared before the dialog, so the dialog is destroyed first and the
// emulated drive outlives it.
class PortOnDrive {
 public:
  explicit PortOnDrive(nlohmann::json drive) : line(std::vector<nlohmann::json>{std::move(drive)}) {
    RegisterMpToolV1Resources();
    // The stop flag is shared by the whole process and makes the step decline when set. It is
    // cleared here and given its old value back in the destructor.
    saved_ = g_stopRequested.load();
    g_stopRequested = false;
    const char letter = line.LetterOf(1);
    EXPECT_NE(letter, 0);
    PORT_RECORD_V1& r = dlg.ports[1];
    // INVALID_HANDLE_VALUE marks the port as not open, which leaves it to the step to open the
    // drive by its path.
    r.handle = INVALID_HANDLE_VALUE;
    std::snprintf(r.devicePath, sizeof r.devicePath, "\\\\.\\%c:", letter);
  }
  ~PortOnDrive() {
    // A step can leave the port open, and the handle has to go before the members are destroyed.
    if (dlg.ports[1].handle != INVALID_HANDLE_VALUE) CloseHandle(dlg.ports[1].handle);
    g_stopRequested = saved_;
  }
  // The file behind the emulated drive, so the result can be compared without reading through the
  // tool.
  std::string Store() { return line.Drive(1)->stateFolder() + "/media.img"; }

  ScLine line;
  CMpToolV1Dlg dlg;

 private:
  bool saved_ = true;
};

// The type and percent are texts because the dialog's settings hold them so. The number is what
// the model is given, and it differs from the text where the step has to bound it.
struct Case {
  const char* name;
  const char* type;
  const char* percent;
  int percentForModel;  // as the settings dialog bounds it
};

// Without this the framework would print the struct's raw bytes as the parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WriteTest : public ::testing::TestWithParam<Case> {};

TEST_P(WriteTest, StoreEqualsThePythonModel) {
  const Case& c = GetParam();
  constexpr std::uint32_t kSectors = 3000;
  PortOnDrive port(ScDrive("w", {{"capacity", kSectors}}));
  port.dlg.config.rwTestType = c.type;
  port.dlg.config.rwTestPercent = c.percent;
  ASSERT_EQ(ReadWriteTest(port.dlg, 1), 0);
  EXPECT_EQ(port.dlg.ports[1].errorCode, 0u);
  EXPECT_EQ(port.dlg.ports[1].rwResult, 0);  // success leaves it as it was

  const qvtest::TempFolder temp("sc_rw_" + std::string(c.name));
  const fs::path dir = temp.host();
  const std::string expected = (dir / "expected.img").string(), actual = (dir / "actual.img").string();
  // The model takes the last LBA and not the count, so 3000 sectors are passed as 2999.
  ASSERT_EQ(Shell(std::string("python3 ") + QV_SC_WRITE_REFERENCE + " " + std::to_string(kSectors - 1) + " " +
                  std::to_string(c.percentForModel) + " " + Q(c.type) + " " + Q(expected)),
            0);
  // The comparison works on a copy because the resize below would otherwise change the drive's own
  // file.
  fs::copy_file(port.Store(), actual, fs::copy_options::overwrite_existing);
  // 3000 sectors of 512 bytes make 1,536,000 bytes. cmp also reports a file that ends early, so
  // the copy needs its full length.
  fs::resize_file(actual, std::uint64_t{kSectors} * 512);  // the store is sparse: unwritten sectors read zero
  EXPECT_EQ(Shell("cmp " + Q(expected) + " " + Q(actual)), 0);
}

// The row with 250 hands the model 100, so it passes only when the step bounds the percent in the
// same way. The Full Scan row expects success as well, although that type tests nothing.
const Case kCases[] = {
    {"QuickZeroRunsTheEdgeTest", "Quick Test", "0", 0},
    {"QuickHalf", "Quick Test", "50", 50},
    {"QuickWhole", "Quick Test", "100", 100},
    {"QuickAboveTheRangeIsWhole", "Quick Test", "250", 100},
    {"FileCopyRunsTheEdgeTest", "File Copy", "30", 30},
    {"OtherTypeTestsNothing", "Full Scan", "50", 50},
};

// The names become part of the test names, so they have to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Types, WriteTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Opcode 0x2A is WRITE(10), faulted once in the transport and once by a CHECK CONDITION. A last
// LBA of 0xFFFFFFFF is turned down too, and adding one to it for a sector count would wrap to 0 in
// 32 bits. The 400-sector drive fails even at 0 percent.
TEST(WriteTestFailures, RefusedWritesAllOnesCapacityAndSmallDrivesGive25) {
  const struct {
    const char* name;
    nlohmann::json drive;
    const char* percent;
  } rows[] = {
      {"write refused", ScDrive("f1", {{"capacity", 3000}, {"faults", {{"commands", {{{"opcode", 0x2A}, {"skip", 3}, {"kind", "transport"}}}}}}}),
       "100"},
      {"write answered with CHECK CONDITION",
       ScDrive("f4", {{"capacity", 3000}, {"faults", {{"commands", {{{"opcode", 0x2A}, {"skip", 2}}}}}}}), "100"},
      {"last LBA all ones", ScDrive("f2", {{"capacity", 3000}, {"faults", {{"capacityAllOnes", true}}}}), "10"},
      {"below 512 sectors", ScDrive("f3", {{"capacity", 400}}), "0"},
  };
  for (const auto& row : rows) {
    // A new port for each row, because an error code left by one row would make the step decline
    // in the next.
    PortOnDrive port(row.drive);
    port.dlg.config.rwTestType = "Quick Test";
    port.dlg.config.rwTestPercent = row.percent;
    EXPECT_EQ(ReadWriteTest(port.dlg, 1), -1) << row.name;
    EXPECT_EQ(port.dlg.ports[1].rwResult, -4) << row.name;
    EXPECT_EQ(port.dlg.ports[1].errorCode, 25u) << row.name;
  }
}

// One port serves all the declines in turn, so each condition is undone before the next is set.
// The return value alone does not tell them apart: a stop and a missing drive both give -1, and
// rwResult holds -1 for the first and -3 for the second.
TEST(WriteTestDeclines, StopPreScanEarlierErrorAndNoDrive) {
  PortOnDrive port(ScDrive("d", {{"capacity", 3000}}));
  PORT_RECORD_V1& r = port.dlg.ports[1];
  port.dlg.config.rwTestType = "Quick Test";
  port.dlg.config.rwTestPercent = "100";

  g_stopRequested = true;
  EXPECT_EQ(ReadWriteTest(port.dlg, 1), -1);
  EXPECT_EQ(r.rwResult, -1);
  g_stopRequested = false;

  port.dlg.config.preScanOnly = 1;
  EXPECT_EQ(ReadWriteTest(port.dlg, 1), -1);
  EXPECT_EQ(r.rwResult, -1);
  port.dlg.config.preScanOnly = 0;

  // An error from an earlier step makes this one decline with -2, and the earlier code 9 must stay
  // in the record as the cause.
  r.errorCode = 9;
  EXPECT_EQ(ReadWriteTest(port.dlg, 1), -2);
  EXPECT_EQ(r.rwResult, -2);
  EXPECT_EQ(r.errorCode, 9u);
  // With the error cleared, the last decline gets as far as opening the drive.
  r.errorCode = 0;
  EXPECT_EQ(r.handle, INVALID_HANDLE_VALUE);  // nothing was opened by the declines

  // No drive has the letter Y here, so the open fails. Unlike the declines above, this one sets an
  // error code of its own, 15.
  std::snprintf(r.devicePath, sizeof r.devicePath, "\\\\.\\Y:");
  EXPECT_EQ(ReadWriteTest(port.dlg, 1), -1);
  EXPECT_EQ(r.rwResult, -3);
  EXPECT_EQ(r.errorCode, 15u);
  // The store was never written.
  EXPECT_TRUE(!fs::exists(port.Store()) || fs::file_size(port.Store()) == 0 ||
              Shell("cmp -n 512 " + Q(port.Store()) + " /dev/zero") == 0);
}

TEST(WriteTestWorkers, TwoPortsAtOnceEachEqualTheModel) {
  // Workers run the step on their own ports at the same time; each pattern is its own thread's.
  constexpr std::uint32_t kSectors = 2000;
  // Both drives have the same capacity and settings, so one expected image serves for both.
  ScLine line(std::vector<nlohmann::json>{ScDrive("p1", {{"capacity", kSectors}}),
                                          ScDrive("p2", {{"capacity", kSectors}})});
  RegisterMpToolV1Resources();
  const bool saved = g_stopRequested.load();
  g_stopRequested = false;
  CMpToolV1Dlg dlg;
  dlg.config.rwTestType = "Quick Test";
  dlg.config.rwTestPercent = "100";
  for (int port = 1; port <= 2; ++port) {
    const char letter = line.LetterOf(port);
    ASSERT_NE(letter, 0);
    dlg.ports[port].handle = INVALID_HANDLE_VALUE;
    std::snprintf(dlg.ports[port].devicePath, sizeof dlg.ports[port].devicePath, "\\\\.\\%c:", letter);
  }
  // -9 is not a result the step is expected to give, so a worker that stored nothing fails its
  // check. Index 0 is unused because ports count from 1.
  int results[3] = {-9, -9, -9};
  // Port 2 runs on the second thread and port 1 on this one. Each writes its own port record and
  // its own array element.
  std::thread second([&] { results[2] = ReadWriteTest(dlg, 2); });
  results[1] = ReadWriteTest(dlg, 1);
  // The join comes before the results are read and before the shared stop flag gets its old value
  // back, which could otherwise stop a worker still running.
  second.join();
  g_stopRequested = saved;

  const qvtest::TempFolder temp("sc_rw_workers");
  const fs::path dir = temp.host();
  const std::string expected = (dir / "expected.img").string();
  ASSERT_EQ(Shell(std::string("python3 ") + QV_SC_WRITE_REFERENCE + " " + std::to_string(kSectors - 1) +
                  " 100 'Quick Test' " + Q(expected)),
            0);
  for (int port = 1; port <= 2; ++port) {
    EXPECT_EQ(results[port], 0) << port;
    CloseHandle(dlg.ports[port].handle);
    const std::string actual = (dir / ("actual" + std::to_string(port) + ".img")).string();
    fs::copy_file(line.Drive(port)->stateFolder() + "/media.img", actual, fs::copy_options::overwrite_existing);
    fs::resize_file(actual, std::uint64_t{kSectors} * 512);
    EXPECT_EQ(Shell("cmp " + Q(expected) + " " + Q(actual)), 0) << port;
  }
}

TEST(WriteTestPattern, GeneratorStateBelongsToEachThread) {
  // Two threads filling at once get the bytes one thread gets alone.
  BYTE alone[2][512 * 4];
  // The two last arguments, 7 and 9000, give different patterns. Bytes of one thread's sequence
  // showing up in the other's buffer would therefore be noticed.
  FillPattern(0, 4, alone[0], 7);
  FillPattern(0, 4, alone[1], 9000);
  BYTE together[2][512 * 4];
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) FillPattern(0, 4, together[1], 9000);
  });
  // The 200 rounds make it likely that the two threads really overlap. Each round overwrites the
  // same buffer, so the comparison judges the last one.
  for (int i = 0; i < 200; ++i) FillPattern(0, 4, together[0], 7);
  other.join();
  EXPECT_EQ(std::memcmp(alone[0], together[0], sizeof alone[0]), 0);
  EXPECT_EQ(std::memcmp(alone[1], together[1], sizeof alone[1]), 0);
  // Sector 0's first values of the Windows runtime's generator seeded with 0: 38, 7719, 21238, 2437.
  FillPattern(0, 1, alone[0], 0);
  // The pattern keeps the low byte of each value: 38 gives 0x26, 7719 is 0x1E27 and gives 0x27,
  // 21238 is 0x52F6 and gives 0xF6, and 2437 is 0x0985 and gives 0x85.
  EXPECT_EQ(alone[0][0], 38 & 0xFF);
  EXPECT_EQ(alone[0][1], 7719 & 0xFF);
  EXPECT_EQ(alone[0][2], 21238 & 0xFF);
  EXPECT_EQ(alone[0][3], 2437 & 0xFF);
}

}  // namespace
}  // namespace sctest
