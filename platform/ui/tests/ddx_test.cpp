// Data exchange: round trips for each kind, and the validation prompts.
#include <gtest/gtest.h>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"

using platform::ui::CtlKind;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

namespace {

constexpr UINT kDlg = 9401;

// WS_GROUP on 1306 starts the radio group and on 1309 ends it, so 1306, 1307 and 1308 stand for
// the values 0, 1 and 2. Without the second one the group would have no end at the label.
void RegisterDdxDialog() {
  platform::ui::RegisterDialogTemplate({.id = kDlg,
                                        .caption = "Settings",
                                        .cx = 240,
                                        .cy = 160,
                                        .controls = {
                                            {CtlKind::Edit, 1300, "", 0, 7, 7, 80, 14},
                                            {CtlKind::Edit, 1301, "", 0, 7, 25, 80, 14},
                                            {CtlKind::Edit, 1302, "", 0, 7, 43, 80, 14},
                                            {CtlKind::Edit, 1303, "", 0, 7, 61, 80, 14},
                                            {CtlKind::Edit, 1304, "", 0, 7, 79, 80, 14},
                                            {CtlKind::AutoCheckBox, 1305, "Verbose", 0, 100, 7, 60, 10},
                                            {CtlKind::AutoRadioButton, 1306, "Erase none", WS_GROUP, 100, 20, 60, 10},
                                            {CtlKind::AutoRadioButton, 1307, "Erase good", 0, 100, 32, 60, 10},
                                            {CtlKind::AutoRadioButton, 1308, "Erase all", 0, 100, 44, 60, 10},
                                            {CtlKind::LText, 1309, "after the group", WS_GROUP, 100, 56, 60, 8},
                                            {CtlKind::ComboBox, 1310, "", CBS_DROPDOWNLIST, 100, 70, 80, 60},
                                            {CtlKind::ComboBox, 1311, "", CBS_DROPDOWN | CBS_SORT, 100, 88, 80, 60},
                                            {CtlKind::Slider, 1312, "", 0, 7, 100, 90, 15},
                                            {CtlKind::DefPushButton, IDOK, "OK", 0, 130, 140, 50, 14},
                                            {CtlKind::PushButton, IDCANCEL, "Cancel", 0, 185, 140, 50, 14},
                                        }});
}

// Holds one member for each kind of exchange. The starting values are what the loading test
// expects to see in the controls: erase = 2, for example, checks the third button, 1308.
class CSettingsDlg : public CDialog {
 public:
  CSettingsDlg() : CDialog(kDlg) {}
  CString name = "station";
  int count = 7;
  UINT size = 4096;
  double ratio = 0.25;
  BYTE led = 3;
  int verbose = 1;
  int erase = 2;
  int modelIndex = 1;
  CString format = "FAT32";
  int slider = 40;
  CSliderCtrl sliderCtrl;

 protected:
  // The lists are filled before the base call, because that call loads the members into the
  // controls; an index or a text cannot be selected in a list that is still empty.
  BOOL OnInitDialog() override {
    auto* model = static_cast<CComboBox*>(GetDlgItem(1310));
    for (const char* s : {"QV4764", "QV4769", "QV4752"}) model->AddString(s);
    auto* fmt = static_cast<CComboBox*>(GetDlgItem(1311));
    for (const char* s : {"FAT16", "FAT32", "Auto"}) fmt->AddString(s);
    return CDialog::OnInitDialog();
  }
  // Runs in both directions: m_bSaveAndValidate is false when members go to the controls and true
  // when they are read back and checked.
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, 1300, name);
    DDX_Text(dx, 1301, count);
    DDV_MinMaxInt(dx, count, 1, 10);
    DDX_Text(dx, 1302, size);
    DDX_Text(dx, 1303, ratio);
    DDX_Text(dx, 1304, led);
    DDX_Check(dx, 1305, verbose);
    DDX_Radio(dx, 1306, erase);
    DDX_CBIndex(dx, 1310, modelIndex);
    DDX_CBString(dx, 1311, format);
    DDX_Control(dx, 1312, sliderCtrl);
    // The order matters: DDX_Control attaches sliderCtrl first, then the range is set, and only
    // then does DDX_Slider move the slider to a position inside that range. Saving leaves the
    // range alone.
    if (!dx->m_bSaveAndValidate) sliderCtrl.SetRange(0, 100);
    DDX_Slider(dx, 1312, slider);
  }
};

struct UiDdx : ::testing::Test {
  void SetUp() override {
    RegisterDdxDialog();
    ASSERT_TRUE(dlg.Create(kDlg));
    dlg.ShowWindow(SW_SHOW);
  }
  CSettingsDlg dlg;
  TestDriver d{&dlg};
};

}  // namespace

