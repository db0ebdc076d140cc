// Edition 1.3's handler command set against the emulated handler on COM1 (and the emulated power
// board on COM2): the exact replies, the line framing, START_TEST's wait and the lines that must
// change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "testing/production/device/serial_fixture.h"
#include "production/edition13/run/handler13.h"
#include "production/edition13/config/tool_settings13.h"

namespace qvtest {
namespace {

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";
namespace fs = std::filesystem;

class Handler13Test : public SerialLine {
 protected:
  void SetUp() override {
    SerialLine::SetUp();
    e13::g_ToolSettings13 = e13::TOOL_SETTINGS{};
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                      HubJson(kHubA, 0, 1, Ports(4, {{1, DriveJson("QVH1")}, {2, DriveJson("QVH2")}}))}));
    handler = Serial().AddHandler(1);
    e13::ResetHandler13();
    e13::g_Handler13Host = e13::HANDLER13_HOST{};
    e13::g_Handler13Host.lotEnded = [this] { Note("lot-end"); };
    // The clock stands still: the test moves it for the waits it must see run out.
    HoldClock();
    CountHandlerPasses(&e13::HandlerProtocolPass13);
    ASSERT_TRUE(OpenHandlerPort());
  }
  void TearDown() override {
    Stepping([] {
      CloseHandlerLink();
      ClosePowerBoardLink();  // a test that stopped early leaves no watchdog behind
    });
    SetHandlerProtocol(nullptr);
    e13::g_Handler13Host = e13::HANDLER13_HOST{};
    SerialLine::TearDown();
  }
  std::optional<std::string> Ask(const std::string& line, int ms = 5000) {
    handler->Send(line);
    return Next(ms);
  }
  std::optional<std::string> Next(int ms = 5000) { return NextAnswerOf(*handler, ms); }
  ::testing::AssertionResult Silent(int ms = 400) { return SilentOn(*handler, ms); }
  // A condition that the program brings about while the clock is stepped (`ms`: real time).
  template <class F>
  bool Until(F f, int ms = 20000) {
    return StepUntilReal(f, 100, ms);
  }
  // A scratch configuration folder of this process, made the settings' CONFIGPATH (as a C: path).
  fs::path ConfigFolder(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::string winFolder = "C:" + folder.string();
    std::replace(winFolder.begin(), winFolder.end(), '/', '\\');
    g_SerialSettings.CONFIGPATH = winFolder;
    return folder;
  }
  emu::PowerBoard* OpenBoard(int ports) {
    g_SerialSettings.RS232Enable = 1;
    g_SerialSettings.MaxWaitTimeAfterHubPwrEn = 5;
    std::vector<platform::BoardOutput> outputs;
    for (int p = 1; p <= ports; ++p) outputs.push_back({1, p});
    emu::PowerBoard* board = Serial().AddPowerBoard(2, {}, outputs, {});
    EXPECT_TRUE(OpenBoardLink(5));
    return board;
  }

  emu::AutoHandler* handler = nullptr;
};

