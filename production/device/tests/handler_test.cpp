// The automatic handler's protocol against the emulated handler over a pty: sessions, lock,
// START_TEST and its acknowledgement, TIMEOUT, lot fields, DOWNLOADINI and FINISH, and lines that
// must change nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/machine/host_fs.h"
#include "platform/win/threads.h"
#include "testing/production/device/serial_fixture.h"

namespace qvtest {
namespace {

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";
namespace fs = std::filesystem;

std::string WinPath(const std::string& host) {
  std::string w = "C:" + host;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

class HandlerTest : public SerialLine {
 protected:
  void SetUp() override {
    SerialLine::SetUp();
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                      HubJson(kHubA, 0, 1, Ports(4, {{1, DriveJson("QVH1")}, {2, DriveJson("QVH2")}}))}));
    handler = Serial().AddHandler(1);
    // The clock stands still: the test moves it for the waits it must see run out.
    HoldClock();
    CountHandlerPasses();
    ASSERT_TRUE(OpenHandlerPort());
    EXPECT_TRUE(HandlerLinkOpen());
  }
  void TearDown() override {
    Stepping([] {
      CloseHandlerLink();
      ClosePowerBoardLink();  // a test that stopped early leaves no watchdog behind
    });
    SerialLine::TearDown();
  }
  std::optional<std::string> Ask(const std::string& line, int ms = 5000) {
    handler->Send(line);
    return Next(ms);
  }
  std::optional<std::string> Next(int ms = 5000) { return NextAnswerOf(*handler, ms); }
  // A condition that the program brings about while the clock is stepped (`ms`: real time).
  template <class F>
  bool Until(F f, int ms = 20000) {
    return StepUntilReal(f, 100, ms);
  }
  // A power board on COM2 switching DUT ports 1 to `ports`, found by the probe (COM1 is the
  // handler's: passed over); the drive wait gives up after 5 s.
  emu::PowerBoard* OpenBoard(int ports) {
    g_SerialSettings.MaxWaitTimeAfterHubPwrEn = 5;
    std::vector<platform::BoardOutput> outputs;
    for (int p = 1; p <= ports; ++p) outputs.push_back({1, p});
    emu::PowerBoard* board = Serial().AddPowerBoard(2, {}, outputs, {});
    EXPECT_TRUE(OpenBoardLink(5));
    return board;
  }
  ::testing::AssertionResult Silent(int ms = 400) { return SilentOn(*handler, ms); }

  emu::AutoHandler* handler = nullptr;
};

