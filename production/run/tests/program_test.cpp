// The program itself, started as a process on the emulated empty line: its picture and control dump,
// its end through SIGTERM, and a second start while it runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/machine/machine_select.h"
#include "testing/wait_until.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "production/run/port_tiles.h"
#include "production/run/production_tool_app.h"
#include "production/run/res/resources.h"
#include "production/run/tests/support/dialog_102_layout.h"
#include "testing/source_root.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The longest a stop may wait once the LLF has started, in machine ms. A stop cuts only the
// read/write test short: every port's LLF runs to its end, with its restart one port at a time
// under the reboot lock, and the worker's pause follows. Each wait is taken at its limit:
// - the drive-letter wait: 40 s overall, a probe period of 11 s begun just before that ends, and
//   the pause after a miss (FindDrvLetterDelay);
// - the unit-ready wait (8 s, then its 500 ms pause), before the erase and after the restart;
// - the Erase None poll (2 s pauses up to LLFTimeOut) and the two LLF parts' polls (1 s pauses);
// - per port, the restart's 2 s settle and its 600 ms checks up to LLFTimeOut;
// - the code-swap pause (100 ms), the run barrier (200 ms), the worker's pause (1 s) and one round
//   of the run's stop loop (500 ms and 1 s).
std::int64_t StopWaitLimitMachineMs(int ports, std::int64_t llfTimeOutMs, std::int64_t letterDelayMs) {
  const std::int64_t letter = 40000 + 11000 + letterDelayMs;
  const std::int64_t unitReady = 8000 + 500;
  const std::int64_t eraseNone = llfTimeOutMs + 2000;
  const std::int64_t llfParts = 2 * (llfTimeOutMs + 1000);
  const std::int64_t restart = 2000 + llfTimeOutMs + 600;
  const std::int64_t rest = 100 + 200 + 1000 + 500 + 1000;
  return letter + 2 * unitReady + eraseNone + llfParts + ports * restart + rest;
}

// The number an .ini text gives a key that occurs once in it, or the default.
std::int64_t IniNumber(const std::string& ini, const std::string& key, std::int64_t otherwise) {
  const auto at = ini.find("\n" + key + "=");
  return at == std::string::npos ? otherwise : std::atoll(ini.c_str() + at + key.size() + 2);
}

// The program's own work after a stop, beside its waits; AddressSanitizer makes every step of it
// about three times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kStopWorkSeconds = 30;
#else
constexpr int kStopWorkSeconds = 10;
#endif

