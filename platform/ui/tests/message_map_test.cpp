// Message maps: dispatch by message, notification and id; first match wins; base maps; reflection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/machine_timer.h"
#include "platform/ui/test_driver.h"
#include "testing/stepped_clock.h"

using platform::ui::CtlKind;
using platform::ui::TestDriver;

namespace {

constexpr UINT kDlg = 9201;
constexpr UINT WM_APP_PROGRESS = WM_USER + 7;

void RegisterMapDialog() {
  platform::ui::RegisterDialogTemplate({
      .id = kDlg,
      .caption = "Map",
      .cx = 220,
      .cy = 120,
      .controls = {
          {CtlKind::PushButton, 1100, "A", 0, 7, 7, 40, 14},
          {CtlKind::PushButton, 1101, "B", 0, 50, 7, 40, 14},
          {CtlKind::PushButton, 1102, "C", 0, 93, 7, 40, 14},
          {CtlKind::Edit, 1103, "", 0, 7, 25, 60, 14},
          {CtlKind::ComboBox, 1104, "", CBS_DROPDOWNLIST, 70, 25, 60, 60},
          {CtlKind::Edit, 1105, "", 0, 7, 45, 60, 14},
          {CtlKind::LText, 1106, "lamp", SS_NOTIFY, 140, 7, 30, 30},
          {CtlKind::Slider, 1107, "", 0, 7, 65, 100, 15},
          {CtlKind::ListView, 1108, "", LVS_REPORT, 110, 45, 100, 60},
          {CtlKind::PushButton, IDOK, "OK", 0, 7, 100, 40, 14},
          {CtlKind::PushButton, IDCANCEL, "Cancel", 0, 50, 100, 40, 14},
      }});
}

class CBaseDlg : public CDialog {
 public:
  CBaseDlg() : CDialog(kDlg) {}
  std::vector<std::string> log;
  void OnBaseA() { log.push_back("base A"); }
  void OnBaseC() { log.push_back("base C"); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseDlg, CDialog)
  ON_BN_CLICKED(1100, &CBaseDlg::OnBaseA)
  ON_BN_CLICKED(1102, &CBaseDlg::OnBaseC)
END_MESSAGE_MAP()

// An edit that filters what it is given and reports its own changes (reflected notification).
class CDigitsEdit : public CEdit {
 public:
  int reflectedChanges = 0;
  void OnChar(UINT ch, UINT rep, UINT flags) {
    if ((ch >= '0' && ch <= '9') || ch == VK_BACK) CEdit::OnChar(ch, rep, flags);
  }
  void OnReflectedChange() { ++reflectedChanges; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDigitsEdit, CEdit)
  ON_WM_CHAR()
  ON_CONTROL_REFLECT(EN_CHANGE, &CDigitsEdit::OnReflectedChange)
END_MESSAGE_MAP()

class CMapDlg : public CBaseDlg {
 public:
  CDigitsEdit digits;
  int timerTicks = 0;
  std::thread::id progressThread;
  void OnFirstA() { log.push_back("first A"); }
  void OnSecondA() { log.push_back("second A"); }
  void OnRange(UINT id) { log.push_back("range " + std::to_string(id)); }
  void OnEditChange() { log.push_back("edit change"); }
  void OnDigitsChange() { log.push_back("digits change"); }
  void OnCombo() { log.push_back("combo " + std::to_string(static_cast<CComboBox*>(GetDlgItem(1104))->GetCurSel())); }
  void OnLamp() { log.push_back("lamp click"); }
  void OnLampDouble() { log.push_back("lamp double"); }
  void OnListClick(NMHDR* hdr, LRESULT* result) {
    log.push_back("list click " + std::to_string(reinterpret_cast<NMITEMACTIVATE*>(hdr)->iItem));
    *result = 0;
  }
  LRESULT OnProgress(WPARAM w, LPARAM l) {
    progressThread = std::this_thread::get_id();
    log.push_back("progress " + std::to_string(w) + "/" + std::to_string(l));
    return 77;
  }
  void OnTimer(UINT_PTR id) {
    if (id == 5 && ++timerTicks == 3) KillTimer(5);
  }
  void OnHScroll(UINT code, UINT pos, CScrollBar* bar) {
    if (code == TB_THUMBPOSITION) log.push_back("hscroll " + std::to_string(pos));
  }
  void OnDestroy() {
    log.push_back("destroy");
    CDialog::OnDestroy();
  }

