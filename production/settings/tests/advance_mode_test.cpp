// Dialog 129 through the window layer: its template, the locked and unlocked states, the password
// gate, the flash part lists, the option texts of the three languages and the smaller handlers.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/snapshot.h"
#include "production/config/pin_code.h"
#include "production/config/tool_settings.h"
#include "production/device/topology.h"
#include "production/settings/tests/support/advance_fixture.h"

namespace {

using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// The editing controls that the password unlocks (UseIni 0).
const int kEditing[] = {1049, 1050, 1102, 1159, 1030, 1031, 1044, 1113, 1114, 1032, 1051, 1103, 1110, 1267, 1304,
                        1107, 1106, 1122, 1263, 1191, 1260, 1126, 1154, 1307, 1158, 1156, 1309, 1037, 1112, 1261,
                        1043, 1045, 1060, 1062, 1105, 1118, 1119, 1299, 1230, 1233, 1432, 1232};

class AdvanceModeTest : public AdvanceFixture {};

// Converts each template rectangle from dialog units to pixels with the base units of the
// template's own font and compares it with the live control. Heights are left out here, because a
// combo box's template height includes its dropped list; the group boxes further down are compared
// as whole rectangles.
TEST_F(AdvanceModeTest, EveryControlOfTheTemplateSitsAtItsPlace) {
  WriteSample();
  Settings();
  const auto& t = AdvanceModeDialogTemplate();
  EXPECT_EQ(t.cx, 459);
  EXPECT_EQ(t.cy, 427);
  EXPECT_STREQ(t.caption, "Environment setting");
  const auto units = platform::ui::BaseUnitsOf(t.fontFace, t.pointSize);
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    int checked = 0;
    for (const auto& c : t.controls) {
      // Static texts share this id, so a lookup by id could not tell them apart.
      if (c.id == IDC_STATIC) continue;
      SCOPED_TRACE("control " + std::to_string(c.id));
      // A failed ASSERT inside the lambda returns from the lambda only; the test body goes on
      // after Run.
      ASSERT_NE(d.Control(c.id), nullptr);
      const CRect want = platform::ui::DialogUnitsToPixels(RECT{c.x, c.y, c.x + c.cx, c.y + c.cy}, units);
      const CRect got = d.Geometry(c.id);
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.Width(), want.Width());
      ++checked;
    }
    // Guards against a loop that passes because it skipped nearly everything.
    EXPECT_GE(checked, 110);
    // The group boxes where the layout puts them.
    struct Group {
      int id, x, y, cx, cy;
    } groups[] = {{1378, 334, 20, 112, 75}, {1379, 231, 99, 215, 75}, {1367, 8, 145, 220, 187},
                  {1382, 231, 177, 215, 156}, {1310, 7, 335, 439, 88}};
    for (const Group& g : groups) {
      const CRect want = platform::ui::DialogUnitsToPixels(RECT{g.x, g.y, g.x + g.cx, g.y + g.cy}, units);
      EXPECT_EQ(d.Geometry(g.id), want) << g.id;
    }
    // Password edits are password style and take digits only; Check is the default button.
    for (int id : {1041, 1043, 1045}) {
      const DWORD style = d.Control(id)->GetStyle();
      EXPECT_TRUE(style & ES_PASSWORD) << id;
      EXPECT_TRUE(style & ES_NUMBER) << id;
    }
    // The low four bits of a button style hold its type, which is a value and not a set of flags,
    // so they are masked and compared as a whole.
    EXPECT_EQ(d.Control(1039)->GetStyle() & 0x0F, static_cast<DWORD>(BS_DEFPUSHBUTTON));
    // Hidden in the template and never shown.
    for (int id : {1156, 1191, 1267, 1244, 1245, 1207, 1208, 1159}) EXPECT_FALSE(d.Visible(id)) << id;
  });
}

