// COM ports of the emulated machine: bytes cross a real pty between the port and its peer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "emulator/serial/auto_handler.h"
#include "emulator/serial/power_board.h"
#include "emulator/world.h"
#include "platform/dev/serial_api.h"
#include "platform/machine/serial_host_ports.h"
#include "platform/machine/serial_world.h"
#include "platform/linux/pty_pair.h"
#include "platform/machine/host_machine.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/sync.h"
#include "testing/stepped_clock.h"
#include "testing/wait_until.h"

namespace {

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto w = emu::World::Load(nlohmann::json{{"hubs", nlohmann::json::array({{{"name", "root"}, {"ports", 2}}})}},
                              scope.stateDir() + "/world", error);
    ASSERT_TRUE(w) << error;
    scope.emulated()->SetWorld(std::shared_ptr<emu::World>(std::move(w)));
    serial = scope.emulated()->serial();
    ASSERT_NE(serial, nullptr);
    peer = serial->AddHandler(1);
  }
  HANDLE Open(const char* path = "\\\\.\\COM1") {
    return CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  }
  // Reads what arrives within a short while (interval time-out 1 ms).
  std::string ReadSome(HANDLE h, DWORD size = 512) {
    COMMTIMEOUTS t{1, 0, 0, 0, 0};
    SetCommTimeouts(h, &t);
    OVERLAPPED ov{};
    ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::string out(size, '\0');
    DWORD n = 0;
    if (!ReadFile(h, out.data(), size, &n, &ov)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
      EXPECT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
      EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, FALSE));
    }
    CloseHandle(ov.hEvent);
    out.resize(n);
    return out;
  }

  platform::ScopedMachine scope;
  platform::SerialWorld* serial = nullptr;
  emu::AutoHandler* peer = nullptr;
};

TEST_F(SerialPortTest, WritesReachThePeerAndItsLinesComeBack) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const char text[] = "LOCK_ACK\n\r";
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, text, 10, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(peer->NextAnswer(5000), "LOCK_ACK");
  // An empty write completes at once.
  EXPECT_TRUE(WriteFile(h, text, 0, &n, &ov));
  EXPECT_EQ(n, 0u);
  CloseHandle(ov.hEvent);

  peer->Send("LOCK");
  EXPECT_EQ(ReadSome(h), "LOCK\r");
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(SerialPortTest, ReadInTwoPiecesGetsEveryByteAndAFullReadCompletesAtOnce) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  COMMTIMEOUTS t{0, 0, 0, 0, 0};  // no time-outs: the read waits for all it asked for
  SetCommTimeouts(h, &t);
  OVERLAPPED ov{};
  ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::string buf(512, '\0');
  DWORD n = 0;
  ASSERT_FALSE(ReadFile(h, buf.data(), 512, &n, &ov));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  peer->SendRaw(std::string(300, 'a'));
  // A pause between the pieces, not a wait: the read must end with both however they arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  peer->SendRaw(std::string(212, 'b'));
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(n, 512u);
  EXPECT_EQ(buf, std::string(300, 'a') + std::string(212, 'b'));

  peer->SendRaw("0123456789");
  COMSTAT stat{};
  DWORD errors = 1;
  EXPECT_TRUE(qvtest::WaitUntil([&] { return ClearCommError(h, &errors, &stat) && stat.cbInQue >= 10; }));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(stat.cbInQue, 10u);
  EXPECT_TRUE(ReadFile(h, buf.data(), 10, &n, &ov));  // all there: done at once
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(buf.substr(0, 10), "0123456789");
  CloseHandle(ov.hEvent);
  CloseHandle(h);
}

