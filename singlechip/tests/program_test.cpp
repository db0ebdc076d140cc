// The program started as a process on an emulated line of single-chip drives: its picture and
// control dump after start-up, and a run killed part-way then run again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "singlechip/tests/support/sc_line.h"
#include "testing/temp_folder/temp_folder.h"

namespace sctest {
namespace {

namespace fs = std::filesystem;

// One control of the program's dump. The default values double as the answer for an id the dump
// does not hold.
struct DumpLine {
  std::string kind;
  bool visible = false;
  bool enabled = false;
  std::string text;
};

// Keys the controls by id and takes the caption from the text of the first usable line. A file
// that cannot be opened gives an empty map and leaves caption untouched. Should an id come twice,
// the later line wins.
std::map<int, DumpLine> ReadDump(const std::string& path, std::string& caption) {
  std::map<int, DumpLine> out;
  std::ifstream in(path);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, '\t')) cells.push_back(cell);
    // Splitting drops an empty last cell, so a control without text has 8 cells instead of 9. That
    // is why 8 are enough here and the text cell is tested for before it is read.
    if (cells.size() < 8) continue;
    DumpLine d{cells[1], cells[2] == "1", cells[3] == "1", cells.size() > 8 ? cells[8] : ""};
    if (first) caption = d.text;
    first = false;
    out[std::stoi(cells[0])] = d;
  }
  return out;
}