class ProductionToolProgramTest : public ::testing::Test {
 public:
  void SetUp() override {
    {
      CInstanceMutex probe;
      if (probe.AlreadyExists()) GTEST_SKIP() << "another QV47XX_AP holds the single-instance mutex on this host";
    }
    dir_ = fs::temp_directory_path() /
           ("qv_program_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Write("MRXVer.txt", "[MRX]\r\nVERSION=QV47XX_MRX_V2.0.TEST\r\n");
    Write("default.ini", "[OTHERS]\r\nEnumInterval=500\r\n");
    // A copy of the empty line, so that the machine's state folder lands beside it, not in the sources.
    fs::copy_file(qvtest::SourceRoot() + "/install/worlds/empty.json", dir_ / "world.json");
  }
  void TearDown() override {
    if (dir_.empty()) return;
    Stop();
    if (HasFailure()) {
      // What the program and its line said, for the failure's diagnosis; the folder stays.
      std::printf("-- the program's output (last lines):\n%s\n-- the handler's transcript (last lines):\n%s\n"
                  "-- the daily log (last lines):\n%s\n-- the working folder is kept: %s\n",
                  LastLines(ReadText(dir_ / kProgramLog), 200).c_str(), LastLines(HandlerTranscript(), 40).c_str(),
                  LastLines(DailyLog(), 40).c_str(), dir_.c_str());
      return;
    }
    fs::remove_all(dir_);
  }
  static std::string LastLines(const std::string& text, int count) {
    std::size_t at = text.size();
    while (count-- > 0 && at > 0) {
      const std::size_t newline = text.rfind('\n', at - 1);
      at = newline == std::string::npos ? 0 : newline;
    }
    return text.substr(at);
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }

  // Starts QV47XX_AP in the working folder; snapshotDelay < 0: no snapshot.
  void Start(int snapshotDelay) {
    Stop();
    snapshot_ = (dir_ / "x.png").string();
    fs::remove(snapshot_);
    const std::string log = (dir_ / kProgramLog).string();
    std::ofstream(log, std::ios::app) << "== start " << ++starts_ << "\n";
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The program starts as from a shell: no signal blocked or ignored from this test process.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGTERM, SIG_DFL);
      ::signal(SIGINT, SIG_DFL);
      if (fileSizeLimit_ > 0) {
        const rlimit limit{fileSizeLimit_, fileSizeLimit_};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      // Its output goes to a file of the working folder, shown when the test fails.
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(122);
      ::close(out);
      if (::chdir(dir_.c_str()) != 0) ::_exit(120);
      ::setenv("QV_WORLD", (dir_ / "world.json").c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (snapshotDelay >= 0) {
        ::setenv("QV_SNAPSHOT", snapshot_.c_str(), 1);
        ::setenv("QV_SNAPSHOT_DELAY", std::to_string(snapshotDelay).c_str(), 1);
        if (!press_.empty()) ::setenv("QV_SNAPSHOT_PRESS", press_.c_str(), 1);
        if (!after_.empty()) ::setenv("QV_SNAPSHOT_AFTER", after_.c_str(), 1);
      } else {
        ::unsetenv("QV_SNAPSHOT");
      }
      ::execl(QV47XX_AP_FILE, "QV47XX_AP", static_cast<char*>(nullptr));
      ::_exit(121);
    }
  }
  void Stop() {
    if (pid_ > 0) {
      // A program still there after a failure is shown once: where each of its threads stands.
      if (HasFailure() && !stacksShown_) {
        stacksShown_ = true;
        std::printf("-- the program's threads before it is killed:\n");
        std::fflush(stdout);
        const std::string command = "command -v gdb >/dev/null && gdb -batch -nx -p " + std::to_string(pid_) +
                                    " -ex 'thread apply all bt' 2>&1 | grep -v '^\\[New LWP' | tail -400";
        if (std::system(command.c_str()) != 0) std::printf("(no debugger to show them)\n");
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Exit status, or -1 when the program did not end within the time.
  int Wait(int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // Waits until the started program has opened its single-instance mutex (seen from outside, so
  // that this test never holds the mutex while the program creates it).
  bool WaitForInstance(int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    const std::string fdDir = "/proc/" + std::to_string(pid_) + "/fd";
    while (Clock::now() < end) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(fdDir, ec)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(entry.path(), linkError).string();
        if (!linkError && target.find("qv-mutex-") != std::string::npos && target.find(".guard") == std::string::npos)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // True once the program catches SIGTERM (SigCgt in /proc/<pid>/status): from then on the signal
  // ends it through its Cancel.
  bool CatchesSigterm() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigCgt:", 0) == 0)
        return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
  }
  // Waits until the program holds its single-instance mutex and handles SIGTERM.
  bool WaitForRunning(int seconds) {
    if (!WaitForInstance(seconds)) return false;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!CatchesSigterm()) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // The sample line with its handler, in a copy of install/ that logs its steps.
  void CopySampleLine() {
    for (const auto& entry : fs::directory_iterator(qvtest::SourceRoot() + "/install")) {
      const fs::path to = dir_ / entry.path().filename();
      fs::remove_all(to);
      fs::copy(entry.path(), to, fs::copy_options::recursive);
    }
    std::string ini = ReadText(dir_ / "default.ini");
    for (const auto& [from, to] : {std::pair{"AutoHandlerEnable=0", "AutoHandlerEnable=1"},
                                   std::pair{"OUTPUTLOG=0", "OUTPUTLOG=1"}}) {
      const auto at = ini.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      ini.replace(at, std::string(from).size(), to);
    }
    Write("default.ini", ini);
    fs::copy_file(dir_ / "worlds/line16.json", dir_ / "world.json", fs::copy_options::overwrite_existing);
  }
  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string HandlerTranscript() const { return ReadText(dir_ / "world.json.state" / "com1-handler.txt"); }
  // The daily log's text so far (one file in log/).
  std::string DailyLog() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_ / "log", ec)) text += ReadText(entry.path());
    return text;
  }

  // Real seconds a stop may take once the LLF has started: the longest its waits may take on the
  // working folder's line (its clock, drives and settings), and the time the program's own work
  // takes after a stop.
  int StopLimitSeconds() const {
    const nlohmann::json world = nlohmann::json::parse(std::ifstream(dir_ / "world.json"));
    const double speed = world.value(nlohmann::json::json_pointer("/system/clock/speed"), 1.0);
    int ports = 0;
    for (const auto& hub : world["hubs"])
      if (hub.contains("ports") && hub["ports"].is_array())
        for (const auto& port : hub["ports"]) ports += port.is_object() && port.contains("drive") ? 1 : 0;
    const std::string ini = ReadText(dir_ / "default.ini");
    const std::int64_t waits = StopWaitLimitMachineMs(ports, IniNumber(ini, "LLFTimeOut", 20) * 1000,
                                                      IniNumber(ini, "FindDrvLetterDelay", 2500));
    return static_cast<int>(std::ceil(static_cast<double>(waits) / 1000 / speed)) + kStopWorkSeconds;
  }

  fs::path dir_;
  std::string snapshot_;
  std::string press_;  // controls the snapshot clicks first
  std::string after_;  // control whose text the snapshot waits for
  pid_t pid_ = -1;
  int starts_ = 0;
  bool stacksShown_ = false;
  rlim_t fileSizeLimit_ = 0;  // RLIMIT_FSIZE of the program, 0: none
  static constexpr const char* kProgramLog = "program.log";
};

struct DumpLine {
  std::string kind;
  bool visible = false;
  bool enabled = false;
  CRect rect;
  std::string text;
};

std::vector<std::pair<int, DumpLine>> ReadDump(const std::string& path) {
  std::vector<std::pair<int, DumpLine>> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) f.push_back(field);
    if (f.size() < 8) continue;
    DumpLine d;
    d.kind = f[1];
    d.visible = f[2] == "1";
    d.enabled = f[3] == "1";
    const int x = std::stoi(f[4]), y = std::stoi(f[5]);
    d.rect = CRect(x, y, x + std::stoi(f[6]), y + std::stoi(f[7]));
    d.text = f.size() > 8 ? f[8] : "";
    lines.emplace_back(std::stoi(f[0]), d);
  }
  return lines;
}