TEST_F(Handler13Test, ScriptedTranscriptGivesTheExactReplies) {
  const std::string transcript = (fs::temp_directory_path() / ("e13_handler_" + std::to_string(::getpid()) + ".txt")).string();
  ASSERT_TRUE(handler->SetTranscript(transcript));
  struct Step {
    const char* line;
    const char* answer;
  } steps[] = {
      {"QUERY_MRX_STS", "QUERY_MRX_STS_ACK UNLOCKED UNCONFIGURED UNDEFINE"},
      {"LOCK", "LOCK_ACK"},
      {"QUERY_MRX_STS", "QUERY_MRX_STS_ACK LOCKED UNCONFIGURED UNDEFINE"},
      {"INIT_SESSION_VALUE 9", "INIT_SESSION_VALUE_ACK"},
      {"BEGIN_SESSION A", "BEGIN_SESSION_ACK"},
      {"BEGIN_SESSION 10", "BEGIN_SESSION_NACK"},
      {"SET_ACTIVEPORT_ID 1 0 0 1 0 0 0 0 0 0 0 0 0 0 0 1", "SET_ACTIVEPORT_ID_ACK"},
      {"GET_LLF_MAXTIME", "GET_LLF_MAXTIME_ACK 07d0"},
      // LF alone ends this reply: the emulated handler sees it only with the next reply's LF CR.
      {"GET_HUBPWRONtoLLF_MAXDELAY", nullptr},
      {"OUTPUT_LOG", "GET_HPOtoLLF_DELAY_ACK 0028\nOUTPUT_LOG_ACK"},
      {"QUERY_LLF_RESULTS", "QUERY_LLF_RESULTS_ACK "},
      {"END_SESSION A", "END_SESSION_ACK"},
      {"BEGIN_SESSION A", "BEGIN_SESSION_NACK"},
      {"BEGIN_SESSION B", "BEGIN_SESSION_ACK"},
      {"END_SESSION 5", "END_SESSION_NACK"},
      {"BEGIN_SESSION C", "BEGIN_SESSION_ACK"},
      {"TIMEOUT", "TIMEOUT_ACK "},
      {"UNLOCK", "UNLOCK_ACK"},
      {"QUERY_MRX_STS", "QUERY_MRX_STS_ACK UNLOCKED UNCONFIGURED UNDEFINE"},
  };
  std::vector<std::string> expected;
  for (const auto& s : steps) {
    handler->Send(s.line);
    expected.push_back(std::string("> ") + s.line);
    if (s.answer == nullptr) {
      // The reply is there, ended by LF alone, before the next command goes out.
      EXPECT_TRUE(Until([&] { return handler->Unframed() == "GET_HPOtoLLF_DELAY_ACK 0028\n"; }, 5000)) << s.line;
      continue;
    }
    EXPECT_EQ(Next(5000), s.answer) << s.line;
    std::string answer = std::string("< ") + s.answer;
    for (std::size_t at; (at = answer.find('\n')) != std::string::npos;) {
      expected.push_back(answer.substr(0, at));
      answer.erase(0, at + 1);
    }
    expected.push_back(answer);
    if (std::string(s.line).rfind("SET_ACTIVEPORT_ID", 0) == 0) {
      EXPECT_EQ(g_HandlerState.wPortMask, 0x8009);
    }
  }
  EXPECT_TRUE(HasNote("lock"));
  EXPECT_TRUE(HasNote("unlock"));
  EXPECT_TRUE(HasNote("stop"));
  // The handler's own transcript, without its time stamps: every line in order, one answer each.
  std::ifstream in(transcript);
  std::vector<std::string> seen;
  for (std::string line; std::getline(in, line);) {
    const std::size_t blank = line.find(' ');
    const bool stamped = blank != std::string::npos && line.size() > blank + 2 &&
                         (line[blank + 1] == '<' || line[blank + 1] == '>') && line[blank + 2] == ' ';
    seen.push_back(stamped ? line.substr(blank + 1) : line);
  }
  EXPECT_EQ(seen, expected);
  fs::remove(transcript);
}

TEST_F(Handler13Test, ActivePortMaskFromTheArguments) {
  struct Case {
    const char* line;
    WORD mask;
  } cases[] = {
      {"SET_ACTIVEPORT_ID 1 0 0 1 0 0 0 0 0 0 0 0 0 0 0 1", 0x8009},
      {"SET_ACTIVEPORT_ID 0 3", 0x0006},   // a larger value also sets the following ports
      {"SET_ACTIVEPORT_ID 0X1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", 0x0001},  // 31 tokens
      {"SET_ACTIVEPORT_ID 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 3", 0x8000},  // kept to 16 bits
      {"SET_ACTIVEPORT_ID", 0x0000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(c.line), "SET_ACTIVEPORT_ID_ACK") << c.line;
    EXPECT_EQ(g_HandlerState.wPortMask, c.mask) << c.line;
  }
}