// Before a password is entered the lists already hold their items and the configuration name is
// shown, while the record's values stay out of the edits: 1030 is empty and 1149 reads 0, not the
// 10 that unlocking brings.
TEST_F(AdvanceModeTest, OpensLockedWithTheListsOfInitialisation) {
  WriteSample();
  Settings();
  const int result = Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    // The global pointer has to name the running dialog, since the S/N dialog reads and writes its
    // edit through it.
    EXPECT_EQ(g_pAdvanceModeDlg, &dlg);
    EXPECT_TRUE(d.Enabled(1039));
    EXPECT_TRUE(d.Enabled(1041));
    EXPECT_TRUE(d.Enabled(1046));
    for (int id : kEditing) EXPECT_FALSE(d.Enabled(id)) << id;
    EXPECT_EQ(d.Text(1149), "0");
    EXPECT_EQ(d.Text(1030), "");
    EXPECT_EQ(d.Text(1118), kSampleConfig);
    EXPECT_EQ(d.Items(1105), (std::vector<std::string>{"QV4764", "QV4764AA", "QV4739", "QV4752"}));
    EXPECT_EQ(d.Items(1060), (std::vector<std::string>{"(0) Fixed S/N num.", "(1) Random", "(2) Increase",
                                                       "(3) Don't Change SN"}));
    EXPECT_EQ(d.CurSel(1060), 0);
    EXPECT_EQ(d.Items(1062),
              (std::vector<std::string>{"(0) ON(0.3s),OFF(25.2s)", "(1) ON(0.2s),OFF(3.0s)", "(2) ON(0.1s),OFF(2.3s)",
                                        "(3) ON(0.05s),OFF(1.5s)", "(4) ON(2.4s),OFF(0s)"}));
    EXPECT_EQ(d.Items(1141), (std::vector<std::string>{"By Flash Spec.", "Manual Set"}));
    EXPECT_EQ(d.Items(1122), (std::vector<std::string>{"Auto (under 2GB -->FAT16)", "FAT16", "FAT32"}));
    EXPECT_EQ(d.Items(1432), (std::vector<std::string>{"Single Channel", "Dual Channel", "Auto"}));
    EXPECT_EQ(d.Items(1263), (std::vector<std::string>{"Basic Value", "512", "1024", "2048", "4096", "8192", "16K",
                                                       "32K", "64K"}));
    EXPECT_EQ(d.Items(1260), (std::vector<std::string>{"Random Pattern", "Fixed Pattern(0xFFFF)",
                                                       "Fixed Pattern(0x0000)", "Fixed Pattern(0x00FF)",
                                                       "Fixed Pattern(0xFF00)"}));
    EXPECT_EQ(d.Items(1230), (std::vector<std::string>{"(0) Default Density", "(1) User Defined Density",
                                                       "(2) Maximum", "(3) Auto Grade"}));
    EXPECT_EQ(d.Items(1102), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(d.Items(1106).size(), 13u);
    EXPECT_EQ(d.Items(1252), (std::vector<std::string>{"8", "16", "32", "64", "128", "256", "512", "1024", "2048",
                                                       "4096", "8192"}));
    EXPECT_EQ(d.Items(1232), (std::vector<std::string>{"Disable", "2-Way", "4-Way", "Auto"}));
    EXPECT_EQ(d.Items(1299), (std::vector<std::string>{"C070213A_F070213A", "C071102B_F071102B"}));
    EXPECT_EQ(d.CurSel(1299), 0);
    EXPECT_EQ(d.Text(1262), "QV29F4G08SLA");
    EXPECT_EQ(d.Text(1395), "Hex(EX:023A)");
    EXPECT_EQ(d.Text(1397), "(0~500 mA is valid)");
    EXPECT_EQ(d.Text(1306), "DIR Brower");
    EXPECT_EQ(d.Text(1310), "Capacity Size Option");
    EXPECT_TRUE(d.Visible(1230));
    // Card-size mode 0: the eight user sizes are hidden.
    for (int id = 1350; id <= 1357; ++id) EXPECT_FALSE(d.Visible(id)) << id;
    // Esc, the close command and IDOK leave it open.
    d.Key(VK_ESCAPE);
    // Both commands are sent straight to the dialog, so the check does not depend on a button with
    // that id.
    dlg.SendMessage(WM_COMMAND, IDOK, 0);
    dlg.SendMessage(WM_COMMAND, IDCANCEL, 0);
    // Queued messages are handled before the check, so an end that was only posted would show.
    TestDriver::Pump(20);
    EXPECT_TRUE(dlg.IsModalRunning());
    d.Press(1046);
  });
  // Leaving through 1046 resumes once and identifies nothing again; a successful Save does both.
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(resumed_, 1);
  EXPECT_EQ(reidentified_, 0);
}

