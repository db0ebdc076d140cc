// The month calendar's selected day as SYSTEMTIME, a day picked by the user, and the focus
// notifications of edits.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"

using platform::ui::CtlKind;
using platform::ui::TestDriver;

namespace {

constexpr UINT kDlg = 9731;
constexpr int kCalendar = 1600, kFirst = 1601, kSecond = 1602;

// Handlers only append to events, so a test can check both which notifications arrived and in what
// order.
class CCalendarDlg : public CDialog {
 public:
  CCalendarDlg() : CDialog(kDlg) {}
  std::vector<std::string> events;
  void OnPicked(NMHDR*, LRESULT* result) {
    events.push_back("picked");
    *result = 0;
  }
  void OnFirstIn() { events.push_back("first in"); }
  void OnFirstOut() { events.push_back("first out"); }
  void OnSecondIn() { events.push_back("second in"); }
  DECLARE_MESSAGE_MAP()
};
// The second edit has no focus-loss entry, so leaving it would add nothing to events.
BEGIN_MESSAGE_MAP(CCalendarDlg, CDialog)
  ON_NOTIFY(MCN_SELECT, kCalendar, &CCalendarDlg::OnPicked)
  ON_EN_SETFOCUS(kFirst, &CCalendarDlg::OnFirstIn)
  ON_EN_KILLFOCUS(kFirst, &CCalendarDlg::OnFirstOut)
  ON_EN_SETFOCUS(kSecond, &CCalendarDlg::OnSecondIn)
END_MESSAGE_MAP()

struct UiMonthCal : ::testing::Test {
  void SetUp() override {
    platform::ui::EnsureApplication();
    // The template must be registered before Create, which finds it by its id.
    platform::ui::RegisterDialogTemplate({.id = kDlg,
                                          .caption = "Calendar",
                                          .cx = 200,
                                          .cy = 160,
                                          .controls = {
                                              {CtlKind::MonthCal, kCalendar, "", MCS_NOTODAY, 7, 7, 150, 110},
                                              {CtlKind::Edit, kFirst, "", 0, 7, 125, 60, 14},
                                              {CtlKind::Edit, kSecond, "", 0, 80, 125, 60, 14},
                                          }});
    ASSERT_TRUE(dlg.Create(kDlg));
    dlg.ShowWindow(SW_SHOW);
  }
  // The window goes while dlg is still a whole object; the fixture's members are destroyed only
  // after TearDown.
  void TearDown() override { dlg.DestroyWindow(); }
  CMonthCalCtrl* Calendar() { return static_cast<CMonthCalCtrl*>(dlg.GetDlgItem(kCalendar)); }
  CCalendarDlg dlg;
};

TEST_F(UiMonthCal, TheSelectedDayComesBackWithItsWeekday) {
  // The days include a leap day in a century year (2000 divides by 400) and 1601, the first year
  // of Windows file time. No expected weekday is 0, the value a zeroed SYSTEMTIME holds. The 1601
  // row has to stay last, because the refused day further down is checked against it.
  struct Case {
    WORD year, month, day, weekday;  // weekdays from the calendar: 0 Sunday
  } cases[] = {{1899, 12, 30, 6}, {2000, 2, 29, 2}, {2026, 11, 2, 1}, {1601, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    // The weekday is left at 0 on the way in, so the one read back must have been worked out from
    // the date: 29 February 2000 gives 2, a Tuesday.
    SYSTEMTIME set{};
    set.wYear = c.year;
    set.wMonth = c.month;
    set.wDay = c.day;
    ASSERT_TRUE(Calendar()->SetCurSel(&set));
    SYSTEMTIME got{};
    ASSERT_TRUE(Calendar()->GetCurSel(&got));
    EXPECT_EQ(got.wYear, c.year);
    EXPECT_EQ(got.wMonth, c.month);
    EXPECT_EQ(got.wDay, c.day);
    EXPECT_EQ(got.wDayOfWeek, c.weekday);
    // The fields are unsigned, so a sum of 0 means that each of the four is 0.
    EXPECT_EQ(got.wHour + got.wMinute + got.wSecond + got.wMilliseconds, 0);
  }
  SYSTEMTIME bad{};
  bad.wYear = 2026;
  bad.wMonth = 2;
  // February 2026 has 28 days, so this date does not exist and must be refused rather than rolled
  // over into March.
  bad.wDay = 30;
  EXPECT_FALSE(Calendar()->SetCurSel(&bad));
  SYSTEMTIME got{};
  ASSERT_TRUE(Calendar()->GetCurSel(&got));
  EXPECT_EQ(got.wYear, 1601) << "a refused day leaves the selection";
  EXPECT_TRUE(dlg.events.empty()) << "setting the day by program notifies nothing";
}

TEST_F(UiMonthCal, AUserPickNotifiesTheParent) {
  TestDriver t(&dlg);
  ASSERT_TRUE(t.PickDate(kCalendar, 2024, 12, 31));
  SYSTEMTIME got{};
  ASSERT_TRUE(Calendar()->GetCurSel(&got));
  EXPECT_EQ(got.wYear, 2024);
  EXPECT_EQ(got.wMonth, 12);
  EXPECT_EQ(got.wDay, 31);
  // Month 13 cannot be picked. The single "picked" expected below shows that the failed attempt
  // sent no notification either.
  EXPECT_FALSE(t.PickDate(kCalendar, 2024, 13, 1));
  EXPECT_EQ(dlg.events, std::vector<std::string>{"picked"});
}

TEST_F(UiMonthCal, EditsReportGainingAndLosingTheFocus) {
  TestDriver t(&dlg);
  t.Focus(kFirst);
  t.Focus(kSecond);
  // Moving the focus tells the edit that loses it first: "first out" comes before "second in".
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"first in", "first out", "second in"}));
}

}  // namespace