// What crosses the line (bytes as they are) and the answers it must bring, in order.
TEST_F(Handler13Test, FramingOfCommandLines) {
  struct Case {
    const char* bytes;
    const char* answer;  // nullptr: no answer
  } cases[] = {
      {"LOCK\r", "LOCK_ACK"},
      {"UNLOCK\n\r", "UNLOCK_ACK"},
      {"LOCK", nullptr},  // no CR: not a line yet
      {"\r", "LOCK_ACK"},
      {"AB\r", nullptr},  // 3 bytes: not a line yet, and then one line with what follows
      {"UNLOCK\r", nullptr},
      {"UNLOCK\r", "UNLOCK_ACK"},
      {"lock\r", nullptr},
      {"LOCKED\r", nullptr},
      {"\r\r\r\r", nullptr},
      {"    \r", nullptr},
      {"\r\r\r\r\r\r", nullptr},  // one line of six CRs: nothing of it is left for the next line
      {"LOCK\r", "LOCK_ACK"},
      {"UNLOCK\r", "UNLOCK_ACK"},
      {"UNLOCK\n", nullptr},  // LF alone ends no line; the CR after it does
      {"\r", "UNLOCK_ACK"},
  };
  for (const auto& c : cases) {
    handler->SendRaw(c.bytes);
    if (c.answer)
      EXPECT_EQ(Next(5000), c.answer) << c.bytes;
    else
      EXPECT_TRUE(Silent()) << c.bytes;
  }
  // A line of more than 512 bytes is dropped up to its CR; the link answers the next line.
  handler->SendRaw(std::string(600, 'X'));
  EXPECT_TRUE(Silent());
  handler->SendRaw("LOCK\r");
  EXPECT_TRUE(Silent());
  EXPECT_EQ(Ask("LOCK"), "LOCK_ACK");
  EXPECT_EQ(Ask("UNLOCK"), "UNLOCK_ACK");
}

// A handler repeats INIT_SESSION_VALUE until it is answered and then sends its next command at
// once: a repeat still unread reaches the tool together with it. Each line is a command of its own.
TEST_F(Handler13Test, LinesThatArriveTogetherAreEachCarriedOut) {
  handler->SendRaw("INIT_SESSION_VALUE 9\rINIT_SESSION_VALUE 9\rBEGIN_SESSION A\rLOCK\r");
  for (const char* answer : {"INIT_SESSION_VALUE_ACK", "INIT_SESSION_VALUE_ACK", "BEGIN_SESSION_ACK", "LOCK_ACK"})
    EXPECT_EQ(Next(5000), std::string(answer));
  // A short piece still spoils the line it comes with; a line in two reads is one line, and the
  // rest of an over-long line is dropped only up to its CR.
  handler->SendRaw("AB\rUNLOCK\r");
  EXPECT_TRUE(Silent());
  handler->SendRaw("UNLO");
  EXPECT_TRUE(Silent(200));
  handler->SendRaw("CK\rQUERY_MRX_STS\r");
  EXPECT_EQ(Next(5000), "UNLOCK_ACK");
  EXPECT_EQ(Next(5000), "QUERY_MRX_STS_ACK UNLOCKED UNCONFIGURED UNDEFINE");
  handler->SendRaw(std::string(600, 'X'));
  EXPECT_TRUE(Silent());
  handler->SendRaw("LOCK\rBEGIN_SESSION A\r");
  EXPECT_EQ(Next(5000), "BEGIN_SESSION_ACK");
  EXPECT_TRUE(Silent());
}

TEST_F(Handler13Test, LotLinesFillTheFieldsAndAreEchoed) {
  struct Case {
    const char* line;
    std::vector<std::string> fields;  // LOT_INFO's four fields after the line
    std::vector<std::string> shown;   // edit boxes filled
  } cases[] = {
      {"@LOT:OP7|LOT42|SYS3|H1|", {"OP7", "LOT42", "SYS3", "H1"}, {"lot1=OP7", "lot2=LOT42", "lot3=SYS3", "lot4=H1"}},
      {"@LOT:A+B|C", {"A", "B", "", ""}, {"lot1=A", "lot2=B"}},
      {"@LOT:1|2|3|4|5|6|", {"1", "2", "3", "4"}, {"lot1=1", "lot2=2", "lot3=3", "lot4=4"}},
      {"@LOT:OP|..\\..\\x|S|H|", {"OP", "", "S", "H"}, {"lot1=OP", "lot2=", "lot3=S", "lot4=H"}},
      {"@LOT:0123456789012345678901234567890123|L|", {"01234567890123456789012345678", "L", "", ""},
       {"lot1=01234567890123456789012345678", "lot2=L"}},
  };
  for (const auto& c : cases) {
    for (int f = 0; f < kLotFieldCount; ++f) SetLotField(f, "");
    {
      std::lock_guard lock(mutex);
      notes.clear();
    }
    e13::CountLotFailure(10);
    g_bLotFieldsFlag = 0;
    EXPECT_EQ(Ask(c.line), c.line);
    for (int f = 0; f < kLotFieldCount; ++f) EXPECT_EQ(LotField(f), c.fields[static_cast<std::size_t>(f)]) << c.line;
    std::vector<std::string> shown;
    for (const auto& n : Notes())
      if (n.rfind("lot", 0) == 0 && n != "lot-start") shown.push_back(n);
    EXPECT_EQ(shown, c.shown) << c.line;
    EXPECT_TRUE(HasNote("lot-start"));
    EXPECT_EQ(e13::g_LotInfo.failures[10].load(), 0u);
    EXPECT_EQ(g_bLotFieldsFlag.load(), 1);
  }
}