// With a name that has no file written for it, both the password edit and the Check button are
// disabled. Exit still works, returns IDOK and resumes.
TEST_F(AdvanceModeTest, AnUnreadableConfigurationCannotBeUnlocked) {
  WriteSample();
  name_ = "NoSuchConfig";
  Settings();
  EXPECT_EQ(Run([&](CDialog_AdvanceMode&, TestDriver& d) {
              EXPECT_FALSE(d.Enabled(1039));
              EXPECT_FALSE(d.Enabled(1041));
              d.Press(1046);
            }),
            IDOK);
  EXPECT_EQ(resumed_, 1);
}

// Goes through wrong, right and wrong again. The first wrong PIN must leave a locked dialog
// locked, the right one fills the edits from the record, and the last one must undo an unlocked
// state: controls disabled, edits emptied and list selections cleared.
TEST_F(AdvanceModeTest, TheRightPinUnlocksAndAWrongOneLocksAndEmpties) {
  WriteSample();
  Settings();
  Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    Unlock(d, "654321");
    for (int id : kEditing) EXPECT_FALSE(d.Enabled(id)) << id;
    EXPECT_EQ(d.Text(1030), "");

    Unlock(d);
    for (int id : kEditing) {
      // 1110 follows the choice in 1141 and 1106 follows the tick of 1107, so unlocking alone does
      // not enable them.
      if (id == 1042 || id == 1110 || id == 1106) continue;  // by the record, below
      EXPECT_TRUE(d.Enabled(id)) << id;
    }
    // Change waits for text in both new-password edits, which are still empty.
    EXPECT_FALSE(d.Enabled(1042));
    // The entered PIN is removed from its edit once it has been checked.
    EXPECT_EQ(d.Text(1041), "");
    EXPECT_EQ(d.Text(1030), "2C5A");
    EXPECT_EQ(d.Text(1031), "7D41");
    EXPECT_EQ(d.Text(1044), "QELVORA");
    EXPECT_EQ(d.Text(1113), "USB Flash Disk");
    EXPECT_EQ(d.Text(1114), "1.00");
    EXPECT_EQ(d.Text(1032), "QV2026120100001");  // the counter file's serial start
    EXPECT_EQ(d.Text(1051), "999999999");
    EXPECT_EQ(d.Text(1050), "200");
    EXPECT_EQ(d.Text(1049), "899");
    EXPECT_EQ(d.Text(1105), "QV4764");
    EXPECT_EQ(d.Text(1141), "By Flash Spec.");
    EXPECT_EQ(d.Text(1126), "Quick Test");
    EXPECT_EQ(d.Text(1149), "10");
    EXPECT_TRUE(d.Enabled(1149));
    EXPECT_EQ(d.Text(1122), "Auto (under 2GB -->FAT16)");
    EXPECT_EQ(d.Text(1260), "Random Pattern");
    EXPECT_EQ(d.Text(1154), "Removable");
    EXPECT_EQ(d.CurSel(1102), 7);
    EXPECT_EQ(d.CurSel(1159), 1);
    EXPECT_EQ(d.CurSel(1060), 2);
    EXPECT_EQ(d.CurSel(1062), -1);  // 32-04-32-32-07-07-00 is no preset
    EXPECT_EQ(d.Check(1107), BST_UNCHECKED);
    EXPECT_FALSE(d.Enabled(1106));
    EXPECT_FALSE(d.Enabled(1110));  // By Flash Spec.
    EXPECT_FALSE(d.Enabled(1252));  // card-size mode 0

    Unlock(d, "12345");
    for (int id : kEditing) EXPECT_FALSE(d.Enabled(id)) << id;
    for (int id : {1030, 1031, 1044, 1032, 1051, 1050, 1049}) EXPECT_EQ(d.Text(id), "") << id;
    // -1 means no selection, the list counterpart of an empty edit.
    EXPECT_EQ(d.CurSel(1102), -1);
    EXPECT_EQ(dlg.m_config.VID, std::string("2C5A"));  // the record stays
  });
}

// The second argument of Settings turns UseIni on. Edit 1049 then shows 899 even though it is
// disabled, and a wrong PIN does not empty it as it does with UseIni off.
TEST_F(AdvanceModeTest, WithUseIniTheLineStaysLockedAndKeepsItsText) {
  WriteSample();
  Settings(0, true);
  Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    Unlock(d);
    EXPECT_FALSE(d.Enabled(1049));
    EXPECT_EQ(d.Text(1049), "899");
    // The limit must exceed the three characters of 899.
    EXPECT_GT(static_cast<CEdit*>(dlg.GetDlgItem(1049))->GetLimitText(), 3u);
    Unlock(d, "1");
    EXPECT_EQ(d.Text(1049), "899");
  });
}

