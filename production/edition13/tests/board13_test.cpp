// Edition 1.3's power board: the watchdog's limits in 1.5 s ticks, the probe past boards it must
// not take, and the START and STOP buttons through the button poll of the emulated board.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win/threads.h"
#include "production/device/tests/serial_fixture.h"
#include "production/edition13/run/board13.h"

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
    ClosePowerBoardLink();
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

TEST_F(Board13Test, StartButtonPowersTheDutPortsAndPostsAutoLlfOnceTheDrivesAreCounted) {
  emu::PowerBoard* board = AddBoard(2, 2);
  ASSERT_TRUE(OpenBoardLink(20));
  ASSERT_EQ(g_bBoardFound, 1);
  // The watchdog polls the buttons on its idle ticks.
  ASSERT_TRUE(Eventually([&] { return Polls(board) >= 1; }));
  const DWORD pressed = GetTickCount();
  board->PressButton("START_EVENT");
  ASSERT_TRUE(Eventually([&] { return Has(board->Commands(), "start 0003"); }));
  // The board logs a command as it reads it and switches its outputs as it answers.
  EXPECT_TRUE(Eventually([&] { return board->PoweredMask() == 0x0003; })) << board->PoweredMask();
  ASSERT_TRUE(Eventually([&] { return autoLlfPosts == 1; }));
  // Four equal counts of one second each and the settling pause, on the machine's clock.
  EXPECT_GE(GetTickCount() - pressed, 4000u + e13::kStartSettleMs);
  EXPECT_EQ(g_PowerBoard.m_bPortsStarted, 1);
  EXPECT_EQ(e13::g_ActivePortValue, 0x0003);
  // STOP right after the start is blocked, and a second START does nothing.
  for (const char* button : {"STOP_EVENT", "START_EVENT"}) {
    const int polls = Polls(board);
    board->PressButton(button);
    ASSERT_TRUE(Eventually([&] { return Polls(board) >= polls + 2; })) << button;
  }
  const auto c = board->Commands();
  EXPECT_FALSE(Has(c, "stop 0003"));
  EXPECT_EQ(std::count(c.begin(), c.end(), "start 0003"), 1);
  EXPECT_EQ(autoLlfPosts, 1);
  // Once END_SESSION has cleared the block, STOP switches the ports off.
  e13::g_StopBlocked = 0;
  board->PressButton("STOP_EVENT");
  ASSERT_TRUE(Eventually([&] { return Has(board->Commands(), "stop 0003"); }));
  ASSERT_TRUE(Eventually([&] { return board->PoweredMask() == 0; }));
  ASSERT_TRUE(Eventually([&] { return e13::g_StopBlocked == 1; }));
}

}  // namespace
}  // namespace qvtest
