// The program started as a process on an emulated line of single-chip drives: its picture and
// control dump after start-up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "singlechip/tests/support/sc_line.h"

namespace sctest {
namespace {

namespace fs = std::filesystem;

struct DumpLine {
  std::string kind;
  bool visible = false;
  bool enabled = false;
  std::string text;
};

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
    if (cells.size() < 8) continue;
    DumpLine d{cells[1], cells[2] == "1", cells[3] == "1", cells.size() > 8 ? cells[8] : ""};
    if (first) caption = d.text;
    first = false;
    out[std::stoi(cells[0])] = d;
  }
  return out;
}

TEST(Program, StartsOnSingleChipDrivesWithSixteenTilesAndScanAndAutoLlfOff) {
  fs::path dir = fs::temp_directory_path() / ("qv_sc_program_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  nlohmann::json world = {{"flashParts", FixtureParts()},
                          {"hubs", {{{"name", "ROOT"},
                                     {"ports", {{{"drive", ScDrive("a")}},
                                                {{"drive", ScDrive("b", {{"chipId", "0x0210"}})}}}}}}}};
  std::ofstream(dir / "world.json") << world.dump(2);
  const std::string snapshot = (dir / "x.png").string();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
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
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pid_t r = 0;
  while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (r == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the program did not end after its snapshot";
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(fs::exists(snapshot));
  std::string caption;
  auto dump = ReadDump(snapshot + ".txt", caption);
  EXPECT_EQ(caption, "QV4736_MP_TOOL_V1.2(2006/01/05-1)");
  const int pictures[16] = {1050, 1051, 1057, 1058, 1059, 1061, 1063, 1065,
                            1074, 1080, 1081, 1082, 1083, 1085, 1087, 1089};
  const int status16[16] = {1052, 1054, 1053, 1055, 1056, 1060, 1062, 1064,
                            1075, 1076, 1077, 1078, 1079, 1084, 1086, 1088};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(dump[pictures[i]].kind, "picture") << pictures[i];
    EXPECT_TRUE(dump[pictures[i]].visible) << pictures[i];
    EXPECT_EQ(dump[status16[i]].kind, "picture") << status16[i];
    EXPECT_TRUE(dump[status16[i]].visible) << status16[i];
  }
  EXPECT_EQ(dump[1006].text, "SCAN");
  EXPECT_FALSE(dump[1006].enabled);
  EXPECT_EQ(dump[1023].text, "Auto-LLF");
  EXPECT_FALSE(dump[1023].enabled);
  EXPECT_EQ(dump[1].kind, "defbutton");
  EXPECT_TRUE(dump[1].enabled);
  EXPECT_EQ(dump[1123].kind, "checkbox");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sctest
