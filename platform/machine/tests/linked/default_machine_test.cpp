// A program that links qv_platform and calls no builder function itself still gets the machine that
// QV_WORLD names, or the host: the builders install themselves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine/machine.h"
#include "platform/win/time_info.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(DefaultMachine, QvWorldSelectsTheEmulatedMachineElseTheHost) {
  const qvtest::TempFolder temp("qv-default-machine");
  const std::string tmpl = temp.path();
  std::ofstream(tmpl + "/world.json") << R"({"stateDir": "state", "system": {"computerName": "LINKEDWORLD"}})";

  auto previous = platform::Machine::SetCurrent(nullptr);
  setenv("QV_WORLD", (tmpl + "/world.json").c_str(), 1);
  char name[64] = {};
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerName(name, &size));
  EXPECT_STREQ(name, "LINKEDWORLD");
  EXPECT_TRUE(platform::Machine::Current().IsEmulated());

  platform::Machine::SetCurrent(nullptr);
  unsetenv("QV_WORLD");
  EXPECT_FALSE(platform::Machine::Current().IsEmulated()) << "no world: the host";

  platform::Machine::SetCurrent(previous);
}

}  // namespace