TEST_F(UiDdx, LoadingShowsEveryMemberInItsControl) {
  EXPECT_EQ(d.Text(1300), "station");
  EXPECT_EQ(d.Text(1301), "7");
  EXPECT_EQ(d.Text(1302), "4096");
  EXPECT_EQ(d.Text(1303), "0.25");
  EXPECT_EQ(d.Text(1304), "3");
  EXPECT_EQ(d.Check(1305), BST_CHECKED);
  EXPECT_EQ(d.Check(1306), BST_UNCHECKED);
  EXPECT_EQ(d.Check(1308), BST_CHECKED);
  EXPECT_EQ(d.Text(1310), "QV4769") << "index 1 of an unsorted list";
  EXPECT_EQ(d.CurSel(1311), 2) << "Auto, FAT16, FAT32 in a sorted list";
  EXPECT_EQ(d.Text(1311), "FAT32");
  EXPECT_EQ(dlg.sliderCtrl.GetPos(), 40);
}

TEST_F(UiDdx, SavingReadsWhatTheUserChanged) {
  MessageBoxScript boxes;
  d.Type(1300, "line 2");
  d.Type(1301, "10");
  d.Type(1302, "65536");
  d.Type(1303, "1.5");
  d.Type(1304, "255");
  // verbose starts at 1, so one click clears the box and 0 is saved. The next press picks the
  // second button of the group, which is saved as 1.
  d.Press(1305);
  d.Press(1307);
  d.Select(1310, 2);
  // "exFAT" is not in the list; DDX_CBString takes the text of the edit line, so it is saved all
  // the same.
  d.Type(1311, "exFAT");
  d.MoveSlider(1312, 75);
  ASSERT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(dlg.name, "line 2");
  EXPECT_EQ(dlg.count, 10);
  EXPECT_EQ(dlg.size, 65536u);
  EXPECT_DOUBLE_EQ(dlg.ratio, 1.5);
  EXPECT_EQ(dlg.led, 255);
  EXPECT_EQ(dlg.verbose, 0);
  EXPECT_EQ(dlg.erase, 1);
  EXPECT_EQ(dlg.modelIndex, 2);
  EXPECT_EQ(dlg.format, "exFAT");
  EXPECT_EQ(dlg.slider, 75);
}

TEST_F(UiDdx, AFailedCheckShowsThePromptKeepsTheMemberAndFocusesTheControl) {
  struct Case {
    int id;
    const char* typed;
    const char* prompt;
  } cases[] = {
      {1301, "11", "Please enter an integer between 1 and 10."},
      {1301, "0", "Please enter an integer between 1 and 10."},
      {1301, "seven", "Please enter an integer."},
      {1301, "", "Please enter an integer."},
      {1302, "-1", "Please enter a positive integer."},
      {1303, "1.5x", "Please enter a number."},
      {1304, "256", "Please enter an integer between 0 and 255."},
  };
  for (const auto& c : cases) {
    dlg.count = 7;
    // Reloads valid values into all the controls, so that text left by the previous case cannot
    // cause this one's prompt: an empty 1301 would be refused before 1302 was read.
    dlg.UpdateData(FALSE);
    // A new script for each case, so its single record belongs to this case.
    MessageBoxScript boxes;
    // For empty text the result is not relied on; the next line checks that the edit really is
    // empty.
    ASSERT_TRUE(d.Type(c.id, c.typed) || std::string(c.typed).empty());
    EXPECT_EQ(d.Text(c.id), c.typed);
    EXPECT_FALSE(dlg.UpdateData(TRUE)) << c.typed;
    auto records = boxes.Records();
    // Asserted rather than expected, because records[0] below needs an entry.
    ASSERT_EQ(records.size(), 1u) << c.typed;
    EXPECT_EQ(records[0].text, c.prompt);
    EXPECT_EQ(records[0].caption, "QV UI Test") << "the application title";
    EXPECT_EQ(records[0].icon, MB_ICONEXCLAMATION);
    EXPECT_EQ(records[0].buttons, MB_OK);
    EXPECT_EQ(GetFocus(), ::GetDlgItem(dlg.m_hWnd, c.id));
  }
}

TEST_F(UiDdx, OkValidatesBeforeEnding) {
  MessageBoxScript boxes;
  // The fixture's own dialog has the same template, so it goes first and the modal one is the only
  // one left with these controls.
  dlg.DestroyWindow();
  CSettingsDlg modal;
  int pass = 0;
  std::function<void(CWnd*)> drive = [&](CWnd* w) {
    TestDriver t(w);
    t.Type(1301, "99");
    t.Press(IDOK);  // refused: the dialog stays
    ++pass;
    EXPECT_TRUE(IsWindow(w->m_hWnd));
    t.Type(1301, "9");
    t.Press(IDOK);
  };
  // Has to be set up before DoModal, which does not return until the dialog ends; drive then runs
  // from inside the modal loop.
  platform::ui::WhenDialogShown(kDlg, drive);
  EXPECT_EQ(modal.DoModal(), IDOK);
  // The hook acted once, and the one box recorded is the prompt for 99; the 9 typed afterwards
  // lies within 1 to 10 and raises none.
  EXPECT_EQ(pass, 1);
  EXPECT_EQ(modal.count, 9);
  EXPECT_EQ(boxes.Count(), 1u);
}
