// Edition 1.3's settings dialog: the interleave list, the controller list by CTRL_TYPE, the key
// filter of the read/write percentage, the pre-run test switch, the locked state, the flash-size box
// after Check, the erase-all warning and Delete.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "production/edition13/settings/tests/settings13_fixture.h"

namespace {

using namespace set13;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

class Advance13OptionsTest : public Settings13Test {};

TEST_F(Advance13OptionsTest, InterleaveListFollowsTheFlashPartsInterleave) {
  struct Case {
    const char* para;  // the main dialog's INTERLEAVE_PARA
    const char* on;    // the file's INTERLEAVE_ON
    std::vector<std::string> items;
    int selected;
    const char* shown;     // label 1272
    const char* record;    // INTERLEAVE_ON after initialisation
    int pick;              // then selected by the operator
    const char* picked;    // INTERLEAVE_ON after it
  } cases[] = {
      {"0", "0", {"None"}, 0, "None", "0", 0, "0"},
      {"1", "1", {"2-Way", "Disable"}, 0, "2-Way", "1", 1, "0"},
      {"1", "0", {"2-Way", "Disable"}, 1, "None", "1", 0, "1"},
      {"2", "1", {"4-Way", "2-Way", "Disable"}, 1, "2-Way", "2", 2, "0"},
      {"2", "2", {"4-Way", "2-Way", "Disable"}, 0, "4-Way", "2", 1, "1"},
      {"10", "1", {}, -1, "2-Way", "1", -1, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.para) + "/" + c.on);
    WriteSample([&](std::string text) { return WithValue(text, "INTERLEAVE_ON", c.on); });
    prepare_ = [&] { active_.INTERLEAVE_PARA = c.para; };
    Run([&](e13::CDialog_AdvanceMode& dlg, TestDriver& d) {
      EXPECT_EQ(d.Items(1232), c.items);
      EXPECT_EQ(d.CurSel(1232), c.selected);
      EXPECT_EQ(d.Text(1272), c.shown);
      EXPECT_EQ(dlg.m_config.INTERLEAVE_ON.str(), c.record);
      Unlock(d);
      if (c.pick >= 0) d.Select(1232, c.pick);
      EXPECT_EQ(dlg.m_config.INTERLEAVE_ON.str(), c.picked);
    });
  }
}

TEST_F(Advance13OptionsTest, ControllerListByCtrlType) {
  struct Case {
    const char* ctrlType;
    const char* active;  // the configuration's CONTROLLER_TYPE
    std::vector<std::string> items;
    int selected;
  } cases[] = {
      {"QV4752", "QV4752AA", {"QV4752AA", "QV4752BA"}, 0},
      {"QV4752", "QV4752BA", {"QV4752AA", "QV4752BA"}, 1},
      {"QV4752", "QV4752", {"QV4752AA", "QV4752BA"}, 1},
      {"QV4739", "QV4752", {"QV4739"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ctrlType) + " " + c.active);
    std::strcpy(e13::g_ToolSettings13.CTRL_TYPE, c.ctrlType);
    WriteSample([&](std::string text) { return WithValue(text, "CONTROLLER_TYPE", c.active); });
    Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
      EXPECT_EQ(d.Items(1105), c.items);
      EXPECT_EQ(d.CurSel(1105), c.selected);
      EXPECT_FALSE(d.Enabled(1105));
    });
  }
}

TEST_F(Advance13OptionsTest, OpensLockedAndTheRightPinUnlocks) {
  Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
    for (int id : {1037, 1042, 1112, 1261, 1030, 1044, 1032, 1149, 1105, 1233, 1232, 1299, 1358, 1234})
      EXPECT_FALSE(d.Enabled(id)) << id;
    EXPECT_TRUE(d.Enabled(1039));
    EXPECT_EQ(d.Items(1060).size(), 4u);
    EXPECT_EQ(d.Items(1062).size(), 6u);
    EXPECT_EQ(d.Text(1262), "HX27G16G8T2A");
    EXPECT_EQ(d.Text(1118), kSample);
    EXPECT_EQ(d.Items(1299), (std::vector<std::string>{"C080115B_F080115B"}));
    Unlock(d, "654321");
    EXPECT_FALSE(d.Enabled(1037));
    EXPECT_EQ(d.Text(1030), "");
    Unlock(d);
    for (int id : {1037, 1112, 1030, 1044, 1032, 1149, 1105, 1233, 1232, 1299, 1358, 1234})
      EXPECT_TRUE(d.Enabled(id)) << id;
    EXPECT_EQ(d.Text(1030), "2C5A");
    EXPECT_EQ(d.Text(1149), "10");
    EXPECT_EQ(d.Text(1041), "");
    // The loaded LED text matches no preset.
    EXPECT_EQ(d.CurSel(1062), -1);
  });
}

