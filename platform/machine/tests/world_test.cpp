/*
 * Checks world loading from JSON text to finished machine. The tests write a world into a
 * temporary folder, load it with platform::LoadWorldFile and compare either the text of the
 * WorldError or the facts, drives, clock and registry of the machine that comes back. Later tests
 * make such a machine the current one, so that the Windows calls answer from it. The current
 * machine, the working folder and QV_WORLD belong to the whole process, so a test that changes one
 * puts it back or clears it before it ends.
 */
#include "platform/machine/world.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/scsi_transport.h"
#include "emulator/drive.h"
#include "emulator/world.h"
#include "platform/machine/emulated_machine.h"
#include "platform/machine/host_machine.h"
#include "platform/machine/machine_select.h"
#include "platform/win/registry.h"
#include "platform/win/time_info.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class World : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<qvtest::TempFolder>("qv-world");
    dir_ = folder_->path();
  }
  void TearDown() override { folder_.reset(); }

  // The stream is a temporary, closed at the end of its statement, so the text is written before
  // the path is returned. Folders within name must exist already, since ofstream does not create
  // them.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // Turns a load into a string that can be compared: the WorldError's text, or "(no error)" when
  // the load succeeds. Repeated calls overwrite the same w.json, and an exception of another type
  // escapes and fails the test.
  std::string ErrorOf(const std::string& text) {
    std::string path = Write("w.json", text);
    try {
      LoadWorldFileForTest(path);
    } catch (const platform::WorldError& e) {
      return e.what();
    }
    return "(no error)";
  }
  static void LoadWorldFileForTest(const std::string& path) { platform::LoadWorldFile(path); }

  std::unique_ptr<qvtest::TempFolder> folder_;
  std::string dir_;
};