// The items double from 8, so item n is 8 times 2 to the power n: 64 gives 3 and 8192 gives 10. 65
// lies between two items and must select nothing instead of the nearest one.
TEST_F(AdvanceModeTest, MinimumSizeSelectsOnlyAnExactItem) {
  const std::pair<const char*, int> cases[] = {{"64", 3}, {"65", -1}, {"8", 0}, {"8192", 10}};
  for (const auto& [size, item] : cases) {
    SCOPED_TRACE(size);
    WriteSample();
    // The size is changed in the file before the dialog opens, because the selection comes from
    // the record read from it.
    folder_->Write(std::string(kSampleConfig) + ".cfg", WithConfigValue(ConfigText(), "MINIMUM_GRADING_SIZE", size));
    Settings();
    Run([&](CDialog_AdvanceMode&, TestDriver& d) { EXPECT_EQ(d.CurSel(1252), item); });
  }
}

// Change needs text in both edits before it is enabled, but whether they match is checked only
// when it is pressed. A mismatch writes nothing and empties the second edit; a match rewrites PWD
// in the file.
TEST_F(AdvanceModeTest, ChangeWritesANewPinThatVerifies) {
  WriteSample();
  Settings();
  MessageBoxScript boxes;
  const std::string before = ConfigText();
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    d.Type(1043, "2468");
    EXPECT_FALSE(d.Enabled(1042));
    // One digit off: the button is enabled all the same, and the press reports the mismatch.
    d.Type(1045, "2469");
    EXPECT_TRUE(d.Enabled(1042));
    d.Type(1043, "");
    EXPECT_FALSE(d.Enabled(1042));
    d.Type(1043, "2468");
    d.Press(1042);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, " Password check error , Please input again!!");
    EXPECT_EQ(boxes.Records()[0].icon, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(d.Text(1045), "");
    // The whole file is compared, so a partial write would show too.
    EXPECT_EQ(ConfigText(), before);
    d.Type(1045, "2468");
    d.Press(1042);
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Records()[1].text, " Update PASSWORD OK!");
    EXPECT_EQ(boxes.Records()[1].caption, "Info");
    EXPECT_FALSE(d.Enabled(1042));
    d.Press(1046);
  });
  const std::string after = ConfigText();
  const std::string pwd = ConfigValue(after, "PWD");
  // The stored form is tested through CheckPin and not by comparing text; its length is
  // kPinCodeSize, not the four digits of the PIN.
  ASSERT_EQ(pwd.size(), static_cast<std::size_t>(kPinCodeSize));
  EXPECT_TRUE(CheckPin(pwd.c_str(), "2468"));
  EXPECT_FALSE(CheckPin(pwd.c_str(), kPin));
  // The new password unlocks a dialog opened on the file.
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d, "2468");
    // Save serves as the sign of an unlocked dialog, since it is one of the controls the password
    // enables.
    EXPECT_TRUE(d.Enabled(1037));
  });
}

// Gives the expected order of the part list, which ignores case. The blank at the start of " Part
// Name in Config" sorts before letters and digits, so that entry comes first and is the one
// selected at item 0. The vector is taken by value, so the caller's stays as it was.
std::vector<std::string> SortedNoCase(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  return names;
}

// Part names of the list files of a folder, read here from the files' [FLASH_LIST] sections.
std::vector<std::string> PartNamesOf(const std::string& folder) {
  // Directory order is unspecified, so callers sort the result before comparing it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
      // getline removes only the line feed. A carriage return left at the end would make the
      // section header differ from [FLASH_LIST], and no name would be collected.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("[", 0) == 0) {
        // Each header sets the flag anew, so the next section ends the list and a file may hold
        // several list sections.
        inList = line == "[FLASH_LIST]";
        continue;
      }
      if (!inList || line.empty() || line.rfind("//", 0) == 0) continue;
      // The name ends at the first blank or tab; without one, find_first_of gives npos and substr
      // takes the whole line.
      std::string name = line.substr(0, line.find_first_of(" \t"));
      names.push_back(name);
    }
  }
  return names;
}

