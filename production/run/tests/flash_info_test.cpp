// The main dialog's helpers that no step calls: the hidden flash information texts, the path join,
// the byte compare and the disk-format progress callback.
#include <gtest/gtest.h>

#include <cstring>

#include "production/run/tests/support/line_pass.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;

TEST(MainDialogHelpers, JoinPathBytesEqualAndTheFormatProgressFlag) {
  char path[32];
  TestProductionToolDlg::JoinPath(path, sizeof path, "C:\\PreCopy", "A.TXT");
  EXPECT_STREQ(path, "C:\\PreCopy\\A.TXT");
  char small[8];
  TestProductionToolDlg::JoinPath(small, sizeof small, "FOLDER", "NAME");
  EXPECT_STREQ(small, "FOLDER\\");

  const char a[] = "ABCDEF", b[] = "ABCXEF";
  EXPECT_TRUE(TestProductionToolDlg::BytesEqual(a, b, 3));
  EXPECT_FALSE(TestProductionToolDlg::BytesEqual(a, b, 4));
  EXPECT_TRUE(TestProductionToolDlg::BytesEqual(a, b, 0));

  // Command 11 (done) with a zero byte: false; anything else: true; the callback always goes on.
  BYTE zero = 0, one = 1;
  struct Row {
    int command;
    BYTE* info;
    bool flag;
  };
  const Row rows[] = {{11, &zero, false}, {11, &one, true}, {0, &zero, true}, {11, &zero, false}, {5, &one, true}};
  for (const Row& r : rows) {
    EXPECT_EQ(TestProductionToolDlg::OnFormatProgress(r.command, 0, r.info), TRUE);
    EXPECT_EQ(TestProductionToolDlg::FormatProgressResult(), r.flag) << r.command << " " << int(*r.info);
  }
}

class FlashInfoTextsTest : public ScanTest {};

TEST_F(FlashInfoTextsTest, TheFourTextsGoToControls1001_1027_1003_1004InThatOrder) {
  Load(json::array({Hub(kHubA, 1, {})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    dlg.ShowFlashInfoTexts("part", "maker", "blocks", "pages");
    EXPECT_EQ(d.Text(1001), "part");
    EXPECT_EQ(d.Text(1027), "maker");
    EXPECT_EQ(d.Text(1003), "blocks");
    EXPECT_EQ(d.Text(1004), "pages");
  });
}

}  // namespace