TEST_F(World, SyntaxErrorsNameFileLineAndColumn) {
  struct Case {
    std::string text;
    std::string where;    // "line:column"
    std::string problem;  // part of the message
  } cases[] = {
      {"{\n  \"system\": {\n    \"language\": 2052,\n  }\n}\n", "4:3", "syntax error"},
      {"{\"system\": {\"language\": 20x52}}", "1:27", "syntax error"},
      {"{\n\"a\": 1\n", "3:1", "unexpected end of input"},
      {"", "1:1", "unexpected end of input"},
  };
  for (auto& c : cases) {
    std::string err = ErrorOf(c.text);
    std::string path = dir_ + "/w.json";
    // rfind from position 0 can match only at the start, so this tests the prefix. The rest of the
    // message is partly the parser's own wording, and only a piece of it is searched for.
    EXPECT_EQ(err.rfind(path + ":" + c.where + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(c.problem), std::string::npos) << err;
  }
}

TEST_F(World, RangeErrorsNameThePlace) {
  fs::create_directory(dir_ + "/root");
  struct Case {
    std::string text;
    std::string expected;  // after "<file>: "
  } cases[] = {
      {R"([1, 2])", "/: a world must be a JSON object"},
      {R"({"system": {"language": 0}})", "/system/language: must be from 1 to 65535"},
      {R"({"system": {"language": "2052"}})", "/system/language: must be a whole number"},
      {R"({"system": {"windowsVersion": "98"}})", "/system/windowsVersion: must be \"2000\", \"5.0\", \"XP\" or \"5.1\""},
      {R"({"system": {"computerName": "A-NAME-LONGER-THAN-15"}})", "/system/computerName: must be 1 to 15 characters"},
      {R"({"system": {"ansiCodePage": 437}})", "/system/ansiCodePage: must be 1252, 950 or 936"},
      {R"({"system": {"clock": {"start": "2026-02-30T08:00:00"}}})",
       "/system/clock/start: is not a date and time from 1980 to 2099"},
      {R"({"system": {"clock": {"start": "14.12.2026"}}})",
       "/system/clock/start: must be a local time written YYYY-MM-DDTHH:MM:SS"},
      {R"({"system": {"clock": {"speed": 0}}})", "/system/clock/speed: must be from 0.001 to 100000"},
      {R"({"system": {"clock": {"utcOffsetMinutes": 900}}})", "/system/clock/utcOffsetMinutes: must be from -720 to 840"},
      {R"({"system": {"clock": {"frozen": true}}})", "/system/clock/frozen: a frozen clock needs a start"},
      {R"({"system": {"colour": 1}})", "/system/colour: is not a setting of the system section"},
      {R"({"drives": {"CD": "root"}})", "/drives/CD: must be named by one drive letter A to Z"},
      {R"({"drives": {"D": "missing"}})", "/drives/D: the folder " + dir_ + "/missing does not exist"},
      {R"({"stateDir": ""})", "/stateDir: must name a folder"},
  };
  for (auto& c : cases) EXPECT_EQ(ErrorOf(c.text), dir_ + "/w.json: " + c.expected) << c.text;
}

TEST_F(World, EveryRefusalNamesTheFileThePlaceAndTheProblem) {
  const std::string file = dir_ + "/w.json";
  // The text stops after "ports": so that a case can add its own port list and close the braces.
  // The hub under test is the second in the list, which is why its place starts with /hubs/1.
  const std::string hubs = R"("hubs": [{"name": "root", "ports": 2}, {"parentHub": 0, "parentPort": 1, "ports": )";
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // after "<file>: "
  } cases[] = {
      {"serial section", R"({"serial": {"ports": [{"com": 0}]}})", "/serial/ports/0/com: out of range"},
      {"serial peer", R"({"serial": {"ports": [{"com": 1, "peer": "modem"}]}})", "/serial/ports/0/peer: unknown peer"},
      {"huge number for a port count", R"({"hubs": [{"name": "root", "ports": 1e300}]})",
       "/hubs/0/ports: must be a whole number"},
      {"huge number for a COM port", R"({"serial": {"ports": [{"com": 1e300}]}})",
       "/serial/ports/0/com: must be a whole number"},
      {"drive serial longer than the parameter block holds",
       "{" + hubs + R"([{"drive": {"serial": "QV0123456789012345678901X"}}]}]})",
       "/hubs/1/ports/0/drive/serial: must be at most 24 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf(c.text), file + ": " + c.expected);
  }
  // The longest serial the block holds is taken.
  EXPECT_EQ(ErrorOf("{" + hubs + R"([{"drive": {"serial": "QV0123456789012345678901"}}]}]})"), "(no error)");

  fs::create_directory(dir_ + "/line");
  try {
    platform::LoadWorldFile(dir_ + "/line");
    ADD_FAILURE() << "a folder was taken as a world";
  } catch (const platform::WorldError& e) {
    EXPECT_EQ(std::string(e.what()), dir_ + "/line: is a folder, not a world file");
  }
}

// The sections that WorldReader reads do not include flashParts, so this refusal comes from
// emu::World::Load, and LoadWorldFile has to put the file's name in front of it.
TEST_F(World, EmulatorErrorsComeBackWithTheFile) {
  std::string err = ErrorOf(R"({"flashParts": 5})");
  EXPECT_EQ(err.rfind(dir_ + "/w.json: /flashParts", 0), 0u) << err;
}

TEST_F(World, MachineFromAWorld) {
  fs::create_directories(dir_ + "/line/root");
  std::ofstream(dir_ + "/line/root/default.ini") << "[x]\n";
  // The world file lies in line/, so the drive folder "root" is found only if paths are taken
  // relative to the world file. The lower-case drive letter must come out as C.
  std::string path = Write("line/world.json", R"({
    "system": {"windowsVersion": "2000", "language": 2052, "computerName": "LINE01",
               "clock": {"start": "2026-12-14T08:30:00", "frozen": true, "utcOffsetMinutes": 480}},
    "drives": {"c": "root"}
  })");
  auto m = platform::LoadWorldFile(path);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->IsEmulated());
  auto f = m->facts();
  EXPECT_EQ(f.majorVersion, 5u);
  EXPECT_EQ(f.minorVersion, 0u);
  EXPECT_EQ(f.systemLanguage, 2052);
  EXPECT_EQ(f.userLanguage, 2052) << "follows the system language when not given";
  EXPECT_EQ(f.ansiCodePage, 936u) << "follows the language when not given";
  EXPECT_EQ(f.computerName, "LINE01");
  EXPECT_EQ(m->stateDir(), fs::absolute(path).string() + ".state");
  EXPECT_TRUE(fs::is_directory(m->stateDir()));
  ASSERT_TRUE(m->Drive('C'));
  platform::FileInfo info;
  DWORD err;
  // The file was written as default.ini, so finding it in capitals shows that the drive ignores
  // case as Windows does.
  EXPECT_TRUE(m->Drive('C')->Stat("DEFAULT.INI", info, err));
  EXPECT_NE(m->world(), nullptr);

  // The Windows calls below answer for the current machine, which is m until the end of the test.
  platform::ScopedMachine use(m);
  SYSTEMTIME st;
  GetLocalTime(&st);
  EXPECT_EQ(st.wHour, 8);
  EXPECT_EQ(st.wMinute, 30);
  // An offset of 480 minutes is 8 hours, so 08:30 local time is 00:30 UTC. The clock is frozen,
  // which keeps the hours and minutes exact however long the load took.
  GetSystemTime(&st);
  EXPECT_EQ(st.wHour, 0);
  EXPECT_EQ(GetACP(), 936u);
  HKEY k;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_TRUE(fs::exists(m->stateDir() + "/registry.json")) << "the registry lives in the state folder";
  // The computer name is where the production tool reads it.
  const char* parts[] = {"SYSTEM", "ControlSet001", "Control", "ComputerName", "ComputerName"};
  HKEY key = HKEY_LOCAL_MACHINE;
  for (const char* part : parts) {
    HKEY next;
    ASSERT_EQ(RegOpenKeyEx(key, part, 0, KEY_READ, &next), ERROR_SUCCESS) << part;
    RegCloseKey(key);
    key = next;
  }
  char name[100];
  DWORD size = sizeof name, type = 0;
  ASSERT_EQ(RegQueryValueEx(key, "ComputerName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Six characters and the terminating zero, which a REG_SZ value counts in its size.
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(name, "LINE01");
  RegCloseKey(key);
}

// A world's drives keep the machine's time to the microsecond: on a clock a hundred times slower than
// real time, four TEST UNIT READYs of 125 us each take 500 us of machine time and some host overhead,
// where whole-millisecond waits would take 4 ms and real-time sleeps almost none.
TEST_F(World, DrivesWaitOutShortCommandsOnTheMachineClock) {
  std::string path = Write("timed.json", R"({
    "system": {"clock": {"speed": 0.01}},
    "hubs": [{"name": "ROOT", "ports": [{"drive": {"id": "t", "serial": "QVT1", "flashPart": "QV29F4G08SLA",
      "timing": {"commandLatencyUs": 125, "readMBps": 30, "writeMBps": 25}}}]}]
  })");
  auto m = platform::LoadWorldFile(path);
  ASSERT_TRUE(m && m->world());
  ASSERT_EQ(m->world()->drives().size(), 1u);
  emu::Drive* d = m->world()->drives()[0];
  const std::uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
  qv::ScsiRequest tur;
  tur.cdb = cdb;
  ASSERT_TRUE(d->Execute(tur).transportOk) << "the drive is on the bus";
  const std::int64_t before = m->clock().NowUs();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(d->Execute(tur).transportOk);
  const std::int64_t spent = m->clock().NowUs() - before;
  // At speed 0.01 the 500 us are 50 ms of real time, and the gap up to 4000 us leaves 350 ms of
  // real time for the host's overhead.
  EXPECT_GE(spent, 500);
  EXPECT_LT(spent, 4000);
}

