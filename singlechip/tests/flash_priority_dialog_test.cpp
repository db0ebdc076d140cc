// Dialog 149 over a flash list file: rows, conflict marks on a click, UP/DOWN at the ends and in
// the middle, SAVE and its failure box, EXIT and Esc.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/ui/afx.h"
#include "platform/ui/message_box.h"
#include "platform/ui/test_driver.h"
#include "singlechip/flash_priority_dlg.h"
#include "singlechip/port_record.h"
#include "singlechip/res/resources.h"
#include "testing/temp_folder/temp_folder.h"

namespace sctest {
namespace {

namespace fs = std::filesystem;
using platform::ui::TestDriver;

// A and B agree in ID bytes 1, 2 and 4 and differ in 3 and 5, yet count as a conflict; C differs
// from both in byte 4 and conflicts with neither.
const char kList[] =
    "[FLASH_LIST]\r\n"
    "PART_A ec f1 00 95 40 1\r\n"
    "PART_B ec f1 10 95 44 2\r\n"
    "PART_C ec f1 00 96 40 3\r\n"
    "[VERSION]\r\n"
    "01 02\r\n";

class FlashPriorityDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMpToolV1Resources();
    folder_ = std::make_unique<qvtest::TempFolder>("sc_fpdlg");
    dir = folder_->host();
    fs::create_directories(dir / "FlashList_B");
    // The working directory is a global shared with other tests, so it is kept here and put back
    // in TearDown.
    std::memcpy(saved, g_workingDirectory, sizeof saved);
    std::snprintf(g_workingDirectory, sizeof g_workingDirectory, "%s", dir.string().c_str());
    // This is the list the dialog finds with revision 0 and second argument 1; revision 1 finds
    // none here.
    listPath = dir / "FlashList_B" / "flash_list_A.txt";
    // Binary mode keeps the CRLF pairs as written, and the temporary stream closes at the end of
    // the statement, so the file is complete before a dialog reads it.
    std::ofstream(listPath, std::ios::binary) << kList;
  }
  void TearDown() override {
    // Restored before the folder goes, so the global does not name a deleted folder.
    std::memcpy(g_workingDirectory, saved, sizeof saved);
    folder_.reset();
  }
  INT_PTR Run(int revision, DWORD bin2, const std::function<void(CDialog_Adjust_FlashID_piority&, TestDriver&)>& body) {
    CDialog_Adjust_FlashID_piority dlg(revision, bin2);
    // The hook is set before DoModal, which returns only once the dialog has ended. The body
    // therefore has to close it, as the tests do by pressing 1046.
    platform::ui::WhenDialogShown(149, [&](CWnd* shown) {
      TestDriver d(shown);
      body(dlg, d);
    });
    return dlg.DoModal();
  }
  std::string File() {
    std::ifstream in(listPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::unique_ptr<qvtest::TempFolder> folder_;
  fs::path dir, listPath;
  char saved[256] = {};
};

TEST_F(FlashPriorityDialog, ClickMarksConflictsAndUpSavesTheExchange) {
  EXPECT_EQ(Run(0, 1, [&](CDialog_Adjust_FlashID_piority&, TestDriver& d) {
              EXPECT_EQ(d.Items(1098), (std::vector<std::string>{"0", "1", "2"}));
              EXPECT_EQ(d.Text(1099), "-1");
              EXPECT_FALSE(d.Enabled(1097)) << "SAVE waits for a move";
              ASSERT_TRUE(d.Select(1098, 0));
              EXPECT_EQ(d.Items(1098), (std::vector<std::string>{"0 <--", "1 ***", "2"}));
              EXPECT_EQ(d.Text(1099), "0 ( There is 1 conflict ID )");
              EXPECT_TRUE(d.Press(1095));
              EXPECT_FALSE(d.Enabled(1097)) << "UP at the top does nothing";
              // Row 2 is PART_C. UP makes the order A, C, B, and the label shows a bare "1"
              // because C has no conflict.
              ASSERT_TRUE(d.Select(1098, 2));
              EXPECT_TRUE(d.Press(1095));
              EXPECT_TRUE(d.Enabled(1097));
              EXPECT_EQ(d.Text(1099), "1");
              // The first DOWN brings back A, B, C with PART_C last, the second has no row to go
              // to, and the UP after it gives A, C, B again, which is what SAVE writes.
              EXPECT_TRUE(d.Press(1096));
              EXPECT_TRUE(d.Press(1096)) << "DOWN at the bottom does nothing";
              EXPECT_TRUE(d.Press(1095));
              EXPECT_TRUE(d.Press(1097));
              EXPECT_FALSE(d.Enabled(1097));
              // IDCANCEL is the command Esc sends to a dialog; pumping afterwards lets a queued
              // close take effect before the window is checked.
              d.Root()->SendMessage(WM_COMMAND, IDCANCEL, 0);
              TestDriver::Pump(20);
              EXPECT_TRUE(d.Root()->IsWindowVisible()) << "Esc does nothing";
              EXPECT_TRUE(d.Press(1046));
            }),
            IDOK);
  // Whole lines trade places, each keeping its last number, the version section stays, and the
  // final CRLF is not written back.
  EXPECT_EQ(File(),
            "[FLASH_LIST]\r\nPART_A ec f1 00 95 40 1\r\nPART_C ec f1 00 96 40 3\r\nPART_B ec f1 10 95 44 2\r\n"
            "[VERSION]\r\n01 02");
}

TEST_F(FlashPriorityDialog, ArrowKeysMarkTheNextRowWithoutMovingIt) {
  Run(0, 1, [&](CDialog_Adjust_FlashID_piority& dlg, TestDriver& d) {
    ASSERT_TRUE(d.Select(1098, 1));
    EXPECT_EQ(d.Text(1099), "1 ( There is 1 conflict ID )");
    ASSERT_TRUE(d.Focus(1098));
    // The key moves the mark from PART_B to PART_A. Each conflicts with the other, so the count
    // stays 1 while the row number changes.
    EXPECT_TRUE(d.Key(VK_UP));
    EXPECT_EQ(d.Text(1099), "0 ( There is 1 conflict ID )");
    EXPECT_TRUE(d.Key(VK_UP));
    EXPECT_EQ(d.Text(1099), "0 ( There is 1 conflict ID )") << "none above row 0";
    EXPECT_EQ(dlg.list().name(0), "PART_A") << "nothing moved";
    EXPECT_FALSE(d.Enabled(1097));
    EXPECT_TRUE(d.Press(1100));
    // Before the first selection the label was a plain "-1"; after a clear the count of the last
    // marked row stays behind it.
    EXPECT_EQ(d.Text(1099), "-1 ( There is 1 conflict ID )") << "Clear Sel. keeps the last count";
    EXPECT_TRUE(d.Press(1046));
  });
}

TEST_F(FlashPriorityDialog, AMissingListLeavesEverythingDisabled) {
  Run(1, 1, [&](CDialog_Adjust_FlashID_piority&, TestDriver& d) {
    // The list box 1098 is disabled along with the buttons; only EXIT is left to close the dialog.
    for (int id : {1095, 1096, 1097, 1098, 1100}) EXPECT_FALSE(d.Enabled(id)) << id;
    EXPECT_TRUE(d.Items(1098).empty());
    EXPECT_TRUE(d.Press(1046));
  });
}

TEST_F(FlashPriorityDialog, ASaveThatFailsSaysSoAndKeepsTheFile) {
  std::vector<platform::ui::MessageBoxRecord> boxes;
  // The handler answers IDOK in place of a real box, which would wait for a user, and records what
  // would have been shown.
  auto old = platform::ui::SetMessageBoxHandler([&](const platform::ui::MessageBoxRecord& r) {
    boxes.push_back(r);
    return IDOK;
  });
  Run(0, 1, [&](CDialog_Adjust_FlashID_piority&, TestDriver& d) {
    ASSERT_TRUE(d.Select(1098, 1));
    // SAVE is enabled only by a move, so PART_B goes up one row first.
    EXPECT_TRUE(d.Press(1095));
    // The list's place is taken by a folder: the file cannot be replaced.
    fs::rename(listPath, dir / "kept.txt");
    // Creating the inner folder also creates listPath as a folder, and one that is not empty
    // cannot be removed by a plain delete.
    fs::create_directories(listPath / "inside");
    EXPECT_TRUE(d.Press(1097));
    EXPECT_FALSE(d.Enabled(1097)) << "disabled whether or not the write succeeded";
    EXPECT_TRUE(d.Press(1046));
  });
  // The handler refers to the local boxes, so it is taken out before the ASSERT below, which could
  // leave the test early.
  platform::ui::SetMessageBoxHandler(old);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, " update file(flash_list.txt) fail ");
  EXPECT_EQ(boxes[0].caption, "Info");
  // The failed save must also leave what stands at the list's path untouched.
  EXPECT_TRUE(fs::is_directory(listPath / "inside"));
}

}  // namespace
}  // namespace sctest
