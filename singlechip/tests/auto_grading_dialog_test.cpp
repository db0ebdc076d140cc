// Dialog 154 on the configuration's auto-grading list: ordered inserts, repeats refused, Remove,
// OK handing the list back and Cancel keeping it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "singlechip/auto_grading_dlg.h"
#include "singlechip/config/production_config.h"
#include "singlechip/res/resources.h"

namespace sctest {
namespace {

using platform::ui::TestDriver;

// Runs the dialog modally over a configuration record and then inspects that record. A test hands
// Run a body that works the controls while the dialog is up; once Run has returned, List shows
// what the dialog left in the array and its count.
class AutoGrading : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMpToolV1Resources();
    // Doubles from 4 to 8192, so index 3 is "32" and index 4 is "64"; an added 48 has to land
    // between them.
    for (int i = 0; i < 12; ++i) config.gradingSizes[i] = std::to_string(4 << i);
    config.gradingCount = 12;
  }
  // Shows the dialog over the record's list; body runs once it shows and ends it with a button.
  INT_PTR Run(const std::function<void(TestDriver&)>& body) {
    QV3412_AUTO_GRADING_Dlg dlg(config.gradingSizes, &config.gradingCount);
    // Registered before DoModal, because DoModal does not return until the dialog has ended.
    platform::ui::WhenDialogShown(154, [&](CWnd* shown) {
      TestDriver d(shown);
      body(d);
    });
    return dlg.DoModal();
  }
  std::vector<std::string> List() const {
    return std::vector<std::string>(config.gradingSizes, config.gradingSizes + config.gradingCount);
  }
  // A failed ASSERT in here leaves Add alone, not the body that called it.
  void Add(TestDriver& d, const std::string& text) {
    ASSERT_TRUE(d.Type(1145, text));
    ASSERT_TRUE(d.Press(1144));
  }
  PRODUCTION_CONFIG_V1 config;
};

TEST_F(AutoGrading, AddKeepsTheOrderAndRefusesRepeats) {
  EXPECT_EQ(Run([&](TestDriver& d) {
              EXPECT_EQ(d.Items(1143).size(), 12u);
              Add(d, "48");
              Add(d, "64");
              Add(d, "16384");
              auto items = d.Items(1143);
              ASSERT_EQ(items.size(), 14u);
              EXPECT_EQ(items[3], "32");
              EXPECT_EQ(items[4], "48");
              EXPECT_EQ(items[5], "64");
              EXPECT_EQ(items[6], "128") << "64 again changes nothing";
              EXPECT_EQ(items[13], "16384");
              EXPECT_TRUE(d.Press(1));
            }),
            IDOK);
  // The 12 starting entries plus 48 and 16384; the second 64 adds nothing.
  ASSERT_EQ(config.gradingCount, 14u);
  EXPECT_EQ(List()[4], "48");
  EXPECT_EQ(List()[13], "16384");
}

TEST_F(AutoGrading, AnEmptyEditGoesToTheFrontAndRemoveNeedsASelection) {
  Run([&](TestDriver& d) {
    Add(d, "");
    ASSERT_EQ(d.Items(1143).size(), 13u);
    EXPECT_EQ(d.Items(1143)[0], "") << "an empty text counts as 0";
    EXPECT_TRUE(d.Press(1146));
    EXPECT_EQ(d.Items(1143).size(), 13u) << "no selection: nothing removed";
    // With the empty entry in front the list begins "", "4", "8", so index 2 is the 8.
    ASSERT_TRUE(d.Select(1143, 2));
    EXPECT_TRUE(d.Press(1146));
    auto items = d.Items(1143);
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(items[2], "16") << "8 is gone";
    EXPECT_TRUE(d.Press(1));
  });
  EXPECT_EQ(config.gradingCount, 12u);
  EXPECT_EQ(List()[0], "");
  EXPECT_EQ(List()[1], "4");
}

TEST_F(AutoGrading, CancelKeepsTheList) {
  const auto before = List();
  EXPECT_EQ(Run([&](TestDriver& d) {
              Add(d, "48");
              // Removing the 4 after adding 48 leaves 12 entries again, so the test compares the
              // contents and not just the count.
              ASSERT_TRUE(d.Select(1143, 0));
              EXPECT_TRUE(d.Press(1146));
              EXPECT_TRUE(d.Press(2));
            }),
            IDCANCEL);
  EXPECT_EQ(List(), before);
}

TEST_F(AutoGrading, AFullListTakesNoMore) {
  for (int i = 0; i < 256; ++i) config.gradingSizes[i] = std::to_string(i + 1);
  config.gradingCount = 256;
  Run([&](TestDriver& d) {
    // 1000 is not among 1 to 256, so it is the full list that refuses it, not the check for
    // repeats.
    Add(d, "1000");
    EXPECT_EQ(d.Items(1143).size(), 256u);
    EXPECT_TRUE(d.Press(1));
  });
  EXPECT_EQ(config.gradingCount, 256u);
  EXPECT_EQ(List()[255], "256");
}

}  // namespace
}  // namespace sctest