// Without a drive the list holds the parts of the folder for the controller and version in use,
// here 4764 and 070213A. With a drive it shrinks to the filled candidate slots. The fixed entry
// for the configured part is in both.
TEST_F(AdvanceModeTest, FlashSelectionListsEveryPartWithoutADriveAndTheCandidatesWithOne) {
  WriteSample();
  Settings();
  std::vector<std::string> all = PartNamesOf(folder_->host().string() + "/FlashList/3185/4764/070213A");
  // Too few names would make the comparison below say little, so the test stops here.
  ASSERT_GE(all.size(), 3u);
  all.push_back(" Part Name in Config");
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    EXPECT_EQ(d.Items(1233), SortedNoCase(all));
    EXPECT_EQ(d.CurSel(1233), 0);
  });

  // Slots 1 and 2 are not filled, to show that a gap does not end the list. The name that sorts
  // later sits in the lower slot, to show that the result is sorted and not in slot order.
  tables_.candidates[0] = "QV29F8G08SLB";
  tables_.candidates[3] = "QV29F4G08SLA";
  // Map entry n serves tool port n + 1; entry 16 serves no tool port.
  const struct {
    int entry;
    bool drive;
  } cases[] = {{0, true}, {15, true}, {16, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Removes the drive of the previous case; otherwise entry 16 would be tested with entries 0
    // and 15 still present.
    ResetTopologyState();
    g_Topology.portMap[c.entry].nPresent = 1;
    Run([&](CDialog_AdvanceMode&, TestDriver& d) {
      // Entry 16 would be port 17, so its drive counts as none and the full list stays.
      if (!c.drive) {
        EXPECT_EQ(d.Items(1233), SortedNoCase(all));
        return;
      }
      EXPECT_EQ(d.Items(1233), (std::vector<std::string>{" Part Name in Config", "QV29F4G08SLA", "QV29F8G08SLB"}));
      // With a drive the interleave list offers what the active configuration offers.
      EXPECT_EQ(d.Items(1232), (std::vector<std::string>{"None"}));
      EXPECT_EQ(d.Text(1272), "None");
    });
  }
}

// Both choices rebuild lists at once. The second version switches to the parts of folder 071102B
// and selects the first entry again; a controller of another platform replaces the version list
// too.
TEST_F(AdvanceModeTest, AVersionOrControllerChangeListsAgain) {
  WriteSample();
  Settings();
  Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    Unlock(d);
    const std::vector<std::string> first = d.Items(1233);
    // Item 1 is C071102B_F071102B, and the record takes it on selection, before any Save.
    d.Select(1299, 1);
    EXPECT_STREQ(dlg.m_config.CODEBANK_VER, "C071102B_F071102B");
    std::vector<std::string> other = PartNamesOf(folder_->host().string() + "/FlashList/3185/4764/071102B");
    other.push_back(" Part Name in Config");
    EXPECT_EQ(d.Items(1233), SortedNoCase(other));
    EXPECT_EQ(d.CurSel(1233), 0);

    // Platform 3417 has its own index: one version.
    d.Select(1105, 3);
    EXPECT_EQ(dlg.m_config.CONTROLLER_TYPE, "QV4752");
    // The active configuration follows as well, not just the dialog's record.
    EXPECT_EQ(active_.CONTROLLER_TYPE, "QV4752");
    EXPECT_EQ(d.Items(1299), (std::vector<std::string>{"C080115B_F080115B"}));
    EXPECT_TRUE(d.Enabled(1299));
  });
}

// Choosing a listed part puts its name and its parameter bytes into the record, while the entry
// for the configured part leaves the loaded block alone. The block is copied first so that the
// second claim can be checked byte by byte.
TEST_F(AdvanceModeTest, ChoosingAPartFillsTheFlashParameterBlock) {
  WriteSample();
  Settings();
  Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    Unlock(d);
    uint8_t before[512];
    std::memcpy(before, dlg.m_config.FLASH_PARA, sizeof before);
    d.Select(1233, " Part Name in Config");
    EXPECT_EQ(dlg.m_config.FLASH_PART_NUMBER, "QV29F4G08SLA");
    EXPECT_EQ(std::memcmp(before, dlg.m_config.FLASH_PARA, sizeof before), 0);
    // Select reports whether the item was found; without the part the checks below would look at
    // the old record.
    ASSERT_TRUE(d.Select(1233, "QV29F8G08SLB"));
    EXPECT_EQ(dlg.m_config.FLASH_PART_NUMBER, "QV29F8G08SLB");
    // The list line: EC D3 51 95 58 | 00 1F 02 0D 06 ... : value 5 on is byte 0 on.
    const uint8_t want[] = {0x00, 0x1F, 0x02, 0x0D, 0x06};
    EXPECT_EQ(std::memcmp(dlg.m_config.FLASH_PARA, want, sizeof want), 0);
  });
}