 protected:
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 1105, digits); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMapDlg, CBaseDlg)
  ON_BN_CLICKED(1100, &CMapDlg::OnFirstA)
  ON_BN_CLICKED(1100, &CMapDlg::OnSecondA)
  ON_CONTROL_RANGE(BN_CLICKED, 1101, 1101, &CMapDlg::OnRange)
  ON_EN_CHANGE(1103, &CMapDlg::OnEditChange)
  ON_EN_CHANGE(1105, &CMapDlg::OnDigitsChange)
  ON_CBN_SELCHANGE(1104, &CMapDlg::OnCombo)
  ON_STN_CLICKED(1106, &CMapDlg::OnLamp)
  ON_STN_DBLCLK(1106, &CMapDlg::OnLampDouble)
  ON_NOTIFY(NM_CLICK, 1108, &CMapDlg::OnListClick)
  ON_MESSAGE(WM_APP_PROGRESS, &CMapDlg::OnProgress)
  ON_WM_TIMER()
  ON_WM_HSCROLL()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

struct UiMessageMap : ::testing::Test {
  void SetUp() override {
    RegisterMapDialog();
    ASSERT_TRUE(dlg.Create(kDlg));
    dlg.ShowWindow(SW_SHOW);
  }
  CMapDlg dlg;
  TestDriver d{&dlg};
};

}  // namespace

TEST_F(UiMessageMap, TheFirstMatchingEntryWinsAndBaseMapsAreSearchedAfter) {
  d.Press(1100);  // two entries in the class for 1100 and one in the base: only the first runs
  d.Press(1101);  // a range entry
  d.Press(1102);  // only the base class maps it
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"first A", "range 1101", "base C"}));
}

TEST_F(UiMessageMap, NotificationsOfEachControlKindReachTheirHandlers) {
  auto* combo = static_cast<CComboBox*>(dlg.GetDlgItem(1104));
  combo->AddString("x");
  combo->AddString("y");
  auto* list = static_cast<CListCtrl*>(dlg.GetDlgItem(1108));
  list->InsertColumn(0, "Port", LVCFMT_LEFT, 40);
  list->InsertItem(0, "1");
  list->InsertItem(1, "2");
  dlg.log.clear();
  d.Type(1103, "ab");
  d.Select(1104, 1);
  d.Press(1106);
  d.DoubleClick(1106);
  d.Select(1108, 1);
  d.MoveSlider(1107, 30);
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"edit change", "edit change", "combo 1", "lamp click", "lamp click",
                                              "lamp double", "list click 1", "hscroll 30"}));
  // Programmatic changes do not notify, except an edit's text, as on the platform.
  dlg.log.clear();
  combo->SetCurSel(0);
  static_cast<CButton*>(dlg.GetDlgItem(1100))->SetCheck(1);
  dlg.SetDlgItemText(1103, "zz");
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"edit change"}));
}

TEST_F(UiMessageMap, ASubclassedControlFiltersItsKeysAndSeesItsReflectedNotification) {
  dlg.UpdateData(FALSE);
  ASSERT_EQ(dlg.digits.m_hWnd, ::GetDlgItem(dlg.m_hWnd, 1105));
  EXPECT_EQ(CWnd::FromHandle(dlg.digits.m_hWnd), &dlg.digits);
  dlg.log.clear();
  d.TypeKeys(1105, "1a2b");
  EXPECT_EQ(d.Text(1105), "12");
  // The control's own reflected entry handles EN_CHANGE, so the parent's entry is not reached.
  EXPECT_EQ(dlg.digits.reflectedChanges, 2);
  EXPECT_TRUE(dlg.log.empty());
}

TEST_F(UiMessageMap, UserMessagesTimersAndDestroyAreDispatched) {
  EXPECT_EQ(dlg.SendMessage(WM_APP_PROGRESS, 3, 4), 77);
  EXPECT_TRUE(dlg.PostMessage(WM_APP_PROGRESS, 5, 6));
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"progress 3/4"}));
  TestDriver::PumpUntil([&] { return dlg.log.size() == 2; }, 2000);
  EXPECT_EQ(dlg.log.back(), "progress 5/6");

  EXPECT_EQ(dlg.SetTimer(5, 10), 5u);
  TestDriver::PumpUntil([&] { return dlg.timerTicks >= 3; }, 3000);
  TestDriver::Pump(60);
  EXPECT_EQ(dlg.timerTicks, 3) << "KillTimer stops the ticks";

  HWND gone = dlg.m_hWnd;
  dlg.DestroyWindow();
  EXPECT_EQ(dlg.log.back(), "destroy");
  EXPECT_FALSE(::PostMessage(gone, WM_APP_PROGRESS, 0, 0));
  EXPECT_EQ(::SendMessage(gone, WM_APP_PROGRESS, 0, 0), 0);
  EXPECT_EQ(::SendMessage(nullptr, WM_APP_PROGRESS, 0, 0), 0);
}

namespace {
// Notes the machine time of each tick of timer 7; stops it after three.
class CTickDlg : public CDialog {
 public:
  CTickDlg() : CDialog(kDlg) {}
  std::vector<std::int64_t> ticks;
  void OnTimer(UINT_PTR id) {
    if (id != 7) return;
    ticks.push_back(platform::Machine::Current().clock().NowMs());
    if (ticks.size() == 3) KillTimer(7);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTickDlg, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()
}  // namespace

// A timer's tick may come late on a busy machine but never before its interval has passed on the
// machine's clock: a splash on a 3000 ms timer must not close sooner. The paces give real
// intervals of 200 ms, 150 ms and 14.3 ms.
TEST(UiTimers, ATickNeverComesBeforeItsMachineTime) {
  RegisterMapDialog();
  const struct {
    double speed;
    UINT elapse;
  } cases[] = {{1, 200}, {20, 3000}, {7, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", " << c.elapse << " ms");
    platform::ScopedMachine scope;
    scope.machine().clock().SetSpeed(c.speed);
    CTickDlg dlg;
    ASSERT_TRUE(dlg.Create(kDlg));
    const std::int64_t set = scope.machine().clock().NowMs();
    dlg.SetTimer(7, c.elapse);
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return dlg.ticks.size() == 3; }, 30000));
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_GE(dlg.ticks[k] - set, static_cast<std::int64_t>(k + 1) * c.elapse) << "tick " << k + 1;
    dlg.DestroyWindow();
  }
}

