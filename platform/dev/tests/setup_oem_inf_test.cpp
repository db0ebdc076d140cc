// SetupCopyOEMInf: the INF goes into the Windows folder's INF folder as the lowest free oem<n>.inf,
// or keeps the name of an oem*.inf with the same text.
#include "platform/dev/setup_oem_inf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/machine/machine_select.h"
#include "platform/win/last_error.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

std::string WindowsForm(const std::filesystem::path& p) {
  std::string s = "C:";
  for (char c : p.string()) s += c == '/' ? '\\' : c;
  return s;
}

void Write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string Read(const std::filesystem::path& p) {
  std::stringstream ss;
  ss << std::ifstream(p, std::ios::binary).rdbuf();
  return ss.str();
}

TEST(SetupCopyOemInf, CopiesToTheLowestFreeNumberOrReusesTheSameText) {
  platform::ScopedMachine scope(std::make_shared<platform::EmulatedMachine>(""));
  const qvtest::TempFolder temp("qv_oeminf");
  const std::filesystem::path dir = temp.host();
  std::filesystem::create_directories(dir / "WINDOWS" / "INF");
  scope.machine().SetWindowsDirectory(WindowsForm(dir / "WINDOWS"));
  // Numbers 0 and 2 are taken, so the lowest free one is 1; counting on from the highest would
  // give 3. The unnumbered oemx.inf must not disturb the search.
  Write(dir / "WINDOWS/INF/oem0.inf", "another driver");
  Write(dir / "WINDOWS/INF/oem2.inf", "a third driver");
  Write(dir / "WINDOWS/INF/oemx.inf", "not numbered");
  Write(dir / "ours.inf", "[Strings]\r\nMfgName=\"Qelvora\"\r\n");
  const std::string source = WindowsForm(dir / "ours.inf");
  const std::string media = WindowsForm(dir) + "\\";

  // No installed INF has this text yet, so a replace-only call has nothing to replace and must
  // fail without creating oem1.inf.
  EXPECT_FALSE(SetupCopyOEMInf(source.c_str(), media.c_str(), SPOST_PATH, SP_COPY_REPLACEONLY, nullptr, 0, nullptr,
                               nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(dir / "WINDOWS/INF/oem1.inf"));

  char name[MAX_PATH] = {};
  DWORD need = 0;
  LPSTR component = nullptr;
  // The needed size counts the terminating null, hence the + 1 below.
  ASSERT_TRUE(SetupCopyOEMInf(source.c_str(), media.c_str(), SPOST_PATH, 0, name, sizeof name, &need, &component));
  EXPECT_EQ(std::string(name), WindowsForm(dir / "WINDOWS") + "\\INF\\oem1.inf");
  EXPECT_STREQ(component, "oem1.inf");
  EXPECT_EQ(need, std::string(name).size() + 1);
  EXPECT_EQ(Read(dir / "WINDOWS/INF/oem1.inf"), Read(dir / "ours.inf"));

  // The same text now sits in oem1.inf, so the replace-only call that failed before succeeds and
  // reports that name.
  EXPECT_TRUE(SetupCopyOEMInf(source.c_str(), media.c_str(), SPOST_PATH, SP_COPY_REPLACEONLY, name, sizeof name,
                              nullptr, nullptr));
  EXPECT_EQ(std::string(name), WindowsForm(dir / "WINDOWS") + "\\INF\\oem1.inf");
  EXPECT_FALSE(SetupCopyOEMInf(source.c_str(), media.c_str(), SPOST_PATH, SP_COPY_NOOVERWRITE, nullptr, 0, nullptr,
                               nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // oem3.inf would be the next free number; its absence shows the repeated calls made no second
  // copy.
  EXPECT_FALSE(std::filesystem::exists(dir / "WINDOWS/INF/oem3.inf"));

  const std::string missing = WindowsForm(dir / "missing.inf");
  EXPECT_FALSE(SetupCopyOEMInf(missing.c_str(), media.c_str(), SPOST_PATH, 0, nullptr, 0, nullptr, nullptr));
  std::filesystem::remove_all(dir);
}

}  // namespace