TEST_F(Handler13Test, DownloadIniLoadsTheFirstConfigurationAndAlwaysAnswersOk) {
  const fs::path folder = ConfigFolder("e13_cfg");
  std::vector<std::string> loads;
  bool loadResult = true;
  e13::g_Handler13Host.loadConfiguration = [&](const std::string& name) {
    loads.push_back(name);
    return loadResult;
  };
  e13::g_Handler13Host.serialStart = [] { return std::string("SN000100"); };

  EXPECT_EQ(Ask("DOWNLOADINI"), "DOWNLOADINI NO_FILE_NAME");
  EXPECT_TRUE(loads.empty());
  std::ofstream(folder / "FAM31.cfg.cfg") << "[x]\n";
  EXPECT_EQ(Ask("DOWNLOADINI"), "DOWNLOADINI_OK");
  EXPECT_EQ(loads, std::vector<std::string>{"FAM31"});  // every ".cfg" taken out of the name
  EXPECT_EQ(e13::g_LotInfo.firstSerial.str(), "SN000100");
  loadResult = false;
  EXPECT_EQ(Ask("DOWNLOADINI"), "DOWNLOADINI_OK");
  const auto notesText = SerialStatusNotes();
  EXPECT_TRUE(std::any_of(notesText.begin(), notesText.end(),
                          [](const std::string& n) { return n.find("not loaded") != std::string::npos; }));
  fs::remove_all(folder);
}

// A run's workers read the configuration: a download while one is on loads nothing and is answered
// as if no file were there; the file is taken once the run is over.
TEST_F(Handler13Test, DownloadIniDuringARunLoadsNothing) {
  const fs::path folder = ConfigFolder("e13_cfg_run");
  std::ofstream(folder / "FAM31.cfg") << "[x]\n";
  std::atomic<bool> running{true};
  std::atomic<int> loads{0};
  g_SerialHost.runInProgress = [&] { return running.load(); };
  e13::g_Handler13Host.loadConfiguration = [&](const std::string&) {
    ++loads;
    return true;
  };
  EXPECT_EQ(Ask("DOWNLOADINI"), "DOWNLOADINI NO_FILE_NAME");
  EXPECT_EQ(loads.load(), 0);
  const auto notesText = SerialStatusNotes();
  EXPECT_TRUE(std::any_of(notesText.begin(), notesText.end(),
                          [](const std::string& n) { return n.find("refused during a run") != std::string::npos; }));
  running = false;
  EXPECT_EQ(Ask("DOWNLOADINI"), "DOWNLOADINI_OK");
  EXPECT_EQ(loads.load(), 1);
  fs::remove_all(folder);
}

TEST_F(Handler13Test, DownloadIniDuringTheStartUpWaitsForIt) {
  const fs::path folder = ConfigFolder("e13_cfg_up");
  std::ofstream(folder / "FAM31.cfg") << "[x]\n";
  std::atomic<bool> startUpOver{false};
  std::atomic<int> loadsDuringStartUp{0};
  e13::g_Handler13Host.loadConfiguration = [&](const std::string&) {
    if (!startUpOver) ++loadsDuringStartUp;
    return true;
  };
  e13::SetStartUpPending(true);
  handler->Send("DOWNLOADINI");
  EXPECT_TRUE(SilentWhileHeld(*handler, 400));  // the window's start-up still reads its own configuration
  startUpOver = true;
  e13::SetStartUpPending(false);
  EXPECT_EQ(Next(10000), "DOWNLOADINI_OK");
  EXPECT_EQ(loadsDuringStartUp.load(), 0);
  fs::remove_all(folder);
}