TEST_F(World, WorkingFolderIsSeenThroughTheWorldsDrives) {
  fs::create_directories(dir_ + "/root/work/install");
  fs::create_directories(dir_ + "/data");
  std::string path = Write("w.json", R"({"drives": {"C": "root", "D": "data"}})");
  // The working folder is shared by the whole process and is put back before TearDown removes the
  // folder it points into. The check in the loop is an EXPECT so that a mismatch still reaches
  // that line.
  auto cwd = fs::current_path();
  struct Case {
    std::string cwd;
    std::string expected;
  } cases[] = {
      {dir_ + "/root/work/install", "C:\\work\\install"},
      {dir_ + "/root", "C:\\"},
      {dir_ + "/data", "D:\\"},
      {dir_, "C:\\"},  // outside every mapped folder: the root of C:
  };
  for (auto& c : cases) {
    fs::current_path(c.cwd);
    EXPECT_EQ(platform::LoadWorldFile(path)->CurrentDirectory(), c.expected) << c.cwd;
  }
  fs::current_path(cwd);
}

TEST_F(World, LanguageChoosesTheCodePageUnlessGiven) {
  struct Case {
    std::string system;
    UINT acp;
    LANGID user;
  } cases[] = {
      {R"({"language": 1028})", 950, 1028},
      {R"({"language": 2052, "userLanguage": 1033})", 936, 1033},
      {R"({"language": 1033})", 1252, 1033},
      {R"({"language": 3076})", 1252, 3076},
      {R"({"language": 1033, "ansiCodePage": 950})", 950, 1033},
      {R"({})", 1252, 1033},
  };
  for (auto& c : cases) {
    std::string path = Write("w.json", R"({"stateDir": "st", "system": )" + c.system + "}");
    auto m = platform::LoadWorldFile(path);
    EXPECT_EQ(m->facts().ansiCodePage, c.acp) << c.system;
    EXPECT_EQ(m->facts().userLanguage, c.user) << c.system;
    EXPECT_EQ(m->stateDir(), dir_ + "/st");
  }
}