TEST_F(Advance13OptionsTest, PercentageEditTakesOnlyDigitsPointAndBackspaceKeys) {
  Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    d.Type(1149, "");
    d.Focus(1149);
    d.TypeKeys(1149, "1a-,2.5");
    EXPECT_EQ(d.Text(1149), "12.5");
  });
}

TEST_F(Advance13OptionsTest, PreRunTestSwitchShowsWithItsSettingAndStoresTheSelection) {
  e13::g_ToolSettings13.EN_PRE_RW = 1;
  Run([&](e13::CDialog_AdvanceMode& dlg, TestDriver& d) {
    EXPECT_TRUE(d.Visible(1234));
    EXPECT_EQ(d.CurSel(1234), 1);  // the sample's EN_PRE_RW_TEST
    Unlock(d);
    d.Select(1234, 0);
    EXPECT_EQ(dlg.m_config.EN_PRE_RW_TEST, 0);
  });
  e13::g_ToolSettings13.EN_PRE_RW = 0;
  Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) { EXPECT_FALSE(d.Visible(1234)); });
}

TEST_F(Advance13OptionsTest, ExitResumesTheScanAndWritesNothing) {
  const std::string before = ConfigText();
  const int result = Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    d.Type(1030, "FFFF");
    d.Press(1046);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(resumed_, 1);
  EXPECT_EQ(reidentified_, 0);
  EXPECT_EQ(ConfigText(), before);
}

// Without a drive the part list and the part's parameter block come from the index lists, and no
// port record is touched.
TEST_F(Advance13OptionsTest, FlashPartWithoutADriveComesFromTheIndexLists) {
  Run([&](e13::CDialog_AdvanceMode& dlg, TestDriver& d) {
    const std::vector<std::string> parts = d.Items(1233);
    ASSERT_GT(parts.size(), 1u);
    EXPECT_EQ(parts[0], " Part Name in Config ");
    const auto it = std::find(parts.begin(), parts.end(), "HX27G16G8T2A");
    ASSERT_NE(it, parts.end());
    // The file's block was written from the same list entry by the installation's own tool.
    uint8_t fromFile[512];
    std::memcpy(fromFile, dlg.m_config.FLASH_PARA, sizeof fromFile);
    std::memset(dlg.m_config.FLASH_PARA, 0xEE, 16);
    std::vector<int> entries;
    for (int port = 0; port <= 16; ++port) entries.push_back(ports_[port].nMatchedEntryIndex);
    Unlock(d);
    d.Select(1233, static_cast<int>(it - parts.begin()));
    EXPECT_EQ(dlg.m_config.FLASH_PART_NUMBER.str(), "HX27G16G8T2A");
    EXPECT_EQ(std::vector<uint8_t>(dlg.m_config.FLASH_PARA, dlg.m_config.FLASH_PARA + 16),
              std::vector<uint8_t>(fromFile, fromFile + 16));
    for (int port = 0; port <= 16; ++port) EXPECT_EQ(ports_[port].nMatchedEntryIndex, entries[port]) << port;
  });
}

// For a QV4739 configuration the user-defined card sizes are saved largest first.
TEST_F(Advance13OptionsTest, UserDefinedCardSizesAreSavedLargestFirst) {
  std::strcpy(e13::g_ToolSettings13.CTRL_TYPE, "QV4739");
  WriteSample([](std::string text) { return WithValue(text, "CONTROLLER_TYPE", "QV4739"); });
  platform::ui::MessageBoxScript boxes;
  const int result = Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
    EXPECT_TRUE(d.Visible(1230));
    EXPECT_EQ(d.CurSel(1230), 0);
    Unlock(d);
    d.Type(1044, "ACME");
    d.Type(1032, "1");
    d.Select(1062, 0);
    d.Select(1230, 1);
    EXPECT_TRUE(d.Visible(1350));
    const char* sizes[] = {"4000", "16000", "0", "8000", "0", "0", "32000", "0"};
    for (int i = 0; i < 8; ++i) d.Type(1350 + i, sizes[i]);
    d.Press(1037);
  });
  EXPECT_EQ(result, IDOK);
  e13::PRODUCTION_CONFIG back;
  e13::SetConfigDefaults(back, options_);
  e13::ParseConfigLines(back, e13::SplitLines(ConfigText()), options_);
  EXPECT_EQ(back.cardSizeMode, 1);
  EXPECT_EQ(std::vector<int32_t>(back.definedCardSizes, back.definedCardSizes + 4),
            (std::vector<int32_t>{32000, 16000, 8000, 4000}));
}

// Multi-Partition after the password: enabled by a present drive, unless a present drive has the
// chip 0x31850801, which offers no partitions.
TEST_F(Advance13OptionsTest, MultiPartitionFollowsThePresentDrivesChips) {
  struct Case {
    std::vector<std::pair<int, DWORD>> drives;  // port, chip id
    bool enabled;
  } cases[] = {
      {{}, false},
      {{{2, 0x34170200}}, true},
      {{{2, 0x31850801}}, false},
      {{{2, 0x34170200}, {5, 0x31850801}}, false},
      {{{2, 0x31851109}, {5, 0x34170200}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drives.size());
    ResetTopologyState();
    ports_.ResetAll();
    for (const auto& [port, chip] : c.drives) {
      g_Topology.portMap[port - 1].nPresent = 1;
      ports_[port].dwChipId = chip;
    }
    Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
      Unlock(d);
      EXPECT_EQ(d.Enabled(1261), c.enabled);
    });
  }
  ResetTopologyState();
}

