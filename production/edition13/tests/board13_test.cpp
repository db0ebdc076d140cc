// Edition 1.3's power board: the watchdog's limits in 1.5 s ticks, the probe past boards it must
// not take, and the START and STOP buttons through the button poll of the emulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "platform/win/kernel_object.h"
#include "platform/win/threads.h"
#include "platform/win/timers.h"
#include "testing/production/device/serial_fixture.h"
#include "production/edition13/run/board13.h"
#include "testing/wait_until.h"

namespace qvtest {
namespace {

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

class Watchdog13Test : public ::testing::Test {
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
  static WATCHDOG_COUNTS Counts13() {
    WATCHDOG_COUNTS c;
    c.divisor = e13::kWatchdogDivisor13;
    c.stallLimit = e13::kWatchdogStall13;
    c.lastRead = g_PowerBoard.ReadIndex();
    return c;
  }
  static int AlarmTick(WATCHDOG_COUNTS& c, int most) {
    for (int tick = 1; tick <= most; ++tick)
      if (WatchdogTick(c)) return tick;
    return 0;
  }
};

TEST_F(Watchdog13Test, RunLimitsInTicksOfOneAndAHalfSeconds) {
  struct Case {
    WORD mask;
    bool editionTwo;
    int alarmTick;  // the limit plus one
  } cases[] = {
      {0x000F, false, 42},   // (6 x 1500 + 3000 + 50000) / 1500 = 41
      {0xFFFF, false, 54},   // (18 x 1500 + 53000) / 1500 = 53
      {0x000F, true, 414},   // edition 2.0's divisor 150 stays the default: 413
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alarmTick);
    g_PowerBoard.SetDutMask(c.mask);
    g_PowerBoard.SetDelayValue(0);
    g_SerialSettings.MaxWaitTimeAfterHubPwrEn = 40;
    g_PowerBoard.m_bStartPending = 1;
    WATCHDOG_COUNTS counts = c.editionTwo ? WATCHDOG_COUNTS{} : Counts13();
    EXPECT_EQ(AlarmTick(counts, 1000), c.alarmTick);
    EXPECT_EQ(counts.limit, c.alarmTick - 1);
  }
}

TEST_F(Watchdog13Test, AStalledQueueAlarmsOnItsFortyFirstTick) {
  WATCHDOG_COUNTS counts = Counts13();
  EXPECT_EQ(AlarmTick(counts, 500), 0);  // an empty queue never
  WORD params[kBoardCommandParams] = {};
  ASSERT_TRUE(g_PowerBoard.PostCommand(kBoardStartButtonMode, params, nullptr));
  EXPECT_EQ(AlarmTick(counts, 500), 41);
  WATCHDOG_COUNTS two;
  two.lastRead = g_PowerBoard.ReadIndex();
  EXPECT_EQ(AlarmTick(two, 1000), 401);  // edition 2.0's default
}

class Board13Test : public SerialLine {
 protected:
  void SetUp() override {
    SerialLine::SetUp();
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                      HubJson(kHubA, 0, 1, Ports(4, {{1, DriveJson("QVB1")}, {2, DriveJson("QVB2")}}))}));
    g_SerialSettings.RS232Enable = 1;
    g_SerialSettings.DUT = 0x0003;
    g_SerialSettings.MaxWaitTimeAfterHubPwrEn = 10;
    g_SerialSettings.HubDevEqlMRXDevTimes = 4;
    e13::InstallBoard13();
  }
  void TearDown() override {
    // The close waits for the watchdog's next tick and the reader's read wait: on a held clock,
    // stepped through them.
    if (!held) HoldClock();
    Stepping([] { ClosePowerBoardLink(); });
    e13::RemoveBoard13();
    SerialLine::TearDown();
  }
  emu::PowerBoard* AddBoard(int com, int mode) {
    emu::PowerBoardConfig config;
    config.hubCtrlMode = mode;
    std::vector<platform::BoardOutput> outputs;
    for (int p = 1; p <= 4; ++p) outputs.push_back({1, p});
    return Serial().AddPowerBoard(com, config, outputs, {});
  }
  static bool Has(const std::vector<std::string>& list, const std::string& what) {
    return std::find(list.begin(), list.end(), what) != list.end();
  }
  static int Polls(emu::PowerBoard* board) {
    const auto c = board->Commands();
    return static_cast<int>(std::count(c.begin(), c.end(), "poolingstartbutton_mode1"));
  }
};

