// The power board: command texts, the command ring, the probe and handshake against the emulated
// board, drives that appear and vanish with the board's start and stop, and the watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "platform/win/files.h"
#include "platform/win/interlocked.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "platform/win/timers.h"
#include "testing/production/device/serial_fixture.h"
#include "testing/wait_until.h"

namespace qvtest {
namespace {

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

// Whether an event is set, without taking it as a wait would.
bool EventIsSet(HANDLE event) {
  auto object = platform::LookupHandleAs<platform::EventObject>(event);
  std::lock_guard lock(platform::Dispatcher::Mutex());
  return object && object->IsSignaledLocked();
}

TEST(FormatBoardCommand, Table) {
  struct Case {
    BYTE code;
    WORD param;
    const char* text;
  } cases[] = {{0, 0, "\r"},         {1, 0, "ver\r"},           {2, 0, "hubctrlmode\r"},
               {3, 0, "currentactiveport\r"}, {4, 0, "currentdelaytime\r"}, {5, 0, "poolingstartbutton_mode1\r"},
               {6, 0x96, "delay 0096\r"}, {7, 5, "start 0005\r"},  {8, 0xFF, "stop 00ff\r"},
               {9, 0xABCD, "initialize abcd\r"}, {10, 0xFF, "ad7904 00ff\r"}, {11, 0, "adin8051\r"},
               {12, 0, "start_hub\r"}, {13, 0, "stop_hub\r"},    {14, 0, "\r"}};
  for (const auto& c : cases) {
    POWER_BOARD_CMD cmd{};
    cmd.bCode = c.code;
    cmd.wParams[0] = c.param;
    char text[32];
    FormatBoardCommand(&cmd, text);
    EXPECT_STREQ(text, c.text) << int(c.code);
  }
}

TEST(BoardReplies, CompletionsReadTheirFixedPositions) {
  g_PowerBoard.Reset();
  OnHubCtrlModeReply("01\r\nCMD> ");
  EXPECT_EQ(g_PowerBoard.m_bHubCtrlMode, 1);
  OnHubCtrlModeReply("3\r\nCMD> ");
  EXPECT_EQ(g_PowerBoard.m_bHubCtrlMode, 255);
  OnDelayTimeReply("0150\r\nCMD> ");
  EXPECT_EQ(g_PowerBoard.Delay(), 150);
  OnDelayTimeReply("");
  EXPECT_EQ(g_PowerBoard.Delay(), 0);
  OnAd7904Reply("0120 0121 0122 0123 0124 0125 0126 0127 \r\nCMD> ");
  EXPECT_STREQ(g_CurrentReadings[0], "0120");
  EXPECT_STREQ(g_CurrentReadings[7], "0127");
  OnAd7904Reply("01");
  EXPECT_STREQ(g_CurrentReadings[0], "01");
  EXPECT_STREQ(g_CurrentReadings[1], "");
  OnAdin8051Reply("0500\r\nCMD> ");
  EXPECT_STREQ(g_VoltageReading, "0500");
  EXPECT_EQ(WaitForSingleObject(BoardEvent(kAdin8051Event), 0), WAIT_OBJECT_0);
  OnStopPortsDone("");
  EXPECT_EQ(g_PowerBoard.m_bPortsStopped, 1);
  EXPECT_EQ(g_PowerBoard.m_bStopPending, 0);
  HandleBoardEvent("STOP_EVENT");  // already stopped: nothing queued
  EXPECT_EQ(g_PowerBoard.GetQueueCount(), 0);
}

TEST(BoardRing, HoldsTwentyAndCountsAcrossTheWrap) {
  g_PowerBoard.Reset();
  POWER_BOARD_CMD out{};
  EXPECT_EQ(g_PowerBoard.PopCommand(&out), 0);
  EXPECT_EQ(g_PowerBoard.GetQueueCount(), 0);
  WORD params[kBoardCommandParams] = {1};
  EXPECT_TRUE(g_PowerBoard.PostCommand(7, params, nullptr));
  EXPECT_EQ(WaitForSingleObject(BoardEvent(kQueueEvent), 0), WAIT_OBJECT_0);
  for (int i = 1; i < 20; ++i) {
    params[0] = static_cast<WORD>(i + 1);
    EXPECT_TRUE(g_PowerBoard.PostCommand(7, params, nullptr)) << i;
  }
  EXPECT_EQ(g_PowerBoard.GetQueueCount(), 20);
  EXPECT_FALSE(g_PowerBoard.PostCommand(8, params, nullptr));
  for (int round = 0; round < 30; ++round) {  // the indices go round the 21 slots
    ASSERT_EQ(g_PowerBoard.PopCommand(&out), 1);
    EXPECT_EQ(out.wParams[0], static_cast<WORD>(round + 1));
    EXPECT_EQ(g_PowerBoard.GetQueueCount(), 19);
    params[0] = static_cast<WORD>(round + 21);
    EXPECT_TRUE(g_PowerBoard.PostCommand(7, params, nullptr));
    EXPECT_EQ(g_PowerBoard.GetQueueCount(), 20);
  }
  // No parameters given: the slot keeps what it had.
  g_PowerBoard.ClearQueue();
  EXPECT_EQ(g_PowerBoard.GetQueueCount(), 0);
  EXPECT_TRUE(g_PowerBoard.PostCommand(12, nullptr, OnStartHubDone));
  ASSERT_EQ(g_PowerBoard.PopCommand(&out), 1);
  EXPECT_EQ(out.bCode, 12);
  EXPECT_EQ(out.pfnCompletion, &OnStartHubDone);
  g_PowerBoard.ClearQueue();
}

// The watchdog's tick over a board state set by hand: the tick at which the alarm comes.
class WatchdogTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_PowerBoard.Reset();
    g_SerialSettings = SERIAL_SETTINGS{};
  }
  void TearDown() override {
    g_PowerBoard.ClearQueue();
    g_PowerBoard.Reset();
    g_SerialSettings = SERIAL_SETTINGS{};
  }
  // Ticks until the alarm, or 0 when none came within `most` ticks; `each` runs before every tick.
  static int AlarmTick(WATCHDOG_COUNTS& c, int most, const std::function<void(int)>& each = nullptr) {
    for (int tick = 1; tick <= most; ++tick) {
      if (each) each(tick);
      if (WatchdogTick(c)) return tick;
    }
    return 0;
  }
};