TEST_F(World, CurrentMachineFollowsQvWorld) {
  std::string good = Write("good.json", R"({"system": {"computerName": "FROMWORLD"}})");
  std::string bad = Write("bad.json", "{\"system\": }");
  // With no machine set, the next call of Current chooses one from QV_WORLD.
  auto previous = platform::Machine::SetCurrent(nullptr);

  setenv("QV_WORLD", good.c_str(), 1);
  EXPECT_TRUE(platform::Machine::Current().IsEmulated());
  EXPECT_EQ(platform::Machine::Current().facts().computerName, "FROMWORLD");

  // Clears the choice made above, so that the changed variable is looked at.
  platform::Machine::SetCurrent(nullptr);
  setenv("QV_WORLD", bad.c_str(), 1);
  EXPECT_THROW(platform::Machine::Current(), platform::WorldError);
  // EXPECT_EXIT runs the call in a child process, so that its exit does not end the test run, and
  // matches the text against the child's stderr. Column 12 is the closing brace, where a value was
  // due.
  EXPECT_EXIT(platform::LoadCurrentMachineOrExit(), ::testing::ExitedWithCode(2), "bad.json:1:12: syntax error");

  unsetenv("QV_WORLD");
  EXPECT_FALSE(platform::Machine::Current().IsEmulated()) << "no world: the host";
  platform::Machine::SetCurrent(previous);
}

TEST_F(World, ScopedMachineRestoresThePrevious) {
  auto host = std::make_shared<platform::HostMachine>();
  // A host machine with a known address is made current first, so that the check after the block
  // can tell that exactly this one came back.
  auto previous = platform::Machine::SetCurrent(host);
  std::string state;
  {
    platform::ScopedMachine scoped;
    EXPECT_EQ(&platform::Machine::Current(), &scoped.machine());
    EXPECT_TRUE(scoped.emulated());
    state = scoped.stateDir();
    EXPECT_TRUE(fs::is_directory(state));
  }
  EXPECT_EQ(&platform::Machine::Current(), host.get());
  EXPECT_FALSE(fs::exists(state)) << "the temporary state folder is removed";
  platform::Machine::SetCurrent(previous);
}

}  // namespace
