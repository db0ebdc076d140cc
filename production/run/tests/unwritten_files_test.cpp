// What the tool does when a file it keeps cannot be written or a configuration cannot be read: the
// operator is told, the automatic handler gets an answer (never silence), and no run starts until the
// fault is gone. The lot summary's drive D: is a small FAT volume filled to the last cluster, a full
// disk as fsck.fat would see it; the log folder is taken away by a file of its name.
#include <ostream>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/serial/auto_handler.h"
#include "platform/fs/block_device.h"
#include "platform/fs/fat_volume.h"
#include "testing/fat_judges/fat_tools.h"
#include "platform/machine/host_fs.h"
#include "platform/machine/serial_world.h"
#include "platform/ui/message_box.h"
#include "platform/win/files.h"
#include "production/device/handler_protocol.h"
#include "production/device/serial_link.h"
#include "production/run/tests/support/line_pass.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

std::string IniValue(const fs::path& path, const std::string& key) {
  std::istringstream in(ReadHost(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<missing>";
}

std::vector<std::string> Texts(const MessageBoxScript& boxes) {
  std::vector<std::string> texts;
  for (const auto& r : boxes.Records()) texts.push_back(r.text);
  return texts;
}

class UnwrittenFilesTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // The line's drives carry no parameter copy: the configuration's user density leaves it unchecked.
    std::string cfg = folder_->Read(kConfig);
    const std::string key = "//0 => (1) Default Density, 1 => (2) User Defined Density";
    const std::size_t at = cfg.find(key);
    ASSERT_NE(at, std::string::npos);
    const std::size_t value = cfg.find_first_of("01", at + key.size());
    ASSERT_NE(value, std::string::npos);
    cfg[value] = '1';
    folder_->Write(kConfig, cfg);
    ClearHandlerCodeText();
    // No lot from an earlier test.
    std::memset(g_LotFields, 0, sizeof g_LotFields);
    Brisk(kBriskSpeed);
  }
  void TearDown() override {
    g_SerialSettings = SERIAL_SETTINGS{};
    ScanTest::TearDown();
  }
  // One drive on port 2 of hub A; with `handler` the automatic handler on COM1, ports 1 and 2 its mask.
  void Line(bool handler) {
    std::initializer_list<std::pair<int, json>> none{};
    json a = Hub(kHubA, 1, {{2, Drive("S-p2", "0x31851109", {{"id", "p2"}})}});
    Load(json::array({a, Hub(kHubB, 2, none)}));
    if (!handler) return;
    g_ToolSettings.AutoHandlerEnable = 1;
    g_ToolSettings.DUT = 0x0003;
    g_ToolSettings.MaxWaitTimeAfterHubPwrEn = 3;
    handler_ = scoped_.emulated()->serial()->AddHandler(1);
  }
  static bool ScanShowsPort2(TestProductionToolDlg& dlg, TestDriver& d) {
    return WaitFor([&] { return dlg.DrivesFound() == 1 && d.Visible(kPortTileIds[2].field); });
  }
  // The handler's next line, once it comes.
  std::optional<std::string> Answer(const std::string& line) {
    std::optional<std::string> answer;
    if (!handler_->Send(line)) return answer;
    WaitFor([&] { return (answer = handler_->NextAnswer(0)).has_value(); });
    return answer;
  }
  std::string PassNum() { return IniValue(folder_->host() / "information.ini", "PassNum"); }

  emu::AutoHandler* handler_ = nullptr;
};

constexpr const char* kStart = "START_TEST 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
std::string Ack(const std::string& first, const std::string& second) {
  std::string text = "START_TEST_ACK  " + first + " " + second;
  for (int i = 0; i < 14; ++i) text += " 00";
  return text;
}

