// The code-swap images of the main dialog: the first image of each folder A to D below the
// working folder, the state text of control 1095, and the version the production log prints.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine_select.h"
#include "production/run/app_globals.h"
#include "testing/production/run/dialog_access.h"
#include "testing/temp_folder/working_folder.h"

namespace {

namespace fs = std::filesystem;

class CodeSwapImages : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<WorkingFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    folder_->Enter();
    std::memset(g_WorkingDirectory, 0, sizeof g_WorkingDirectory);
    std::strncpy(g_WorkingDirectory, folder_->windows().c_str(), sizeof g_WorkingDirectory - 1);
  }
  // An image of n bytes 0, 7, 14, ... in CodeSwap\<letter>.
  std::vector<BYTE> Image(char letter, const std::string& name, std::size_t n) {
    const fs::path dir = folder_->host() / "CodeSwap" / std::string(1, letter);
    fs::create_directories(dir);
    std::vector<BYTE> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i * 7);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(n));
    return bytes;
  }

  platform::ScopedMachine scoped_;
  std::unique_ptr<WorkingFolder> folder_;
};

TEST_F(CodeSwapImages, EachFolderGivesItsFirstImageAndTheTextNamesAAndB) {
  struct Row {
    const char* name;
    std::vector<std::pair<char, std::string>> images;
    std::string text;
    std::vector<std::string> names;  // A to D, "" when not loaded
  };
  const std::vector<Row> rows = {
      {"no folders", {}, "no swap code", {"", "", "", ""}},
      {"C and D only", {{'C', "QV47SWC1.bin"}, {'D', "QV47SWD1.bin"}}, "no swap code", {"", "", "QV47SWC1", "QV47SWD1"}},
      {"A only", {{'A', "QV47SWA1.bin"}}, "A:SWA1/B:", {"QV47SWA1", "", "", ""}},
      // Names keep their first eight characters, the extension too when the name is short.
      {"A and B", {{'A', "QV47SWA1234.bin"}, {'B', "SW2.bin"}}, "A:SWA1/B:bin", {"QV47SWA1", "SW2.bin", "", ""}},
      {"B only", {{'B', "QV47SWB1.bin"}}, "A:/B:SWB1", {"", "QV47SWB1", "", ""}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(folder_->host() / "CodeSwap");
    std::vector<std::vector<BYTE>> written(4);
    for (const auto& [letter, file] : r.images) written[letter - 'A'] = Image(letter, file, 1500);
    // Not an image: another extension in folder A is not taken.
    fs::create_directories(folder_->host() / "CodeSwap" / "A");
    std::ofstream(folder_->host() / "CodeSwap" / "A" / "readme.txt") << "x";
    TestProductionToolDlg dlg;
    EXPECT_TRUE(dlg.LoadCodeSwapImages());
    EXPECT_EQ(dlg.CodeSwapStateText(), r.text);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const CODESWAP_IMAGE& image = dlg.m_codeSwapImages[i];
      EXPECT_EQ(image.bLoaded, r.names[i].empty() ? 0 : 1);
      EXPECT_STREQ(image.szWorkDir, folder_->windows().c_str());
      if (r.names[i].empty()) continue;
      EXPECT_STREQ(image.szName, r.names[i].c_str());
      EXPECT_EQ(std::vector<BYTE>(image.Image, image.Image + 1024),
                std::vector<BYTE>(written[i].begin(), written[i].begin() + 1024));
    }
  }
}

TEST_F(CodeSwapImages, TheProductionLogPrintsThePortsImageNameAsItsVersion) {
  Image('B', "QV47SWB1.bin", 2048);
  TestProductionToolDlg dlg;
  ASSERT_TRUE(dlg.LoadCodeSwapImages());
  std::snprintf(dlg.m_config.workingDirectory, sizeof dlg.m_config.workingDirectory, "%s",
                folder_->windows().c_str());
  fs::create_directories(folder_->host() / "log");
  dlg.MakeLogFileName();
  PORT_RECORD& r = dlg.m_ports[3];
  r.nCodeSwapResult = 0;
  for (int index : {1, 0, 7}) {  // B is loaded, A is not, 7 names no image
    r.nCodeSwapIndex = index;
    dlg.WriteCodeSwapResultLine(3);
  }
  std::ifstream in(folder_->host() / "log" / dlg.LogFileName());
  std::vector<std::string> tails;
  for (std::string line; std::getline(in, line);) tails.push_back(line.substr(line.find("<<<")));
  const std::string head = "<<< USB 3 >>> : Pass:  Update code swap OK (CodeSwap Ver: ";
  EXPECT_EQ(tails, (std::vector<std::string>{head + "QV47SWB1)\r", head + ")\r", head + ")\r"}));
}

}  // namespace