TEST_F(Board13Test, TheProbeSkipsSilentGarbledAndModeZeroAndModeThreeBoards) {
  Serial().AddSilentLine(2);
  emu::PowerBoard* garbled = AddBoard(3, 2);
  garbled->SetFault(emu::LineFault::Garbage);
  emu::PowerBoard* mode0 = AddBoard(4, 0);
  emu::PowerBoard* mode3 = AddBoard(5, 3);
  emu::PowerBoard* good = AddBoard(6, 2);
  ASSERT_TRUE(OpenBoardLink(5));
  EXPECT_EQ(g_bBoardFound, 1);
  EXPECT_EQ(g_PowerBoard.m_bHubCtrlMode, 2);
  for (emu::PowerBoard* refused : {mode0, mode3}) {
    const auto c = refused->Commands();
    EXPECT_TRUE(Has(c, "hubctrlmode"));
    EXPECT_FALSE(Has(c, "currentactiveport"));
    EXPECT_FALSE(Has(c, "stop ffff"));
  }
  EXPECT_FALSE(Has(garbled->Commands(), "stop ffff"));
  ASSERT_TRUE(Eventually([&] { return Has(good->Commands(), "stop ffff"); }));
  EXPECT_TRUE(Has(good->Commands(), "currentdelaytime"));
  EXPECT_FALSE(Has(good->Commands(), "start_hub"));
}

TEST_F(Board13Test, EachBoardCommandGoesOutAsSoonAsTheLastIsAnswered) {
  emu::PowerBoard* board = AddBoard(2, 2);
  const DWORD before = GetTickCount();
  ASSERT_TRUE(OpenBoardLink(1));
  const DWORD took = GetTickCount() - before;
  const std::vector<std::string> opening = {"", "hubctrlmode", "currentactiveport", "currentdelaytime", "delay 0000",
                                            "stop ffff"};
  auto c = board->Commands();
  c.resize(std::min(c.size(), opening.size()));
  EXPECT_EQ(c, opening);
  // The opening waits for its stop's answer. A reader that let its 500 ms read wait pass before
  // each command but the first of a burst would have taken at least 2500 ms of machine time.
  EXPECT_LT(took, 1500u);
}

TEST_F(Board13Test, TheHandshakeKeepsTheBoardsActivePortValue) {
  for (const auto& [reply, value] : std::vector<std::pair<const char*, WORD>>{{"0012\r\nCMD> ", 12}, {"0003", 3}}) {
    e13::g_ActivePortValue = 0xBEEF;
    e13::OnActivePortReply(reply);
    EXPECT_EQ(e13::g_ActivePortValue.load(), value) << reply;
  }
  // No port is on at the opening: the board answers "0000".
  AddBoard(2, 2);
  e13::g_ActivePortValue = 0xBEEF;
  ASSERT_TRUE(OpenBoardLink(1));
  EXPECT_EQ(e13::g_ActivePortValue.load(), 0);
}

TEST_F(Board13Test, StartButtonPowersTheDutPortsAndPostsAutoLlfOnceTheDrivesAreCounted) {
  emu::PowerBoard* board = AddBoard(2, 2);
  HoldClock();
  ASSERT_TRUE(OpenBoardLink(20));
  ASSERT_EQ(g_bBoardFound, 1);
  // The board reader and the watchdog, which polls the buttons on its idle ticks.
  constexpr int kLinkThreads = 2;
  ASSERT_TRUE(StepWaitsUntil([&] { return Polls(board) >= 1; }, kLinkThreads));
  const DWORD pressed = GetTickCount();
  board->PressButton("START_EVENT");
  ASSERT_TRUE(StepWaitsUntil([&] { return Has(board->Commands(), "start 0003"); }, kLinkThreads));
  // The board logs a command as it reads it and switches its outputs as it answers.
  EXPECT_TRUE(StepWaitsUntil([&] { return board->PoweredMask() == 0x0003; }, kLinkThreads)) << board->PoweredMask();
  ASSERT_TRUE(StepWaitsUntil([&] { return autoLlfPosts == 1; }, kLinkThreads));
  // Four equal counts of one second each and the settling pause, on the machine's clock.
  EXPECT_GE(GetTickCount() - pressed, 4000u + e13::kStartSettleMs);
  EXPECT_EQ(g_PowerBoard.m_bPortsStarted, 1);
  EXPECT_EQ(e13::g_ActivePortValue, 0x0003);
  // STOP right after the start is blocked, and a second START does nothing.
  for (const char* button : {"STOP_EVENT", "START_EVENT"}) {
    const int polls = Polls(board);
    board->PressButton(button);
    ASSERT_TRUE(StepWaitsUntil([&] { return Polls(board) >= polls + 2; }, kLinkThreads)) << button;
  }
  const auto c = board->Commands();
  EXPECT_FALSE(Has(c, "stop 0003"));
  EXPECT_EQ(std::count(c.begin(), c.end(), "start 0003"), 1);
  EXPECT_EQ(autoLlfPosts, 1);
  // Once END_SESSION has cleared the block, STOP switches the ports off.
  e13::g_StopBlocked = 0;
  board->PressButton("STOP_EVENT");
  ASSERT_TRUE(StepWaitsUntil([&] { return Has(board->Commands(), "stop 0003"); }, kLinkThreads));
  ASSERT_TRUE(StepWaitsUntil([&] { return board->PoweredMask() == 0; }, kLinkThreads));
  ASSERT_TRUE(StepWaitsUntil([&] { return e13::g_StopBlocked == 1; }, kLinkThreads));
}

