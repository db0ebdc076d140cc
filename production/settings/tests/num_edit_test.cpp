// The numeric edit and its slider on a small dialog: the character filter, the clamp with its beep,
// the slider following the edit and the edit following the slider.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "production/settings/num_edit.h"

namespace {

using platform::ui::CtlKind;
using platform::ui::TestDriver;

// Puts three numeric edits and two sliders on a small dialog and drives them with typed keys,
// slider moves and raw scroll messages. Run opens the dialog; its setup callback attaches sliders
// and sets ranges at the end of OnInitDialog, and its body then works on the live controls. The
// slider tests attach first and set the range afterwards, and the slider takes over that range. An
// edit with a slider clamps what is typed, while one without leaves it.
constexpr UINT kDialog = 31001;
constexpr int kEdit = 1001, kSlider = 1002, kVertical = 1003, kLoose = 1004, kVertEdit = 1005;

// Overrides the bad-input hook with a counter, which lets a test tell a refused or clamped entry
// from an accepted one.
class CountingEdit : public CNumEdit {
 public:
  void OnBadInput() override { ++beeps; }
  int beeps = 0;
};

class NumDialog : public CDialog {
 public:
  NumDialog() : CDialog(kDialog, nullptr) {}
  // `loose` gets no slider in any test, so it shows the character filter without the clamp.
  CountingEdit edit, loose, vertEdit;
  CNumSlider slider, vertical;
  std::function<void(NumDialog&)> setup;

 protected:
  // Binds the sliders alone; the edits are attached by SubclassEdit in OnInitDialog.
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kSlider, slider);
    DDX_Control(dx, kVertical, vertical);
  }
  BOOL OnInitDialog() override {
    // Has to come first: as in MFC it runs DoDataExchange, which binds the sliders that `setup`
    // goes on to attach.
    CDialog::OnInitDialog();
    edit.SubclassEdit(kEdit, this, 0xFFFF);
    loose.SubclassEdit(kLoose, this, 0xFFFF);
    vertEdit.SubclassEdit(kVertEdit, this, 0xFFFF);
    // Last, because ranges and sliders can be set up once all the controls are bound.
    if (setup) setup(*this);
    return TRUE;
  }
};

class NumEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    platform::ui::DialogTemplate t;
    t.id = kDialog;
    t.caption = "Numbers";
    t.cx = 200;
    t.cy = 120;
    // The last four numbers of an entry are its position and size; the one before them is the
    // style.
    t.controls = {{CtlKind::Edit, kEdit, "", ES_AUTOHSCROLL, 8, 8, 60, 12},
                  {CtlKind::Slider, kSlider, "", TBS_AUTOTICKS, 8, 24, 120, 16},
                  {CtlKind::Edit, kLoose, "", ES_AUTOHSCROLL, 8, 48, 60, 12},
                  {CtlKind::Edit, kVertEdit, "", ES_AUTOHSCROLL, 80, 8, 40, 12},
                  {CtlKind::Slider, kVertical, "", TBS_VERT, 150, 8, 16, 100}};
    platform::ui::RegisterDialogTemplate(t);
  }
  void Run(const std::function<void(NumDialog&)>& setup, const std::function<void(NumDialog&, TestDriver&)>& body) {
    NumDialog dlg;
    dlg.setup = setup;
    platform::ui::WhenDialogShown(kDialog, [&](CWnd* shown) {
      TestDriver d(shown);
      body(dlg, d);
      dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
  }
};

// Characters that share a bit belong to a common set. Bit 0x40 is there for digits, a to f and x
// but not for g; bit 0x04 is there for digits, e, minus and dot. Backspace and return carry all 16
// bits, so they match any mask that is not zero.
TEST_F(NumEditTest, CharacterClassesOfTypedCharacters) {
  struct Case {
    char c;
    uint16_t classes;
  } cases[] = {{'\b', 0xFFFF}, {'\r', 0xFFFF}, {'0', 0x0055}, {'9', 0x0055}, {'e', 0x0046}, {'E', 0x0046},
               {'a', 0x0042},  {'F', 0x0042}, {'x', 0x0042}, {'X', 0x0042}, {'g', 0x0002}, {'Z', 0x0002},
               {'-', 0x0014},  {'.', 0x0004}, {'_', 0x0028}, {'+', 0x0008}, {' ', 0x0008}, {'%', 0x0008}};
  for (const Case& k : cases) EXPECT_EQ(NumCharClasses(k.c), k.classes) << "'" << k.c << "'";
}

// What typing leaves in edits with a range and no slider, and how many beeps it costs.
TEST_F(NumEditTest, TypingIsFilteredByTheRangeMask) {
  struct Case {
    const char* name;
    std::function<void(CNumEdit&)> range;
    const char* typed;
    const char* text;
    int beeps;
  } cases[] = {
      {"digits only", [](CNumEdit& e) { e.SetIntRange(1, 100, 10); }, "1a2", "12", 1},
      {"no minus for a positive range", [](CNumEdit& e) { e.SetIntRange(0, 100, 10); }, "-5", "5", 1},
      {"minus for a negative range", [](CNumEdit& e) { e.SetIntRange(-50, 50, 10); }, "-5", "-5", 0},
      {"floating takes minus, dot and E", [](CNumEdit& e) { e.SetFloatRange(-1, 1, 10, "%.2f"); }, "-0.5e1x",
       "-0.5e1", 1},
      {"backspace always passes", [](CNumEdit& e) { e.SetIntRange(0, 9999, 10); }, "12\b3", "13", 0},
      {"hexadecimal mask", [](CNumEdit& e) { e.SetCharMask(kNumHex); }, "0x1Fg", "0x1F", 1},
      {"out of range stays as typed without a slider", [](CNumEdit& e) { e.SetIntRange(1, 100, 10); }, "150",
       "150", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The range is set before the first key, since the filter mask follows from it: a range from
    // -50 lets the minus through, one from 0 does not.
    Run([&](NumDialog& dlg) { k.range(dlg.loose); },
        [&](NumDialog& dlg, TestDriver& d) {
          d.TypeKeys(kLoose, k.typed);
          EXPECT_EQ(d.Text(kLoose), k.text);
          EXPECT_EQ(dlg.loose.beeps, k.beeps);
        });
  }
}

TEST_F(NumEditTest, WithASliderTypedValuesAreClampedWithABeep) {
  Run(
      [](NumDialog& dlg) {
        dlg.edit.AttachSlider(&dlg, kSlider);
        dlg.edit.SetIntRange(1, 100, 10);
      },
      [](NumDialog& dlg, TestDriver& d) {
        CSliderCtrl* s = &dlg.slider;
        EXPECT_EQ(s->GetRangeMin(), 1);
        EXPECT_EQ(s->GetRangeMax(), 100);
        // The text passes through "1" and then "15", both inside 1 to 100, so neither key costs a
        // beep.
        d.TypeKeys(kEdit, "15");
        EXPECT_EQ(dlg.edit.beeps, 0);
        EXPECT_EQ(s->GetPos(), 15);
        d.TypeKeys(kEdit, "0");  // 150
        // 150 is above the maximum, so the edit is set to 100 and the slider follows the clamped
        // value.
        EXPECT_EQ(dlg.edit.beeps, 1);
        EXPECT_EQ(d.Text(kEdit), "100");
        EXPECT_EQ(s->GetPos(), 100);
        // Deleting everything reads as 0, below the minimum.
        d.Type(kEdit, "");
        EXPECT_EQ(d.Text(kEdit), "1");
        EXPECT_EQ(dlg.edit.beeps, 2);
        EXPECT_EQ(s->GetPos(), 1);
        // A value inside the range keeps its text as typed.
        dlg.edit.SetWindowText("007");
        // The slider reads the text as 7, but the edit is not rewritten to match.
        EXPECT_EQ(d.Text(kEdit), "007");
        EXPECT_EQ(s->GetPos(), 7);
        // SetIntValue refuses values outside the range and leaves the text.
        EXPECT_EQ(dlg.edit.SetIntValue(101), 0);
        EXPECT_EQ(d.Text(kEdit), "007");
        EXPECT_EQ(dlg.edit.SetIntValue(42), 1);
        // An accepted value does replace the text, and the slider moves with it.
        EXPECT_EQ(d.Text(kEdit), "42");
        EXPECT_EQ(s->GetPos(), 42);
      });
}

TEST_F(NumEditTest, TheSliderWritesTheEdit) {
  Run(
      [](NumDialog& dlg) {
        dlg.edit.AttachSlider(&dlg, kSlider);
        dlg.edit.SetIntRange(1, 100, 10);
        dlg.vertEdit.AttachSlider(&dlg, kVertical);
        // The range starts at 0, so mirroring is 100 minus the position: 30 gives 70 here, and
        // typing 90 puts the slider at 10.
        dlg.vertEdit.SetIntRange(0, 100, 10);
      },
      [](NumDialog& dlg, TestDriver& d) {
        d.MoveSlider(kSlider, 30);
        EXPECT_EQ(d.Text(kEdit), "30");
        EXPECT_EQ(dlg.edit.beeps, 0);
        // A vertical slider counts from its bottom: position 30 from the top is 70.
        EXPECT_EQ(dlg.vertical.m_reversed, 1);
        d.MoveSlider(kVertical, 30);
        EXPECT_EQ(d.Text(kVertEdit), "70");
        // And the edit puts the slider at the mirrored position.
        d.Type(kVertEdit, "90");
        EXPECT_EQ(dlg.vertical.GetPos(), 10);
      });
}

TEST_F(NumEditTest, ScrollCodesThatMoveTheEdit) {
  Run(
      [](NumDialog& dlg) {
        dlg.edit.AttachSlider(&dlg, kSlider);
        dlg.edit.SetIntRange(0, 100, 10);
        dlg.edit.SetIntValue(50);
      },
      [](NumDialog& dlg, TestDriver& d) {
        ASSERT_EQ(d.Text(kEdit), "50");
        // The page codes take the control's own position and TB_THUMBTRACK takes the carried one;
        // the other six codes leave the edit alone. The cases share one dialog and run in order,
        // so an ignored code must show the text that an earlier case left: "50" at first, "61"
        // after the tracking.
        struct Case {
          UINT code;
          int slider;  // where the control is before the message
          int carried;
          const char* text;
        } cases[] = {{TB_LINEUP, 20, 0, "50"},     {TB_LINEDOWN, 21, 0, "50"},       {TB_PAGEUP, 33, 0, "33"},
                     {TB_PAGEDOWN, 44, 0, "44"},   {TB_THUMBTRACK, 44, 61, "61"},    {TB_THUMBPOSITION, 70, 70, "61"},
                     {TB_TOP, 0, 0, "61"},         {TB_BOTTOM, 100, 0, "61"},        {TB_ENDTRACK, 12, 0, "61"}};
        for (const Case& k : cases) {
          // Setting the position sends no scroll message, so the edit can change just through the
          // message below.
          dlg.slider.SetPos(k.slider);
          // Sent to the dialog, as a real slider notifies its parent. The slider's handle in
          // lParam tells which control moved, and the high word of wParam carries the position.
          dlg.SendMessage(WM_HSCROLL, MAKEWPARAM(k.code, k.carried), reinterpret_cast<LPARAM>(dlg.slider.m_hWnd));
          EXPECT_EQ(d.Text(kEdit), k.text) << "code " << k.code;
        }
      });
}

TEST_F(NumEditTest, AFloatingRangeMapsSliderPositions) {
  Run(
      [](NumDialog& dlg) {
        dlg.edit.AttachSlider(&dlg, kSlider);
        dlg.edit.SetFloatRange(0.5, 2.5, 10, "%.2f");
      },
      [](NumDialog& dlg, TestDriver& d) {
        EXPECT_EQ(dlg.slider.GetRangeMin(), 0);
        // A floating range is spread over 1000 steps: the value is 0.5 + 2.0 * position / 1000, so
        // 250 gives 1.00 and 1.5 gives 500.
        EXPECT_EQ(dlg.slider.GetRangeMax(), 1000);
        d.MoveSlider(kSlider, 1000);
        EXPECT_EQ(d.Text(kEdit), "2.50");
        d.MoveSlider(kSlider, 0);
        EXPECT_EQ(d.Text(kEdit), "0.50");
        d.MoveSlider(kSlider, 250);
        EXPECT_EQ(d.Text(kEdit), "1.00");
        // Refused although 1 lies inside the range: a floating edit takes its value through
        // SetDoubleValue.
        EXPECT_EQ(dlg.edit.SetIntValue(1), 0);
        EXPECT_EQ(dlg.edit.SetDoubleValue(3.0), 0);
        EXPECT_EQ(dlg.edit.SetDoubleValue(1.5), 1);
        EXPECT_EQ(d.Text(kEdit), "1.50");
        EXPECT_EQ(dlg.slider.GetPos(), 500);
        dlg.edit.SetWindowText("9");
        // 9 is clamped to the maximum and written with the range's own format, hence two decimals.
        EXPECT_EQ(d.Text(kEdit), "2.50");
        EXPECT_EQ(dlg.slider.GetPos(), 1000);
        // The refused calls above cost no beep; the one counted comes from the clamp.
        EXPECT_EQ(dlg.edit.beeps, 1);
      });
}

}  // namespace