TEST_F(HandlerTest, SessionValuesAreCheckedAndCounted) {
  struct Case {
    const char* line;
    const char* answer;
  } cases[] = {
      {"INIT_SESSION_VALUE 10", "INIT_SESSION_VALUE_ACK"}, {"BEGIN_SESSION 11", "BEGIN_SESSION_ACK"},
      {"BEGIN_SESSION 17", "BEGIN_SESSION_NACK"},          {"END_SESSION 11", "END_SESSION_ACK"},
      {"END_SESSION 11", "END_SESSION_NACK"},              {"BEGIN_SESSION 13", "BEGIN_SESSION_ACK"},
      {"INIT_SESSION_VALUE    0x1F", "INIT_SESSION_VALUE_ACK"}, {"BEGIN_SESSION 20", "BEGIN_SESSION_ACK"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(c.line), c.answer) << c.line;
  EXPECT_EQ(g_HandlerState.dwSessionValue, 0x20u);
}

TEST_F(HandlerTest, LockAndUnlockAndLinesThatChangeNothing) {
  EXPECT_EQ(Ask("LOCK"), "LOCK_ACK");
  EXPECT_TRUE(HandlerFlags() & kHandlerLocked);
  EXPECT_TRUE(HasNote("lock"));
  // LF alone, or CR LF, does not end a line the protocol knows.
  handler->SendRaw("UNLOCK\n");
  EXPECT_TRUE(Silent());
  handler->SendRaw("UNLOCK\r\n");
  EXPECT_TRUE(Silent());
  // Garbage, a short line that spoils the next one, an over-long line, a line in pieces.
  handler->SendWithFault("UNLOCK", emu::LineFault::Garbage);
  handler->SendRaw("\r");
  EXPECT_TRUE(Silent());
  handler->SendRaw("AB\r");
  handler->Send("UNLOCK");
  EXPECT_TRUE(Silent());
  handler->SendWithFault("UNLOCK", emu::LineFault::Long);
  handler->SendRaw("\r");
  EXPECT_TRUE(Silent());
  EXPECT_TRUE(HandlerFlags() & kHandlerLocked);
  EXPECT_FALSE(HasNote("unlock"));
  handler->SendWithFault("UNLOCK", emu::LineFault::Split);
  EXPECT_EQ(Next(5000), "UNLOCK_ACK");
  EXPECT_FALSE(HandlerFlags() & kHandlerLocked);
  handler->SendRaw("LOCK\n\r");
  EXPECT_EQ(Next(5000), "LOCK_ACK");
  // Six CRs in one read are one line that is no command; the next command is whole.
  handler->SendRaw("\r\r\r\r\r\r");
  EXPECT_TRUE(Silent());
  EXPECT_EQ(Ask("UNLOCK"), "UNLOCK_ACK");
}

TEST_F(HandlerTest, StartTestPostsAutoLlfOnceTheDrivesAreThereAndTheRunEndIsAcknowledged) {
  EXPECT_EQ(Ask("LOCK"), "LOCK_ACK");
  handler->Send("START_TEST 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
  ASSERT_TRUE(Until([&] { return autoLlfPosts == 1; }, 20000));
  EXPECT_EQ(PresentPorts(), 2);
  EXPECT_FALSE(scanning);  // paused again before the run starts
  EXPECT_TRUE(HasNote("enable-autollf"));
  EXPECT_EQ(g_HandlerState.wPortMask, 0x0003);
  EXPECT_TRUE(Silent(200));

  AppendHandlerCodeText(" 00 45");
  SetHandlerFlags(kHandlerRunFinished);
  EXPECT_EQ(Next(5000), "START_TEST_ACK  00 45");
  EXPECT_TRUE(HasNote("lot-end"));
  EXPECT_TRUE(Until([] { return HandlerCodeText().empty(); }));
  EXPECT_FALSE(HandlerFlags() & kHandlerRunFinished);

  // The last parameter alone selects port 16 (not counted by the drive wait, which gives up).
  g_SerialSettings.MaxWaitTimeAfterHubPwrEn = 3;
  handler->Send("START_TEST 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 A");
  ASSERT_TRUE(Until([&] { return autoLlfPosts == 2; }, 20000));
  EXPECT_EQ(g_HandlerState.wPortMask, 0x8000);
}

// A handler repeats @LOT until it is echoed and then sends START_TEST at once: a repeat still
// unread reaches the tool together with START_TEST. Each line is a command of its own; a START_TEST
// taken as the tail of the @LOT would leave the line waiting for a run that never starts.
TEST_F(HandlerTest, LinesThatArriveTogetherAreEachCarriedOut) {
  handler->SendRaw("INIT_SESSION_VALUE 10\rBEGIN_SESSION 11\rLOCK\r");
  EXPECT_EQ(Next(5000), "INIT_SESSION_VALUE_ACK");
  EXPECT_EQ(Next(5000), "BEGIN_SESSION_ACK");
  EXPECT_EQ(Next(5000), "LOCK_ACK");

  handler->SendRaw("@LOT:OP01|LOT0001|PC01|H01|\rSTART_TEST 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0\r");
  EXPECT_EQ(Next(5000), "@LOT:OP01|LOT0001|PC01|H01|");
  ASSERT_TRUE(Until([&] { return autoLlfPosts == 1; }, 20000)) << "START_TEST was not carried out";
  EXPECT_EQ(g_HandlerState.wPortMask, 0x0003);
  EXPECT_EQ(LotField(1), "LOT0001");
  EXPECT_TRUE(Silent(200)) << "START_TEST answers only at the run's end";

  // A short piece still spoils the line it comes with, and a line in two reads is one line.
  handler->SendRaw("AB\rUNLOCK\r");
  EXPECT_TRUE(Silent());
  EXPECT_TRUE(HandlerFlags() & kHandlerLocked);
  handler->SendRaw("UNLO");
  EXPECT_TRUE(Silent(200));
  handler->SendRaw("CK\rBEGIN_SESSION 11\r");
  EXPECT_EQ(Next(5000), "UNLOCK_ACK");
  EXPECT_EQ(Next(5000), "BEGIN_SESSION_ACK");
}

TEST_F(HandlerTest, TheHandlerLineRunsAt9600BaudEightBitsNoParityOneStopBit) {
  ExpectEightNoneOne(LineSettings(kHandlerLink), 9600);
}

TEST_F(HandlerTest, WithoutTheBoardStartTestWaitsThreeSecondsBeforeTheDriveWait) {
  g_SerialSettings.HubDevEqlMRXDevTimes = 1;
  std::atomic<std::int64_t> postedAt{-1};
  g_SerialHost.postAutoLlf = [&] { postedAt = Now(); };
  DEVICE_TOOL tool;
  tool.ScanUsbTopology();
  ASSERT_EQ(PresentPorts(), 2);
  const std::int64_t sent = Now();
  handler->Send("START_TEST 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
  // Each step goes to the next poll once the wait has armed its timer for it, so that no poll comes
  // later than its second.
  std::optional<std::int64_t> stepped;
  ASSERT_TRUE(Eventually([&] {
    if (postedAt >= 0) return true;
    const auto due = DriveWaitPollDue();
    if (due && due != stepped && *due > Now()) {
      stepped = due;
      held->Advance(*due - Now());
    }
    return false;
  }));
  // 3 s, then one 1-second poll that finds both drives.
  EXPECT_GE(postedAt - sent, 4000);
  EXPECT_LT(postedAt - sent, 5000);
}

TEST_F(HandlerTest, TimeoutStopsTheRunAndTheEndIsATimeoutAck) {
  handler->Send("TIMEOUT");
  EXPECT_TRUE(Until([&] { return (HandlerFlags() & kHandlerTimeout) != 0; }));
  EXPECT_TRUE(HasNote("stop"));
  EXPECT_TRUE(Silent(200));
  AppendHandlerCodeText(" 29 00");
  SetHandlerFlags(kHandlerRunFinished);
  EXPECT_EQ(Next(5000), "TIMEOUT_ACK  29 00");
  EXPECT_TRUE(Until([] { return (HandlerFlags() & (kHandlerTimeout | kHandlerRunFinished)) == 0; }));
}

TEST_F(HandlerTest, LotFieldsAreEchoedAndAPathOutOfTheFolderIsRefused) {
  EXPECT_EQ(Ask("@LOT:OP1|LOT-7.a|PC2|H4|"), "@LOT:OP1|LOT-7.a|PC2|H4|");
  EXPECT_EQ(LotField(0), "OP1");
  EXPECT_EQ(LotField(1), "LOT-7.a");
  EXPECT_EQ(LotField(3), "H4");
  EXPECT_TRUE(HasNote("lot4=H4"));
  EXPECT_EQ(g_bLotFieldsFlag, 1);
  // No separator after the fourth field: three boxes filled.
  EXPECT_EQ(Ask("@LOT:OPX+LOT8+PC3+H9"), "@LOT:OPX+LOT8+PC3+H9");
  EXPECT_EQ(LotField(1), "LOT8");
  EXPECT_EQ(LotField(3), "H4");

  for (const char* bad : {"@LOT:OP|..|PC|H|", "@LOT:OP|a/b|PC|H|", "@LOT:OP|a\\b|PC|H|", "@LOT:OP|C:x|PC|H|",
                          "@LOT:OP|../up|PC|H|", "@LOT:OP|L|PC|H|X|", "@LOT:OP|0123456789012345678901234567890|PC|H|"}) {
    handler->Send(bad);
    EXPECT_TRUE(Silent(300)) << bad;
    EXPECT_EQ(LotField(1), "LOT8") << bad;
  }
  EXPECT_EQ(Ask("LOCK"), "LOCK_ACK");  // the refusals left the handler ready
  // Blanks and other characters a file name may hold are taken and echoed.
  EXPECT_EQ(Ask("@LOT:OP 1|LOT 7 (B)|PC 2|H#4|"), "@LOT:OP 1|LOT 7 (B)|PC 2|H#4|");
  EXPECT_EQ(LotField(1), "LOT 7 (B)");
  EXPECT_EQ(LotField(3), "H#4");
}

TEST_F(HandlerTest, FinishCopiesTheSummaryAndDownloadIniTakesTheConfiguration) {
  std::string d = scope.stateDir() + "/ddrive";
  fs::create_directories(d + "/SUM");
  scope.machine().MountDrive('D', std::make_shared<platform::HostFolderFs>(d));
  EXPECT_EQ(Ask("@LOT:OP1|LOT9|PC2|H4|"), "@LOT:OP1|LOT9|PC2|H4|");
  EXPECT_EQ(Ask("FINISH"), "FINISHFAIL");  // no summary and no target folder
  std::ofstream(d + "/SUM/LOT9_2026_12_14_08_00_00.txt") << "summary";
  fs::create_directories(d + "/summary");
  EXPECT_EQ(Ask("FINISH"), "FINISHOK");
  std::ifstream copied(d + "/summary/LOT9_2026_12_14_08_00_00.txt");
  std::string text;
  copied >> text;
  EXPECT_EQ(text, "summary");
  // A refused lot line leaves the summary where it is and writes nothing anywhere.
  handler->Send("@LOT:OP1|..\\..\\x|PC2|H4|");
  EXPECT_TRUE(Silent(300));
  int files = 0;
  for (auto& e : fs::recursive_directory_iterator(scope.stateDir() + "/ddrive")) files += e.is_regular_file();
  EXPECT_EQ(files, 2);

  std::string cfg = scope.stateDir() + "/cfg";
  fs::create_directories(cfg);
  g_SerialSettings.CONFIGPATH = WinPath(cfg);
  EXPECT_EQ(Ask("DOWNLOADINI"), "DOWNLOADINI NO_FILE_NAME");
  EXPECT_TRUE(HasNote("pass-fail-0"));
  std::ofstream(cfg + "/NEWLOT.ini") << "[CONFIG]\n";
  EXPECT_EQ(Ask("DOWNLOADINI"), "DOWNLOADINIOK");
  EXPECT_TRUE(HasNote("config=NEWLOT"));
  EXPECT_TRUE(fs::exists(cfg + "/NEWLOT.cfg"));
  EXPECT_FALSE(fs::exists(cfg + "/NEWLOT.ini"));
  // A copy that fails (a folder stands where the .cfg goes) keeps the .ini; the reply stays the same.
  std::ofstream(cfg + "/NEXT.ini") << "[CONFIG]\n";
  fs::create_directories(cfg + "/NEXT.cfg");
  EXPECT_EQ(Ask("DOWNLOADINI"), "DOWNLOADINIOK");
  EXPECT_TRUE(fs::exists(cfg + "/NEXT.ini"));
  EXPECT_TRUE(fs::is_directory(cfg + "/NEXT.cfg"));

  // The tool's own settings and counters are never taken for a product .ini.
  const std::string own = scope.stateDir() + "/own";
  fs::create_directories(own);
  g_SerialSettings.CONFIGPATH = WinPath(own);
  for (const char* f : {"Default.ini", "default.ini", "information.ini", "INFORMATION_old.ini"})
    std::ofstream(own + "/" + f) << "[Test Result]\n";
  EXPECT_EQ(Ask("DOWNLOADINI"), "DOWNLOADINI NO_FILE_NAME");
  std::ofstream(own + "/ZLOT.ini") << "[CONFIG]\n";
  EXPECT_EQ(Ask("DOWNLOADINI"), "DOWNLOADINIOK");
  EXPECT_TRUE(HasNote("config=ZLOT"));
  EXPECT_TRUE(fs::exists(own + "/ZLOT.cfg"));
  for (const char* f : {"Default.ini", "default.ini", "information.ini", "INFORMATION_old.ini"})
    EXPECT_TRUE(fs::exists(own + "/" + f)) << f;
  for (const char* f : {"Default.cfg", "default.cfg", "information.cfg", "INFORMATION_old.cfg"})
    EXPECT_FALSE(fs::exists(own + "/" + f)) << f;
}

TEST_F(HandlerTest, InBoardModeStartTestSwitchesThePortsAndTheAckComesAfterTheyAreOff) {
  g_SerialSettings.RS232Enable = 1;
  g_SerialSettings.DUT = 0x000F;
  emu::PowerBoard* board = OpenBoard(4);
  ASSERT_EQ(g_bBoardFound, 1);
  EXPECT_EQ(board->PoweredMask(), 0);

  struct Case {
    int seppwren;
    std::vector<std::string> codes;  // what each group's run leaves in the code text
    std::string ack;
    int runs;
  } cases[] = {
      {0, {" 00 00 00 45"}, "START_TEST_ACK  00 00 00 45", 1},
      {1, {" 00 00 00 45", " 00 00 00 00"}, "START_TEST_ACK  00 00 00 45  00 00 00 00", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seppwren);
    g_SerialSettings.SEPPWREN = static_cast<BYTE>(c.seppwren);
    autoLlfPosts = 0;
    handler->Send(c.seppwren ? "START_TEST 1 1 1 1 1 1 1 1 0 0 0 0 0 0 0 0" : "START_TEST 1 1 1 1 0 0 0 0 0 0 0 0 0 0 0 0");
    for (int run = 0; run < c.runs; ++run) {
      ASSERT_TRUE(Until([&] { return autoLlfPosts == run + 1; }, 20000)) << run;
      if (run == 0) {
        EXPECT_EQ(PresentPorts(), 2);  // the line has drives on ports 1 and 2 only
        EXPECT_EQ(board->PoweredMask(), 0x000F);
      }
      handler->Send("LOCK");
      EXPECT_TRUE(Silent(300)) << "busy until the acknowledgement";
      AppendHandlerCodeText(c.codes[static_cast<std::size_t>(run)].c_str());
      SetHandlerFlags(kHandlerRunFinished);
    }
    EXPECT_EQ(Next(20000), c.ack);
    EXPECT_TRUE(Silent(300));  // one acknowledgement per cycle (and the clean-up after it is done)
    EXPECT_EQ(board->PoweredMask(), 0);
    {
      std::lock_guard lock(TopologyMutex());
      EXPECT_EQ(g_Topology.nPreviousScanMode, kScanModeReverify);
      const PORT_MAP_ENTRY& m = g_Topology.portMap[0];
      EXPECT_EQ(g_Topology.table.hubs[m.bHubIndex].bKind[m.bHubSlot], kPortKindNone);
    }
    EXPECT_EQ(HandlerFlags() & (kHandlerRunFinished | kHandlerSecondGroup), 0);
    EXPECT_EQ(Ask("UNLOCK"), "UNLOCK_ACK");
  }
  auto commands = board->Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "start 00f0"), commands.end());
  Stepping([] { ClosePowerBoardLink(); });
}

TEST_F(HandlerTest, ATimeoutInTheFirstGroupEndsTheCycleWithTheSecondGroupAsStopped) {
  g_SerialSettings.RS232Enable = 1;
  g_SerialSettings.SEPPWREN = 1;
  g_SerialSettings.DUT = 0x00FF;
  emu::PowerBoard* board = OpenBoard(8);
  ASSERT_EQ(g_bBoardFound, 1);
  // Ports 1-4 in the first group; 6 and 8 of the second group are selected.
  handler->Send("START_TEST 1 1 1 1 0 1 0 1 0 0 0 0 0 0 0 0");
  ASSERT_TRUE(Until([&] { return autoLlfPosts == 1; }, 20000));
  EXPECT_EQ(board->PoweredMask(), 0x000F);
  handler->Send("TIMEOUT");
  ASSERT_TRUE(Until([&] { return (HandlerFlags() & kHandlerTimeout) != 0; }));
  // The run reports every tool port.
  AppendHandlerCodeText(" 00 45 29 50 00 00 00 00 00 00 00 00 00 00 00 00");
  SetHandlerFlags(kHandlerRunFinished);
  // Ports 1-4 as the run left them, then 29 for each selected port of the second group, 00 for the others.
  EXPECT_EQ(Next(20000), "TIMEOUT_ACK  00 45 29 50 00 29 00 29");
  EXPECT_TRUE(Silent(300));
  EXPECT_EQ(autoLlfPosts, 1) << "the second group is not run";
  EXPECT_EQ(board->PoweredMask(), 0);
  EXPECT_EQ(HandlerFlags() & (kHandlerTimeout | kHandlerRunFinished | kHandlerSecondGroup), 0);
  EXPECT_TRUE(HandlerCodeText().empty());
  Stepping([] { ClosePowerBoardLink(); });
}

TEST(HandlerLines, BusyOverLongAndManyWordedLinesStayInBounds) {
  ResetHandlerState();
  g_SerialHost = SERIAL_HOST{};
  g_SerialSettings = SERIAL_SETTINGS{};
  g_SerialSettings.RS232Enable = 1;  // no END_SESSION pause
  auto run = [](std::string line, std::string& reply) {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back(0);
    char out[kHandlerReplySize] = {};
    int r = ProcessHandlerCommand(buf.data(), out);
    reply = out;
    return r;
  };
  std::string reply;
  std::string many = "INIT_SESSION_VALUE 5";
  for (int i = 0; i < 60; ++i) many += " 7";
  EXPECT_EQ(run(many + "\r", reply), 1);
  EXPECT_EQ(reply, "INIT_SESSION_VALUE_ACK\n\r");
  EXPECT_EQ(g_HandlerState.dwSessionValue, 6u);
  EXPECT_EQ(run("@LOT:" + std::string(1500, 'A') + "|\r", reply), 0);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(g_HandlerState.bReady, 1);
  g_HandlerState.bReady = 0;  // a command in progress
  EXPECT_EQ(run("LOCK\r", reply), 0);
  EXPECT_FALSE(HandlerFlags() & kHandlerLocked);
  EXPECT_EQ(run("TIMEOUT\r", reply), 0);
  EXPECT_TRUE(HandlerFlags() & kHandlerTimeout);
  EXPECT_EQ(g_HandlerState.bReady, 1);
  EXPECT_EQ(run("@LOT:A|B|C|D|\n\r", reply), 1);
  EXPECT_EQ(reply, "@LOT:A|B|C|D|\n\r");
  ResetHandlerState();
  g_SerialSettings = SERIAL_SETTINGS{};
}

TEST(HandlerLines, LockAndUnlockAnswerFromTheDialogsLockState) {
  ResetHandlerState();
  g_SerialHost = SERIAL_HOST{};
  g_SerialSettings = SERIAL_SETTINGS{};
  auto run = [](const char* line) {
    std::string text(line);
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    char out[kHandlerReplySize] = {};
    ProcessHandlerCommand(buf.data(), out);
    return std::string(out);
  };
  // No dialog takes the lock: the handler is told so.
  EXPECT_EQ(run("LOCK\r"), "LOCK_NACK\n\r");
  EXPECT_FALSE(HandlerFlags() & kHandlerLocked);
  SetHandlerFlags(kHandlerLocked);
  EXPECT_EQ(run("UNLOCK\r"), "UNLOCK_NACK\n\r");
  EXPECT_TRUE(HandlerFlags() & kHandlerLocked);
  // A dialog whose LockControls sets the bit.
  g_SerialHost.lockControls = [] { SetHandlerFlags(kHandlerLocked); };
  g_SerialHost.unlockControls = [] { ClearHandlerFlags(kHandlerLocked); };
  EXPECT_EQ(run("UNLOCK\r"), "UNLOCK_ACK\n\r");
  EXPECT_EQ(run("LOCK\r"), "LOCK_ACK\n\r");
  g_SerialHost = SERIAL_HOST{};
  ResetHandlerState();
}

TEST(HandlerLines, ParseHandlerCommandClassifies) {
  struct Case {
    const char* line;
    int code;
    int port;
  } cases[] = {{"PORT_STS\r", 1, -1}, {"LOCK", 2, -1},          {"SITE_STS", 3, -1}, {"START_TEST 0A\r", 4, 10},
               {"UNLOCK\r", 5, -1},   {"TIMEOUT", 6, -1},       {"FINISH", 7, -1},   {"xCMDx", 8, -1},
               {"LOCK\n", kUnknownHandlerCommand, -1},          {"", kUnknownHandlerCommand, -1}};
  for (const auto& c : cases) {
    int port = -1;
    EXPECT_EQ(ParseHandlerCommand(c.line, &port), c.code) << c.line;
    EXPECT_EQ(port, c.port) << c.line;
  }
}

TEST(LotNames, SafeSet) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {{"", true},          {"LOT-7_a.b", true},  {"..", false},      {"a..b", false},
               {"a/b", false},      {"a\\b", false},      {"C:", false},      {"a b", true},
               {"LOT 7 (A)", true}, {"#1+2=3,&@!", true}, {"\xB2\xA3\xAB\x7E", true},
               {"x\ty", false},     {"a\x7F", false},     {"a\x1F", false},   {"a<b", false},
               {"a>b", false},      {"a\"b", false},      {"a|b", false},     {"a?b", false},
               {"a*b", false},      {"0123456789012345678901234567", true}, {"01234567890123456789012345678901", false}};
  for (const auto& c : cases) EXPECT_EQ(IsSafeLotName(c.name), c.safe) << c.name;
}