// Waits for the process to end; kills it and gives false when it has not within the time.
bool WaitForEnd(pid_t pid, int seconds, int& status) {
  // The steady clock keeps the limit right even when the system time is changed meanwhile.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  pid_t r = 0;
  // waitpid gives 0 as long as the child runs, and with WNOHANG it returns at once, so the loop
  // can watch the time as well.
  while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Past this line the child is still running. It is killed and then waited for, so that no dead
  // process entry stays behind.
  if (r != 0) return true;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

TEST(Program, StartsOnSingleChipDrivesWithSixteenTilesAndScanAndAutoLlfOff) {
  const qvtest::TempFolder temp("qv_sc_program");
  const fs::path dir = temp.host();
  nlohmann::json world = {{"flashParts", FixtureParts()},
                          {"hubs", {{{"name", "ROOT"},
                                     {"ports", {{{"drive", ScDrive("a")}},
                                                {{"drive", ScDrive("b", {{"chipId", "0x0210"}})}}}}}}}};
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // child starts.
  std::ofstream(dir / "world.json") << world.dump(2);
  const std::string snapshot = (dir / "x.png").string();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The environment is set in the child and leaves the test process as it was. The child leaves
  // through _exit, which skips the exit handlers and buffered output it inherited from the test.
  // Code 120 means the folder change failed and 121 that the program could not be started.
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::setenv("QV_WORLD", (dir / "world.json").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QV_SNAPSHOT", snapshot.c_str(), 1);
    ::setenv("QV_SNAPSHOT_DELAY", "1", 1);
    ::execl(QV_SC_PROGRAM, QV_SC_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(121);
  }
  int status = 0;
  if (!WaitForEnd(pid, 120, status)) FAIL() << "the program did not end after its snapshot";
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(fs::exists(snapshot));
  std::string caption;
  auto dump = ReadDump(snapshot + ".txt", caption);
  EXPECT_EQ(caption, "QV4736_MP_TOOL_V1.2(2006/01/05-1)");
  // The ids do not run in sequence, for instance 1051 is followed by 1057, so both sets of sixteen
  // are written out.
  const int pictures[16] = {1050, 1051, 1057, 1058, 1059, 1061, 1063, 1065,
                            1074, 1080, 1081, 1082, 1083, 1085, 1087, 1089};
  const int status16[16] = {1052, 1054, 1053, 1055, 1056, 1060, 1062, 1064,
                            1075, 1076, 1077, 1078, 1079, 1084, 1086, 1088};
  for (int i = 0; i < 16; ++i) {
    // Looking up an id missing from the dump creates an entry with an empty kind, so a missing
    // picture fails here too.
    EXPECT_EQ(dump[pictures[i]].kind, "picture") << pictures[i];
    EXPECT_TRUE(dump[pictures[i]].visible) << pictures[i];
    EXPECT_EQ(dump[status16[i]].kind, "picture") << status16[i];
    EXPECT_TRUE(dump[status16[i]].visible) << status16[i];
  }
  // A missing control would also read as not enabled. The text check beside it shows that the
  // button is really there.
  EXPECT_EQ(dump[1006].text, "SCAN");
  EXPECT_FALSE(dump[1006].enabled);
  EXPECT_EQ(dump[1023].text, "Auto-LLF");
  EXPECT_FALSE(dump[1023].enabled);
  EXPECT_EQ(dump[1].kind, "defbutton");
  EXPECT_TRUE(dump[1].enabled);
  EXPECT_EQ(dump[1123].kind, "checkbox");
}

// Starts the program in dir on the world there, pressing Auto-LLF until the run takes it.
pid_t StartRun(const fs::path& dir) {
  // The caller gets the child's id and has to wait for it. A failed fork gives -1, which the
  // callers check for.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::setenv("QV_WORLD", (dir / "world.json").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QV_SNAPSHOT", (dir / "x.png").c_str(), 1);
    ::setenv("QV_SNAPSHOT_DELAY", "1", 1);
    ::setenv("QV_SNAPSHOT_PRESS", "1023", 1);
    ::setenv("QV_SNAPSHOT_PRESS_AGAIN", "1", 1);
    ::setenv("QV_SNAPSHOT_AFTER", "1141", 1);
    ::execl(QV_SC_PROGRAM, QV_SC_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(121);
  }
  return pid;
}

// The serial text a drive keeps in its parameter sector (bytes 18-42 of info sector 1); empty while
// the sector holds no parameter block.
std::string DriveSerial(const fs::path& dir, const std::string& id) {
  // The emulator keeps its state beside the world file in a folder per drive id, so the test can
  // read a sector while the program runs or after it was killed.
  std::ifstream in(dir / "world.json.state" / id / "info" / "001.bin", std::ios::binary);
  std::string sector((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A short file, as one read in the middle of a write may be, counts as no parameter block. The
  // cast is needed because a signed char holding 0xFE compares as -2.
  if (sector.size() < 512 || sector[0] != 0x01 || static_cast<unsigned char>(sector[1]) != 0xFE) return {};
  // The text ends at its first zero byte.
  return std::string(sector.c_str() + 18);
}

// Cuts the sample world down to two drives on its second hub and gives the first one the id asked
// for. Since state is stored by drive id, a new id makes a blank drive, while the second drive
// comes back with what an earlier run wrote to it.
void WriteWorld(const fs::path& dir, const std::string& firstId) {
  std::ifstream in(QV_SC_WORLD);
  nlohmann::json world = nlohmann::json::parse(in);
  nlohmann::json& ports = world["hubs"][1]["ports"];
  // The new array is built from copies of the two entries before it replaces the old one.
  ports = nlohmann::json::array({ports[0], ports[1]});
  ports[0]["drive"]["id"] = firstId;
  world["hubs"].erase(2);
  std::ofstream(dir / "world.json") << world.dump(2);
}

// Killed once port 1's drive holds its serial, then run again with a fresh drive in its place: no
// serial number is handed out twice.
TEST(Program, ARunKilledAfterTheFirstSerialNeverHandsItOutAgain) {
  const qvtest::TempFolder temp("qv_sc_kill");
  const fs::path dir = temp.host();
  // Both runs work in this copy of the installation, so whatever the killed run saved there is
  // what the second run starts from.
  fs::copy(QV_SC_INSTALL, dir, fs::copy_options::recursive);
  WriteWorld(dir, "first");

  pid_t pid = StartRun(dir);
  ASSERT_GT(pid, 0);
  std::string killed;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  // Polls every 5 ms to catch the program soon after the serial reaches the drive. The loop also
  // ends when the time is up or when the program ends by itself.
  while ((killed = DriveSerial(dir, "first")).empty() && std::chrono::steady_clock::now() < end &&
         ::waitpid(pid, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_FALSE(killed.empty()) << "port 1's drive never received its serial";
  std::set<std::string> handedOut{killed};
  // Port 2 may or may not have got its serial before the kill. If it did, that number is used up
  // as well.
  if (const std::string second = DriveSerial(dir, "port02"); !second.empty()) handedOut.insert(second);

  // Rewritten after the kill, so the second run finds a blank drive on port 1.
  WriteWorld(dir, "fresh");
  pid = StartRun(dir);
  ASSERT_GT(pid, 0);
  int status = 0;
  if (!WaitForEnd(pid, 300, status)) FAIL() << "the second run did not end";
  // The drive on port 2 has to receive a new number too, even if it already held one. Adding each
  // serial to the set also catches the same number given to both drives within this run.
  for (const std::string id : {"fresh", "port02"}) {
    const std::string serial = DriveSerial(dir, id);
    ASSERT_FALSE(serial.empty()) << id;
    EXPECT_EQ(handedOut.count(serial), 0u) << id << " was given " << serial << " again";
    handedOut.insert(serial);
  }
}

}  // namespace
}  // namespace sctest
