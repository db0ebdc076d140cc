// The run supervisor's port work without a window: the automatic handler's presets and a new lot's
// counts, both editions' controller checks and edition 1.3's one code-bank resolution, the power
// board's readings, the three ends of the wait for the workers, and the handler's code text of
// ports without a drive and of a refused run.
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "production/run/run_ports.h"
#include "testing/stepped_clock.h"
#include "testing/wait_until.h"

namespace {

// Chip ids of the two controller platforms.
constexpr DWORD kChip3185a = 0x31850801;
constexpr DWORD kChip3185b = 0x31851109;
constexpr DWORD kChip3417a = 0x34170100;
constexpr DWORD kChip3417b = 0x34170200;

// The codes the run gives, by their numbers.
constexpr int kDiskAccess = 45;    // DISK_ACCESS_ERROR
constexpr int kNeedsDriver = 95;   // WIN2000_LOAD_QV_DRIVER_ERROR
constexpr int kNoDrive = 50;       // DISK_RRECOGNIZE_ERROR
constexpr int kMismatch = 44;      // CONTROLLER_MISMATCH_ERROR
constexpr int kNoCodeBank = 94;    // CAN_NOT_FIND_FILE
constexpr int kUserStop = 29;      // USER_STOP_ERROR
constexpr int kCurrent = 102;      // CURRENT_CHECK_ERROR
constexpr int kVoltage = 103;      // VOLTAGE_CHECK_ERROR

class RunPortsTest : public ::testing::Test {
 protected:
  RunPortsTest() {
    ctx_.ports = &ports_;
    ctx_.config = &config_;
    ctx_.portBusy = busy_;
    ctx_.runFlags = &flags_;
    ctx_.codeCounts = counts_;
    ctx_.appendHandlerCode = [this](const char* entry) { trace_.push_back(std::string("code") + entry); };
    ctx_.showPortResult = [this](int port) { trace_.push_back("show " + std::to_string(port)); };
    ctx_.releasePort = [this](int port) { trace_.push_back("release " + std::to_string(port)); };
  }

  void Occupy(int port, DWORD chipId = kChip3185a) {
    std::strcpy(ports_[port].szDevicePath, ("\\\\?\\usb#port" + std::to_string(port)).c_str());
    ports_[port].dwChipId = chipId;
  }
  void SetCodes(int port, int code, int secondary = 0) {
    ports_[port].nErrorCode = code;
    ports_[port].nSecondaryCode = secondary;
  }
  int Code(int port) const { return ports_[port].nErrorCode; }
  int Secondary(int port) const { return ports_[port].nSecondaryCode; }
  std::string HandlerText() const {
    std::string text;
    for (const auto& entry : trace_)
      if (entry.rfind("code", 0) == 0) text += entry.substr(4);
    return text;
  }