// The tool closes the line while the handler's reader is inside a call on the window that takes
// longer than the stop's limit: the close returns only after that call has ended, so the window
// may then take its calls back and go.
TEST_F(HandlerTest, ClosingTheLineWaitsForACallOfTheReaderOnTheWindow) {
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> lineOpenAtEnd{false};
  // The hooks are set while no reader runs, as the window sets them.
  CloseHandlerLink();
  g_SerialHost.lockControls = [&] {
    inside = true;
    // A call that takes four times the stop's limit of machine time.
    const std::int64_t entered = Now();
    while (Now() - entered < 4 * kLinkStopLimitMs) std::this_thread::yield();
    DWORD errors = 0;
    COMSTAT stat{};
    lineOpenAtEnd = ClearCommError(g_ComPorts[kHandlerLink].hPort, &errors, &stat) != FALSE;
    finished = true;
  };
  ASSERT_TRUE(OpenHandlerPort());
  handler->Send("LOCK");
  ASSERT_TRUE(Until([&] { return inside.load(); }));
  Stepping([] { CloseHandlerLink(); }, kLinkStopRetryMs);
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(lineOpenAtEnd.load());
  EXPECT_FALSE(HandlerLinkOpen());
  // As the window does once the line is closed; the reader is gone and calls nothing any more.
  g_SerialHost = SERIAL_HOST{};
  // The line opens again and its new reader answers (the answer to LOCK may be on the line still).
  while (handler->NextAnswer(0)) {
  }
  ASSERT_TRUE(OpenHandlerPort());
  EXPECT_EQ(Ask("INIT_SESSION_VALUE 5"), "INIT_SESSION_VALUE_ACK");
}

}  // namespace
}  // namespace qvtest