// A run in power-board mode follows the board's start of the ports; in hub-control mode 1 its end lets
// the operator's STOP through and waits for it, and the STOP switches the ports off. The clock moves
// only while the run's thread is quiet in its wait too: two button polls that come back empty while it
// still waits show that it waits for the button, not for time.
TEST_F(Board13Test, ARunWaitsForTheBoardsStartAndInModeOneForTheOperatorsStop) {
  emu::PowerBoard* board = AddBoard(2, 1);
  HoldClock();
  ASSERT_TRUE(OpenBoardLink(20));
  ASSERT_EQ(g_bBoardFound, 1);
  ASSERT_EQ(g_PowerBoard.m_bHubCtrlMode, 1);
  // The board reader and the watchdog; with the run's thread, one more.
  constexpr int kLinkThreads = 2;
  ASSERT_TRUE(StepWaitsUntil([&] { return Polls(board) >= 1; }, kLinkThreads));

  std::atomic<int> gate{-1};
  std::thread run([&] { gate = e13::WaitForBoardStart() ? 1 : 0; });
  int polls = Polls(board);
  ASSERT_TRUE(StepWaitsUntil([&] { return gate != -1 || Polls(board) >= polls + 2; }, kLinkThreads + 1));
  EXPECT_EQ(gate, -1) << "the run went on before the board started the ports";
  board->PressButton("START_EVENT");
  ASSERT_TRUE(StepWaitsUntil([&] { return gate != -1; }, kLinkThreads + 1));
  run.join();
  EXPECT_EQ(gate, 1);
  EXPECT_TRUE(Has(board->Commands(), "start 0003"));
  // The start completion's last steps (stop blocked, start no longer pending) come after its post:
  // the run's end below clears the block, which the completion must not set again after it.
  ASSERT_TRUE(StepWaitsUntil(
      [&] { return autoLlfPosts == 1 && g_PowerBoard.m_bPortsStarted == 1 && g_PowerBoard.m_bStartPending == 0; },
      kLinkThreads));

  std::atomic<bool> ended{false};
  std::thread end([&] {
    e13::WaitForBoardStopAfterRun();
    ended = true;
  });
  polls = Polls(board);
  ASSERT_TRUE(StepWaitsUntil(
      [&] { return ended.load() || (e13::g_StopBlocked == 0 && Polls(board) >= polls + 2); }, kLinkThreads + 1));
  EXPECT_EQ(e13::g_StopBlocked, 0);
  EXPECT_FALSE(ended.load()) << "the run ended before the operator's STOP";
  EXPECT_EQ(board->PoweredMask(), 0x0003);
  board->PressButton("STOP_EVENT");
  ASSERT_TRUE(StepWaitsUntil([&] { return ended.load(); }, kLinkThreads + 1));
  end.join();
  EXPECT_TRUE(Has(board->Commands(), "stop 0003"));
  EXPECT_TRUE(StepWaitsUntil([&] { return board->PoweredMask() == 0; }, kLinkThreads));
  EXPECT_EQ(e13::g_StopBlocked, 1);
}

// The start completion's drive wait, one poll at a time: the clock stands still while the test sets
// what the next poll finds (port 2 powered or not, as the scan then shows it) and runs only to let
// that poll come. With HubDevEqlMRXDevTimes 4 and MaxWaitTimeAfterHubPwrEn 10 the wait needs four
// counts of 2 in a row and gives up after 11 polls; either way Auto-LLF is posted 500 ms later.
struct DriveWaitCase {
  const char* name;
  unsigned absentAt;  // bit i-1: poll i finds port 2 without its drive
  int polls;          // the poll after which the wait ends
};
void PrintTo(const DriveWaitCase& c, std::ostream* os) { *os << c.name; }