  PORT_TABLE ports_;
  PRODUCTION_CONFIG config_;
  std::atomic<BYTE> busy_[kPortRecordCount] = {};
  RUN_FLAGS flags_;
  std::atomic<DWORD> counts_[256] = {};
  std::vector<std::string> trace_;
  RUN_PORTS_CONTEXT ctx_;
};

// ---- Automatic-handler presets ----

struct PresetPort {
  int port;
  bool present;
  BYTE kind;  // the hub slot's status byte: 0x12 a drive, 6 one not readable, 34 one on the storage stack
  bool dutBit;
  int expected;
};

// Every port's codes are cleared; hub state 6 gives 45, state 34 gives 95; a port of the DUT mask
// (bit n-1 for port n) whose map entry shows no device gives 50, over a state's code. Edition 2.0
// counts each such port in code 50's counter and the fail count, with the FAIL text "%d"; edition
// 1.3 counts nothing.
TEST_F(RunPortsTest, PresetsGiveEachTopologyKindAndMissingDutPortItsCode) {
  const PresetPort table[] = {
      {1, true, 0x12, true, 0},
      {2, true, 6, false, kDiskAccess},
      {3, true, 34, true, kNeedsDriver},
      {4, false, 0, true, kNoDrive},
      {5, false, 0, false, 0},
      {6, false, 6, true, kNoDrive},
      {7, true, 6, true, kDiskAccess},
      {8, true, 0x12, false, 0},
      {16, false, 0, true, kNoDrive},
  };
  constexpr int kMissing = 3;  // ports 4, 6 and 16
  WORD dut = 0;
  TOPOLOGY_PORT_STATE views[kToolPortCount + 1] = {};
  for (const auto& row : table) {
    views[row.port].present = row.present;
    views[row.port].kind = row.kind;
    if (row.dutBit) dut |= static_cast<WORD>(1u << (row.port - 1));
  }

  struct Edition {
    const char* name;
    bool counts;
  };
  for (const Edition edition : {Edition{"2.0", true}, Edition{"1.3", false}}) {
    SCOPED_TRACE(edition.name);
    for (int port = 1; port <= kToolPortCount; ++port) SetCodes(port, kMismatch, 2);
    config_.failCount = 10;
    std::strcpy(config_.FAIL, "10");
    counts_[kNoDrive] = 2;
    ctx_.handlerPortMask = dut;
    ctx_.topologyPort = [&](int port) { return views[port]; };
    ctx_.countMissingDrive = nullptr;
    if (edition.counts) ctx_.countMissingDrive = [this] { CountMissingDrive(ctx_); };

    PresetPortCodes(ctx_);

    for (int port = 1; port <= kToolPortCount; ++port) {
      int expected = 0;
      for (const auto& row : table)
        if (row.port == port) expected = row.expected;
      EXPECT_EQ(Code(port), expected) << "port " << port;
      EXPECT_EQ(Secondary(port), 0) << "port " << port;
    }
    const int counted = edition.counts ? kMissing : 0;
    EXPECT_EQ(counts_[kNoDrive].load(), 2u + counted);
    EXPECT_EQ(config_.failCount, 10 + counted);
    EXPECT_STREQ(config_.FAIL, std::to_string(10 + counted).c_str());
  }
}

// The handler's counter reset: pass and fail counts and texts to 0, the request taken; none asked,
// nothing changes.
TEST_F(RunPortsTest, ANewLotZeroesTheCountsOnlyWhenTheHandlerAskedForIt) {
  std::atomic<BYTE> lotFlag{0};
  ctx_.lotFieldsFlag = &lotFlag;
  config_.passCount = 12;
  config_.failCount = 3;
  std::strcpy(config_.PASS, "12");
  std::strcpy(config_.FAIL, "3");

  EXPECT_FALSE(ZeroNewLotCounts(ctx_));
  EXPECT_EQ(config_.passCount, 12);
  EXPECT_EQ(config_.failCount, 3);
  EXPECT_STREQ(config_.PASS, "12");
  EXPECT_STREQ(config_.FAIL, "3");

  lotFlag = 1;
  EXPECT_TRUE(ZeroNewLotCounts(ctx_));
  EXPECT_EQ(config_.passCount, 0);
  EXPECT_EQ(config_.failCount, 0);
  EXPECT_STREQ(config_.PASS, "0");
  EXPECT_STREQ(config_.FAIL, "0");
  EXPECT_EQ(lotFlag.load(), 0);
  EXPECT_FALSE(ZeroNewLotCounts(ctx_));
}

// ---- Controller checks ----

struct ControllerCase {
  DWORD chipId;
  const char* type;
  bool fits20;  // exact types
  bool fits13;  // any QV4752 variant on platform 3417
};

// Platform 3185 takes "QV4764" and "QV4769"; platform 3417 takes "QV4739" and "QV4752" exactly in
// edition 2.0, any type containing "QV4752" in edition 1.3; case counts; other platforms pass.
// A mismatch is code 44 with secondary code 2 (edition 2.0) or 3 (edition 1.3), over a preset code.
const ControllerCase kControllerCases[] = {
    {kChip3185a, "QV4764", true, true},     {kChip3185b, "QV4769", true, true},
    {kChip3185a, "QV4752", false, false},   {kChip3185a, "QV4739", false, false},
    {kChip3185b, "QV4764A", false, false},  {kChip3185a, "qv4764", false, false},
    {kChip3185a, "", false, false},         {kChip3417a, "QV4739", true, true},
    {kChip3417b, "QV4752", true, true},     {kChip3417a, "QV4752AA", false, true},
    {kChip3417b, "QV4752BA", false, true},  {kChip3417a, "XQV4752", false, true},
    {kChip3417a, "QV4764", false, false},   {kChip3417a, "QV4769", false, false},
    {kChip3417a, "qv4752", false, false},   {kChip3417b, "", false, false},
    {0x12340001, "QV4764", true, true},     {0x00000000, "", true, true},
};

TEST_F(RunPortsTest, EachChipFamilyAgainstTheControllerTypeInBothEditions) {
  for (const auto& c : kControllerCases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.chipId << " \"" << c.type << "\"");
    config_.CONTROLLER_TYPE = c.type;
    for (int port = 1; port <= kToolPortCount; ++port) {
      ports_[port].szDevicePath[0] = 0;
      SetCodes(port, 0);
    }

    // Edition 2.0: each port as its worker starts; a preset code does not keep the check away.
    Occupy(5, c.chipId);
    CheckPortController(ctx_, 5);
    EXPECT_EQ(Code(5), c.fits20 ? 0 : kMismatch);
    EXPECT_EQ(Secondary(5), c.fits20 ? 0 : 2);
    Occupy(6, c.chipId);
    SetCodes(6, kDiskAccess);
    CheckPortController(ctx_, 6);
    EXPECT_EQ(Code(6), c.fits20 ? kDiskAccess : kMismatch);

    // Edition 1.3: every occupied port before the workers, the code bank found.
    SetCodes(5, 0);
    SetCodes(6, kDiskAccess);
    CheckPortsBeforeStart(ctx_, [](DWORD) { return true; });
    EXPECT_EQ(Code(5), c.fits13 ? 0 : kMismatch);
    EXPECT_EQ(Secondary(5), c.fits13 ? 0 : 3);
    EXPECT_EQ(Code(6), c.fits13 ? kDiskAccess : kMismatch);
    EXPECT_EQ(Secondary(6), c.fits13 ? 0 : 3);
    EXPECT_EQ(ControllerFitsType(c.chipId, c.type, false), c.fits20);
    EXPECT_EQ(ControllerFitsType(c.chipId, c.type, true), c.fits13);
  }
}

