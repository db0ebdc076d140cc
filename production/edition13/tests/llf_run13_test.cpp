// Edition 1.3's low-level format run whole on emulated drives: the patch window, the erase, the LLF
// parts, code swap and FDM blocks, the capacity the drive then reports, and the restart of platform
// 3185 drives one at a time while platform 3417 drives are not restarted.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/drive.h"
#include "platform/ui/test_driver.h"
#include "production/edition13/tests/scan13_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace scantest;
using nlohmann::json;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

constexpr const char* kHub1 = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

// The value line that follows a tag and its comment lines, replaced; CR LF files stay CR LF.
std::string SetTag(std::string text, const std::string& tag, const std::string& value) {
  std::size_t at = text.find("[" + tag + "]");
  if (at == std::string::npos) return text;
  at = text.find('\n', at) + 1;
  while (text.compare(at, 2, "//") == 0) at = text.find('\n', at) + 1;
  std::size_t end = text.find('\n', at);
  if (end != std::string::npos && end > at && text[end - 1] == '\r') --end;
  return text.replace(at, end - at, value);
}

class LlfRun13Test : public Scan13Test {
 protected:
  void SetUp() override {
    Scan13Test::SetUp();
    // Edition 1.3's index and FDM images beside the sample images, where its code-bank resolution looks.
    fs::copy(folder_->host() / "edition13" / "CodeBank", folder_->host() / "CodeBank",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    std::strcpy(e13::g_ToolSettings13.CBVer, "1.3.0.0");
  }
  void Config(const std::string& type, const std::string& codeBank) {
    std::string cfg = folder_->Read("QV4764_SLC_4G.cfg");
    cfg = SetTag(cfg, "TAGNAME_CONTROLLER_TYPE", type);
    cfg = SetTag(cfg, "TAGNAME_CODEBANK_VER", codeBank);
    folder_->Write("QV4764_SLC_4G.cfg", cfg);
  }
  // Drives on ports 1.. of one hub; no factory marker blocks unless asked.
  void Line(const std::string& prefix, const std::vector<std::string>& chips, bool marks = false) {
    json hub = Hub(kHub1, 1, {});
    for (std::size_t i = 0; i < chips.size(); ++i) {
      const std::string id = prefix + std::to_string(i + 1);
      hub["ports"][i] = json{{"drive", Drive("S" + id, chips[i], {{"id", id}, {"factoryMarks", marks}})}};
    }
    Load(json::array({hub}));
  }
  static bool RunOnce(e13::CProductionToolDlg& dlg, TestDriver& d) {
    if (!WaitBetweenPasses(dlg, [&] { return dlg.DrivesFound() > 0; })) return false;
    if (!d.Enabled(IDC_AUTO_LLF) || !d.Press(IDC_AUTO_LLF)) return false;
    return WaitFor([&] { return !dlg.RunThreadActive(); });
  }
};

TEST_F(LlfRun13Test, FormatsEachChipAndRestartsPlatform3185DrivesOneAtATime) {
  struct Case {
    const char* type;
    const char* codeBank;
    std::vector<std::string> chips;
    bool restarts;
  };
  const Case cases[] = {
      {"QV4764", "C070213A_F070213A", {"0x31851109", "0x31850801", "0x31851109"}, true},
      {"QV4752AA", "C080115B_F080115B", {"0x34170100", "0x34170100"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Config(c.type, c.codeBank);
    ResetScanTopology();
    Line(c.type, c.chips);
    // Every drive going and coming back, in the order the line saw it.
    std::mutex eventsMutex;
    std::vector<std::pair<std::size_t, bool>> events;
    for (std::size_t i = 0; i < c.chips.size(); ++i)
      DriveAt(1, static_cast<int>(i) + 1)->AddListener([&, i](emu::Drive&, bool present) {
        std::lock_guard lock(eventsMutex);
        events.emplace_back(i, present);
      });
    Run13([&](e13::CProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(RunOnce(dlg, d));
      for (std::size_t i = 0; i < c.chips.size(); ++i) {
        const int port = static_cast<int>(i) + 1;
        SCOPED_TRACE(port);
        const PORT_RECORD& r = dlg.m_ports[port];
        EXPECT_EQ(r.nErrorCode, 0) << "secondary " << r.nSecondaryCode;
        EXPECT_EQ(r.nLlfCount, 1);
        emu::Drive* drive = DriveAt(1, port);
        // Only 3185-0801 gets its default parameter block from the format.
        EXPECT_EQ(drive->configured(), c.chips[i] == "0x31850801");
        EXPECT_GT(r.dwSectorCount, 0u);
        EXPECT_EQ(drive->capacitySectors(), r.dwSectorCount);
      }
    });
    std::lock_guard lock(eventsMutex);
    if (!c.restarts) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    // Each drive went once and came back before the next one went.
    ASSERT_EQ(events.size(), 2 * c.chips.size());
    std::vector<bool> restarted(c.chips.size(), false);
    for (std::size_t k = 0; k < events.size(); k += 2) {
      EXPECT_FALSE(events[k].second);
      EXPECT_TRUE(events[k + 1].second);
      EXPECT_EQ(events[k].first, events[k + 1].first);
      restarted[events[k].first] = true;
    }
    for (bool r : restarted) EXPECT_TRUE(r);
  }
}

}  // namespace