TEST_F(WatchdogTickTest, ABusyStartOrStopAlarmsOneTickAfterItsLimit) {
  struct Case {
    WORD mask, delay, maxWait;
    bool stop;
    int alarmTick;  // ((k + 2) x (d + 1500) + 3000 + (M + 10) x 1000) / 150, plus one
  };
  const Case cases[] = {
      {0x000F, 0, 40, false, 414},     // (6 x 1500 + 3000 + 50000) / 150 = 413
      {0x00FF, 1000, 40, false, 521},  // (10 x 2500 + 3000 + 50000) / 150 = 520
      {0x0001, 0, 0, true, 117},       // (3 x 1500 + 3000 + 10000) / 150 = 116
      {0xFFFF, 250, 5, true, 331},     // (18 x 1750 + 3000 + 15000) / 150 = 330
      // (18 x 67035 + 3000 + 65545000) / 150 = 445030, kept as 16 bits: 51814
      {0xFFFF, 65535, 65535, false, 51815},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alarmTick);
    g_PowerBoard.SetDutMask(c.mask);
    g_PowerBoard.SetDelayValue(c.delay);
    g_SerialSettings.MaxWaitTimeAfterHubPwrEn = c.maxWait;
    g_PowerBoard.m_bStartPending = c.stop ? 0 : 1;
    g_PowerBoard.m_bStopPending = c.stop ? 1 : 0;
    WATCHDOG_COUNTS counts;
    EXPECT_EQ(AlarmTick(counts, 60000), c.alarmTick);
  }
}

TEST_F(WatchdogTickTest, AnIdleRingAlarmsOnlyWhenItsFirstCommandWaitsMoreThanFourHundredTicks) {
  WORD params[kBoardCommandParams] = {1};
  WATCHDOG_COUNTS counts;
  counts.lastRead = g_PowerBoard.ReadIndex();
  // Empty ring: never.
  EXPECT_EQ(AlarmTick(counts, 1000), 0);
  // A command nobody takes: the 401st tick.
  ASSERT_TRUE(g_PowerBoard.PostCommand(kBoardPrompt, params, nullptr));
  EXPECT_EQ(AlarmTick(counts, 1000), 401);
  // Taken every 300 ticks while more wait: never.
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(g_PowerBoard.PostCommand(kBoardPrompt, params, nullptr));
  counts = WATCHDOG_COUNTS{};
  counts.lastRead = g_PowerBoard.ReadIndex();
  POWER_BOARD_CMD out{};
  EXPECT_EQ(AlarmTick(counts, 1200,
                      [&](int tick) {
                        if (tick % 300 == 0) g_PowerBoard.PopCommand(&out);
                      }),
            0);
  // A busy spell in between starts the idle count again.
  counts = WATCHDOG_COUNTS{};
  counts.lastRead = g_PowerBoard.ReadIndex();
  EXPECT_EQ(AlarmTick(counts, 1000, [&](int tick) { g_PowerBoard.m_bStartPending = tick == 300 ? 1 : 0; }), 701);
}

