// Dialog 149 over a flash_list.txt in the working folder: the rows it lists, the conflict marks on
// bytes 0, 1 and 3, the moves and the file SAVE writes back line for line.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "production/settings/flash_priority_dlg.h"
#include "production/settings/tests/support/advance_fixture.h"
#include "testing/source_root.h"

namespace {

using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// B conflicts with A (bytes 2 and 4 differ), D too; C stands alone. PART_B and PART_C have a comment
// line between them in the file.
constexpr const char* kFile =
    "// flash list for test\n[VERSION]\n v1.0\n\n[FLASH_LIST]\nPART_A 98 D3 90 26 76\nPART_B 98 D3 11 26 80\n"
    "// comment inside\nPART_C EC D7 55 B6 78\nPART_D 98 D3 22 26 76 14 18\n[CID]\nCID_LINE 01 02 03 04\n";

class FlashPriorityTest : public AdvanceFixture {
 protected:
  // Ends the dialog itself after `body`, so the bodies need not close it. The file has to be in
  // its final state before this call, because the bodies check the rows as soon as the dialog
  // shows.
  void Open(const std::function<void(TestDriver&)>& body) {
    CDialog_Adjust_FlashID_piority dlg(nullptr, 0);
    platform::ui::WhenDialogShown(IDD_FLASH_PRIORITY, [&](CWnd* shown) {
      TestDriver d(shown);
      body(d);
      dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
  }
  // Column 0 holds the row number with its mark, column 1 the part name and column 2 the ID bytes.
  std::string Column(TestDriver& d, int row, int col) {
    return static_cast<CListCtrl*>(d.Control(1098))->GetItemText(row, col).str();
  }
  // Binary mode keeps the line endings as they are on disk, which a byte for byte comparison
  // needs.
  std::string FileBytes() const {
    std::ifstream in(folder_->host() / "flash_list.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(FlashPriorityTest, ListsTheEntriesAndMarksConflictsOnBytes013) {
  folder_->Write("flash_list.txt", kFile);
  Open([&](TestDriver& d) {
    ASSERT_EQ(d.Items(1098), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(Column(d, 1, 1), "PART_B");
    EXPECT_EQ(Column(d, 1, 2), "98 D3 11 26 80");
    EXPECT_FALSE(d.Enabled(1097));
    for (int id : {1095, 1096, 1100}) EXPECT_TRUE(d.Enabled(id));
    d.Select(1098, 0);
    EXPECT_EQ(Column(d, 0, 0), "0 <--");
    EXPECT_EQ(Column(d, 1, 0), "1 ***");
    EXPECT_EQ(Column(d, 2, 0), "2");
    EXPECT_EQ(Column(d, 3, 0), "3 ***");
    // The count includes the selected row: A, B and D share 98, D3 and 26 at bytes 0, 1 and 3,
    // which makes 3.
    EXPECT_EQ(d.Text(1099), "0 ( There are 3 conflict IDs )");
    d.Select(1098, 2);
    EXPECT_EQ(Column(d, 1, 0), "1");
    // C shares those bytes with no other row, so it counts just itself and the wording turns
    // singular.
    EXPECT_EQ(d.Text(1099), "2 ( There is 1 conflict ID )");
    // Clears the selection: the arrow goes and the label shows row -1, while the count stays at 1.
    d.Press(1100);
    EXPECT_EQ(Column(d, 2, 0), "2");
    EXPECT_EQ(d.Text(1099), "-1 ( There is 1 conflict ID )");
    EXPECT_TRUE(d.Grab(::testing::TempDir() + "dialog_149.png"));
  });
}

TEST_F(FlashPriorityTest, MovesAtTheEndsDoNothing) {
  folder_->Write("flash_list.txt", kFile);
  Open([&](TestDriver& d) {
    d.Select(1098, 0);
    // Row 0 cannot go up, nor row 3 down. Button 1097 staying disabled shows that neither press
    // counted as a change.
    d.Press(1095);
    EXPECT_FALSE(d.Enabled(1097));
    d.Select(1098, 3);
    d.Press(1096);
    EXPECT_FALSE(d.Enabled(1097));
    EXPECT_EQ(Column(d, 0, 1), "PART_A");
    EXPECT_EQ(Column(d, 3, 1), "PART_D");
  });
}

TEST_F(FlashPriorityTest, SaveSwapsExactlyTheTwoEntryLines) {
  folder_->Write("flash_list.txt", kFile);
  Open([&](TestDriver& d) {
    d.Select(1098, 1);
    // Moves PART_B down past PART_C. The selection follows the moved row, hence the mark at 2.
    d.Press(1096);
    EXPECT_TRUE(d.Enabled(1097));
    EXPECT_EQ(Column(d, 1, 1), "PART_C");
    EXPECT_EQ(Column(d, 2, 1), "PART_B");
    EXPECT_EQ(static_cast<CListCtrl*>(d.Control(1098))->GetSelectionMark(), 2);
    d.Press(1097);
    EXPECT_FALSE(d.Enabled(1097));
  });
  std::ifstream golden(qvtest::SourceRoot() + "/production/settings/tests/golden/flash_list_saved.txt", std::ios::binary);
  std::stringstream want;
  want << golden.rdbuf();
  // A golden file that could not be opened reads as empty; stopping here reports that rather than
  // a mismatch.
  ASSERT_FALSE(want.str().empty());
  EXPECT_EQ(FileBytes(), want.str());
}

TEST_F(FlashPriorityTest, MissingOrOversizedFilesOpenDisabledAndStayUntouched) {
  std::string big;
  for (int i = 0; i < 1025; ++i) big += "// line\n";
  // "PART_X " has 7 characters, and 290 digits bring the line to 297.
  const std::string longLine = "[FLASH_LIST]\nPART_X " + std::string(290, '1') + "\n";
  struct Case {
    const char* name;
    const char* contents;  // null: no file
    size_t boxes;
  } cases[] = {{"missing", nullptr, 0}, {"1025 lines", big.c_str(), 1}, {"a 297-character line", longLine.c_str(), 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Clears the file of the previous case. When there is none, remove returns false without
    // throwing.
    std::filesystem::remove(folder_->host() / "flash_list.txt");
    if (k.contents != nullptr) folder_->Write("flash_list.txt", k.contents);
    // Has to exist before Open, so that a box raised during opening is counted. A missing file is
    // silent, while the other two cases raise one box each.
    MessageBoxScript boxes;
    Open([&](TestDriver& d) {
      for (int id : {1095, 1096, 1100, 1097, 1098}) EXPECT_FALSE(d.Enabled(id)) << id;
      EXPECT_TRUE(d.Enabled(1046));
    });
    EXPECT_EQ(boxes.Count(), k.boxes);
    if (k.contents != nullptr) {
      EXPECT_EQ(FileBytes(), k.contents);
    }
  }
}

}  // namespace