void CheckSnapshot(ProductionToolProgramTest& t) {
  t.Start(1);
  ASSERT_EQ(t.Wait(60), 0);
  ASSERT_TRUE(fs::exists(t.snapshot_));
  EXPECT_GT(fs::file_size(t.snapshot_), 10000u);
  const auto dump = ReadDump(t.snapshot_ + ".txt");
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(dump[0].second.kind, "dialog");
  EXPECT_EQ(dump[0].second.text, "QV47XX_MRX_V2.0.TEST");

  std::map<int, DumpLine> byId;
  for (const auto& [id, line] : dump)
    if (id != IDC_STATIC && !byId.count(id)) byId[id] = line;

  int pictures = 0;
  for (const auto& [id, line] : dump)
    if (id == IDC_STATIC && line.kind == "picture") ++pictures;
  EXPECT_EQ(pictures, 16) << "port-number pictures";
  for (const auto& p : dialog102::VisiblePlaces()) {
    auto it = byId.find(p.id);
    ASSERT_NE(it, byId.end()) << p.id;
    EXPECT_TRUE(dialog102::SitsAt(p, it->second.rect));
    EXPECT_TRUE(it->second.visible) << p.id;
  }
  for (int id : dialog102::HiddenControls()) {
    auto it = byId.find(id);
    ASSERT_NE(it, byId.end()) << id;
    EXPECT_FALSE(it->second.visible) << id;
  }
  for (int port = 1; port <= kToolPortCount; ++port) {
    EXPECT_EQ(byId[kPortTileIds[port].tile].kind, "picture");
    EXPECT_EQ(byId[kPortTileIds[port].lamp].kind, "picture");
    EXPECT_TRUE(byId[kPortTileIds[port].lamp].visible);
  }
  EXPECT_EQ(byId[1].kind, "defbutton");
  EXPECT_EQ(byId[1].text, "Exit");
  EXPECT_EQ(byId[IDC_AUTO_LLF].text, "Auto-LLF");
  EXPECT_FALSE(byId[IDC_AUTO_LLF].enabled) << "no configuration chosen yet";
}