class Board13DriveWaitTest : public Board13Test, public ::testing::WithParamInterface<DriveWaitCase> {
 protected:
  // The wait's poll timer seen from outside: whether it exists, and when it is due.
  struct PollTimer {
    bool exists = false;
    std::optional<std::int64_t> due;
  };
  static PollTimer Poll() {
    PollTimer t;
    HANDLE timer = OpenWaitableTimer(TIMER_ALL_ACCESS, FALSE, "WaitDevRecognizedTimer");
    if (!timer) return t;
    t.exists = true;
    if (auto object = platform::LookupHandleAs<platform::KernelObject>(timer)) {
      std::lock_guard lock(platform::Dispatcher::Mutex());
      t.due = object->DueTimeLocked();
    }
    CloseHandle(timer);
    return t;
  }
};

TEST_P(Board13DriveWaitTest, AutoLlfFollowsFourEqualCountsInARowOrTheLastPoll) {
  const DriveWaitCase& c = GetParam();
  std::atomic<std::int64_t> postedAt{-1};
  g_SerialHost.postAutoLlf = [&] {
    postedAt = Now();
    ++autoLlfPosts;
  };
  emu::PowerBoard* board = AddBoard(2, 2);
  ASSERT_TRUE(OpenBoardLink(20));
  ASSERT_TRUE(Eventually([&] { return Polls(board) >= 1; }));
  auto& clock = scope.machine().clock();
  clock.SetSpeed(1e-6);
  board->PressButton("START_EVENT");
  // Half-second steps bring the watchdog's next button poll; at most one step falls after the
  // wait has armed its first poll, 1000 ms ahead, so none passes it.
  for (int step = 0; !Poll().due; ++step) {
    ASSERT_LT(step, 40) << "no drive wait after START";
    clock.Advance(500);
    WaitUntil([&] { return Poll().due.has_value(); }, std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(Has(board->Commands(), "start 0003"));
  std::int64_t due = *Poll().due;
  int polls = 0;
  for (;;) {
    ASSERT_LT(Now(), due);
    ++polls;
    const bool absent = (c.absentAt >> (polls - 1)) & 1;
    devices->SetPortPower(1, 2, !absent);
    ASSERT_TRUE(Eventually([&] { return PresentPorts() == (absent ? 1 : 2); })) << "poll " << polls;
    EXPECT_EQ(autoLlfPosts, 0) << "before poll " << polls;
    // Run the clock through the poll, then stop it again once the next poll is armed: a tenth of
    // real speed leaves ten real seconds to see that before the next poll could come.
    clock.SetSpeed(0.1);
    clock.Advance(due - Now());
    const std::int64_t polled = due;
    ASSERT_TRUE(WaitUntil([&] {
      const PollTimer t = Poll();
      return !t.exists || (t.due && *t.due > polled);
    }));
    const PollTimer t = Poll();
    clock.SetSpeed(SteppedClock::kHeldSpeed);
    if (!t.exists) break;
    due = *t.due;
    EXPECT_GE(due - polled, 1000);
    ASSERT_LE(polls, 11);
  }
  EXPECT_EQ(polls, c.polls);
  // Posted after the 500 ms settling pause that follows the last poll, not on a later poll: the
  // held clock is moved to the pause's end once the pause has begun.
  std::optional<std::int64_t> pauseEndUs;
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& w : clock.Waits())
      if (w.dueUs && !w.signalsSeen && !w.service) pauseEndUs = w.dueUs;
    return pauseEndUs.has_value() || autoLlfPosts == 1;
  }));
  if (pauseEndUs) clock.Advance((*pauseEndUs - clock.NowUs() + 999) / 1000);
  ASSERT_TRUE(Eventually([&] { return autoLlfPosts == 1; }));
  EXPECT_GE(postedAt - due, 500);
  EXPECT_LT(postedAt - due, 1000);
  EXPECT_EQ(g_PowerBoard.m_bPortsStarted, 1);
  EXPECT_EQ(g_PowerBoard.m_bStartPending, 0);
}

// Polls counted by hand: a count of 1 sets the run back to 0.
const DriveWaitCase kDriveWaitCases[] = {
    {"PresentFromTheFirstPoll", 0x000, 4},
    {"ArrivesAtTheThirdPoll", 0x003, 6},         // runs 1 2 3 4 from poll 3
    {"GoneAtTheFourthPollAndBack", 0x008, 8},    // 1 2 3, then 0, then 1 2 3 4 from poll 5
    {"GoneAtTheSecondAndSixthPolls", 0x022, 10}, // 1, 0, 1 2 3, 0, 1 2 3 4
    {"NeverThere", 0x7FF, 11},                   // posted all the same
};

INSTANTIATE_TEST_SUITE_P(Cases, Board13DriveWaitTest, ::testing::ValuesIn(kDriveWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