// D: is a FAT16 volume made by mkfs.fat with \SUM and \summary, filled to its last cluster.
class FullSummaryDiskTest : public UnwrittenFilesTest {
 protected:
  void SetUp() override {
    UnwrittenFilesTest::SetUp();
    const fattest::ImageLayout layout{16, 8192, 1, false, 0, "LOTS"};
    fattest::MakeImage(dir_ / "d.img", layout);
    device_ = std::make_shared<platform::MemoryBlockDevice>(fattest::ReadHostFile(dir_ / "d.img"));
    scoped_.machine().MountDrive('D', platform::FatVolume::Create(device_));
    ASSERT_TRUE(CreateDirectory("D:\\SUM", nullptr));
    ASSERT_TRUE(CreateDirectory("D:\\summary", nullptr));
  }
  // Writes D:\fill.bin until the volume refuses a byte more.
  void Fill() {
    HANDLE h = CreateFile("D:\\fill.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::vector<char> block(512, 'f');
    for (DWORD put = 512; put == 512;) {
      if (!WriteFile(h, block.data(), 512, &put, nullptr)) break;
    }
    CloseHandle(h);
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceEx("D:\\", &available, &total, &free));
    ASSERT_EQ(free.QuadPart, 0u);
  }
  std::vector<std::string> SumFiles(const char* folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATA fd{};
    HANDLE find = FindFirstFile((std::string("D:\\") + folder + "\\*.txt").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.push_back(fd.cFileName);
    while (FindNextFile(find, &fd));
    FindClose(find);
    return names;
  }
  std::string ReadD(const std::string& path) {
    std::string text;
    HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[4096];
    for (DWORD got = 1; ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0;) text.append(buffer, got);
    CloseHandle(h);
    return text;
  }

  fattest::TempDir dir_;
  std::shared_ptr<platform::MemoryBlockDevice> device_;
};

// A full disk at the run's end: the results still go to the handler, the operator sees the summary's
// path in the tool's words, the handler's serial status notes it, FINISH fails rather than hand over
// an older file, and the next START_TEST is answered without a run (29 on its ports) until the disk
// has room; then the held summary and the next run's are written.
TEST_F(FullSummaryDiskTest, ASummaryThatCannotBeWrittenIsReportedAndHoldsTheNextRun) {
  Line(true);
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShowsPort2(dlg, d));
    ASSERT_EQ(Answer("@LOT:OP7|LOT42|PC3|H5|"), "@LOT:OP7|LOT42|PC3|H5|");
    const std::string path = "D:\\SUM\\LOT42_" + dlg.SummaryFileName();
    Fill();
    {
      MessageBoxScript boxes;
      EXPECT_EQ(Answer(kStart), Ack("50", "00"));
      EXPECT_EQ(Texts(boxes), std::vector<std::string>{" update file(" + path + ") fail "});
      EXPECT_EQ(boxes.Records().at(0).icon, static_cast<UINT>(MB_ICONERROR));
      const auto notes = SerialStatusNotes();
      EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& n) {
        return n.find("Lot summary not written: " + path) != std::string::npos;
      })) << ::testing::PrintToString(notes);
      EXPECT_EQ(PassNum(), "1");
      EXPECT_EQ(Answer("FINISH"), "FINISHFAIL");
      EXPECT_TRUE(SumFiles("summary").empty());
    }
    {
      MessageBoxScript boxes;
      EXPECT_EQ(Answer(kStart), Ack("29", "29"));
      EXPECT_EQ(Texts(boxes), std::vector<std::string>{" update file(" + path + ") fail "});
      EXPECT_EQ(PassNum(), "1") << "no run while the summary is unsaved";
    }
    ASSERT_TRUE(DeleteFile("D:\\fill.bin"));
    {
      MessageBoxScript boxes;
      EXPECT_EQ(Answer(kStart), Ack("50", "00"));
      EXPECT_TRUE(boxes.Records().empty()) << ::testing::PrintToString(Texts(boxes));
      EXPECT_EQ(PassNum(), "2");
      const std::string text = ReadD(path);
      EXPECT_NE(text.find("Total : 4     Pass : 2     Fail : 2\r\n"), std::string::npos) << text;
      EXPECT_EQ(Answer("FINISH"), "FINISHOK");
      EXPECT_EQ(ReadD("D:\\summary\\LOT42_" + dlg.SummaryFileName()), text);
    }
  });
}