// The option values that the configuration holds as texts of the tool's string table, read
// through the real tables in each language.
TEST_F(AdvanceModeTest, OptionsReadThroughTheStringTablesOfEachLanguage) {
  WriteSample();
  const char* englishRsa[] = {"By Flash Spec.", "Manual Set"};
  // The offset is added to the string id: text 2098 is read as 2098, 5098 or 8098.
  for (DWORD offset : {0u, 3000u, 6000u}) {
    SCOPED_TRACE(offset);
    Settings(offset);
    // The file stores the number 1, the second item, and the record must come out holding that
    // item's text in the current language.
    std::string text = WithConfigValue(ConfigText(), "RSA_LIST", "1");
    folder_->Write(std::string(kSampleConfig) + ".cfg", text);
    Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
      const std::string manual = LoadStringRes(2098 + offset).str();
      EXPECT_EQ(dlg.m_config.RSA_LIST.str(), manual);
      EXPECT_EQ(dlg.m_config.RW_TEST_TYPE.str(), LoadStringRes(2135 + offset).str());
      EXPECT_EQ(dlg.m_config.PATTERN_MODE.str(), LoadStringRes(2132 + offset).str());
      EXPECT_EQ(dlg.m_config.DISK_TYPE.str(), LoadStringRes(2087 + offset).str());
      EXPECT_EQ(dlg.m_config.FORMAT_TYPE.str(), LoadStringRes(2094 + offset).str());
      EXPECT_EQ(dlg.m_config.LUN0_ALLOCATION_UNIT_SIZE.str(), LoadStringRes(2172 + offset).str());
      EXPECT_EQ(d.Items(1141), (std::vector<std::string>{LoadStringRes(2097 + offset).str(), manual}));
      if (offset == 0) {
        EXPECT_EQ(manual, englishRsa[1]);
        EXPECT_EQ(d.Items(1141)[0], englishRsa[0]);
        EXPECT_EQ(dlg.m_config.RW_TEST_TYPE, "Quick Test");
        EXPECT_EQ(dlg.m_config.PATTERN_MODE, "Random Pattern");
        EXPECT_EQ(dlg.m_config.DISK_TYPE, "Removable");
        EXPECT_EQ(dlg.m_config.LUN0_ALLOCATION_UNIT_SIZE, "Basic Value");
      } else {
        // Every text the dialog uses exists in the language, in its own words.
        for (UINT id : {2034u, 2061u, 2063u, 2097u, 2137u, 2145u, 2175u, 2183u, 2185u}) {
          EXPECT_FALSE(LoadStringRes(id + offset).IsEmpty()) << id;
          EXPECT_NE(LoadStringRes(id + offset).str(), LoadStringRes(id).str()) << id;
        }
        EXPECT_EQ(LoadStringRes(2145 + offset).str()[0], ' ');
      }
      // The percentage depends on the Manual Set choice, so this also shows that the choice is
      // recognised in each language.
      Unlock(d);
      EXPECT_TRUE(d.Enabled(1110)) << "Manual Set enables the percentage";
    });
  }
}

// The two scripted answers are used in order: the first press is cancelled and the tick taken
// back, the second is accepted and the tick stays.
TEST_F(AdvanceModeTest, EraseAllAsksAndCancelUnticks) {
  WriteSample();
  Settings();
  MessageBoxScript boxes({IDCANCEL, IDOK});
  Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    Unlock(d);
    d.Press(1309);
    ASSERT_EQ(boxes.Count(), 1u);
    const auto r = boxes.Records()[0];
    EXPECT_EQ(r.text, "Waring Message: System infomation will be eliminated after erase all !!!");
    EXPECT_EQ(r.caption, "Info");
    EXPECT_EQ(r.buttons, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_EQ(r.icon, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(d.Check(1309), BST_UNCHECKED);
    d.Press(1309);
    EXPECT_EQ(d.Check(1309), BST_CHECKED);
    // A configuration that already erases all asks nothing.
    dlg.m_config.ERASE_ALL = "1";
    d.Press(1309);
    // The count is still 2, so the third press showed no box.
    EXPECT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(d.Check(1309), BST_UNCHECKED);
  });
}

