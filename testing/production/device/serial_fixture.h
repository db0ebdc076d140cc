// Serial-link tests: an emulated line with its COM ports, the link settings and state reset, the
// dialog hooks recorded, and a scan loop standing in for the dialog's scan thread.
#pragma once

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dev/serial_port.h"
#include "platform/machine/serial_world.h"
#include "platform/win/sync_objects.h"
#include "platform/win/timers.h"
#include "production/device/handler_protocol.h"
#include "production/device/power_board.h"
#include "production/device/serial_host.h"
#include "production/device/serial_link.h"
#include "production/device/topology.h"
#include "testing/production/device/usb_line.h"
#include "testing/stepped_clock.h"

namespace qvtest {

// The handler link's protocol with its passes counted: each pass of the reader over its buffer ends
// with every line in it answered, so a count that moves on marks a point the test can wait for.
inline std::atomic<HANDLER_PROTOCOL> g_countedProtocol{nullptr};
inline std::atomic<int> g_handlerPasses{0};
inline void CountedHandlerPass(RECEIVE_BUFFER& buffer) {
  HANDLER_PROTOCOL inner = g_countedProtocol.load();
  (inner ? inner : &HandlerProtocolPass)(buffer);
  ++g_handlerPasses;
}

// When the drive wait's poll timer is due next, seen from outside; none while no wait has one.
inline std::optional<std::int64_t> DriveWaitPollDue() {
  HANDLE timer = OpenWaitableTimer(TIMER_ALL_ACCESS, FALSE, "WaitDevRecognizedTimer");
  if (!timer) return std::nullopt;
  std::optional<std::int64_t> due;
  if (auto object = platform::LookupHandleAs<platform::KernelObject>(timer)) {
    std::lock_guard lock(platform::Dispatcher::Mutex());
    due = object->DueTimeLocked();
  }
  CloseHandle(timer);
  return due;
}

class SerialLine : public UsbLine {
 protected:
  void SetUp() override {
    UsbLine::SetUp();
    scope.machine().clock().SetSpeed(20);
    ClearSerialDiagnostics();
    ResetSerialLogName();
    // As the program's start-up: both link records fresh, so a link an earlier test stopped is not
    // still seen as stopping.
    for (int link = 0; link < kLinkCount; ++link) InitComPortRecord(link);
    g_SerialSettings = SERIAL_SETTINGS{};
    g_SerialSettings.messageBox = [this](const char* text, const char* caption, UINT) {
      std::lock_guard lock(mutex);
      boxes.push_back(std::string(text) + "|" + (caption ? caption : ""));
      return 1;
    };
    g_SerialHost = SERIAL_HOST{};
    g_SerialHost.postAutoLlf = [this] { ++autoLlfPosts; };
    g_SerialHost.resumeScan = [this] { StartScanning(); };
    g_SerialHost.pauseScan = [this] { StopScanning(); };
    g_SerialHost.scanPaused = [this] { return !scanning; };
    // As the dialog's LockControls and UnlockControls: the lock is the handler flags' bit 0.
    g_SerialHost.lockControls = [this] {
      Note("lock");
      SetHandlerFlags(kHandlerLocked);
    };
    g_SerialHost.unlockControls = [this] {
      Note("unlock");
      ClearHandlerFlags(kHandlerLocked);
    };
    g_SerialHost.onStop = [this] { Note("stop"); };
    g_SerialHost.enableAutoLlf = [this] { Note("enable-autollf"); };
    g_SerialHost.showLotField = [this](int f, const char* text) { Note("lot" + std::to_string(f) + "=" + text); };
    g_SerialHost.lotStarted = [this] { Note("lot-start"); };
    g_SerialHost.lotEnded = [this] { Note("lot-end"); };
    g_SerialHost.clearPassFail = [this] { Note("pass-fail-0"); };
    g_SerialHost.summaryFileName = [] { return std::string("2026_12_14_08_00_00.txt"); };
    g_SerialHost.takeConfiguration = [this](const std::string& name) {
      Note("config=" + name);
      return true;
    };
    ResetHandlerState();
    g_PowerBoard.Reset();
    g_bBoardFound = 0;
    g_bWatchdogStop = 0;
    g_bWatchdogEnded = 0;
  }
  void TearDown() override {
    // A scan may be in its settle wait after a run, on the held clock.
    Stepping([this] { StopScanning(); });
    held.reset();
    SetHandlerProtocol(nullptr);
    g_countedProtocol = nullptr;
    g_SerialHost = SERIAL_HOST{};
    g_SerialSettings = SERIAL_SETTINGS{};
    UsbLine::TearDown();
  }

  platform::SerialWorld& Serial() { return *scope.emulated()->serial(); }

  void Note(const std::string& what) {
    std::lock_guard lock(mutex);
    notes.push_back(what);
  }
  std::vector<std::string> Notes() {
    std::lock_guard lock(mutex);
    return notes;
  }
  bool HasNote(const std::string& what) {
    for (const auto& n : Notes())
      if (n == what) return true;
    return false;
  }

