// The debug customization dialog 190 of edition 1.3: opened by Ctrl+F9 on the main dialog, its
// starting state, what OK stores and Cancel leaves, and the code mappings of its lists.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "production/edition13/settings/customization13_dlg.h"
#include "production/edition13/tests/scan13_fixture.h"

namespace {

using namespace scantest;
using platform::ui::TestDriver;
using platform::ui::WhenDialogShown;

TEST(Customization13Codes, IndexAndCodeMappings) {
  struct Case {
    int index;
    int limit, extension;
  } cases[] = {{-1, 0x00, 0x2A}, {0, 0x00, 0x2A}, {1, 0x11, 0x2B}, {2, 0x21, 0x2C}, {3, 0x31, 0x2D}, {4, 0x00, 0x2A}};
  for (const Case& c : cases) {
    EXPECT_EQ(e13::LimitIndexToCode(c.index), c.limit) << c.index;
    EXPECT_EQ(e13::ExtensionIndexToCode(c.index), c.extension) << c.index;
  }
  struct Back {
    int code, limitIndex, extensionIndex;
  } backs[] = {{0x00, 0, 0}, {0x11, 1, 0}, {0x21, 2, 0}, {0x31, 3, 0}, {0x2A, 0, 0},
               {0x2B, 0, 1}, {0x2D, 0, 3}, {0x2E, 0, 0}, {0x12, 0, 0}};
  for (const Back& b : backs) {
    EXPECT_EQ(e13::LimitCodeToIndex(static_cast<BYTE>(b.code)), b.limitIndex) << b.code;
    EXPECT_EQ(e13::ExtensionCodeToIndex(static_cast<BYTE>(b.code)), b.extensionIndex) << b.code;
  }
}

class Customization13Test : public Scan13Test {
 protected:
  void SetUp() override {
    Scan13Test::SetUp();
    Load(nlohmann::json::array());
  }
  // Ctrl+F9 on the main dialog; `drive` runs on the customization dialog, which it must close.
  static void OpenWith(TestDriver& main, const std::function<void(TestDriver&)>& drive) {
    bool shown = false;
    WhenDialogShown(e13::IDD_CUSTOMIZATION, [&](CWnd* dlg) {
      shown = true;
      TestDriver d(dlg);
      drive(d);
    });
    EXPECT_TRUE(main.Key(VK_F9, true));
    EXPECT_TRUE(shown);
  }
};

TEST_F(Customization13Test, OkStoresTheControlsAndCancelLeavesTheBlock) {
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& main) {
    const e13::CUSTOMIZATION_BLOCK cleared{};
    EXPECT_EQ(dlg.Customization(), cleared);
    // First opening: switch off, both limits "0x00", extension "0x2A"; OK without changes keeps it.
    OpenWith(main, [](TestDriver& d) {
      CString caption;
      d.Root()->GetWindowText(caption);
      EXPECT_EQ(caption.str(), "Debug Customization Dialog");
      EXPECT_EQ(d.Check(e13::IDC_CUSTOM_ENABLE), BST_UNCHECKED);
      EXPECT_EQ(d.Items(e13::IDC_CUSTOM_READ_LIMIT), (std::vector<std::string>{"0x00", "0x11", "0x21", "0x31"}));
      EXPECT_EQ(d.Items(e13::IDC_CUSTOM_WRITE_LIMIT), (std::vector<std::string>{"0x00", "0x11", "0x21", "0x31"}));
      EXPECT_EQ(d.Items(e13::IDC_CUSTOM_EXTENSION), (std::vector<std::string>{"0x2A", "0x2B", "0x2C", "0x2D"}));
      EXPECT_EQ(d.CurSel(e13::IDC_CUSTOM_READ_LIMIT), 0);
      EXPECT_EQ(d.CurSel(e13::IDC_CUSTOM_WRITE_LIMIT), 0);
      EXPECT_EQ(d.CurSel(e13::IDC_CUSTOM_EXTENSION), 0);
      EXPECT_TRUE(d.Press(IDOK));
    });
    EXPECT_EQ(dlg.Customization(), cleared);

    // Switch on, write limit "0x31", extension "0x2D": OK stores them; the read limit stays 0x00.
    OpenWith(main, [](TestDriver& d) {
      EXPECT_TRUE(d.Press(e13::IDC_CUSTOM_ENABLE));
      EXPECT_TRUE(d.Select(e13::IDC_CUSTOM_WRITE_LIMIT, "0x31"));
      EXPECT_TRUE(d.Select(e13::IDC_CUSTOM_EXTENSION, "0x2D"));
      EXPECT_TRUE(d.Press(IDOK));
    });
    const e13::CUSTOMIZATION_BLOCK stored{1, 0x00, 0x00, 0x31, 0x31, 0x2D, 0x2D, 0x2D, 0x2D};
    EXPECT_EQ(dlg.Customization(), stored);

    // The next opening shows the stored block; changes then Cancel leave it.
    OpenWith(main, [](TestDriver& d) {
      EXPECT_EQ(d.Check(e13::IDC_CUSTOM_ENABLE), BST_CHECKED);
      EXPECT_EQ(d.CurSel(e13::IDC_CUSTOM_READ_LIMIT), 0);
      EXPECT_EQ(d.CurSel(e13::IDC_CUSTOM_WRITE_LIMIT), 3);
      EXPECT_EQ(d.CurSel(e13::IDC_CUSTOM_EXTENSION), 3);
      EXPECT_TRUE(d.Press(e13::IDC_CUSTOM_ENABLE));
      EXPECT_TRUE(d.Select(e13::IDC_CUSTOM_READ_LIMIT, "0x21"));
      EXPECT_TRUE(d.Press(IDCANCEL));
    });
    EXPECT_EQ(dlg.Customization(), stored);

    // The stored block in a page: bytes 110 and 125 the write limit, 101, 117, 181 and 197 the
    // extension, 190 and 205 the read limit; a block switched off changes nothing.
    BYTE page[512];
    std::memset(page, 0x30, sizeof page);
    e13::ApplyCustomization(dlg.Customization(), page);
    for (int i = 0; i < 512; ++i) {
      int want = 0x30;
      if (i == 110 || i == 125) want = 0x31;
      if (i == 101 || i == 117 || i == 181 || i == 197) want = 0x2D;
      if (i == 190 || i == 205) want = 0x00;
      EXPECT_EQ(page[i], want) << i;
    }
    e13::CUSTOMIZATION_BLOCK off = stored;
    off[0] = 0;
    std::memset(page, 0x30, sizeof page);
    e13::ApplyCustomization(off, page);
    for (int i = 0; i < 512; ++i) EXPECT_EQ(page[i], 0x30) << i;
  });
}

}  // namespace
