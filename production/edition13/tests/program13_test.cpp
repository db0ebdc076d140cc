// Edition 1.3's program as a process on the emulated sixteen-drive line: it identifies every
// drive and shows its tile text, creates its counter file, and a second start warns and ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "production/edition13/run/production_tool_app13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/run/port_tiles.h"
#include "production/run/res/resource.h"
#include "testing/source_root.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One control of a window dump. The flags are true only when their field is exactly "1".
struct DumpLine {
  std::string kind;
  bool visible = false;
  bool enabled = false;
  std::string text;
};

// Maps control id to its dump line; the first line with an id wins. An unreadable file gives an
// empty map, and looking up an absent id with [] yields a hidden, disabled entry with empty text.
std::map<int, DumpLine> ReadDump(const std::string& path) {
  std::map<int, DumpLine> byId;
  std::ifstream in(path);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) f.push_back(field);
    // getline yields no field after a trailing tab, so a line with empty text has eight fields and
    // is still accepted; the text is then taken as empty.
    if (f.size() < 8) continue;
    DumpLine d{f[1], f[2] == "1", f[3] == "1", f.size() > 8 ? f[8] : ""};
    // The id field of the first accepted line is never parsed, so it need not be a number; stoi
    // would throw on one that is not.
    const int id = first ? -1000 : std::stoi(f[0]);  // the dialog itself first
    first = false;
    if (!byId.count(id)) byId[id] = d;
  }
  return byId;
}