class PowerBoardTest : public SerialLine {
 protected:
  void SetUp() override {
    SerialLine::SetUp();
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                      HubJson(kHubA, 0, 1,
                              Ports(4, {{1, DriveJson("QVP1")}, {2, DriveJson("QVP2")}, {3, DriveJson("QVP3")},
                                        {4, DriveJson("QVP4")}}))}));
    g_SerialSettings.RS232Enable = 1;
    g_SerialSettings.DUT = 0x000F;
    // The clock stands still: the test moves it for the waits it must see run out.
    HoldClock();
  }
  void TearDown() override {
    Stepping([] { ClosePowerBoardLink(); });
    SerialLine::TearDown();
  }
  // What `f` returns, run while the clock is stepped by `stepMs` at a time.
  template <class F>
  auto Stepped(F f, std::int64_t stepMs = 100) {
    decltype(f()) result{};
    Stepping([&] { result = f(); }, stepMs);
    return result;
  }
  emu::PowerBoard* AddBoard(int com, emu::PowerBoardConfig config = {}) {
    std::vector<platform::BoardOutput> outputs;
    for (int p = 1; p <= 4; ++p) outputs.push_back({1, p});
    return Serial().AddPowerBoard(com, config, outputs, {1});
  }
  int ScanNow() {
    DEVICE_TOOL tool;
    tool.ScanUsbTopology();
    return PresentPorts();
  }
};

