// Control behaviour the programs rely on: lists, edits, buttons, sliders, progress bars, tabs, pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"

using platform::ui::CtlKind;
using platform::ui::TestDriver;

namespace {

constexpr UINT kDlg = 9701;

// The tests address these controls by id, so ids and styles belong to what they check. 1500 sorts
// its items and takes typed text, while 1501 keeps insertion order and only selects. 1505 toggles
// itself on a click, while 1506 leaves its state to the handler.
void RegisterControlsDialog() {
  platform::ui::RegisterDialogTemplate({.id = kDlg,
                                        .caption = "Controls",
                                        .cx = 300,
                                        .cy = 200,
                                        .controls = {
                                            {CtlKind::ComboBox, 1500, "", CBS_DROPDOWN | CBS_SORT, 7, 7, 100, 80},
                                            {CtlKind::ComboBox, 1501, "", CBS_DROPDOWNLIST, 110, 7, 100, 80},
                                            {CtlKind::Edit, 1502, "", ES_NUMBER, 7, 25, 60, 14},
                                            {CtlKind::Edit, 1503, "", ES_PASSWORD, 70, 25, 60, 14},
                                            {CtlKind::Edit, 1504, "fixed", ES_READONLY, 133, 25, 60, 14},
                                            {CtlKind::AutoCheckBox, 1505, "Erase all", 0, 7, 43, 60, 10},
                                            {CtlKind::CheckBox, 1506, "Manual", 0, 70, 43, 60, 10},
                                            {CtlKind::ListBox, 1507, "", LBS_SORT, 7, 58, 80, 50},
                                            {CtlKind::ListView, 1508, "", LVS_REPORT | LVS_SINGLESEL, 90, 58, 120, 60},
                                            {CtlKind::Slider, 1509, "", TBS_VERT, 215, 7, 20, 100},
                                            {CtlKind::Progress, 1510, "", 0, 7, 125, 100, 10},
                                            {CtlKind::Tab, 1511, "", 0, 7, 140, 150, 50},
                                            {CtlKind::Edit, 1512, "", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 160, 125, 130, 60},
                                        }});
}

class CControlsDlg : public CDialog {
 public:
  CControlsDlg() : CDialog(kDlg) {}
  // -1 is neither BST_UNCHECKED (0) nor BST_CHECKED (1), so a handler that did not run can be told
  // from one that saw a state.
  int checkSeenInHandler = -1;
  int manualClicks = 0;
  // Reads the box from inside the click handler, which shows whether the toggle came before the
  // notification.
  void OnEraseAll() { checkSeenInHandler = static_cast<CButton*>(GetDlgItem(1505))->GetCheck(); }
  void OnManual() { ++manualClicks; }
  // Each LVN_ITEMCHANGED of the list view: item, its data, new state.
  std::vector<std::vector<LONG_PTR>> listChanges;
  void OnListChanged(NMHDR* hdr, LRESULT*) {
    // The cast holds because LVN_ITEMCHANGED passes an NMLISTVIEW, whose first member is the
    // NMHDR.
    auto* nm = reinterpret_cast<NMLISTVIEW*>(hdr);
    listChanges.push_back({nm->iItem, nm->lParam, static_cast<LONG_PTR>(nm->uNewState)});
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CControlsDlg, CDialog)
  ON_BN_CLICKED(1505, &CControlsDlg::OnEraseAll)
  ON_BN_CLICKED(1506, &CControlsDlg::OnManual)
  ON_NOTIFY(LVN_ITEMCHANGED, 1508, &CControlsDlg::OnListChanged)
END_MESSAGE_MAP()

struct UiControls : ::testing::Test {
  // The template has to be registered before Create can find it, and the dialog must be shown
  // because hidden controls ignore the driver's clicks.
  void SetUp() override {
    RegisterControlsDialog();
    ASSERT_TRUE(dlg.Create(kDlg));
    dlg.ShowWindow(SW_SHOW);
  }
  template <class T>
  T* Get(int id) {
    // The cast is unchecked: T must be the class that fits the control's kind in the template.
    return static_cast<T*>(dlg.GetDlgItem(id));
  }
  CControlsDlg dlg;
  // Declared after dlg, whose address it keeps, so the dialog is built first and outlives the
  // driver.
  TestDriver d{&dlg};
};

}  // namespace

TEST_F(UiControls, ComboBoxesSortFindBySelectionRulesAndKeepItemData) {
  auto* sorted = Get<CComboBox>(1500);
  // AddString returns the place where the sorted item landed, ignoring case. "QV4764_A" goes in
  // front of "qv4769_b" at 0, "Default" in front of both at 0, and "zeta" behind all three at 3.
  EXPECT_EQ(sorted->AddString("qv4769_b"), 0);
  EXPECT_EQ(sorted->AddString("QV4764_A"), 0);
  EXPECT_EQ(sorted->AddString("Default"), 0);
  EXPECT_EQ(sorted->AddString("zeta"), 3);
  EXPECT_EQ(d.Items(1500), (std::vector<std::string>{"Default", "QV4764_A", "qv4769_b", "zeta"}));
  // A search starts behind the item `after` and wraps round; FindString matches a prefix,
  // FindStringExact the whole text, both ignoring case. For {2, "qv47"} it looks at 3 "zeta",
  // wraps to 0 "Default" and stops at 1 "QV4764_A". An empty prefix matches the first item, but no
  // item is exactly empty.
  struct Case {
    int after;
    const char* text;
    int find, exact;
  } cases[] = {{-1, "qv47", 1, -1}, {1, "QV47", 2, -1}, {2, "qv47", 1, -1}, {-1, "QV4769_B", 2, 2},
               {-1, "nothing", CB_ERR, CB_ERR}, {-1, "", 0, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(sorted->FindString(c.after, c.text), c.find) << c.after << " " << c.text;
    EXPECT_EQ(sorted->FindStringExact(c.after, c.text), c.exact) << c.after << " " << c.text;
  }
  EXPECT_EQ(sorted->SelectString(-1, "qv4764"), 1);
  EXPECT_EQ(sorted->GetCurSel(), 1);
  EXPECT_EQ(d.Text(1500), "QV4764_A");
  EXPECT_EQ(sorted->SelectString(-1, "nothing"), CB_ERR);
  EXPECT_EQ(sorted->GetCurSel(), 1) << "a failed SelectString keeps the selection";
  CString text;
  sorted->GetLBText(3, text);
  EXPECT_EQ(text, "zeta");
  // The list has four items, so index 9 is out of range and gives an error rather than a length.
  EXPECT_EQ(sorted->GetLBTextLen(9), CB_ERR);
  // The edit line of a CBS_DROPDOWN box holds free text that need not be in the list.
  sorted->SetWindowText("typed");
  EXPECT_EQ(d.Text(1500), "typed");

  auto* list = Get<CComboBox>(1501);
  list->AddString("b");
  list->AddString("a");
  // Without CBS_SORT the order is that of insertion: "first", "b", "a". That is why index 2
  // selects "a" further down.
  EXPECT_EQ(list->InsertString(0, "first"), 0);
  EXPECT_EQ(list->InsertString(9, "x"), CB_ERR);
  EXPECT_EQ(list->GetCurSel(), CB_ERR);
  EXPECT_EQ(d.Text(1501), "");
  EXPECT_EQ(list->SetCurSel(2), 2);
  EXPECT_EQ(d.Text(1501), "a");
  list->SetItemData(2, 0x3417);
  EXPECT_EQ(list->GetItemData(2), 0x3417u);
  // An index out of range clears the selection, unlike the failed SelectString above, which keeps
  // it.
  EXPECT_EQ(list->SetCurSel(7), CB_ERR);
  EXPECT_EQ(list->GetCurSel(), CB_ERR);
  // Returns the number of items left: 3 - 1 = 2.
  EXPECT_EQ(list->DeleteString(0), 2);
  list->ResetContent();
  EXPECT_EQ(list->GetCount(), 0);
}

TEST_F(UiControls, EditsFilterDigitsKeepTheirLimitAndHidePasswords) {
  auto* number = Get<CEdit>(1502);
  number->SetLimitText(4);
  EXPECT_EQ(number->GetLimitText(), 4u);
  d.Type(1502, "12a3.45");
  EXPECT_EQ(d.Text(1502), "1234") << "ES_NUMBER refuses non-digits; the limit stops typing";
  number->SetWindowText("1234567");
  EXPECT_EQ(d.Text(1502), "1234567") << "the limit is for typing only";
  // Selects the characters from 0 up to but not including 2, so Clear removes "12" from "1234567".
  number->SetSel(0, 2);
  number->Clear();
  EXPECT_EQ(d.Text(1502), "34567");
  number->SetSel(0, 0);
  // The text already has five characters and the limit is four, so there is no room for the "9".
  number->ReplaceSel("9");
  EXPECT_EQ(d.Text(1502), "34567") << "ReplaceSel respects the limit";

  d.Type(1503, "480627");
  EXPECT_EQ(d.Text(1503), "480627") << "a password edit still answers its text";
  EXPECT_FALSE(d.Type(1504, "x")) << "read-only";
  EXPECT_EQ(d.Text(1504), "fixed");

  auto* log = Get<CEdit>(1512);
  log->SetWindowText("one");
  // Drops any selection first; then the caret goes behind the last character, here 3, so that
  // ReplaceSel appends instead of replacing. This is how a program adds to a log, and it works
  // although the edit is ES_READONLY, which only stops the user.
  log->SetSel(-1, -1);
  int len = log->GetWindowTextLength();
  log->SetSel(len, len);
  log->ReplaceSel("\r\ntwo");
  EXPECT_EQ(d.Text(1512), "one\r\ntwo");
  EXPECT_EQ(log->GetLineCount(), 2);
}

TEST_F(UiControls, ACheckBoxClickTogglesBeforeItsHandlerRuns) {
  d.Press(1505);
  EXPECT_EQ(dlg.checkSeenInHandler, BST_CHECKED);
  d.Press(1505);
  EXPECT_EQ(dlg.checkSeenInHandler, BST_UNCHECKED);
  d.Press(1506);  // BS_CHECKBOX: the handler decides the state
  EXPECT_EQ(dlg.manualClicks, 1);
  // OnManual only counts and does not call SetCheck, so the box stays as it was.
  EXPECT_EQ(d.Check(1506), BST_UNCHECKED);
  dlg.GetDlgItem(1505)->EnableWindow(FALSE);
  EXPECT_FALSE(d.Press(1505)) << "a disabled control takes no click";
  // The second click left BST_UNCHECKED here. A third one that got through would have toggled the
  // box and recorded BST_CHECKED.
  EXPECT_EQ(dlg.checkSeenInHandler, BST_UNCHECKED);
}

TEST_F(UiControls, ListBoxesAndListViews) {
  auto* lb = Get<CListBox>(1507);
  lb->AddString("pear");
  lb->AddString("Apple");
  // Index -1 appends without sorting; "zz" belongs last in any case, so the list stays in order.
  EXPECT_EQ(lb->InsertString(-1, "zz"), 2);
  EXPECT_EQ(d.Items(1507), (std::vector<std::string>{"Apple", "pear", "zz"}));
  EXPECT_EQ(lb->GetCurSel(), LB_ERR);
  // Matches a prefix and ignores case, so "PE" finds "pear" at 1, behind "Apple".
  EXPECT_EQ(lb->SelectString(-1, "PE"), 1);
  EXPECT_EQ(lb->DeleteString(0), 2);
  EXPECT_EQ(lb->GetCount(), 2);

  auto* lv = Get<CListCtrl>(1508);
  lv->SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  EXPECT_EQ(lv->GetExtendedStyle(), LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  EXPECT_EQ(lv->InsertColumn(0, "Port", LVCFMT_LEFT, 40), 0);
  EXPECT_EQ(lv->InsertColumn(1, "Result", 0x800, 60), 1);
  for (int i = 0; i < 3; ++i) {
    // The rows are named from 1 but indexed from 0: row 1 shows "2", which the search below relies
    // on.
    EXPECT_EQ(lv->InsertItem(i, std::to_string(i + 1).c_str()), i);
    lv->SetItemText(i, 1, i == 1 ? "FAIL" : "PASS");
  }
  EXPECT_EQ(lv->GetItemCount(), 3);
  EXPECT_EQ(lv->GetItemText(1, 1), "FAIL");
  EXPECT_EQ(lv->GetColumnWidth(1), 60);
  EXPECT_EQ(lv->GetSelectionMark(), -1);
  d.Select(1508, 2);
  EXPECT_EQ(lv->GetSelectionMark(), 2);
  EXPECT_EQ(lv->GetNextItem(-1, LVNI_SELECTED), 2);
  // Returns the mark it replaces, the 2 that the user's selection had set.
  EXPECT_EQ(lv->SetSelectionMark(0), 2);
  LVFINDINFO find{LVFI_STRING, "2", 0};
  EXPECT_EQ(lv->FindItem(&find), 1);
  // The rows behind the deleted one move up, so "2" goes from row 1 to row 0.
  lv->DeleteItem(0);
  EXPECT_EQ(lv->GetItemText(0, 0), "2");
  lv->DeleteAllItems();
  EXPECT_EQ(lv->GetItemCount(), 0);
  EXPECT_EQ(lv->GetSelectionMark(), -1);
}

// A program fills a long list with redrawing switched off: every message reads and changes the rows
// at once, and once redrawing is back the list looks exactly as one filled while redrawing.
TEST_F(UiControls, AListFilledWithoutRedrawingReadsSelectsAndLooksAsOneFilledRedrawing) {
  auto* lv = Get<CListCtrl>(1508);
  lv->InsertColumn(0, "Host", LVCFMT_LEFT, 50);
  lv->InsertColumn(1, "", LVCFMT_CENTER, 20);
  lv->InsertColumn(2, "Drive", LVCFMT_RIGHT, 50);
  constexpr int kRows = 2000;
  auto fill = [&] {
    for (int i = 0; i < kRows; ++i) {
      const std::string n = std::to_string(i);
      // ASSERT_EQ returns from the enclosing function only, here the lambda, which must therefore
      // return void. A failure ends the filling, while the test itself goes on.
      ASSERT_EQ(lv->InsertItem(lv->GetItemCount(), ("h" + n).c_str()), i);
      lv->SetItemText(i, 2, ("d" + n).c_str());  // a later cell first, as the sync list does
      lv->SetItemText(i, 1, i % 2 ? "=>" : "=");
    }
  };
  const std::string shown = ::testing::TempDir() + "list_redrawing.png";
  const std::string deferred = ::testing::TempDir() + "list_deferred.png";
  fill();
  ASSERT_TRUE(platform::ui::GrabWindowPng(lv, shown));
  // The same control is emptied and filled again, so size, columns and styles are equal in both
  // pictures and only the way of filling differs.
  lv->DeleteAllItems();

  lv->SetRedraw(FALSE);
  fill();
  EXPECT_EQ(lv->GetItemCount(), kRows);
  // The first and last rows show that no cell was lost or shifted. The last two cases ask for
  // columns 3 and -1, which do not exist and read as empty.
  for (auto [row, col, text] : std::vector<std::tuple<int, int, std::string>>{
           {0, 0, "h0"}, {0, 1, "="}, {0, 2, "d0"}, {1999, 0, "h1999"}, {1999, 1, "=>"}, {1999, 2, "d1999"},
           {1234, 3, ""}, {1234, -1, ""}}) {
    EXPECT_EQ(lv->GetItemText(row, col), text) << row << "," << col;
  }
  EXPECT_EQ(d.Items(1508).at(1999), "h1999");
  const std::string dump = platform::ui::DumpControlTree(&dlg);
  EXPECT_NE(dump.find("\tlistview\t"), std::string::npos);
  // The dump separates cells with " | " and ends each row with a backslash and an n, not a real
  // line break, so the whole list stays on one line.
  EXPECT_NE(dump.find("\th0 | = | d0\\nh1 | => | d1\\nh2 | = | d2\\n"), std::string::npos);
  // Redrawing must be back on before the picture is taken, since the comparison is about what the
  // list shows after that.
  lv->SetRedraw(TRUE);
  ASSERT_TRUE(platform::ui::GrabWindowPng(lv, deferred));
  auto bytes = [](const std::string& path) {
    // Binary mode keeps the bytes as they are in the file, without line-end conversion.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Two files that could not be read would both give an empty string and compare equal, so one is
  // checked for content first.
  EXPECT_FALSE(bytes(shown).empty());
  // Compared inside EXPECT_TRUE so that a failure prints the two paths and not the raw bytes of
  // both pictures.
  EXPECT_TRUE(bytes(shown) == bytes(deferred)) << "the two pictures differ: " << shown << ", " << deferred;

  // A selection made before redrawing resumes holds, and follows its row when one goes in above it.
  lv->SetRedraw(FALSE);
  // The list still holds rows 0 to 1999, so the new row gets index 2000.
  EXPECT_EQ(lv->InsertItem(kRows, "last"), kRows);
  lv->SetItemState(kRows, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(lv->GetNextItem(-1, LVNI_SELECTED), kRows);
  EXPECT_EQ(lv->GetSelectedCount(), 1);
  // A row put in at the top moves the selected one from 2000 to 2001; deleting it again brings the
  // selection back to 2000.
  EXPECT_EQ(lv->InsertItem(0, "top"), 0);
  EXPECT_EQ(lv->GetItemText(1, 0), "h0");
  EXPECT_EQ(lv->GetNextItem(-1, LVNI_SELECTED), kRows + 1);
  EXPECT_TRUE(lv->DeleteItem(0));
  EXPECT_EQ(lv->GetItemState(kRows, LVIS_SELECTED), static_cast<UINT>(LVIS_SELECTED));
  lv->SetRedraw(TRUE);
  EXPECT_TRUE(d.Select(1508, 1999));
  EXPECT_EQ(lv->GetSelectionMark(), 1999);
  std::remove(shown.c_str());
  std::remove(deferred.c_str());
}

// Item data goes in with the row and comes back with every read, search and change notification;
// a text read stops at the caller's buffer.
TEST_F(UiControls, ListViewItemDataAndTextBuffers) {
  auto* lv = Get<CListCtrl>(1508);
  lv->InsertColumn(0, "Port", LVCFMT_LEFT, 40);
  lv->SetRedraw(FALSE);
  for (int i = 0; i < 3; ++i) {
    std::string text = "port" + std::to_string(i + 1);
    LVITEM it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = i;
    // The string ends with this turn of the loop, so the list has to keep its own copy. The read
    // of "por" further down depends on that.
    it.pszText = text.data();
    it.lParam = 700 + i;
    ASSERT_EQ(lv->InsertItem(&it), i);
  }
  lv->SetRedraw(TRUE);
  // With LVFI_PARAM the search compares item data and needs no text: 701 was given to row 1.
  LVFINDINFO byData{LVFI_PARAM, nullptr, 701};
  EXPECT_EQ(lv->FindItem(&byData), 1);
  LVITEM read{};
  // The mask asks for the item data alone, so no text buffer is needed.
  read.mask = LVIF_PARAM;
  read.iItem = 2;
  ASSERT_TRUE(lv->SendMessage(LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&read)));
  EXPECT_EQ(read.lParam, 702);
  char small[4];
  // The size counts the terminator: four bytes hold three characters of "port1", and the result is
  // the number copied.
  EXPECT_EQ(lv->GetItemText(0, 0, small, sizeof small), 3);
  EXPECT_STREQ(small, "por");
  // Forgets what filling the list may have reported, so that just the two selections below are
  // compared.
  dlg.listChanges.clear();
  d.Select(1508, 2);
  d.Select(1508, 0);
  // Each entry is row, item data, new state. In this single-selection list, choosing row 0 reports
  // that row as selected first and then row 2 as no longer selected, with state 0.
  EXPECT_EQ(dlg.listChanges, (std::vector<std::vector<LONG_PTR>>{
                                 {2, 702, LVIS_SELECTED}, {0, 700, LVIS_SELECTED}, {2, 702, 0}}));
}

TEST_F(UiControls, SlidersProgressBarsAndTabs) {
  auto* slider = Get<CSliderCtrl>(1509);
  slider->SetRange(0, 128);
  slider->SetTicFreq(16);
  slider->SetPos(200);
  EXPECT_EQ(slider->GetPos(), 128) << "clamped to the range";
  EXPECT_EQ(slider->GetRangeMax(), 128);
  d.MoveSlider(1509, 64);
  EXPECT_EQ(slider->GetPos(), 64);

  auto* bar = Get<CProgressCtrl>(1510);
  bar->SetRange(0, 100);
  // SetPos returns the position before the call: first 0, then 50. The 150 is held to the top of
  // the range, 100.
  EXPECT_EQ(bar->SetPos(50), 0);
  EXPECT_EQ(bar->SetPos(150), 50);
  EXPECT_EQ(bar->GetPos(), 100);
  bar->SetStep(30);
  bar->SetPos(90);
  bar->StepIt();
  // 90 + 30 = 120 lies beyond the end by 20, and the bar goes on from 0 by that amount instead of
  // stopping at 100.
  EXPECT_EQ(bar->GetPos(), 20) << "stepping past the end starts over";
  // Both start outside the expected values, so the checks fail if GetRange leaves either one
  // unwritten.
  int lo = -1, hi = -1;
  bar->GetRange(lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 100);

  auto* tab = Get<CTabCtrl>(1511);
  tab->InsertItem(0, "Flash Test");
  tab->InsertItem(1, "About");
  EXPECT_EQ(tab->GetItemCount(), 2);
  EXPECT_EQ(tab->GetItemText(1), "About");
  EXPECT_TRUE(d.Select(1511, 1));
  EXPECT_EQ(tab->GetCurSel(), 1);
}

namespace {
// Counts its activations and lets the edit 1600 hold only 0 to 9, which gives the sheet a reason
// to refuse leaving the page.
class CPage : public CPropertyPage {
 public:
  explicit CPage(UINT id) : CPropertyPage(id) {}
  int activations = 0;
  int value = 5;
  BOOL OnSetActive() override {
    ++activations;
    return CPropertyPage::OnSetActive();
  }
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Text(dx, 1600, value);
    // The range check must directly follow the DDX call of its control, because a failed check
    // puts the focus on the control exchanged last.
    DDV_MinMaxInt(dx, value, 0, 9);
  }
};
}  // namespace

TEST(UiPropertySheet, PagesAreCreatedOnActivationAndRefuseToLeaveWhenInvalid) {
  // The pages are child windows, as they live inside the sheet, and their captions become the tab
  // labels checked below.
  platform::ui::RegisterDialogTemplate({.id = 9710, .caption = "Flash Test", .cx = 150, .cy = 80, .style = WS_CHILD,
                                        .controls = {{CtlKind::Edit, 1600, "", 0, 7, 7, 50, 14}}});
  platform::ui::RegisterDialogTemplate({.id = 9711, .caption = "About", .cx = 120, .cy = 60, .style = WS_CHILD,
                                        .controls = {{CtlKind::LText, 1601, "FlashProbe", 0, 7, 7, 80, 8}}});
  platform::ui::RegisterDialogTemplate({.id = 9712, .caption = "FlashProbe", .cx = 200, .cy = 150});
  CDialog host;
  ASSERT_TRUE(host.Create(9712));
  host.ShowWindow(SW_SHOW);
  // Declared before the sheet, which refers to them, so they are destroyed after it.
  CPage test(9710), about(9711);
  CPropertySheet sheet("");
  sheet.AddPage(&test);
  sheet.AddPage(&about);
  ASSERT_TRUE(sheet.Create(&host, WS_CHILD | WS_VISIBLE | WS_TABSTOP, WS_EX_CONTROLPARENT));
  EXPECT_EQ(sheet.GetPageCount(), 2);
  EXPECT_NE(test.m_hWnd, nullptr);
  EXPECT_EQ(about.m_hWnd, nullptr) << "a page is made when it is first shown";
  TestDriver d(&host);
  EXPECT_EQ(d.Items(sheet.GetTabControl()->GetDlgCtrlID()), (std::vector<std::string>{"Flash Test", "About"}));
  EXPECT_EQ(d.Text(1600), "5");
  // Installed before the invalid value goes in, so that the validation prompt is answered and
  // recorded.
  platform::ui::MessageBoxScript boxes;
  d.Type(1600, "12");
  // 12 is above the maximum of 9: leaving the page validates it, shows one prompt and is refused,
  // so the index stays 0.
  EXPECT_FALSE(sheet.SetActivePage(1));
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(sheet.GetActiveIndex(), 0);
  d.Type(1600, "3");
  EXPECT_TRUE(sheet.SetActivePage(&about));
  // The switch saved the page on the way out, so the member holds the typed 3 without a call to
  // UpdateData here.
  EXPECT_EQ(test.value, 3);
  // Exactly one activation: the refused attempt above did not activate the second page.
  EXPECT_EQ(about.activations, 1);
  EXPECT_FALSE(d.Visible(1600));
  EXPECT_TRUE(d.Visible(1601));
  EXPECT_EQ(d.Text(1601), "FlashProbe");
}
