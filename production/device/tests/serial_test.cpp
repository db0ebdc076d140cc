// The serial line layer: hexadecimal parser, event names, open and close, the writer, the reader
// loop with its bounded buffer, the stop handshake, the serial-line log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win/files.h"
#include "platform/win/threads.h"
#include "testing/production/device/serial_fixture.h"
#include "testing/wait_until.h"

namespace qvtest {
namespace {

TEST(ParseHexNumber, Table) {
  struct Case {
    const char* text;
    DWORD value;
  } cases[] = {{"10", 16},      {"0xff", 255},     {"0XFF", 255}, {"A5G1", 165},           {"G1", 0},
               {"", 0},         {"123456789", 0x23456789}, {"a", 10}, {"0x", 0}, {"00000010", 16}};
  for (const auto& c : cases) EXPECT_EQ(ParseHexNumber(c.text), c.value) << c.text;
}

TEST(ReportCommEvent, NamesTheBitsInOrder) {
  ClearSerialDiagnostics();
  ReportCommEvent(EV_RXCHAR | EV_CTS | EV_RING | EV_TXEMPTY);
  ReportCommEvent(0);
  auto notes = SerialStatusNotes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "1:EVENT: CTS RING RXCHAR TXEMPTY \r\n");
  EXPECT_EQ(notes[1], "2:EVENT: NULL\r\n");
}

class SerialLinkTest : public SerialLine {
 protected:
  // COM3 on a host pty whose master end (the far end) is never read; the handler link opened on it.
  void OpenLineThatTakesNothing(int& master) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    Serial().AddHostLine(3, ::ptsname(master));
    ASSERT_TRUE(OpenComPort(2, 9600, kHandlerLink));
  }
  void SetUp() override {
    SerialLine::SetUp();
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(2))}));
    peer = Serial().AddHandler(1);
    // The dialog's constructor sets the records up; every test starts from that state.
    InitComPortRecord(kHandlerLink);
    logDir = scope.stateDir() + "/work";
    std::filesystem::create_directories(logDir + "/log");
    std::string win = "C:" + logDir;
    for (char& c : win)
      if (c == '/') c = '\\';
    scope.machine().SetCurrentDirectoryPath(win);
  }
  // Starts link 1's reader with a protocol that keeps a copy of the received text.
  void StartReader() {
    reader = std::thread([this] {
      ReaderAndStatusProc(kHandlerLink, [this](RECEIVE_BUFFER& b) {
        std::lock_guard lock(mutex);
        EXPECT_LE(b.length, kReceiveBufferSize);
        EXPECT_EQ(b.text[b.length], 0);
        seen = std::string(b.text, b.length);
        maxLength = std::max<DWORD>(maxLength, b.length);
        if (clearOnCr && b.length && b.text[b.length - 1] == '\r') {
          b.length = 0;
          std::memset(b.text, 0, sizeof b.text);
        }
      });
      SetEvent(LinkExitEvent(kHandlerLink));
    });
  }
  void Stop() {
    StopComPortLink(kHandlerLink);
    reader.join();
  }
  std::string Seen() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::string LogText() {
    std::ifstream in(logDir + "/log/" + SerialLogFileName(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  emu::AutoHandler* peer = nullptr;
  std::string logDir;
  std::thread reader;
  std::string seen;
  DWORD maxLength = 0;
  bool clearOnCr = false;
};

TEST_F(SerialLinkTest, WritesAndReadsOverTheLine) {
  InitComPortRecord(kHandlerLink);
  EXPECT_EQ(g_ComPorts[kHandlerLink].dwEventMask, 0x1F8u);
  EXPECT_EQ(g_ComPorts[kHandlerLink].LinkTimeouts.ReadIntervalTimeout, 1u);
  ASSERT_TRUE(OpenComPort(0, 9600, kHandlerLink));
  StartReader();
  EXPECT_TRUE(WriterGeneric("LOCK_ACK\n\r", kHandlerLink));
  EXPECT_TRUE(WriterGeneric("", kHandlerLink));
  EXPECT_EQ(peer->NextAnswer(3000), "LOCK_ACK");
  peer->SendRaw(std::string(300, 'a'));
  ASSERT_TRUE(Eventually([&] { return Seen().size() == 300; })) << Seen().size();
  peer->SendRaw(std::string(212, 'b'));
  EXPECT_TRUE(Eventually([&] { return Seen().size() == 512; })) << Seen().size();
  EXPECT_EQ(Seen(), std::string(300, 'a') + std::string(212, 'b'));
  auto start = std::chrono::steady_clock::now();
  Stop();
  // The reader sees the stop within its 500 ms read wait (machine time, 25 ms here).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(SerialErrorReports().empty()) << SerialErrorReports().front();
  // The port is closed: it opens again, and a second open of the link works too.
  ASSERT_TRUE(OpenComPort(0, 9600, kHandlerLink));
  EXPECT_TRUE(CloseComPort(kHandlerLink));
}

TEST_F(SerialLinkTest, ALineWithoutEndNeverOverrunsTheBuffer) {
  ASSERT_TRUE(OpenComPort(0, 9600, kHandlerLink));
  StartReader();
  peer->SendRaw(std::string(4000, 'Z'));
  EXPECT_TRUE(Eventually([&] {
    for (const auto& n : SerialStatusNotes())
      if (n.find("Receive buffer overflow") != std::string::npos) return true;
    return false;
  }));
  Stop();
  EXPECT_LE(maxLength, kReceiveBufferSize);
}

TEST_F(SerialLinkTest, TheLogHasOneLinePerWriteAndPerReadCompletion) {
  g_SerialSettings.OUTPUTLOG = 1;
  MakeSerialLogName();
  std::string name = SerialLogFileName();
  ASSERT_EQ(name.size(), 29u);
  EXPECT_EQ(name.substr(0, 2), "20");
  EXPECT_EQ(name.substr(10, 6), "(Time ");
  EXPECT_EQ(name.substr(25), ".LOG");
  ASSERT_TRUE(OpenComPort(0, 9600, kHandlerLink));
  clearOnCr = true;
  StartReader();
  WriterGeneric("LOCK_ACK\n\r", kHandlerLink);
  for (const char* line : {"ONE", "TWO", "THREE"}) {
    peer->Send(line);
    EXPECT_TRUE(Eventually([&] { return LogText().find(std::string(line) + "\r") != std::string::npos; })) << line;
  }
  Stop();
  std::string log = LogText();
  std::vector<std::string> lines;
  std::stringstream s(log);
  for (std::string l; std::getline(s, l, '\n');) lines.push_back(l);
  // Each line: HH:MM:SS, nine blanks, the text; CR LF on disk.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(8, 9), "         ");
  EXPECT_EQ(lines[0].substr(17), "MRX >> Autohandler LOCK_ACK\r");
  int reads = 0;
  for (const auto& l : lines)
    if (l.find("Autohandler >>>>>> ") != std::string::npos) {
      ++reads;
      EXPECT_EQ(l.find("Autohandler >>>>>> ", l.find(">>>>>> ") + 1), std::string::npos);
    }
  EXPECT_GE(reads, 3);
  EXPECT_NE(log.find("Autohandler >>>>>> TWO\r"), std::string::npos);
}

TEST_F(SerialLinkTest, APortAnotherProgramHoldsDoesNotOpen) {
  HANDLE other = CreateFile("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(OpenComPort(0, 9600, kHandlerLink));
  auto errors = SerialErrorReports();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "CreateFile: Access is denied.\r\n");
  CloseHandle(other);
  EXPECT_FALSE(OpenComPort(7, 9600, kHandlerLink));  // COM8 does not exist
}

// A reader held by its protocol (a long command) past the stop's limit: the stop returns only once
// the reader has ended, and the port stays open under it until then.
TEST_F(SerialLinkTest, TheStopWaitsForAReaderHeldPastItsLimitAndNeverClosesThePortUnderIt) {
  HoldClock();
  ASSERT_TRUE(OpenComPort(0, 9600, kHandlerLink));
  std::atomic<bool> holding{false};
  std::atomic<bool> portOpenAfterHold{false};
  std::atomic<bool> readerEnded{false};
  reader = std::thread([&] {
    ReaderAndStatusProc(kHandlerLink, [&](RECEIVE_BUFFER&) {
      if (holding.exchange(true)) return;
      // A command that takes four times the stop's limit of machine time.
      const std::int64_t entered = Now();
      while (Now() - entered < 4 * kLinkStopLimitMs) std::this_thread::yield();
      DWORD errors = 0;
      COMSTAT stat{};
      portOpenAfterHold = ClearCommError(g_ComPorts[kHandlerLink].hPort, &errors, &stat) != FALSE;
    });
    readerEnded = true;
    SetEvent(LinkExitEvent(kHandlerLink));
  });
  ASSERT_TRUE(StepUntilReal([&] { return holding.load(); }, 100));
  Stepping([] { StopComPortLink(kHandlerLink); }, kLinkStopRetryMs);
  EXPECT_TRUE(readerEnded.load());
  EXPECT_TRUE(portOpenAfterHold.load());
  reader.join();
  bool noted = false;
  for (const auto& n : SerialStatusNotes()) noted = noted || n.find("did not end in time") != std::string::npos;
  EXPECT_TRUE(noted);
  // The stop left behind no stop of the next reader: it runs until it is stopped.
  ASSERT_TRUE(OpenComPort(0, 9600, kHandlerLink));
  StartReader();
  peer->SendRaw("abc");
  EXPECT_TRUE(Eventually([&] { return Seen() == "abc"; })) << Seen();
  Stepping([&] { Stop(); });
}

// A peer that takes nothing (a line whose far end is never read) holds a long write of the reader
// for ever: the stop aborts the write and ends.
TEST_F(SerialLinkTest, TheStopAbortsAWriteToAPeerThatTakesNothing) {
  int master = -1;
  OpenLineThatTakesNothing(master);
  if (HasFatalFailure()) return;
  std::atomic<bool> writing{false};
  std::atomic<bool> writeReturned{false};
  std::atomic<bool> readerEnded{false};
  reader = std::thread([&] {
    ReaderAndStatusProc(kHandlerLink, [&](RECEIVE_BUFFER&) {
      if (writing.exchange(true)) return;
      WriterGeneric(std::string(1 << 20, 'x'), kHandlerLink);
      writeReturned = true;
    });
    readerEnded = true;
    SetEvent(LinkExitEvent(kHandlerLink));
  });
  ASSERT_TRUE(Eventually([&] { return writing.load(); }));
  // The line is full: the write stays pending.
  ASSERT_TRUE(Eventually([&] {
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(g_ComPorts[kHandlerLink].hPort, &errors, &stat) && stat.cbOutQue > 0;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(writeReturned.load());
  StopComPortLink(kHandlerLink);
  EXPECT_TRUE(writeReturned.load());
  EXPECT_TRUE(readerEnded.load());
  reader.join();
  bool aborted = false;
  for (const auto& n : SerialStatusNotes()) aborted = aborted || n.find("Write aborted") != std::string::npos;
  EXPECT_TRUE(aborted);
  ::close(master);
}

// A pulled cable must not hold the link for good: a write that the far end never takes is given
// up after its line time twice over and 10 s more (machine time), without any stop.
TEST_F(SerialLinkTest, AWriteThatTheFarEndNeverTakesIsGivenUp) {
  int master = -1;
  OpenLineThatTakesNothing(master);
  if (HasFatalFailure()) return;
  constexpr std::int64_t kBytes = 1 << 20;
  auto& clock = scope.machine().clock();
  HoldClock();
  std::atomic<std::int64_t> startedMs{-1}, returnedMs{-1};
  reader = std::thread([&] {
    ReaderAndStatusProc(kHandlerLink, [&](RECEIVE_BUFFER&) {
      if (startedMs.load() >= 0) return;
      startedMs = clock.NowMs();
      WriterGeneric(std::string(kBytes, 'x'), kHandlerLink);
      returnedMs = clock.NowMs();
    });
    SetEvent(LinkExitEvent(kHandlerLink));
  });
  ASSERT_TRUE(StepUntilReal([&] { return startedMs.load() >= 0; }, 100));
  // The write's limit starts once the write is handed over, which a starved writer does only after
  // many steps of the clock: the steps begin when it waits for the write.
  qvtest::WaitUntil([&] { return held->QuietUntil(1).has_value(); });
  // The clock is never moved past the bound checked below: a writer that lags behind the steps
  // still sees its limit pass, and a write not given up by then is still waiting.
  ASSERT_TRUE(StepUntilReal([&] { return returnedMs.load() >= 0; }, 10000, 20000,
                            startedMs + 2 * (10000 + 2 * kBytes) - 1))
      << "the write still waits";
  const std::int64_t took = returnedMs - startedMs;
  EXPECT_GE(took, 10000 + 2 * kBytes);
  EXPECT_LT(took, 2 * (10000 + 2 * kBytes));
  bool aborted = false;
  for (const auto& n : SerialStatusNotes()) aborted = aborted || n.find("Write aborted") != std::string::npos;
  EXPECT_TRUE(aborted);
  Stepping([] { StopComPortLink(kHandlerLink); });
  reader.join();
  ::close(master);
}

}  // namespace
}  // namespace qvtest