// Edition 1.3 resolves the run's code bank once, with the chip id of the first occupied port still
// without a code; a failure gives that port code 94 with secondary code 5, and no later port may go
// on to format without a code. Ports without a drive are left alone.
TEST_F(RunPortsTest, Edition13ResolvesTheCodeBankOncePerRun) {
  config_.CONTROLLER_TYPE = "QV4752AA";
  auto setUp = [&] {
    Occupy(2, kChip3417a);
    SetCodes(2, kDiskAccess);  // preset: no resolution for it
    Occupy(4, kChip3185a);     // mismatch: 44/3
    Occupy(6, kChip3417b);     // the first without a code
    Occupy(9, kChip3417a);
    SetCodes(11, kNoDrive);    // no drive
    Occupy(12, kChip3417a);
  };

  for (const bool found : {true, false}) {
    SCOPED_TRACE(found ? "found" : "not found");
    for (int port = 1; port <= kToolPortCount; ++port) {
      ports_[port].szDevicePath[0] = 0;
      SetCodes(port, 0);
    }
    setUp();
    std::vector<DWORD> calls;
    CheckPortsBeforeStart(ctx_, [&](DWORD chipId) {
      calls.push_back(chipId);
      return found;
    });
    EXPECT_EQ(calls, std::vector<DWORD>{kChip3417b});
    EXPECT_EQ(Code(2), kDiskAccess);
    EXPECT_EQ(Code(4), kMismatch);
    EXPECT_EQ(Secondary(4), 3);
    EXPECT_EQ(Code(11), kNoDrive);
    if (found) {
      for (int port : {6, 9, 12}) EXPECT_EQ(Code(port), 0) << "port " << port;
    } else {
      EXPECT_EQ(Code(6), kNoCodeBank);
      EXPECT_EQ(Secondary(6), 5);
      for (int port : {9, 12}) EXPECT_NE(Code(port), 0) << "port " << port;
    }
  }

  // Every occupied port failed a check already: nothing to resolve.
  for (int port = 1; port <= kToolPortCount; ++port) {
    ports_[port].szDevicePath[0] = 0;
    SetCodes(port, 0);
  }
  Occupy(3, kChip3185a);
  Occupy(7, kChip3417a);
  SetCodes(7, kNeedsDriver);
  int calls = 0;
  CheckPortsBeforeStart(ctx_, [&](DWORD) { return ++calls, true; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Code(3), kMismatch);
  EXPECT_EQ(Code(7), kNeedsDriver);
}

// ---- Power board readings ----

struct BoardCase {
  const char* name;
  bool linkUp, voltage, current;
  WORD dut;
  const char* voltageReading;
  std::vector<const char*> currents;  // ports 1-8, after the board's command
  std::vector<int> expected;          // ports 1-16
};

// Voltage: the reading as a decimal number, port n's bit against the DUT mask's, ports 1-8 only:
// code 103 where they differ. Current: each port's reading as a decimal number above CURRENTLIMIT
// (60 here): code 102, after the voltage check. Neither without the board's link.
TEST_F(RunPortsTest, BoardReadingsAgainstTheDutMaskAndTheCurrentLimit) {
  constexpr int V = kVoltage, C = kCurrent;
  const std::vector<const char*> low(8, "10");
  const BoardCase cases[] = {
      {"voltage matches", true, true, false, 0x000F, "15", low, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ports 2 and 4 without voltage", true, true, false, 0x000F, "5", low,
       {0, V, 0, V, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"port 6 powered outside the mask", true, true, false, 0x000F, "47", low,
       {0, 0, 0, 0, 0, V, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ports 9-16 are not measured", true, true, false, 0xFF01, "1", low,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"eight ports without voltage", true, true, false, 0x00FF, "0", low,
       {V, V, V, V, V, V, V, V, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"currents above the limit", true, false, true, 0x00FF, "0", {"60", "61", "0", "100", "6", "", "0061", "61X"},
       {0, C, 0, C, 0, 0, C, C, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"current after voltage", true, true, true, 0x0003, "1", {"10", "75", "10", "10", "10", "10", "10", "10"},
       {0, C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"link down", false, true, true, 0x00FF, "0", {"99", "99", "99", "99", "99", "99", "99", "99"},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int port = 1; port <= kToolPortCount; ++port) SetCodes(port, 0);
    trace_.clear();
    char voltage[5] = {};
    std::strncpy(voltage, c.voltageReading, 4);
    // The readings before the command are below the limit: only the command's count.
    char currents[8][5] = {"0", "0", "0", "0", "0", "0", "0", "0"};
    RUN_BOARD_CHECKS& board = ctx_.board;
    board.linkUp = [&] { return c.linkUp; };
    board.measureVoltage = c.voltage;
    board.measureCurrent = c.current;
    board.dut = c.dut;
    board.currentLimit = 60;
    board.voltageReading = voltage;
    board.currentReadings = currents;
    board.clearCurrentRegister = [this](int port) { trace_.push_back("clear " + std::to_string(port)); };
    board.measureCurrents = [&](WORD dut) {
      trace_.push_back("measure " + std::to_string(dut));
      for (int i = 0; i < 8; ++i) std::strncpy(currents[i], c.currents[i], 4);
    };

    CheckBoardReadings(ctx_);

    for (int port = 1; port <= kToolPortCount; ++port) EXPECT_EQ(Code(port), c.expected[port - 1]) << "port " << port;
    std::vector<std::string> expectedTrace;
    if (c.linkUp && c.current) {
      for (int port = 1; port <= 8; ++port) expectedTrace.push_back("clear " + std::to_string(port));
      expectedTrace.push_back("measure " + std::to_string(c.dut));
    }
    EXPECT_EQ(trace_, expectedTrace);
  }
}

// ---- The wait for the workers ----

class RunPortsWaitTest : public RunPortsTest {
 protected:
  RunPortsWaitTest() {
    flags_.runActive = 1;
    flags_.runInProgress = 1;
    flags_.runFinished = 0;
    Occupy(2);
    Occupy(7);
    SetCodes(7, kMismatch, 2);
    SetCodes(9, kNoDrive);  // no drive
  }
  ~RunPortsWaitTest() override {
    // A test that failed with the wait still on lets it end.
    for (auto& busy : busy_) busy = 0;
    flags_.runningPortCount = 0;
    if (waiter_.joinable()) waiter_.join();
  }

  void StartWait() {
    waiter_ = std::thread([this] {
      WaitForPorts(ctx_);
      done_ = true;
    });
  }
  platform::ScopedMachine scoped_;
  qvtest::SteppedClock clock_{scoped_.machine().clock()};
  const std::int64_t start_ = clock_.NowMs();
  std::atomic<bool> done_{false};
  std::thread waiter_;
};

// Without a stop the wait ends once no flag of index 0 to 16 is busy, and leaves codes and flags.
TEST_F(RunPortsWaitTest, EndsWhenNoPortIsBusyAnyMore) {
  WaitForPorts(ctx_);  // none busy: at once, without a pause
  EXPECT_EQ(clock_.NowMs(), start_);

  for (const int busyIndex : {0, 2, 16}) {
    SCOPED_TRACE(busyIndex);
    done_ = false;
    busy_[busyIndex] = 1;
    const std::int64_t from = clock_.NowMs();
    StartWait();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return done_ || clock_.NowMs() - from >= 3000; }));
    EXPECT_FALSE(done_.load());
    busy_[busyIndex] = 0;
    waiter_.join();
    EXPECT_TRUE(done_.load());
  }
  EXPECT_EQ(Code(2), 0);
  EXPECT_EQ(Code(7), kMismatch);
  EXPECT_EQ(Code(9), kNoDrive);
  EXPECT_EQ(flags_.runActive.load(), 1);
  EXPECT_EQ(flags_.runInProgress.load(), 1);
}

// After a stop the wait goes on while workers are counted, busy flags or not; at a count of 0 every
// port with a drive gets code 29 whatever it had, ports without one keep theirs, and run active, the
// stop request and run in progress are cleared.
TEST_F(RunPortsWaitTest, AStopEndsWithUserStopOnEveryOccupiedPortOnceNoWorkerIsCounted) {
  flags_.stopRequest = 1;
  flags_.runningPortCount = 2;
  StartWait();
  for (const LONG left : {2, 1}) {
    SCOPED_TRACE(left);
    flags_.runningPortCount = left;
    const std::int64_t from = clock_.NowMs();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return done_ || clock_.NowMs() - from >= 3000; }));
    EXPECT_FALSE(done_.load());
    EXPECT_EQ(Code(2), 0);
    EXPECT_EQ(Code(7), kMismatch);
    EXPECT_EQ(flags_.stopRequest.load(), 1);
    EXPECT_EQ(flags_.runInProgress.load(), 1);
  }

  flags_.runningPortCount = 0;
  waiter_.join();
  EXPECT_EQ(Code(2), kUserStop);
  EXPECT_EQ(Code(7), kUserStop);
  EXPECT_EQ(Code(9), kNoDrive);
  for (int port : {1, 3, 16}) EXPECT_EQ(Code(port), 0) << "port " << port;
  EXPECT_EQ(flags_.runActive.load(), 0);
  EXPECT_EQ(flags_.stopRequest.load(), 0);
  EXPECT_EQ(flags_.runInProgress.load(), 0);
}