// The installation as shipped, on its sample line of 16 drives: the configuration of
// current_config.txt is loaded and every port shows its drive identified.
void CheckSampleLine(ProductionToolProgramTest& t) {
  for (const auto& entry : fs::directory_iterator(qvtest::SourceRoot() + "/install")) {
    const fs::path to = t.dir_ / entry.path().filename();
    fs::remove_all(to);
    fs::copy(entry.path(), to, fs::copy_options::recursive);
  }
  // The line's fast machine clock and bus timing serve a whole pass; on them the scan passes of a
  // loaded sanitizer build never leave the idle window still for the picture. Its scan is pictured in
  // real time, without the bus model.
  nlohmann::json world = nlohmann::json::parse(std::ifstream(t.dir_ / "worlds/line16.json"));
  world.erase("system");
  for (auto& hub : world["hubs"])
    if (hub["ports"].is_array())
      for (auto& port : hub["ports"])
        if (port.is_object() && port.contains("drive")) port["drive"].erase("timing");
  std::ofstream(t.dir_ / "world.json") << world.dump(2);
  t.press_ = "1261";
  // Every scan pass empties the scan summary and fills it again once all ports are drawn; on a loaded
  // sanitizer build the passes follow each other within a few seconds, so the picture is taken while a
  // finished pass's summary shows rather than after a long still window.
  t.after_ = std::to_string(IDC_SCAN_SUMMARY);
  t.Start(1);
  ASSERT_EQ(t.Wait(90), 0);
  t.after_.clear();
  std::map<int, DumpLine> byId;
  for (const auto& [id, line] : ReadDump(t.snapshot_ + ".txt"))
    if (!byId.count(id)) byId[id] = line;
  EXPECT_EQ(byId[IDC_CONFIG_LIST].text, "QV4764_SLC_4G");
  EXPECT_TRUE(byId[IDC_AUTO_LLF].enabled) << "Auto-LLF with a configuration loaded";
  EXPECT_EQ(byId[IDC_SCAN_SUMMARY].text.rfind("\\\\?\\usbstor#disk", 0), 0u) << byId[IDC_SCAN_SUMMARY].text;
  for (int port = 1; port <= kToolPortCount; ++port) {
    SCOPED_TRACE("port " + std::to_string(port));
    const DumpLine& field = byId[kPortTileIds[port].field];
    EXPECT_TRUE(field.visible);
    EXPECT_EQ(field.text, "QV29F4G08SLA\\n--------------------\\n512 MB\\nQELVORA\\nUSB_DRIVE\\n");
    EXPECT_FALSE(byId[kPortTileIds[port].tile].visible);
  }
}

void CheckSigterm(ProductionToolProgramTest& t) {
  t.Start(-1);
  ASSERT_TRUE(t.WaitForRunning(30));
  ASSERT_EQ(::kill(t.pid_, SIGTERM), 0);
  EXPECT_EQ(t.Wait(20), 0);
}

// EnumInterval -1 is a pause without end after every topology scan: SIGTERM still ends the program.
void CheckSigtermDuringAnEndlessScanPause(ProductionToolProgramTest& t) {
  t.Write("default.ini", "[OTHERS]\r\nEnumInterval=-1\r\n");
  CheckSigterm(t);
  t.Write("default.ini", "[OTHERS]\r\nEnumInterval=500\r\n");
}

void CheckSecondStart(ProductionToolProgramTest& t) {
  t.Start(-1);
  ASSERT_TRUE(t.WaitForRunning(30));

  // A second start on the same emulated line: named objects belong to the line's machine.
  platform::ScopedMachine scoped(std::make_shared<platform::EmulatedMachine>((t.dir_ / "world.json.state").string()));
  platform::ui::EnsureApplication();
  platform::ui::MessageBoxScript boxes;
  {
    CInstanceMutex mutex;
    ASSERT_TRUE(mutex.AlreadyExists());
    CProductionToolApp second(mutex);
    EXPECT_FALSE(second.InitInstance());
  }
  const auto records = boxes.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].caption, "Warning");
  EXPECT_EQ(records[0].text, "Program is already running on this system!!\nCan't be running twice!!");
  EXPECT_EQ(records[0].icon, MB_ICONWARNING);

  // The first one is undisturbed and ends normally; then a new start is allowed.
  ASSERT_EQ(::kill(t.pid_, SIGTERM), 0);
  EXPECT_EQ(t.Wait(20), 0);
  CInstanceMutex after;
  EXPECT_FALSE(after.AlreadyExists());
}