// Check ticks 1107 by the number of CHECK_FLASH_SIZE, which is 1 when the file has no such section.
TEST_F(Advance13OptionsTest, FlashSizeBoxFollowsTheNumberOfTheSection) {
  struct Case {
    const char* what;
    bool keepSection;
    const char* value;
    int check;
  } cases[] = {
      {"no section", false, "", BST_CHECKED}, {"0", true, "0", BST_UNCHECKED}, {"2", true, "2", BST_CHECKED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSample([&](std::string text) {
      if (c.keepSection) return WithValue(text, "CHECK_FLASH_SIZE", c.value);
      const std::size_t at = text.find("[TAGNAME_CHECK_FLASH_SIZE]");
      return text.erase(at, text.find("[TAGNAME_", at + 1) - at);
    });
    MessageBoxScript boxes;
    const int result = Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
      Unlock(d);
      EXPECT_EQ(d.Check(1107), c.check);
      EXPECT_EQ(d.Enabled(1106), c.check == BST_CHECKED);
      d.Select(1062, 0);
      d.Type(1044, "ACME");
      d.Type(1032, "42");
      d.Press(1037);
    });
    ASSERT_EQ(result, IDOK);
    EXPECT_EQ(ValueOf(ConfigText(), "CHECK_FLASH_SIZE"), c.check == BST_CHECKED ? "1" : "0");
  }
}

// The erase-all warning: OK ticks the box, Cancel leaves it as the click set it.
TEST_F(Advance13OptionsTest, EraseAllWarningKeepsTheClickOnCancel) {
  for (int answer : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(answer);
    MessageBoxScript boxes({answer});
    Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
      Unlock(d);
      ASSERT_EQ(d.Check(1309), BST_UNCHECKED);
      d.Press(1309);
      ASSERT_EQ(boxes.Records().size(), 1u);
      EXPECT_EQ(boxes.Records()[0].text, "Waring Message: System infomation will be eliminated after erase all !!!");
      EXPECT_EQ(d.Check(1309), BST_CHECKED);
    });
  }
}

// A configuration that already erases all asks nothing: the click alone sets the box.
TEST_F(Advance13OptionsTest, EraseAllOfAnErasingConfigurationAsksNothing) {
  WriteSample([](std::string text) { return WithValue(text, "ERASE_ALL", "1"); });
  MessageBoxScript boxes;
  Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    ASSERT_EQ(d.Check(1309), BST_CHECKED);
    d.Press(1309);
    EXPECT_EQ(d.Check(1309), BST_UNCHECKED);
    d.Press(1309);
    EXPECT_EQ(d.Check(1309), BST_CHECKED);
  });
  EXPECT_TRUE(boxes.Records().empty());
}

// Fixed Flash Size and the spare-area list each make their own field usable.
TEST_F(Advance13OptionsTest, FlashSizeListAndSpareEditFollowTheirSwitches) {
  Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    for (int click = 0; click < 2; ++click) {
      d.Press(1107);
      EXPECT_EQ(d.Enabled(1106), d.Check(1107) == BST_CHECKED) << click;
    }
    struct Case {
      int item;
      bool usable;
    } cases[] = {{1, true}, {0, false}, {1, true}};
    for (const Case& c : cases) {
      d.Select(1141, c.item);
      EXPECT_EQ(d.Enabled(1110), c.usable) << c.item;
    }
  });
}

// The card-size list and its edits are shown for a 4752 product but usable only after Check.
TEST_F(Advance13OptionsTest, CardSizeListLockedUntilCheck) {
  Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
    EXPECT_TRUE(d.Visible(1230));
    EXPECT_FALSE(d.Enabled(1230));
    for (int id = 1350; id <= 1357; ++id) EXPECT_FALSE(d.Enabled(id)) << id;
    Unlock(d);
    EXPECT_TRUE(d.Enabled(1230));
  });
}

// Delete removes the listed configuration and ends the dialog with 0, the scan left paused.
TEST_F(Advance13OptionsTest, DeleteEndsWithZeroAndLeavesTheScanPaused) {
  const std::filesystem::path file = folder_->host() / (std::string(kSample) + ".cfg");
  MessageBoxScript boxes({IDYES});
  const int result = Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    d.Press(1119);
  });
  EXPECT_EQ(result, 0);
  ASSERT_EQ(boxes.Records().size(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, "Are you sure you want to delete this config file?");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(name_.IsEmpty());
  EXPECT_EQ(resumed_, 0);
}

}  // namespace
