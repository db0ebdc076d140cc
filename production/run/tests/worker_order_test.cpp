// The port worker's fixed order, seen from outside: the percentages its port's label shows during a
// run, and the order in which the drive receives the steps' commands.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ui/wnd.h"
#include "production/run/tests/support/line_pass.h"
#include "testing/production/run/label_texts.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::TestDriver;

class WorkerOrderTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    Brisk(kBriskSpeed);
  }
  void TearDown() override {
    g_ToolSettings.OPALIX_SERIES = 0;
    ScanTest::TearDown();
  }

  // Replaces the value line below "[tag]" and its comment lines in the line's configuration.
  void SetConfigValue(const std::string& tag, const std::string& value) {
    std::string cfg = folder_->Read(kConfig);
    std::size_t at = cfg.find("[" + tag + "]");
    ASSERT_NE(at, std::string::npos) << tag;
    do at = cfg.find('\n', at) + 1;
    while (cfg.compare(at, 2, "//") == 0);
    cfg.replace(at, cfg.find_first_of("\r\n", at) - at, value);
    folder_->Write(kConfig, cfg);
  }

  // One Auto-LLF run of a drive on port 1, its commands traced in memory when `traced`: `before` once
  // the scan has shown it, `after` the run. The trace keeps every byte written: real time a test that
  // does not read it need not spend, nor one that reads it on spelling it out in a file.
  void RunOneDrive(bool traced, const std::function<void(TestProductionToolDlg&, TestDriver&)>& before,
                   const std::function<void(TestProductionToolDlg&, TestDriver&)>& after) {
    // The drive carries no parameter copy of its own: the user density leaves it unchecked.
    SetConfigValue("TAGNAME_CARD_SIZE_MODE", "1");
    Load(json::array({Hub(kHubA, 1, {{1, Drive("W1", "0x31851109", {{"trace", traced}, {"traceFile", false}})}})}));
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(WaitFor([&] { return dlg.DrivesFound() == 1 && d.Visible(kPortTileIds[1].field); }));
      before(dlg, d);
      DriveAt(1, 1)->ClearTrace();
      ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
      ASSERT_TRUE(WaitFor([&] { return !dlg.RunThreadActive(); }));
      after(dlg, d);
    });
  }
};

TEST_F(WorkerOrderTest, TheLabelShowsTheWorkersPointsInOrderAndNinetyOnlyForTheDriveSeries) {
  for (int series : {0, 1}) {
    SCOPED_TRACE("OPALIX_SERIES " + std::to_string(series));
    ResetScanTopology();
    TextRecorder label;
    int code = -1;
    RunOneDrive(
        false,
        [&](TestProductionToolDlg& dlg, TestDriver&) {
          g_ToolSettings.OPALIX_SERIES = static_cast<BYTE>(series);
          ASSERT_TRUE(label.SubclassDlgItem(kPortTileIds[1].label, &dlg));
        },
        [&](TestProductionToolDlg& dlg, TestDriver&) {
          code = dlg.m_ports[1].nErrorCode;
          label.UnsubclassWindow();
        });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(WorkerPointsOf(label.texts), PassingWorkerPoints(series != 0));
    // Between 16 and 60 the low-level format draws its own points, in its order.
    const std::vector<std::string> llf = {"16%", "18%", "22%", "25%", "28%", "33%", "35%", "37%",
                                          "40%", "43%", "46%", "50%", "53%", "55%", "60%"};
    auto next = label.texts.begin();
    for (const std::string& point : llf) {
      next = std::find(next, label.texts.end(), point);
      ASSERT_NE(next, label.texts.end()) << point << " is missing or out of order";
    }
  }
}

// The copy test (a "File Copy" read/write test) comes before the USB parameter block: once the
// parameter block is written no sector of the volume is read or written, and a copy test that
// fails leaves the parameter block unwritten.
TEST_F(WorkerOrderTest, TheCopyTestRunsBeforeTheParameterBlockIsWritten) {
  SetConfigValue("TAGNAME_RW_TEST_TYPE", "File Copy");
  RunOneDrive(true, [](TestProductionToolDlg&, TestDriver&) {},
              [&](TestProductionToolDlg& dlg, TestDriver&) {
                const auto trace = DriveAt(1, 1)->trace();
                // The workers' commands end where the result display switches the LED (0x00AB or 0x600B).
                const auto display = std::find_if(trace.begin(), trace.end(), [](const emu::TraceEntry& e) {
                  const int reg = e.cdb.size() > 4 && e.cdb[0] == 0xC1 ? e.cdb[2] << 8 | e.cdb[3] : -1;
                  return reg == 0x00AB || reg == 0x600B;
                });
                ASSERT_NE(display, trace.end());
                const auto block = std::find_if(trace.begin(), display, [](const emu::TraceEntry& e) {
                  return e.cdb.size() > 5 && e.cdb[0] == 0xD3 && e.cdb[5] == 16;
                });
                if (dlg.m_ports[1].nErrorCode != 0) {
                  EXPECT_EQ(block, display) << "the parameter block is written after a failed step";
                  return;
                }
                ASSERT_NE(block, display);
                for (auto e = block; e != display; ++e)
                  EXPECT_TRUE(e->cdb[0] != 0x28 && e->cdb[0] != 0x2A)
                      << "sector command " << int(e->cdb[0]) << " after the parameter block";
              });
}

}  // namespace