TEST(ProductionToolLinking, StationLibraryIsNeededAtLoadTime) {
  FILE* pipe = ::popen("readelf -d '" QV47XX_AP_FILE "'", "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  ::pclose(pipe);
  EXPECT_NE(out.find("(NEEDED)"), std::string::npos) << out;
  EXPECT_NE(out.find("[libstationlink.so.1]"), std::string::npos) << out;
}

// The scenarios run one after the other in one test: each starts the program, and two programs at
// once would meet on the host-wide single-instance mutex.
TEST_F(ProductionToolProgramTest, SnapshotSampleLineSigtermAndSecondStart) {
  {
    SCOPED_TRACE("snapshot");
    CheckSnapshot(*this);
  }
  {
    SCOPED_TRACE("sample line");
    CheckSampleLine(*this);
  }
  {
    SCOPED_TRACE("SIGTERM");
    CheckSigterm(*this);
  }
  {
    SCOPED_TRACE("SIGTERM during an endless scan pause");
    CheckSigtermDuringAnEndlessScanPause(*this);
  }
  {
    SCOPED_TRACE("second start");
    CheckSecondStart(*this);
  }
}

// The sample line with its handler: the program ended 0.5 to 3 s after the handler's START_TEST,
// while the handler's reader waits for the drives, calls on the window or has started the run.
// Every start ends within the time a stop may take once the LLF has started.
TEST_F(ProductionToolProgramTest, EndsWhenStoppedSoonAfterStartTest) {
  ASSERT_NO_FATAL_FAILURE(CopySampleLine());
  auto startTestSent = [&] { return HandlerTranscript().find("> START_TEST") != std::string::npos; };
  const int limit = StopLimitSeconds();
  constexpr int kStarts = 20;
  for (int i = 0; i < kStarts; ++i) {
    SCOPED_TRACE("start " + std::to_string(i + 1));
    fs::remove_all(dir_ / "world.json.state");
    Start(-1);
    ASSERT_TRUE(WaitForRunning(60));
    ASSERT_TRUE(qvtest::WaitUntil(startTestSent, std::chrono::seconds(60)));
    // The moments of the stop are the point of the test: spread evenly over 0.5 to 3 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + i * 2500 / (kStarts - 1)));
    const auto deadline = Clock::now() + std::chrono::seconds(limit);
    int status = -1;
    while (status < 0 && Clock::now() < deadline) {
      ::kill(pid_, SIGTERM);
      status = Wait(1);
    }
    ASSERT_EQ(status, 0) << "the program did not end within " << limit << " s of its stop";
  }
}

// One SIGTERM in the middle of a pass whose lot summary cannot be written: the stop ends the run, the
// handler's reader reports the unwritten summary as the run ends, and the program still ends, with
// no one there to answer that report.
TEST_F(ProductionToolProgramTest, OneSigtermDuringAPassEndsTheProgramThoughTheSummaryCannotBeWritten) {
  ASSERT_NO_FATAL_FAILURE(CopySampleLine());
  fs::remove_all(dir_ / "SUM");
  Write("SUM", "not a folder");
  fs::create_directories(dir_ / "log");
  const int limit = StopLimitSeconds();
  Start(-1);
  ASSERT_TRUE(WaitForRunning(60));
  ASSERT_TRUE(qvtest::WaitUntil([&] { return DailyLog().find(" LLF STRAT") != std::string::npos; },
                                std::chrono::seconds(120)))
      << "no step started";
  ASSERT_EQ(HandlerTranscript().find("START_TEST_ACK"), std::string::npos) << "the pass ended before the stop";
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(Wait(limit), 0) << "one signal did not end the program within " << limit << " s";
  EXPECT_NE(HandlerTranscript().find("< START_TEST_ACK  29"), std::string::npos) << HandlerTranscript();
}

// Under a file-size limit (ulimit -f) a write that passes it fails as on a full disk: the program
// says what it could not write and ends with its own status, never by SIGXFSZ.
TEST_F(ProductionToolProgramTest, AFileSizeLimitIsAFailedWriteNotTheProgramsEnd) {
  for (const auto& entry : fs::directory_iterator(qvtest::SourceRoot() + "/install")) {
    const fs::path to = dir_ / entry.path().filename();
    fs::remove_all(to);
    fs::copy(entry.path(), to, fs::copy_options::recursive);
  }
  fs::copy_file(dir_ / "worlds/line16.json", dir_ / "world.json", fs::copy_options::overwrite_existing);
  fileSizeLimit_ = 8192;
  Start(1);
  const int status = Wait(60);
  ASSERT_NE(status, -1) << "the program did not end";
  EXPECT_NE(status, 128 + SIGXFSZ);
  EXPECT_LT(status, 128) << "ended by a signal";
}

}  // namespace