// Runs Delete with three different names and both answers. A No keeps the dialog open; a Yes
// closes it, whether or not the file could be deleted. Names with a path in them are refused even
// though their last part matches the sample file, which must still exist afterwards.
TEST_F(AdvanceModeTest, DeleteRemovesTheConfigurationFromTheConfigurationFolderOnly) {
  WriteSample();
  Settings();
  struct Case {
    const char* name;
    int answer;
    bool deleted;
    bool ends;
  } cases[] = {{kSampleConfig, IDNO, false, false}, {"..\\QV4764_SLC_4G", IDYES, false, true},
               {"sub/QV4764_SLC_4G", IDYES, false, true}, {kSampleConfig, IDYES, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh file and selection, as an earlier one may have changed both.
    WriteSample();
    name_ = kSampleConfig;
    resumed_ = 0;
    MessageBoxScript boxes({c.answer});
    const int result = Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
      Unlock(d);
      d.Type(1118, c.name);
      d.Press(1119);
      // Delete ends the dialog itself, so no Exit is pressed here.
      EXPECT_EQ(dlg.IsModalRunning(), !c.ends);
    });
    const auto records = boxes.Records();
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Are you sure you want to delete this config file?");
    EXPECT_EQ(records[0].caption, "Delete");
    EXPECT_EQ(records[0].buttons, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(records[0].icon, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(std::filesystem::exists(folder_->host() / "QV4764_SLC_4G.cfg"), !c.deleted);
    if (c.ends) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(resumed_, 1);
      // A deleted configuration may not stay selected; after a refusal the selected name is kept.
      EXPECT_EQ(name_.IsEmpty(), c.deleted);
      if (!c.deleted) {
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].text, "Can not delete file!");
        EXPECT_EQ(records[1].caption, "File Delete Error");
      }
    } else {
      // -1 is the result for a dialog that the script leaves open.
      EXPECT_EQ(result, -1);
    }
  }
}

// A run of short checks on one dialog. They share its state, so the order counts: the Random
// button is tried while the dialog is still locked, and the card-size and interleave steps come
// after the unlock.
TEST_F(AdvanceModeTest, SmallHandlers) {
  WriteSample();
  Settings();
  Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    // Random: 24 upper-case hexadecimal digits, two rand() values of at most four digits each.
    d.Press(1038);
    const std::string serial = d.Text(1032);
    ASSERT_EQ(serial.size(), 24u);
    EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Two values of at most four digits fill at most the last 8 of 24 places, which leaves 16
    // zeros in front.
    EXPECT_EQ(serial.substr(0, 16), std::string(16, '0'));

    Unlock(d);
    // This button resets the pass text and both counters in the record at once.
    d.Press(1112);
    EXPECT_STREQ(dlg.m_config.PASS, "0");
    EXPECT_EQ(dlg.m_config.passCount, 0);
    EXPECT_EQ(dlg.m_config.failCount, 0);

    // The record stores the item index itself, so Auto, the third item, is 2.
    d.Select(1432, 2);
    EXPECT_EQ(dlg.m_config.flashByteWordValue, 2);
    d.Select(1141, 1);
    EXPECT_TRUE(d.Enabled(1110));
    d.Select(1141, 0);
    EXPECT_FALSE(d.Enabled(1110));
    // Ticking 1107 is what makes 1106 available.
    d.Press(1107);
    EXPECT_EQ(d.Check(1107), BST_CHECKED);
    EXPECT_TRUE(d.Enabled(1106));

    // Card size: mode 1 shows the eight sizes, mode 3 offers the minimum size.
    d.Select(1230, 1);
    for (int id = 1350; id <= 1357; ++id) EXPECT_TRUE(d.Visible(id)) << id;
    EXPECT_FALSE(d.Enabled(1141));
    // An emptied size goes back to 0 instead of staying blank.
    d.Type(1352, "");
    EXPECT_EQ(d.Text(1352), "0");
    // Mode 3 enables the minimum size and hides the eight sizes again.
    d.Select(1230, 3);
    EXPECT_TRUE(d.Enabled(1252));
    EXPECT_FALSE(d.Visible(1350));

    // Interleave without a drive: the item index is both the offered and the used interleave.
    d.Select(1232, 2);
    EXPECT_EQ(dlg.m_config.INTERLEAVE_PARA, "2");
    EXPECT_EQ(dlg.m_config.INTERLEAVE_ON, "2");

    // QV4769 stays itself when the second item is chosen.
    dlg.m_config.CONTROLLER_TYPE = "QV4769";
    d.Select(1105, 1);
    EXPECT_EQ(dlg.m_config.CONTROLLER_TYPE, "QV4769");
    // Choosing item 0 replaces QV4769 in the record, so the next choice of item 1 gives that
    // item's own type.
    d.Select(1105, 0);
    d.Select(1105, 1);
    EXPECT_EQ(dlg.m_config.CONTROLLER_TYPE, "QV4764AA");
  });
}