// A log line that cannot be written (its folder replaced by a file) is shown, and Auto-LLF starts no
// run until the log takes lines again; the log then says that lines were lost.
TEST_F(UnwrittenFilesTest, ALostLogLineHoldsTheNextRunUntilTheLogTakesLinesAgain) {
  fs::create_directories(folder_->host() / "log");
  Line(false);
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShowsPort2(dlg, d));
    ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
    ASSERT_TRUE(WaitFor([&] { return !dlg.RunThreadActive(); }));
    ASSERT_EQ(PassNum(), "1");
    const fs::path log = folder_->host() / "log";
    fs::rename(log, folder_->host() / "log.away");
    std::ofstream(log) << "not a folder";
    {
      MessageBoxScript boxes;
      EXPECT_FALSE(dlg.OpenPortLog("PORT 2 LLF STRAT"));
      dlg.SetPortLamp(2, kLampReady);
      ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
      EXPECT_FALSE(dlg.RunThreadActive());
      EXPECT_EQ(Texts(boxes), (std::vector<std::string>{" open log file fail ", " open log file fail "}));
      EXPECT_EQ(dlg.LampIndex(2), kLampReady);
      EXPECT_EQ(PassNum(), "1");
    }
    fs::remove(log);
    fs::rename(folder_->host() / "log.away", log);
    {
      MessageBoxScript boxes;
      ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
      ASSERT_TRUE(WaitFor([&] { return !dlg.RunThreadActive(); }));
      EXPECT_TRUE(boxes.Records().empty()) << ::testing::PrintToString(Texts(boxes));
      EXPECT_EQ(PassNum(), "2");
    }
    const std::string text = ReadHost(log / dlg.LogFileName());
    EXPECT_NE(text.find("Lines of this log were lost: the file could not be written"), std::string::npos);
  });
}

// After a pass the S/N box shows the serial the next drive gets (SNStart of information.ini, which
// the pass moved on), not the start value it showed before.
TEST_F(UnwrittenFilesTest, AfterAPassTheSerialBoxShowsTheNextSerial) {
  folder_->Write("information.ini", "[Serial No]\r\nSNStart=QV2026120100001\r\n[Test Result]\r\nPassNum=0\r\nFailNum=0\r\n");
  Line(false);
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShowsPort2(dlg, d));
    ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
    ASSERT_TRUE(WaitFor([&] { return !dlg.RunThreadActive(); }));
    ASSERT_EQ(PassNum(), "1");
    const std::string next = IniValue(folder_->host() / "information.ini", "SNStart");
    EXPECT_NE(next, "QV2026120100001");
    EXPECT_EQ(d.Text(IDC_SN), next);
  });
}

// START_TEST with a configuration that cannot be used is answered with code 94 on its ports, after a
// message that says so (not the production-limit question); an endless scan pause (EnumInterval -1)
// still lets the run start and be answered.
struct ConfigCase {
  const char* name;
  void (*prepare)(const fs::path& folder);
  const char* first;  // the answer's codes for ports 1 and 2
  const char* second;
  const char* box;  // null: none
};
// Prints as its name: the CTest name stays the same between builds.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class UnusableConfigTest : public UnwrittenFilesTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(UnusableConfigTest, StartTestIsAnswered) {
  const ConfigCase& c = GetParam();
  c.prepare(folder_->host());
  Line(true);
  Run([&](TestProductionToolDlg& dlg, TestDriver&) {
    // The scan display comes after the pause: without end, it never shows the drive.
    if (g_ToolSettings.EnumInterval != static_cast<DWORD>(-1)) {
      ASSERT_TRUE(WaitFor([&] { return dlg.DrivesFound() == 1; }));
    }
    MessageBoxScript boxes;
    EXPECT_EQ(Answer(kStart), Ack(c.first, c.second));
    EXPECT_EQ(Texts(boxes), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
  });
}

const ConfigCase kConfigCases[] = {
    {"EmptyCfg", [](const fs::path& f) { std::ofstream(f / kConfig, std::ios::trunc); }, "94", "94",
     "Configuration file(QV4764_SLC_4G.cfg) could not be read"},
    {"MissingCfg", [](const fs::path& f) { fs::remove(f / kConfig); }, "94", "94",
     "Configuration file could not be read"},
    {"CurrentConfigNamesAMissingFile", [](const fs::path& f) { std::ofstream(f / "current_config.txt") << "NOSUCH"; },
     "94", "94", "Configuration file could not be read"},
    {"UnreadableCfg",
     [](const fs::path& f) {
       fs::remove(f / kConfig);
       fs::create_directory(f / kConfig);
     },
     "94", "94", "Configuration file could not be read"},
    {"EndlessScanPause", [](const fs::path&) { g_ToolSettings.EnumInterval = static_cast<DWORD>(-1); }, "50", "00",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Configurations, UnusableConfigTest, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