TEST_F(PowerBoardTest, TheProbeFindsTheBoardOnCom5AndItsStartAndStopSwitchTheDrives) {
  for (int com = 1; com <= 4; ++com) Serial().AddSilentLine(com);
  emu::PowerBoard* board = AddBoard(5);
  ASSERT_EQ(ScanNow(), 4);
  DWORD start = GetTickCount();
  ASSERT_TRUE(OpenBoardLink(5));
  EXPECT_GE(GetTickCount() - start, 4000u);  // COM1 to COM4 tried for 1000 ms each
  EXPECT_EQ(g_bBoardFound, 1);
  EXPECT_EQ(g_PowerBoard.m_bHubCtrlMode, 1);
  EXPECT_EQ(board->Commands(), (std::vector<std::string>{"", "hubctrlmode", "currentactiveport", "currentdelaytime",
                                                         "delay 0000", "stop 00ff", "start_hub"}));
  EXPECT_EQ(ScanNow(), 0);  // the probe switched the DUT ports off
  // The silent ports were closed again.
  HANDLE com1 = CreateFile("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_NE(com1, INVALID_HANDLE_VALUE);
  CloseHandle(com1);

  // Auto-LLF in board mode: start the DUT ports; the run is posted once the drives are there.
  g_PowerBoard.m_bStartPending = 1;
  WORD params[kBoardCommandParams] = {g_PowerBoard.DutMask()};
  ASSERT_TRUE(g_PowerBoard.PostCommand(kBoardStart, params, OnStartPortsDone));
  ASSERT_TRUE(StepUntilReal([&] { return autoLlfPosts == 1; }, 100));
  EXPECT_EQ(PresentPorts(), 4);
  EXPECT_EQ(board->PoweredMask(), 0x000F);
  EXPECT_EQ(g_PowerBoard.m_bPortsStarted, 1);
  EXPECT_EQ(g_PowerBoard.m_bStartPending, 0);

  BoardTicket stop;
  EXPECT_TRUE(g_PowerBoard.PostStopPorts(0x0005, &stop));
  EXPECT_TRUE(Stepped([&] { return WaitBoardCompletion(kStopEvent, stop); }));
  EXPECT_EQ(ScanNow(), 2);
  EXPECT_EQ(g_Topology.portMap[0].nPresent, 0);
  EXPECT_EQ(g_Topology.portMap[1].nPresent, 1);

  // Measurements land in the dialog's reading texts.
  params[0] = 0x000F;
  BoardTicket reading;
  EXPECT_TRUE(g_PowerBoard.PostCommand(kBoardAd7904, params, OnAd7904Reply, &reading));
  EXPECT_TRUE(Stepped([&] { return WaitBoardCompletion(kAd7904Event, reading); }));
  EXPECT_STREQ(g_CurrentReadings[1], "0121");
  EXPECT_STREQ(g_CurrentReadings[0], "0000");
  EXPECT_TRUE(g_PowerBoard.PostCommand(kBoardAdin8051, nullptr, OnAdin8051Reply, &reading));
  EXPECT_TRUE(Stepped([&] { return WaitBoardCompletion(kAdin8051Event, reading); }));
  EXPECT_STREQ(g_VoltageReading, "0500");
}

TEST_F(PowerBoardTest, TheBoardLineRunsAt38400BaudEightBitsNoParityOneStopBit) {
  AddBoard(1);
  ASSERT_TRUE(OpenBoardLink(5));
  ExpectEightNoneOne(LineSettings(kBoardLink), 38400);
}

TEST_F(PowerBoardTest, OnlyHubControlModesOneAndTwoStartTheRunWhenThePortsAreOn) {
  g_SerialSettings.HubDevEqlMRXDevTimes = 1;
  g_SerialSettings.MaxWaitTimeAfterHubPwrEn = 5;
  g_PowerBoard.SetDutMask(0x000F);
  const std::pair<BYTE, int> modes[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {255, 0}};
  for (const auto& [mode, runs] : modes) {
    SCOPED_TRACE(mode);
    autoLlfPosts = 0;
    g_PowerBoard.m_bHubCtrlMode = mode;
    g_PowerBoard.m_bPortsStarted = 0;
    g_PowerBoard.m_bStartPending = 1;
    ResetEvent(BoardEvent(kStartEvent));
    Stepping([] { OnStartPortsDone(""); });
    EXPECT_EQ(autoLlfPosts, runs);
    EXPECT_EQ(g_PowerBoard.m_bPortsStarted, 1);
    EXPECT_EQ(g_PowerBoard.m_bStartPending, 0);
    EXPECT_EQ(WaitForSingleObject(BoardEvent(kStartEvent), 0), WAIT_OBJECT_0);
    StopScanning();
  }
}

// The drive wait polls once a machine second and is done after HubDevEqlMRXDevTimes equal counts in a
// row, or gives up after MaxWaitTimeAfterHubPwrEn + 1 polls. The clock stands still and the test
// steps it one poll at a time, once the wait has armed its timer for that poll, so each poll finds
// exactly the ports the case gives it.
TEST_F(PowerBoardTest, WaitForDrivesNeedsItsEqualCountsInARow) {
  g_SerialSettings.HubDevEqlMRXDevTimes = 3;
  g_SerialSettings.MaxWaitTimeAfterHubPwrEn = 4;  // 5 polls
  auto& clock = scope.machine().clock();
  auto present = [](int port, int value) {
    std::lock_guard lock(TopologyMutex());
    g_Topology.portMap[port - 1].nPresent = value;
  };
  auto pollDue = [] { return DriveWaitPollDue(); };
  struct Case {
    const char* what;
    int expected;
    int missingAt;  // the poll that finds port 2 gone, 0: none
    bool done;
    int polls;
  };
  const Case cases[] = {
      {"steady", 2, 0, true, 3},
      {"a miss at the first poll", 2, 1, true, 4},
      {"a miss at the third poll", 2, 3, false, 5},
      {"never equal", 3, 0, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    present(1, 1);
    present(2, 1);
    std::atomic<int> result{-1};
    const std::int64_t start = Now();
    std::thread waiter([&] { result = WaitForDrives(c.expected) ? 1 : 0; });
    int polls = 0;
    for (;;) {
      const bool armed = WaitUntil([&] { return result.load() >= 0 || pollDue() == start + (polls + 1) * 1000; });
      if (!armed || result.load() >= 0) break;
      ++polls;
      present(2, polls == c.missingAt ? 0 : 1);
      clock.Advance(1000);
    }
    waiter.join();
    EXPECT_EQ(result, c.done ? 1 : 0);
    EXPECT_EQ(polls, c.polls);
    EXPECT_EQ(Now() - start, c.polls * 1000);
  }
}

TEST_F(PowerBoardTest, AModeOtherThanOneOrTwoFailsTheHandshake) {
  emu::PowerBoardConfig config;
  config.hubCtrlMode = 3;
  AddBoard(1, config);
  bool found = true;
  Running([&] { found = OpenPowerBoardPort(); }, 5);  // the pace this handshake always had
  EXPECT_FALSE(found);
  EXPECT_EQ(g_bBoardFound, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Open COM Port Fail !!!|");
}

TEST_F(PowerBoardTest, SilenceRaisesTheAlarmAndReleasesTheWaitingThreads) {
  emu::PowerBoard* board = AddBoard(2);
  ASSERT_TRUE(OpenBoardLink(5));
  board->SetFault(emu::LineFault::Silent);
  std::atomic<int> released{0};
  std::thread waiter([&] {
    if (WaitForSingleObject(BoardEvent(kStopHubEvent), INFINITE) == WAIT_OBJECT_0) ++released;
  });
  g_PowerBoard.m_bStartPending = 1;
  WORD params[kBoardCommandParams] = {0x000F};
  BoardTicket queued;
  g_PowerBoard.PostCommand(kBoardStart, params, OnStartPortsDone, &queued);
  // The start never completes; the busy limit is ((4 + 2) x 1500 + 3000 + 50000) / 150 = 413 ticks.
  EXPECT_TRUE(Stepped([&] { return WaitBoardCompletion(kStartEvent, queued); }, 1500));
  waiter.join();
  EXPECT_EQ(released, 1);
  EXPECT_EQ(g_bWatchdogEnded, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Waring Message: RS232 HAS PROBLEM!!!|Info");
  EXPECT_EQ(autoLlfPosts, 0);
  // The watchdog sets the spare event last on its way out.
  ASSERT_TRUE(WaitUntil([] { return EventIsSet(BoardEvent(kSpareEvent)); }));
  // Set once each: start_hub, stop and spare are still there for their waiters; the readings and
  // the handshake are not released.
  for (BoardEventId id : {kStartHubEvent, kStopEvent, kSpareEvent})
    EXPECT_EQ(WaitForSingleObject(BoardEvent(id), 0), WAIT_OBJECT_0) << id;
  for (BoardEventId id : {kStartHubEvent, kStopEvent, kSpareEvent, kAd7904Event, kAdin8051Event, kHandshakeEvent})
    EXPECT_EQ(WaitForSingleObject(BoardEvent(id), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << id;
  // After the end the line counts as broken: a later wait gives up instead of hanging.
  BoardTicket reading;
  EXPECT_TRUE(g_PowerBoard.PostCommand(kBoardAd7904, params, OnAd7904Reply, &reading));
  EXPECT_FALSE(Stepped([&] { return WaitBoardCompletion(kAd7904Event, reading); }, 500));
  EXPECT_FALSE(WaitBoardCompletion(kStopEvent, BoardTicket{}));
}

TEST_F(PowerBoardTest, ALateCompletionAfterTheWatchdogGaveUpDoesNotReleaseTheNextWait) {
  AddBoard(2);
  ASSERT_TRUE(OpenBoardLink(5));
  // The board waits 20 s between two outputs it switches: a stop of four ports answers after 60 s.
  ASSERT_TRUE(g_PowerBoard.PostDelay(20000));
  ASSERT_TRUE(StepUntilReal([] { return g_PowerBoard.GetQueueCount() == 0; }, 100));
  // The board's pauses between outputs are machine time the test steps, as the waits below are: a
  // pause that took its time at once would answer before the wait gives up.
  scope.machine().clock().SetSleepsAdvance(false);
  // The watchdog ends: the line counts as broken from now on.
  g_bWatchdogStop = 1;
  ASSERT_TRUE(StepUntilReal([] { return g_bWatchdogEnded.load() == 1; }, 500));

  g_PowerBoard.m_bPortsStopped = 0;
  BoardTicket late;
  ASSERT_TRUE(g_PowerBoard.PostStopPorts(0x000F, &late));
  EXPECT_FALSE(Stepped([&] { return WaitBoardCompletion(kStopEvent, late); }, 500));  // given up after 10 s
  BoardTicket next;
  ASSERT_TRUE(g_PowerBoard.PostStopPorts(0x000F, &next));
  // The first stop's answer comes now and sets the stop event; the second stop is sent after it.
  ASSERT_TRUE(StepUntilReal([] { return g_PowerBoard.m_bPortsStopped.load() == 1; }, 500));
  EXPECT_FALSE(Stepped([&] { return WaitBoardCompletion(kStopEvent, next); }, 500));
  // The board pauses 60 s in the second stop too: stepped through here rather than run through by
  // the machine's clock at its pace after the test.
  const std::int64_t pausesEnd = Now() + 60000;
  EXPECT_TRUE(StepUntilReal([&] { return Now() >= pausesEnd && scope.machine().clock().Sleepers() == 0; }, 1000));
}

}  // namespace
}  // namespace qvtest