TEST_F(RunPortsWaitTest, AStopWithNoWorkerCountedEndsAtOnceThoughAPortIsStillBusy) {
  flags_.stopRequest = 1;
  busy_[2] = 1;
  WaitForPorts(ctx_);
  EXPECT_EQ(clock_.NowMs(), start_);
  EXPECT_EQ(Code(2), kUserStop);
  EXPECT_EQ(Code(7), kUserStop);
  EXPECT_EQ(Code(9), kNoDrive);
  EXPECT_EQ(flags_.runActive.load(), 0);
  EXPECT_EQ(flags_.stopRequest.load(), 0);
  EXPECT_EQ(flags_.runInProgress.load(), 0);
}

// ---- The handler's code text ----

// In port order: a port without a drive adds " 00", or " %i" with its code; an occupied port goes to
// the result display, and is released after it unless Auto Scan keeps it.
TEST_F(RunPortsTest, ResultsInPortOrderWithTheCodesOfPortsWithoutADrive) {
  Occupy(2);
  Occupy(5);
  SetCodes(5, kMismatch);
  SetCodes(3, kNoDrive);
  SetCodes(4, 5);
  SetCodes(16, kNeedsDriver);

  for (const bool autoScan : {false, true}) {
    SCOPED_TRACE(autoScan ? "Auto Scan" : "released");
    trace_.clear();
    ShowPortResults(ctx_, autoScan);
    std::vector<std::string> expected = {"code 00", "show 2"};
    if (!autoScan) expected.push_back("release 2");
    expected.insert(expected.end(), {"code 50", "code 5", "show 5"});
    if (!autoScan) expected.push_back("release 5");
    for (int port = 6; port <= 15; ++port) expected.push_back("code 00");
    expected.push_back("code 95");
    EXPECT_EQ(trace_, expected);
  }
}

// Each port of the handler's mask answers with the code, the others with 00; a code below 10 is
// written " 0" and its digit.
TEST_F(RunPortsTest, ARefusedRunAnswersEachPortOfTheMask) {
  struct Case {
    WORD mask;
    int code;
    std::string expected;
  };
  auto rest = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " 00";
    return text;
  };
  const Case cases[] = {
      {0x0005, kUserStop, " 29 00 29" + rest(13)},
      {0x8000, kNoCodeBank, rest(15) + " 94"},
      {0x0000, kUserStop, rest(16)},
      {0x0102, 5, " 00 05" + rest(6) + " 05" + rest(7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    trace_.clear();
    ctx_.handlerPortMask = c.mask;
    AppendRefusedRunCodes(ctx_, c.code);
    EXPECT_EQ(HandlerText(), c.expected);
  }
}

}  // namespace
