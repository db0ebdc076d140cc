// Dialog 154, the auto-grading size list editor: ordered insertion without repeats, removal, the
// list's capacity, OK storing the list and its count, Cancel keeping them; opened on the settings
// dialog's list and on a list of its own.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/snapshot.h"
#include "production/settings/auto_grading_dlg.h"
#include "production/settings/tests/support/advance_fixture.h"

namespace {

using platform::ui::TestDriver;
using Sizes = std::vector<std::string>;

// Runs the size editor modally on an array and count owned by the caller, drives it through a
// TestDriver and compares what is left once it closes. Three tests go through Edit, which builds
// its own array, while the last has the settings dialog open the editor on its configuration.
// During the dialog the tests read list control 1143; the caller's array is read after the modal
// loop ends, which is what tells OK from Cancel.
const Sizes kConfigDefault = {"4",   "8",   "16",   "32",   "64",   "128",   "256",
                              "512", "1024", "2048", "4096", "8192", "16384", "32768"};

class AutoGradingTest : public AdvanceFixture {
 protected:
  // Opens the editor on `initial`; `body` drives it. Returns the list and count afterwards.
  std::pair<Sizes, int> Edit(const Sizes& initial, const std::function<void(TestDriver&)>& body) {
    // `initial` may hold at most 14 sizes, as the loop below copies them without a bound;
    // kConfigDefault fills all 14.
    CString sizes[14];
    int count = static_cast<int>(initial.size());
    for (std::size_t i = 0; i < initial.size(); ++i) sizes[i] = initial[i].c_str();
    QV3412_AUTO_GRADING_Dlg dlg(nullptr, sizes, &count);
    platform::ui::WhenDialogShown(IDD_AUTO_GRADING, [&](CWnd* shown) {
      TestDriver d(shown);
      body(d);
      // A body normally closes the dialog with OK or Cancel. If it did not, this ends the modal
      // loop so that DoModal can return.
      if (dlg.IsModalRunning()) dlg.EndDialog(-1);
    });
    dlg.DoModal();
    Sizes out;
    // Reads just the slots the final count covers, so text left in later slots does not enter the
    // comparison.
    for (int i = 0; i < count; ++i) out.push_back(sizes[i].str());
    return {out, count};
  }
  static void Add(TestDriver& d, const std::string& size) {
    d.Type(1145, size);
    d.Press(1144);
  }
};

// Order and repeats go by numeric value: "16" lands between "8" and "32", where text order would
// put it ahead of "4". An empty text is accepted and sorts first.
TEST_F(AutoGradingTest, AddKeepsAscendingOrderWithoutRepeatsAndOkStores) {
  struct Case {
    Sizes initial;
    std::vector<std::string> added;
    Sizes expected;
  } cases[] = {
      {{"4", "8", "32"}, {"16"}, {"4", "8", "16", "32"}},
      {{"4", "8", "32"}, {"8"}, {"4", "8", "32"}},
      {{"4", "8", "32"}, {""}, {"", "4", "8", "32"}},
      {{"4", "8", "32"}, {"64", "2"}, {"2", "4", "8", "32", "64"}},
      {{}, {"512", "16", "512"}, {"16", "512"}},
      // "016" has the value of "16": a repeat.
      {{"4", "16"}, {"016"}, {"4", "16"}},
      // A full list takes nothing more.
      {kConfigDefault, {"100"}, kConfigDefault},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.added));
    const auto [sizes, count] = Edit(k.initial, [&](TestDriver& d) {
      EXPECT_EQ(d.Items(1143), k.initial);
      for (const std::string& s : k.added) Add(d, s);
      // The control is checked before OK and the array after it, so a failure shows whether the
      // insertion or the storing went wrong.
      EXPECT_EQ(d.Items(1143), k.expected);
      d.Press(IDOK);
    });
    EXPECT_EQ(sizes, k.expected);
    EXPECT_EQ(count, static_cast<int>(k.expected.size()));
  }
}

TEST_F(AutoGradingTest, RemoveTakesTheSelectedSizeOnly) {
  const auto [sizes, count] = Edit({"4", "8", "32"}, [](TestDriver& d) {
    d.Press(1146);  // nothing selected
    EXPECT_EQ(d.Items(1143), (Sizes{"4", "8", "32"}));
    // Rows count from zero, so row 1 is "8".
    d.Select(1143, 1);
    d.Press(1146);
    EXPECT_EQ(d.Items(1143), (Sizes{"4", "32"}));
    d.Press(IDOK);
  });
  EXPECT_EQ(sizes, (Sizes{"4", "32"}));
  EXPECT_EQ(count, 2);
}

TEST_F(AutoGradingTest, CancelAfterAddingAndRemovingKeepsTheList) {
  const auto [sizes, count] = Edit({"4", "8", "32"}, [](TestDriver& d) {
    Add(d, "16");
    d.Select(1143, 0);
    d.Press(1146);
    // The control already shows both edits, so the unchanged array after closing must come from
    // Cancel discarding them.
    EXPECT_EQ(d.Items(1143), (Sizes{"8", "16", "32"}));
    d.Press(IDCANCEL);
  });
  EXPECT_EQ(sizes, (Sizes{"4", "8", "32"}));
  EXPECT_EQ(count, 3);
}

TEST_F(AutoGradingTest, OpensOnTheSettingsDialogsListAndLooksRight) {
  WriteSample();
  Settings();
  const std::string picture = ::testing::TempDir() + "dialog_154.png";
  Run([&](CDialog_AdvanceMode& dlg, TestDriver&) {
    dlg.m_config.gradingCount = 3;
    for (int i = 0; i < 3; ++i) dlg.m_config.AG_SIZE_LIST[i] = Sizes{"4", "8", "32"}[i].c_str();
    platform::ui::WhenDialogShown(IDD_AUTO_GRADING, [&](CWnd* shown) {
      TestDriver e(shown);
      CString caption;
      e.Root()->GetWindowText(caption);
      EXPECT_STREQ(caption, "Dialog");
      EXPECT_EQ(e.Text(1144), "ADD");
      EXPECT_EQ(e.Text(1146), "Remove");
      EXPECT_EQ(e.Text(IDOK), "OK");
      EXPECT_EQ(e.Text(IDCANCEL), "Cancel");
      EXPECT_EQ(e.Items(1143), (Sizes{"4", "8", "32"}));
      e.Select(1143, 0);
      e.Press(1146);
      Add(e, "100");
      Add(e, "16");
      // Selected for the picture alone; nothing is removed before OK.
      e.Select(1143, 1);
      EXPECT_TRUE(platform::ui::SaveSnapshot(e.Root(), picture));
      e.Press(IDOK);
    });
    // Returns after the hook above has pressed OK, so the hook must be registered first and the
    // checks below see the stored list.
    dlg.OpenAutoGradingList();
    ASSERT_EQ(dlg.m_config.gradingCount, 4);
    // Removing "4" leaves 8 and 32; adding 100 and 16 then makes four.
    const Sizes expected = {"8", "16", "32", "100"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dlg.m_config.AG_SIZE_LIST[i].str(), expected[i]) << i;
  });
  std::printf("snapshot: %s\n", picture.c_str());
}

}  // namespace