// Runs the program as a child process in a folder of its own. pid_ is the child not yet reaped, or
// -1; a Start must be followed by Wait before the next Start, or the first child's pid is lost.
class Program13Test : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The inner block ends the probe before any child starts, so the test's own hold on the name
      // cannot pass for a running program.
      CInstanceMutex probe(e13::kInstanceMutexName);
      if (probe.AlreadyExists()) GTEST_SKIP() << "another edition 1.3 QV47XX_AP runs on this host";
    }
    dir_ = fs::temp_directory_path() / ("qv_e13_program_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& entry : fs::directory_iterator(qvtest::SourceRoot() + "/install"))
      fs::copy(entry.path(), dir_ / entry.path().filename(), fs::copy_options::recursive);
    // With the installed copy gone, the counter file read later can only be one the program
    // created.
    fs::remove(dir_ / "information.ini");
    std::ofstream(dir_ / "MRXVer.txt") << "[MRX]\r\nVERSION=QV47XX_MRX_V1.3.TEST\r\n";
    // The sample line without its fast clock and bus timing: the scan is pictured in real time.
    nlohmann::json world = nlohmann::json::parse(std::ifstream(dir_ / "worlds/line16.json"));
    world.erase("system");
    for (auto& hub : world["hubs"])
      if (hub["ports"].is_array())
        for (auto& port : hub["ports"])
          if (port.is_object() && port.contains("drive")) port["drive"].erase("timing");
    std::ofstream(dir_ / "world.json") << world.dump(2);
  }
  void TearDown() override {
    // SetUp skipped before it chose a folder, so there is nothing to clean up.
    if (dir_.empty()) return;
    // Still set only when the test ended early or a Wait timed out. The child is reaped before its
    // folder is deleted, so it cannot write there meanwhile.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  void Start(bool snapshot) {
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    // The child leaves only through exec or _exit, so it never returns into the test framework.
    // Codes 120 and 121 tell a failed chdir from a failed exec.
    if (pid_ == 0) {
      // Blocked and ignored signals survive exec; without this reset the program could inherit a
      // state in which SIGTERM never reaches it.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGTERM, SIG_DFL);
      if (::chdir(dir_.c_str()) != 0) ::_exit(120);
      ::setenv("QV_WORLD", (dir_ / "world.json").c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (snapshot) {
        ::setenv("QV_SNAPSHOT", (dir_ / "x.png").c_str(), 1);
        ::setenv("QV_SNAPSHOT_DELAY", "1", 1);
        ::setenv("QV_SNAPSHOT_PRESS", "1261", 1);
        ::setenv("QV_SNAPSHOT_AFTER", std::to_string(IDC_SCAN_SUMMARY).c_str(), 1);
      } else {
        ::unsetenv("QV_SNAPSHOT");
      }
      ::execl(QV47XX_AP_FILE, "QV47XX_AP", static_cast<char*>(nullptr));
      ::_exit(121);
    }
  }
  // Returns the exit code, or 128 plus the signal number, so death by SIGTERM (15) gives 143. On
  // timeout it returns -1 and keeps pid_, which leaves the kill to TearDown.
  int Wait(int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // Seen from outside: the program holds its mutex and catches SIGTERM.
  bool WaitForRunning(int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    const std::string proc = "/proc/" + std::to_string(pid_);
    while (Clock::now() < end) {
      bool mutex = false;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(proc + "/fd", ec)) {
        // A descriptor can close between the listing and the readlink; such an entry is passed
        // over and the next poll looks again.
        std::error_code le;
        const std::string target = fs::read_symlink(entry.path(), le).string();
        if (!le && target.find("qv-mutex-") != std::string::npos && target.find(".guard") == std::string::npos)
          mutex = true;
      }
      // SigCgt is a hexadecimal mask with signal n at bit n-1, so SIGTERM (15) is bit 14, 0x4000.
      bool sigterm = false;
      std::ifstream status(proc + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) sigterm = (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
      if (mutex && sigterm) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  fs::path dir_;
  pid_t pid_ = -1;
};

TEST_F(Program13Test, IdentifiesTheLineAndRefusesASecondStart) {
  Start(true);
  ASSERT_EQ(Wait(120), 0);
  ASSERT_TRUE(fs::exists(dir_ / "x.png"));
  auto byId = ReadDump((dir_ / "x.png.txt").string());
  EXPECT_EQ(byId[-1000].text, "QV47XX_MRX_V1.3.TEST");
  EXPECT_EQ(byId[IDC_CONFIG_LIST].text, "QV4764_SLC_4G");
  EXPECT_TRUE(byId[IDC_AUTO_LLF].enabled);
  // Edition 1.3's own controls: the bar-code button beside the lot number, the hidden customization.
  EXPECT_EQ(byId[1333].text, "Load");
  EXPECT_TRUE(byId[1333].visible);
  EXPECT_FALSE(byId[1331].visible);
  for (int port = 1; port <= kToolPortCount; ++port) {
    SCOPED_TRACE("port " + std::to_string(port));
    const DumpLine& field = byId[kPortTileIds[port].field];
    EXPECT_TRUE(field.visible);
    // The doubled backslashes match a literal backslash and n: the dump keeps a multi-line text on
    // one line.
    EXPECT_EQ(field.text, "QV29F4G08SLA\\n--------------------\\n512 MB\\nQELVORA\\nUSB_DRIVE\\n");
  }
  // The counter file was created at start, as python's configparser reads it.
  std::ifstream info(dir_ / "information.ini");
  std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Serial NO]\r\nSNStart="), std::string::npos) << text;
  EXPECT_NE(text.find("Pass Num=0"), std::string::npos) << text;

  Start(false);
  ASSERT_TRUE(WaitForRunning(60));
  {
    // Declared before the mutexes below, so they are created and destroyed while this machine is
    // the selected one.
    platform::ScopedMachine scoped(std::make_shared<platform::EmulatedMachine>((dir_ / "world.json.state").string()));
    platform::ui::EnsureApplication();
    platform::ui::MessageBoxScript boxes;
    {
      // Edition 2.0's mutex is another name: only edition 1.3's is held.
      CInstanceMutex other;
      EXPECT_FALSE(other.AlreadyExists());
    }
    {
      CInstanceMutex mutex(e13::kInstanceMutexName);
      // Asserted before InitInstance, which is expected to refuse only because the child holds the
      // name.
      ASSERT_TRUE(mutex.AlreadyExists());
      e13::CProductionToolApp second(mutex);
      EXPECT_FALSE(second.InitInstance());
    }
    const auto records = boxes.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, "Warning");
    EXPECT_EQ(records[0].text, "Program is already running on this system!!\nCan't be running twice!!");
  }
  // Exit code 0 shows that the program handled the signal and ended by itself; unhandled, it would
  // give 143.
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(Wait(30), 0);
}

}  // namespace
