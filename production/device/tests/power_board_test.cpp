// The power board: command texts, the command ring, the probe and handshake against the emulated
// board, drives that appear and vanish with the board's start and stop, and the watchdog.
#include <gtest/gtest.h>

#include "platform/win/files.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "production/device/tests/serial_fixture.h"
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
    // The handshake's 1000 ms must leave the board time to answer on a busy test machine.
    scope.machine().clock().SetSpeed(5);
  }
  void TearDown() override {
    ClosePowerBoardLink();
    SerialLine::TearDown();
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
  ASSERT_TRUE(OpenPowerBoardPort());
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
  ASSERT_TRUE(Eventually([&] { return autoLlfPosts == 1; }, 10000));
  EXPECT_EQ(PresentPorts(), 4);
  EXPECT_EQ(board->PoweredMask(), 0x000F);
  EXPECT_EQ(g_PowerBoard.m_bPortsStarted, 1);
  EXPECT_EQ(g_PowerBoard.m_bStartPending, 0);

  EXPECT_TRUE(WaitBoardCompletion(kStopEvent, g_PowerBoard.PostStopPorts(0x0005)));
  EXPECT_EQ(ScanNow(), 2);
  EXPECT_EQ(g_Topology.portMap[0].nPresent, 0);
  EXPECT_EQ(g_Topology.portMap[1].nPresent, 1);

  // Measurements land in the dialog's reading texts.
  params[0] = 0x000F;
  EXPECT_TRUE(WaitBoardCompletion(kAd7904Event, g_PowerBoard.PostCommand(kBoardAd7904, params, OnAd7904Reply)));
  EXPECT_STREQ(g_CurrentReadings[1], "0121");
  EXPECT_STREQ(g_CurrentReadings[0], "0000");
  EXPECT_TRUE(WaitBoardCompletion(kAdin8051Event, g_PowerBoard.PostCommand(kBoardAdin8051, nullptr, OnAdin8051Reply)));
  EXPECT_STREQ(g_VoltageReading, "0500");
}

TEST_F(PowerBoardTest, AModeOtherThanOneOrTwoFailsTheHandshake) {
  emu::PowerBoardConfig config;
  config.hubCtrlMode = 3;
  AddBoard(1, config);
  EXPECT_FALSE(OpenPowerBoardPort());
  EXPECT_EQ(g_bBoardFound, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Open COM Port Fail !!!|");
}

TEST_F(PowerBoardTest, SilenceRaisesTheAlarmAndReleasesTheWaitingThreads) {
  emu::PowerBoard* board = AddBoard(2);
  ASSERT_TRUE(OpenPowerBoardPort());
  board->SetFault(emu::LineFault::Silent);
  scope.machine().clock().SetSpeed(5000);
  std::atomic<int> released{0};
  std::thread waiter([&] {
    if (WaitForSingleObject(BoardEvent(kStopHubEvent), INFINITE) == WAIT_OBJECT_0) ++released;
  });
  g_PowerBoard.m_bStartPending = 1;
  WORD params[kBoardCommandParams] = {0x000F};
  bool queued = g_PowerBoard.PostCommand(kBoardStart, params, OnStartPortsDone);
  // The start never completes; the busy limit is ((4 + 2) x 1500 + 3000 + 50000) / 150 = 413 ticks.
  EXPECT_TRUE(WaitBoardCompletion(kStartEvent, queued));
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
  EXPECT_FALSE(WaitBoardCompletion(kAd7904Event, g_PowerBoard.PostCommand(kBoardAd7904, params, OnAd7904Reply)));
  EXPECT_FALSE(WaitBoardCompletion(kStopEvent, false));
}

}  // namespace
}  // namespace qvtest