  void StartScanning() {
    if (scanning.exchange(true)) return;
    scanner = std::thread([this] {
      while (scanning) {
        DEVICE_TOOL tool;
        tool.ScanUsbTopology();
        ++scans;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void StopScanning() {
    scanning = false;
    if (scanner.joinable()) scanner.join();
  }
  // Opens the board link on a held clock, then runs the clock at `speed` (a held clock stays held).
  // Each command of the handshake goes out only when the board reader's 500 ms read wait ends, and
  // its answer must come within the handshake's 1000 ms: the clock moves only to the end of the
  // earliest wait, once the reader and the handshake are both waiting, and never past the work that
  // wait's end brings about.
  bool OpenBoardLink(double speed) {
    const bool wasHeld = held.has_value();
    if (!wasHeld) held.emplace(scope.machine().clock());
    bool found = false;
    SteppingWaits([&] { found = OpenPowerBoardPort(); }, [] { return BoardOpenWaits(); });
    if (!wasHeld) {
      held.reset();
      scope.machine().clock().SetSpeed(speed);
    }
    return found;
  }
  // The program's threads while the board link opens: the probe (the handshake, the stop of a silent
  // port's link) and the board reader; once the board is found the watchdog too; and the handler
  // link's reader while that link is open.
  static int BoardOpenWaits() { return 2 + (g_bBoardFound ? 1 : 0) + (HandlerLinkOpen() ? 1 : 0); }
  // Runs `f` in a thread of its own on the held clock, with the program's sleeps waiting for their
  // time: the clock moves to the earliest end of a wait each time all `threads()` program threads
  // are quiet in their waits, until `f` returns.
  template <class F, class N>
  void SteppingWaits(F f, N threads) {
    auto& clock = scope.machine().clock();
    clock.SetSleepsAdvance(false);
    std::atomic<bool> done{false};
    std::thread t([&] {
      f();
      done = true;
    });
    while (!done) {
      if (!held->StepToNextWait(threads, [&] { return done.load(); }) && !done) {
        ADD_FAILURE() << "the program's " << threads() << " threads were never all quiet in their waits";
        Running([&] { t.join(); });
        clock.SetSleepsAdvance(true);
        return;
      }
    }
    t.join();
    clock.SetSleepsAdvance(true);
  }

  // On the held clock, with the program's sleeps waiting for their time: moves the clock to the
  // earliest end of a wait each time all `threads` program threads are quiet in their waits, until
  // `done` holds. Time moves only once every thread has looked at its objects, so a thread that is
  // still waiting then was not woken. False when they were never all quiet.
  template <class F>
  bool StepWaitsUntil(F done, int threads) {
    auto& clock = scope.machine().clock();
    clock.SetSleepsAdvance(false);
    bool quiet = true;
    while (!done()) {
      if (!held->StepToNextWait([threads] { return threads; }, done) && !done()) {
        quiet = false;
        break;
      }
    }
    clock.SetSleepsAdvance(true);
    return quiet;
  }

  // The line settings of a link's open port.
  DCB LineSettings(int link) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(g_ComPorts[link].hPort, &dcb));
    return dcb;
  }
  // 8 data bits, no parity (0) and parity checking off, binary mode, one stop bit (0).
  static void ExpectEightNoneOne(const DCB& dcb, DWORD baud) {
    EXPECT_EQ(dcb.BaudRate, baud);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, 0);
    EXPECT_EQ(dcb.fParity, 0u);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.StopBits, 0);
  }
  // Under the topology's lock: a scan pass rebuilds the port map while it holds it.
  int PresentPorts() {
    std::lock_guard lock(TopologyMutex());
    int n = 0;
    for (int i = 0; i < 16; ++i) n += g_Topology.portMap[i].nPresent ? 1 : 0;
    return n;
  }
  // Holds the machine clock for the rest of the test: the program's sleeps and timer waits take
  // their machine time at once, and the test moves time for the waits it must see run out.
  void HoldClock() { held.emplace(scope.machine().clock()); }
  // Moves a held clock by `stepMs` at a time until the condition holds, at most `limitMs` of
  // machine time; between steps the program's threads are given real time to react.
  template <class F>
  bool StepUntil(F f, std::int64_t stepMs, std::int64_t limitMs) {
    for (std::int64_t moved = 0;; moved += stepMs) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      if (f()) return true;
      if (moved >= limitMs) return f();
      held->Advance(stepMs);
    }
  }
  // The handler link's reader runs `protocol` (null: edition 2.0's) with its passes counted; set
  // before the link opens.
  void CountHandlerPasses(HANDLER_PROTOCOL protocol = nullptr) {
    g_countedProtocol = protocol;
    SetHandlerProtocol(&CountedHandlerPass);
  }
  // On a held clock: steps time by the reader's read wait until the port has handed everything sent
  // before the call to a completed read, two more passes have ended after that (the second begun
  // with those bytes in the reader's buffer), and `atLeastMs` of machine time has gone by. Whatever
  // those lines and that time call for has been written then. The pump that completes a read runs
  // on its own thread: a loaded host can leave it behind the reader's passes for a while. False
  // when the reader does not come round (it is held inside a pass).
  bool HandlerSettled(std::int64_t atLeastMs = 0) {
    std::optional<int> from;
    const std::int64_t start = held->NowMs();
    return StepUntilReal(
        [&] {
          if (!from && HandlerPortHeldBytes() == 0) from = g_handlerPasses.load();
          return from && held->NowMs() - start >= atLeastMs && g_handlerPasses.load() >= *from + 2;
        },
        500);
  }
  static std::size_t HandlerPortHeldBytes() {
    auto port = platform::LookupHandleAs<platform::SerialPortObject>(g_ComPorts[kHandlerLink].hPort);
    return port ? port->HeldInputBytes() : 0;
  }
  // A handler's next answer within `ms` of real time, the clock stepped meanwhile when it is held.
  std::optional<std::string> NextAnswerOf(emu::AutoHandler& h, int ms) {
    if (!held) return h.NextAnswer(ms);
    std::optional<std::string> answer;
    StepUntilReal([&] { return (answer = h.NextAnswer(0)).has_value(); }, 100, ms);
    return answer;
  }
  // No answer comes within `ms`, nor to any line sent before (on a held clock: the reader has
  // been over all of them).
  ::testing::AssertionResult SilentOn(emu::AutoHandler& h, int ms) {
    if (held && !HandlerSettled(ms)) return ::testing::AssertionFailure() << "the reader made no two passes";
    if (const auto answer = h.NextAnswer(held ? 0 : ms)) return ::testing::AssertionFailure() << "answered " << *answer;
    return ::testing::AssertionSuccess();
  }
  // No answer comes within `ms` of machine time from a reader that the test holds inside a pass:
  // it reads nothing more, so there is no pass to wait for.
  bool SilentWhileHeld(emu::AutoHandler& h, std::int64_t ms) {
    const std::int64_t start = held->NowMs();
    StepUntil([&] { return held->NowMs() - start >= ms; }, 100, ms);
    return !h.NextAnswer(0).has_value();
  }
  // Runs `f` with a held clock let go at `speed` (half speed unless told), then holds it again.
  template <class F>
  void Running(F f, double speed = 0.5) {
    auto& clock = scope.machine().clock();
    clock.SetSleepsAdvance(false);
    clock.SetSpeed(speed);
    f();
    clock.SetSpeed(SteppedClock::kHeldSpeed);
    clock.SetSleepsAdvance(true);
  }
  // Moves a held clock by `stepMs` at a time until the condition holds, for at most `realMs` of real
  // time: the generous bound of a wait for something the program will do, however loaded the machine.
  // Machine time never passes `capMs`, however far the program's threads lag behind the steps.
  // While the fixture's scanner runs (in real time), each time the clock stands at gets a whole pass
  // of it before the clock moves on: a drive wait that polls what the scan found must not see its
  // machine-time limit pass before a scan after the drives came. A pass that waits on the clock
  // itself (a drive's unit-ready wait) is given up to 20 ms of real time.
  template <class F>
  bool StepUntilReal(F f, std::int64_t stepMs, int realMs = 20000,
                     std::int64_t capMs = std::numeric_limits<std::int64_t>::max()) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
      const int from = scans.load();
      const auto passEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (scanning.load() && scans.load() < from + 2 && std::chrono::steady_clock::now() < passEnd) {
        if (f()) return true;
        if (std::chrono::steady_clock::now() >= end) return f();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      if (f()) return true;
      if (std::chrono::steady_clock::now() >= end) return f();
      held->Advance(std::min(stepMs, capMs - held->NowMs()));
    }
  }
  // Runs `f` (a link's close, a handshake) in a thread of its own while a held clock is stepped for
  // the machine-time waits it goes through; just runs it on a running clock.
  template <class F>
  void Stepping(F f, std::int64_t stepMs = 100) {
    if (!held) {
      f();
      return;
    }
    std::atomic<bool> done{false};
    std::thread t([&] {
      f();
      done = true;
    });
    StepUntil([&] { return done.load(); }, stepMs, std::int64_t{24} * 3600 * 1000);
    t.join();
  }
  // Waits (real time) for a condition; generous, for sanitizer builds on a loaded machine.
  template <class F>
  bool Eventually(F f, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 5) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
  }

  std::mutex mutex;
  std::vector<std::string> notes;
  std::vector<std::string> boxes;
  std::atomic<int> autoLlfPosts{0};
  std::atomic<bool> scanning{false};
  std::atomic<int> scans{0};  // the scanner's whole passes
  std::thread scanner;
  std::optional<SteppedClock> held;
};

}  // namespace qvtest