TEST_F(SerialPortTest, CancelPurgeAndMaskEndOutstandingRequests) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  char buf[16];
  DWORD n = 0;
  ASSERT_FALSE(ReadFile(h, buf, 16, &n, &ov));
  EXPECT_TRUE(CancelIo(h));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  ASSERT_FALSE(ReadFile(h, buf, 16, &n, &ov));
  EXPECT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  // A comm-event wait: RXCHAR when bytes arrive; a new mask ends a wait with no event.
  DWORD events = 0xFFFF;
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  ASSERT_FALSE(WaitCommEvent(h, &events, &ov));
  peer->SendRaw("x");
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(events, static_cast<DWORD>(EV_RXCHAR));
  ASSERT_TRUE(SetCommMask(h, 0x1F8));
  events = 0xFFFF;
  ASSERT_FALSE(WaitCommEvent(h, &events, &ov));
  EXPECT_TRUE(SetCommMask(h, 0x1F8));
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(events, 0u);
  CloseHandle(ov.hEvent);
  CloseHandle(h);
}

TEST_F(SerialPortTest, LineSettingsTimeoutsDtrAndExclusiveOpen) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  DCB dcb{};
  ASSERT_TRUE(GetCommState(h, &dcb));
  dcb.BaudRate = 38400;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  EXPECT_TRUE(SetCommState(h, &dcb));
  DCB back{};
  ASSERT_TRUE(GetCommState(h, &back));
  EXPECT_EQ(back.BaudRate, 38400u);
  dcb.BaudRate = 12345;
  EXPECT_FALSE(SetCommState(h, &dcb));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  COMMTIMEOUTS t{1, 2, 3, 4, 5}, u{};
  EXPECT_TRUE(SetCommTimeouts(h, &t));
  EXPECT_TRUE(GetCommTimeouts(h, &u));
  EXPECT_EQ(std::memcmp(&t, &u, sizeof t), 0);
  EXPECT_TRUE(SetupComm(h, 2048, 1024));
  EXPECT_TRUE(EscapeCommFunction(h, SETDTR));
  EXPECT_TRUE(EscapeCommFunction(h, CLRDTR));
  EXPECT_FALSE(EscapeCommFunction(h, 77));

  EXPECT_TRUE(CloseHandle(h));
  HANDLE again = Open();
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
  EXPECT_EQ(Open("\\\\.\\COM9"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The line world runs the machine twenty times faster than real time: a second of machine time for an
// answer is 50 ms of real time, which a busy host may not give the peer's own thread.
class PeerInMachineTimeTest : public SerialPortTest {
 protected:
  void SetUp() override {
    SerialPortTest::SetUp();
    scope.machine().clock().SetSpeed(20);
  }
  struct Exchange {
    std::string answer;
    std::int64_t machineMs = 0;  // from the read's start to its end
  };
  // As the tool's reader: a read waits (one byte's interval after the last, or kReadMs in all), then
  // the request (if any) goes out. machineMs counts from the read's start.
  Exchange WriteWhileReading(HANDLE h, const std::string& request) {
    COMMTIMEOUTS t{1, 0, kReadMs, 0, 0};
    EXPECT_TRUE(SetCommTimeouts(h, &t));
    OVERLAPPED rov{}, wov{};
    rov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    wov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::string buf(2048, '\0');
    DWORD n = 0;
    const std::int64_t start = scope.machine().clock().NowMs();
    DWORD got = 0;
    // Bytes that came before the read may end it at once.
    const bool readAtOnce = ReadFile(h, buf.data(), 2048, &got, &rov);
    if (!request.empty() && !WriteFile(h, request.data(), static_cast<DWORD>(request.size()), &n, &wov)) {
      EXPECT_TRUE(GetOverlappedResult(h, &wov, &n, TRUE));
    }
    if (!readAtOnce) {
      EXPECT_TRUE(GetOverlappedResult(h, &rov, &got, TRUE));
    }
    n = got;
    Exchange e{buf.substr(0, n), scope.machine().clock().NowMs() - start};
    CloseHandle(rov.hEvent);
    CloseHandle(wov.hEvent);
    return e;
  }
  // The same exchange on a held clock, in a thread of its own: the clock moves only to the port's
  // next deadline once the reader waits and the pump is quiet, so the span measured is the port's own
  // and not how late a loaded host woke the reader.
  Exchange SteppedExchange(qvtest::SteppedClock& held, HANDLE h, const std::string& request) {
    auto& clock = scope.machine().clock();
    clock.SetSleepsAdvance(false);
    std::atomic<bool> done{false};
    Exchange e;
    std::thread reader([&] {
      e = WriteWhileReading(h, request);
      done = true;
    });
    while (!done) {
      if (!held.StepToNextWait([] { return 1; }, [&] { return done.load(); }) && !done) {
        ADD_FAILURE() << "the reader was never quiet in its wait";
        clock.SetSpeed(20);  // lets the read end by itself
        break;
      }
    }
    reader.join();
    clock.SetSleepsAdvance(true);
    return e;
  }
  static constexpr DWORD kReadMs = 1000;
};

// The board's own thread is held for the whole exchange: its answers still come within the read's
// machine-time limit, since the board answers in the writer's call. Silent ends still time out.
TEST_F(PeerInMachineTimeTest, AnswersComeInMachineTimeHoweverLateThePeersThreadRunsAndSilenceTimesOut) {
  emu::PowerBoardConfig config;
  config.hubCtrlMode = 2;
  emu::PowerBoard* board = serial->AddPowerBoard(2, config, {}, {});
  emu::PowerBoard* dead = serial->AddPowerBoard(3, emu::PowerBoardConfig{.fault = emu::LineFault::Silent}, {}, {});
  serial->AddSilentLine(4);
  serial->AddPowerBoard(5, config, {}, {});
  board->HoldOwnThread(true);
  dead->HoldOwnThread(true);
  qvtest::SteppedClock held(scope.machine().clock());
  struct Case {
    const char* port;
    std::string request;
    std::string answer;  // empty: nothing may come, and the read ends at its limit
    bool pulled = false;
  } cases[] = {
      // The board's handshake: echo, CR LF, the answer, the prompt.
      {"\\\\.\\COM2", "\r", "\r\nCMD> "},
      {"\\\\.\\COM2", "hubctrlmode\r", "hubctrlmode\r\n02\r\nCMD> "},
      {"\\\\.\\COM2", "currentactiveport\r", "currentactiveport\r\n0000\r\nCMD> "},
      {"\\\\.\\COM2", "currentdelaytime\r", "currentdelaytime\r\n0000\r\nCMD> "},
      {"\\\\.\\COM3", "hubctrlmode\r", ""},        // a board that never answers
      {"\\\\.\\COM4", "hubctrlmode\r", ""},        // nobody on the line
      {"\\\\.\\COM5", "", "", true},                // the cable pulled after opening
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " " + c.request);
    HANDLE h = Open(c.port);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    if (c.pulled) serial->Remove(5);
    Exchange e = SteppedExchange(held, h, c.request);
    EXPECT_EQ(e.answer, c.answer);
    if (c.answer.empty()) {
      EXPECT_GE(e.machineMs, static_cast<std::int64_t>(kReadMs));
      EXPECT_LE(e.machineMs, static_cast<std::int64_t>(kReadMs) + 1);
    } else {
      // The answer is whole at the write; the read ends one byte's interval later.
      EXPECT_LE(e.machineMs, 2);
    }
    CloseHandle(h);
  }
  const std::vector<std::string> heard = {"", "hubctrlmode", "currentactiveport", "currentdelaytime"};
  EXPECT_EQ(board->Commands(), heard);
  EXPECT_EQ(dead->Commands(), std::vector<std::string>{"hubctrlmode"});
  board->HoldOwnThread(false);
  dead->HoldOwnThread(false);
}

// A command that takes the board time (outputs switched one by one) is left to the board's own
// thread, and what follows it waits its turn: the answers keep their order.
TEST_F(PeerInMachineTimeTest, ACommandThatTakesTimeKeepsTheOrderOfTheAnswers) {
  emu::PowerBoard* board = serial->AddPowerBoard(2, emu::PowerBoardConfig{.delayMs = 100}, {}, {});
  HANDLE h = Open("\\\\.\\COM2");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  board->HoldOwnThread(true);
  EXPECT_EQ(WriteWhileReading(h, "adin8051\r").answer, "adin8051\r\n0500\r\nCMD> ");
  Exchange held = WriteWhileReading(h, "start 0003\rver\r");
  EXPECT_EQ(held.answer, "");
  EXPECT_EQ(board->PoweredMask(), 0u);
  board->HoldOwnThread(false);
  const std::string both = "start 0003\r\nCMD> ver\r\nQV HUB POWER BOARD 1.00\r\nCMD> ";
  std::string got;
  EXPECT_TRUE(qvtest::WaitUntil([&] {
    got += WriteWhileReading(h, "").answer;
    return got.size() >= both.size();
  }));
  EXPECT_EQ(got, both);
  EXPECT_EQ(board->PoweredMask(), 0x3u);
  CloseHandle(h);
}

// The handler takes the tool's answer in the tool's own write: it is framed and seen at once, with
// the handler's reading thread held.
TEST_F(SerialPortTest, TheHandlerHasTheAnswerWhenTheToolsWriteEnds) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  peer->HoldOwnThread(true);
  OVERLAPPED ov{};
  ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const std::string text = "LOCK_ACK\n\rHALF";
  DWORD n = 0;
  if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, &ov)) {
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  }
  EXPECT_EQ(n, text.size());
  EXPECT_EQ(peer->Answers(), std::vector<std::string>{"LOCK_ACK"});
  EXPECT_EQ(peer->Unframed(), "HALF");
  peer->HoldOwnThread(false);
  CloseHandle(ov.hEvent);
  CloseHandle(h);
}