TEST_F(Handler13Test, StartTestWithoutABoardFailsTheNamedPortsAtOnce) {
  struct Case {
    const char* line;
    const char* answer;
    WORD mask;
  } cases[] = {
      {"START_TEST 1 1", "START_TEST_ACK  99 99 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 0x0003},
      {"START_TEST 0x1 0 A", "START_TEST_ACK  99 00 99 00 00 00 00 00 00 00 00 00 00 00 00 00", 0x0005},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(c.line), c.answer);
    EXPECT_EQ(g_HandlerState.wPortMask, c.mask);
    EXPECT_EQ(Ask("QUERY_LLF_RESULTS"), "QUERY_LLF_RESULTS_ACK ");
  }
  EXPECT_TRUE(HasNote("lot-end"));
  // The lot counts the ports whose results the run shows, not the groups of a reply.
  EXPECT_EQ(e13::g_LotInfo.failures[99].load(), 0u);
  // END_SESSION does not wait for a board that is not there.
  EXPECT_EQ(Ask("INIT_SESSION_VALUE 0"), "INIT_SESSION_VALUE_ACK");
  EXPECT_EQ(Ask("END_SESSION 1", 3000), "END_SESSION_ACK");
}

// The tool opens the handler's line before it looks for the board: a START_TEST that comes while
// the start-up still probes the serial ports waits for the board instead of failing its ports.
TEST_F(Handler13Test, StartTestDuringTheStartUpWaitsForTheBoardProbe) {
  e13::SetStartUpPending(true);
  handler->Send("START_TEST 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
  emu::PowerBoard* board = OpenBoard(2);
  ASSERT_EQ(g_bBoardFound, 1);
  e13::SetStartUpPending(false);
  ASSERT_TRUE(Until([&] { return autoLlfPosts == 1; }, 20000));
  EXPECT_EQ(board->PoweredMask(), 0x0003);
  std::string codes;
  for (int p = 1; p <= 16; ++p) codes += " 00";
  AppendHandlerCodeText(codes.c_str());
  SetHandlerFlags(kHandlerRunFinished);
  EXPECT_EQ(Next(20000), "START_TEST_ACK " + codes);
  EXPECT_EQ(e13::g_LotInfo.failures[99].load(), 0u);
  Stepping([] { ClosePowerBoardLink(); });
}

TEST_F(Handler13Test, StartTestWaitsForThePassAndServesTimeoutAfterIt) {
  emu::PowerBoard* board = OpenBoard(2);
  ASSERT_EQ(g_bBoardFound, 1);
  // A flag and text left by an earlier run are no answer to this START_TEST.
  AppendHandlerCodeText(" 45");
  SetHandlerFlags(kHandlerRunFinished);
  handler->Send("START_TEST 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
  ASSERT_TRUE(Until([&] { return autoLlfPosts == 1; }, 20000));
  EXPECT_EQ(board->PoweredMask(), 0x0003);
  EXPECT_TRUE(e13::StartTestPending());
  handler->Send("TIMEOUT");
  ASSERT_TRUE(Until([&] { return HasNote("stop"); }));
  EXPECT_TRUE(Silent(300));  // no reply before the pass has ended
  std::string codes;
  for (int p = 1; p <= 15; ++p) codes += " 00";
  codes += " 61";
  AppendHandlerCodeText(codes.c_str());
  SetHandlerFlags(kHandlerRunFinished);
  EXPECT_EQ(Next(20000), "START_TEST_ACK " + codes);
  EXPECT_EQ(Next(5000), "TIMEOUT_ACK ");
  EXPECT_EQ(Ask("QUERY_LLF_RESULTS"), "QUERY_LLF_RESULTS_ACK ");
  EXPECT_EQ(Ask("QUERY_MRX_STS"), "QUERY_MRX_STS_ACK UNLOCKED UNCONFIGURED UNDEFINE");
  // The run's result display counts its failed ports; the reply counts nothing again.
  EXPECT_EQ(e13::g_LotInfo.failures[61].load(), 0u);
  EXPECT_EQ(e13::g_LotInfo.failures[45].load(), 0u);
  // END_SESSION switches the active ports off and waits for the board.
  EXPECT_EQ(Ask("INIT_SESSION_VALUE 9"), "INIT_SESSION_VALUE_ACK");
  EXPECT_EQ(Ask("END_SESSION A", 20000), "END_SESSION_ACK");
  EXPECT_EQ(board->PoweredMask(), 0);
  const auto commands = board->Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "start 0003"), commands.end());
  EXPECT_NE(std::find(commands.begin(), commands.end(), "stop 0003"), commands.end());
  Stepping([] { ClosePowerBoardLink(); });
}

}  // namespace
}  // namespace qvtest