// With a drive, the active INTERLEAVE_PARA of 1 sets what is offered: 2-Way first, then Disable.
// The item order is the reverse of the values, so item 0 stores INTERLEAVE_ON 1 and item 1 stores
// 0. INTERLEAVE_PARA stays 1 through the change.
TEST_F(AdvanceModeTest, InterleaveWithADriveFollowsTheOfferedInterleave) {
  WriteSample();
  Settings();
  g_Topology.portMap[2].nPresent = 1;
  active_.INTERLEAVE_PARA = "1";
  Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    EXPECT_EQ(d.Items(1232), (std::vector<std::string>{"2-Way", "Disable"}));
    EXPECT_EQ(dlg.m_config.INTERLEAVE_ON, "1");
    Unlock(d);
    d.Select(1232, 1);
    EXPECT_EQ(dlg.m_config.INTERLEAVE_ON, "0");
    EXPECT_EQ(dlg.m_config.INTERLEAVE_PARA, "1");
    d.Select(1232, 0);
    EXPECT_EQ(dlg.m_config.INTERLEAVE_ON, "1");
  });
}

// The third argument of Settings turns series mode on. The first run has no drive, so the port is
// -1 and the button that needs a device answers with a message. The second run finds the drive at
// port 16.
TEST_F(AdvanceModeTest, SeriesModeWorksOnTheFirstPortWithADrive) {
  WriteSample();
  Settings(0, false, true);
  MessageBoxScript boxes;
  Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    EXPECT_EQ(dlg.m_devicePort, -1);
    EXPECT_FALSE(d.Visible(1304));
    Unlock(d);
    d.Press(1261);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Records()[0].text,
              "Invalid Device Selection!!\nPlease leave the advance mode and let program rescan device again\n to "
              "get correct device info!!");
  });
  // The port gets a device path and a matched entry, and the next dialog picks it.
  std::strcpy(ports_[16].szDevicePath, "\\\\?\\usb#16");
  ports_[16].nMatchedEntryIndex = 4;
  Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    EXPECT_EQ(dlg.m_devicePort, 16);
    // Stands for a change made while the dialog is open; the 4 found at opening must return on
    // Exit.
    ports_[16].nMatchedEntryIndex = 9;
    d.Press(1046);
  });
  EXPECT_EQ(ports_[16].nMatchedEntryIndex, 4) << "Exit puts back the entry index it found";
}

// Pictures of the dialog, locked and unlocked, in each language (build/.../advance_*.png).
TEST_F(AdvanceModeTest, SnapshotsLockedAndUnlockedInEachLanguage) {
  WriteSample();
  // The files go to the current directory, and their names are fixed, so a later run there writes
  // to the same names.
  const std::string out = std::filesystem::current_path().string();
  for (DWORD offset : {0u, 3000u, 6000u}) {
    Settings(offset);
    Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
      const std::string base = out + "/advance_" + std::to_string(offset);
      ASSERT_TRUE(platform::ui::SaveSnapshot(&dlg, base + "_locked.png"));
      Unlock(d);
      ASSERT_TRUE(platform::ui::SaveSnapshot(&dlg, base + "_unlocked.png"));
      // A lower bound on the size catches an image file that was created but left nearly empty.
      EXPECT_TRUE(std::filesystem::file_size(base + "_unlocked.png") > 1000);
    });
  }
}

}  // namespace