TEST(SerialApi, FormatMessageGivesTheSystemTextOrNothing) {
  char* text = nullptr;
  DWORD n = FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | 80, nullptr, ERROR_ACCESS_DENIED,
                          MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "Access is denied.\r\n");
  EXPECT_EQ(n, std::strlen(text));
  LocalFree(text);
  char buf[64];
  EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 123456, 0, buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_FALSE(SetCommMask(nullptr, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SerialWorldSection, BuildsPortsAndNamesTheWrongPlace) {
  platform::ScopedMachine scope;
  std::string error;
  nlohmann::json root = {{"hubs", nlohmann::json::array({{{"name", "root"}, {"ports", 2}}})},
                         {"serial", {{"ports", nlohmann::json::array({{{"com", 2}, {"peer", "none"}},
                                                                       {{"com", 3}, {"peer", "powerBoard"}}})}}}};
  auto w = emu::World::Load(root, scope.stateDir() + "/w", error);
  ASSERT_TRUE(w) << error;
  scope.emulated()->SetWorld(std::shared_ptr<emu::World>(std::move(w)));
  EXPECT_NE(scope.emulated()->serial()->board(3), nullptr);
  HANDLE h = CreateFile("\\\\.\\COM2", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  platform::SerialWorld probe(scope.machine(), scope.emulated()->devices()->registry(), nullptr);
  struct Case {
    nlohmann::json section;
    std::string message;
  } cases[] = {
      {{{"ports", {{{"peer", "none"}}}}}, "/serial/ports/0/com: missing"},
      {{{"ports", {{{"com", 0}}}}}, "/serial/ports/0/com: out of range"},
      {{{"ports", {{{"com", 1}, {"peer", "modem"}}}}}, "/serial/ports/0/peer: unknown peer"},
      {{{"ports", {{{"com", 1}, {"peer", "powerBoard"}, {"fault", "loud"}}}}}, "/serial/ports/0/fault: unknown fault"},
      {{{"ports", {{{"com", 1}, {"peer", "handler"}, {"script", {{{"jump", 1}}}}}}}},
       "/serial/ports/0/script/0: needs send, raw, expect, expectPrefix, pauseMs or fault"},
  };
  for (const auto& c : cases) {
    try {
      probe.Load(c.section);
      ADD_FAILURE() << c.message;
    } catch (const platform::SerialWorldError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// A world's handler talks, and keeps its transcript, only once a program opens its line: the machine
// of a program that ends before it listens leaves the line's files alone.
TEST(SerialWorldSection, AHandlerStartsWhenItsLineIsFirstOpened) {
  platform::ScopedMachine scope;
  std::string error;
  nlohmann::json root = {{"hubs", nlohmann::json::array({{{"name", "root"}, {"ports", 2}}})},
                         {"serial", {{"ports", nlohmann::json::array({{{"com", 4},
                                                                       {"peer", "handler"},
                                                                       {"script", {{{"send", "HELLO"}}}}}})}}}};
  auto w = emu::World::Load(root, scope.stateDir() + "/w", error);
  ASSERT_TRUE(w) << error;
  auto transcripts = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(scope.stateDir()))
      if (e.path().filename() == "com4-handler.txt") ++n;
    return n;
  };
  std::filesystem::create_directories(scope.stateDir());
  scope.emulated()->SetWorld(std::shared_ptr<emu::World>(std::move(w)));
  EXPECT_EQ(transcripts(), 0);

  HANDLE h = CreateFile("\\\\.\\COM4", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(qvtest::WaitUntil([&] { return transcripts() == 1; }));
  std::string got;
  EXPECT_TRUE(qvtest::WaitUntil([&] {
    COMMTIMEOUTS t{1, 0, 0, 0, 0};
    SetCommTimeouts(h, &t);
    OVERLAPPED ov{};
    ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    char buf[64];
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, &ov) && GetLastError() == ERROR_IO_PENDING &&
        WaitForSingleObject(ov.hEvent, 5000) == WAIT_OBJECT_0)
      GetOverlappedResult(h, &ov, &n, FALSE);
    CloseHandle(ov.hEvent);
    got.append(buf, n);
    return got.find("HELLO\r") != std::string::npos;
  }));
  CloseHandle(h);
}

}  // namespace

namespace {

TEST(HostSerialPorts, TheSettingMapsComNumbersToHostTtys) {
  std::vector<std::string> errors;
  auto ports = platform::ParseHostSerialSetting("COM1=/dev/ttyUSB0;com12=/dev/ttyS2,COM0=/dev/x;LPT1=/dev/lp0;COM3=tty", errors);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].com, 1);
  EXPECT_EQ(ports[0].path, "/dev/ttyUSB0");
  EXPECT_EQ(ports[1].com, 12);
  EXPECT_EQ(errors.size(), 3u);

  // A pty an outside program holds stands in for the device.
  platform::linux_tty::PtyPair pty;
  std::string error;
  ASSERT_TRUE(pty.Open(error)) << error;
  ::setenv("QV_COM_PORTS", ("COM4=" + pty.slaveName()).c_str(), 1);
  platform::ScopedMachine scope(std::make_shared<platform::HostMachine>());
  ::unsetenv("QV_COM_PORTS");
  HANDLE h = CreateFile("\\\\.\\COM4", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "ver\r", 4, &n, nullptr));  // not overlapped: done when it returns
  EXPECT_EQ(n, 4u);
  emu::LineEnd peer(pty.ReleaseMaster());
  std::string got;
  for (int i = 0; i < 50 && got.size() < 4; ++i) peer.Receive(got, 20);
  EXPECT_EQ(got, "ver\r");
  peer.Send("CMD> ");
  COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
  SetCommTimeouts(h, &t);
  // Each read returns at once with what has crossed the line so far.
  std::string read;
  EXPECT_TRUE(qvtest::WaitUntil([&] {
    char buf[16] = {};
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return true;
    read.append(buf, n);
    return read.size() >= 5;
  }));
  EXPECT_EQ(read, "CMD> ");
  CloseHandle(h);
}

}  // namespace