// On a clock the test holds still, a tick comes when a step takes machine time past its due time, at
// exactly that time, and not a step sooner, however long the test takes in real time.
TEST(UiTimers, OnAHeldClockEachTickComesAtTheStepThatReachesIt) {
  RegisterMapDialog();
  platform::ScopedMachine scope;
  qvtest::SteppedClock clock(scope.machine().clock());
  CTickDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  const std::int64_t set = clock.NowMs();
  dlg.SetTimer(7, 1000);
  for (std::size_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(testing::Message() << "tick " << k);
    clock.Advance(999);
    PumpMessages();
    EXPECT_EQ(dlg.ticks.size(), k - 1) << "a millisecond early";
    clock.Advance(1);
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return dlg.ticks.size() == k; }, 10000));
    EXPECT_EQ(dlg.ticks.back() - set, static_cast<std::int64_t>(k) * 1000);
  }
  dlg.DestroyWindow();
}

namespace {
// A splash: closes itself when its timer ticks, noting the machine time.
class CSplashDlg : public CDialog {
 public:
  CSplashDlg() : CDialog(kDlg) {}
  std::int64_t closedAt = -1;
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTimer(1, 3000);
    return TRUE;
  }
  void OnTimer(UINT_PTR) {
    closedAt = platform::Machine::Current().clock().NowMs();
    EndDialog(IDOK);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CSplashDlg, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()
}  // namespace

// With timers advancing, a modal loop with nothing to do but wait for its timer moves the held clock
// to the tick, and a test waiting for a state steps it from tick to tick: exact machine times, no
// real wait.
TEST(UiTimers, AdvancingTimersStepAHeldClockToEachTick) {
  RegisterMapDialog();
  platform::ScopedMachine scope;
  qvtest::SteppedClock clock(scope.machine().clock());
  platform::ui::SetTimersAdvance(true);
  struct Off {
    ~Off() { platform::ui::SetTimersAdvance(false); }
  } off;
  const std::int64_t start = clock.NowMs();
  CSplashDlg splash;
  EXPECT_EQ(splash.DoModal(), IDOK);
  EXPECT_EQ(splash.closedAt - start, 3000);

  CTickDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  const std::int64_t set = clock.NowMs();
  dlg.SetTimer(7, 1000);
  EXPECT_TRUE(TestDriver::PumpUntil([&] { return dlg.ticks.size() == 3; }, 10000));
  EXPECT_EQ(dlg.ticks, (std::vector<std::int64_t>{set + 1000, set + 2000, set + 3000}));
  dlg.DestroyWindow();
}

namespace {
class CAccelDlg : public CDialog {
 public:
  CAccelDlg() : CDialog(kDlg) {}
  HACCEL accel = nullptr;
  std::vector<std::string> log;
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) return TranslateAccelerator(m_hWnd, accel, msg);
    return CDialog::PreTranslateMessage(msg);
  }
  void OnRun() { log.push_back("run"); }
  void OnErase() { log.push_back("erase"); }
  void OnCancel() override { log.push_back("cancel"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CAccelDlg, CDialog)
  ON_BN_CLICKED(1100, &CAccelDlg::OnRun)
  ON_BN_CLICKED(1101, &CAccelDlg::OnErase)
END_MESSAGE_MAP()
}  // namespace

TEST(UiAccelerators, PreTranslateMessageSendsKeysOnlyToTheTable) {
  RegisterMapDialog();
  platform::ui::RegisterAccelerators(151, {{FVIRTKEY, VK_SPACE, 1100}, {FVIRTKEY | FCONTROL, VK_F5, 1101}});
  CAccelDlg dlg;
  dlg.accel = LoadAccelerators(AfxGetInstanceHandle(), MAKEINTRESOURCE(151));
  ASSERT_NE(dlg.accel, nullptr);
  ASSERT_TRUE(dlg.Create(kDlg));
  dlg.ShowWindow(SW_SHOW);
  TestDriver d(&dlg);
  d.Focus(1103);
  d.Key(VK_SPACE);
  d.Key(VK_F5);               // without Ctrl: no entry
  d.Key(VK_F5, true);         // Ctrl+F5
  d.Key(VK_ESCAPE);           // no dialog-key treatment: Cancel is not reached
  d.TypeKeys(1103, "7");      // other keys still reach the focused control
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"run", "erase"}));
  EXPECT_EQ(d.Text(1103), "7");
  EXPECT_EQ(LoadAccelerators(AfxGetInstanceHandle(), MAKEINTRESOURCE(999)), nullptr);
}
