// Dialog templates, modal and modeless dialogs, the dialog keys.
#include <gtest/gtest.h>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"

using platform::ui::CtlKind;
using platform::ui::TestDriver;

namespace {

constexpr UINT kDlg = 9101;

// The numbers after a control's style are x, y, width and height in dialog units. The last value
// of 1003 names styles to take away, here WS_VISIBLE. Each test registers the template for itself,
// so any of them can run alone.
void RegisterTestDialog() {
  platform::ui::RegisterDialogTemplate({
      .id = kDlg,
      .caption = "Template Test",
      .cx = 200,
      .cy = 100,
      .fontFace = "MS Shell Dlg",
      .pointSize = 8,
      .controls = {
          {CtlKind::LText, 1000, "Name:", 0, 7, 9, 30, 8},
          {CtlKind::Edit, 1001, "", 0, 40, 7, 60, 14},
          {CtlKind::PushButton, 1002, "Finish", 0, 110, 7, 50, 14},
          {CtlKind::AutoCheckBox, 1003, "Hidden", 0, 7, 30, 50, 10, 0, WS_VISIBLE},
          {CtlKind::DefPushButton, IDOK, "OK", 0, 89, 79, 50, 14},
          {CtlKind::PushButton, IDCANCEL, "Cancel", 0, 143, 79, 50, 14},
      }});
}

// Gives a modal loop two distinguishable ends: the Finish button returns 42, which is neither IDOK
// (1) nor IDCANCEL (2), and the OK path is counted before the base class closes the dialog.
class CEndingDlg : public CDialog {
 public:
  CEndingDlg() : CDialog(kDlg) {}
  int okCalls = 0;
  void OnFinish() { EndDialog(42); }
  void OnOK() override {
    ++okCalls;
    CDialog::OnOK();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CEndingDlg, CDialog)
  ON_BN_CLICKED(1002, &CEndingDlg::OnFinish)
END_MESSAGE_MAP()

}  // namespace

// 7*7/4 = 12.25 gives 12, 1*6/4 = 1.5 gives 2, and -3*13/8 = -4.875 gives -5. A zero divisor gives
// -1 instead of a division error.
TEST(UiDialogTemplate, MulDivRoundsHalfAwayFromZero) {
  struct Case {
    int v, n, d, want;
  } cases[] = {{7, 7, 4, 12}, {1, 6, 4, 2}, {3, 13, 8, 5}, {-3, 13, 8, -5}, {10, 1, 0, -1}, {0, 9, 4, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::ui::MulDivRound(c.v, c.n, c.d), c.want) << c.v << "*" << c.n << "/" << c.d;
}

TEST(UiDialogTemplate, ControlsArePlacedInPixelsFromTheDialogFont) {
  RegisterTestDialog();
  // The exact base units depend on the installed font, so they are only held to a plausible range,
  // and every expected position below is computed from them.
  auto units = platform::ui::BaseUnitsOf("MS Shell Dlg", 8);
  ASSERT_GE(units.cx, 4);
  ASSERT_LE(units.cx, 10);
  ASSERT_GE(units.cy, 10);
  ASSERT_LE(units.cy, 18);

  CDialog dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  TestDriver d(&dlg);
  // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
  // base height.
  auto px = [&](int dlu, bool x) { return platform::ui::MulDivRound(dlu, x ? units.cx : units.cy, x ? 4 : 8); };
  struct Case {
    int id, x, y, cx, cy;
  } cases[] = {{1000, 7, 9, 30, 8}, {1001, 40, 7, 60, 14}, {1002, 110, 7, 50, 14}, {IDOK, 89, 79, 50, 14}};
  for (const auto& c : cases) {
    CRect r = d.Geometry(c.id);
    EXPECT_EQ(r.left, px(c.x, true)) << c.id;
    EXPECT_EQ(r.top, px(c.y, false)) << c.id;
    // The far edge is converted as one sum, not as position plus a separately rounded width. With
    // a base width of 5, the label's 7 + 30 = 37 units give 46 px, while 9 + 38 would give 47.
    EXPECT_EQ(r.right, px(c.x + c.cx, true)) << c.id;
    EXPECT_EQ(r.bottom, px(c.y + c.cy, false)) << c.id;
  }
  CRect client, window;
  dlg.GetClientRect(&client);
  dlg.GetWindowRect(&window);
  EXPECT_EQ(client.Width(), px(200, true));
  EXPECT_EQ(client.Height(), px(100, false));
  // A captioned dialog's window rectangle adds its frame and caption.
  EXPECT_EQ(window.Width(), client.Width() + 2 * GetSystemMetrics(SM_CXDLGFRAME));
  EXPECT_EQ(window.Height(),
            client.Height() + 2 * GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION));

  // These are the edges of control 1001: 40 + 60 = 100 and 7 + 14 = 21. Mapping them by hand must
  // give the rectangle the template produced.
  CRect mapped(40, 7, 100, 21);
  dlg.MapDialogRect(&mapped);
  EXPECT_EQ(mapped, d.Geometry(1001));

  // NOT WS_VISIBLE in the template hides the control; the text and kind come from the table.
  EXPECT_FALSE(d.Visible(1002)) << "the dialog itself is not shown yet";
  dlg.ShowWindow(SW_SHOW);
  EXPECT_FALSE(d.Visible(1003));
  EXPECT_TRUE(d.Visible(1002));
  EXPECT_EQ(d.Text(1002), "Finish");
  // The casts check the class of the object behind each control, which callers rely on when they
  // cast the result of GetDlgItem.
  EXPECT_NE(dynamic_cast<CButton*>(dlg.GetDlgItem(1002)), nullptr);
  EXPECT_NE(dynamic_cast<CEdit*>(dlg.GetDlgItem(1001)), nullptr);
  EXPECT_EQ(dlg.GetDlgItem(4242), nullptr);
  dlg.DestroyWindow();
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(UiDialogModal, EndDialogFromAHandlerEndsTheModalLoopWithItsValue) {
  RegisterTestDialog();
  CEndingDlg dlg;
  HWND seen = nullptr;
  // The hook has to be set before DoModal, which does not return until the dialog ends. It presses
  // the button from inside the modal loop.
  platform::ui::WhenDialogShown(kDlg, [&](CWnd* w) {
    seen = w->m_hWnd;
    TestDriver(w).Press(1002);
  });
  EXPECT_EQ(dlg.DoModal(), 42);
  EXPECT_NE(seen, nullptr);
  EXPECT_FALSE(IsWindow(seen));
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

// Both ways to OK must pass through the virtual OnOK, so okCalls is 1 for them; both ways to
// Cancel must leave it at 0.
TEST(UiDialogModal, EnterEscapeAndTheCloseBoxReachOkAndCancel) {
  RegisterTestDialog();
  struct Case {
    const char* what;
    std::function<void(TestDriver&)> act;
    INT_PTR want;
    int okCalls;
  } cases[] = {
      {"Enter", [](TestDriver& d) { d.Key(VK_RETURN); }, IDOK, 1},
      {"Escape", [](TestDriver& d) { d.Key(VK_ESCAPE); }, IDCANCEL, 0},
      {"OK button", [](TestDriver& d) { d.Press(IDOK); }, IDOK, 1},
      {"close box", [](TestDriver& d) { d.Root()->SendMessage(WM_SYSCOMMAND, SC_CLOSE); }, IDCANCEL, 0},
  };
  for (auto& c : cases) {
    // A new dialog for each case starts okCalls at zero again, and the hook is set again with that
    // case's action.
    CEndingDlg dlg;
    platform::ui::WhenDialogShown(kDlg, [&](CWnd* w) {
      TestDriver d(w);
      c.act(d);
    });
    EXPECT_EQ(dlg.DoModal(), c.want) << c.what;
    EXPECT_EQ(dlg.okCalls, c.okCalls) << c.what;
  }
}

TEST(UiDialogModal, MissingTemplateFailsWithMinusOne) {
  CDialog dlg(424242);
  EXPECT_EQ(dlg.DoModal(), -1);
}

TEST(UiDialogModal, ADialogOfAWorkerThreadRunsOnTheUiThreadAndTheWorkerWaits) {
  platform::ui::EnsureApplication();  // as RunApplication does before any thread starts
  RegisterTestDialog();
  CEndingDlg dlg;
  // Written by the worker and read by the test's thread, hence atomic. The result is stored before
  // done, so whoever sees done also sees the result.
  std::atomic<INT_PTR> result{0};
  std::atomic<bool> done{false};
  platform::ui::WhenDialogShown(kDlg, [&](CWnd* w) { TestDriver(w).Press(1002); });
  std::thread worker([&] {
    result = dlg.DoModal();
    done = true;
  });
  // This thread has to keep handling messages, because the worker's dialog runs on it. Joining the
  // worker first would leave each waiting for the other. The limit of 10000 turns a hang into a
  // failure.
  EXPECT_TRUE(TestDriver::PumpUntil([&] { return done.load(); }, 10000));
  worker.join();
  EXPECT_EQ(result.load(), 42);
}
