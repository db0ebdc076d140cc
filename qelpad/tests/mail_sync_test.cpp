// The mail synchronisation dialogs over MailBridge and the stand-in mail client: the direction, the
// period handed to the copy as whole days, the date picker, the accounts on the drive and the login
// that the panel's logout command ends.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mailbridge/mailbridge.h"
#include "testing/mail_fixture/mail_fixture.h"
#include "platform/ui/afx.h"
#include "platform/ui/menu.h"
#include "platform/ui/test_driver.h"
#include "platform/win/time_info.h"
#include "qelpad/drive_access.h"
#include "qelpad/mail_sync_dlg.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_message_script.h"

namespace {

using nlohmann::json;
using platform::ui::TestDriver;

// Dialog and control ids the tests drive; they have to match the resources that
// RegisterUtilityResources supplies.
constexpr int kModeDialog = 196, kAccountDialog = 197, kPeriodDialog = 198, kPickerDialog = 212;
constexpr int kToHostButton = 1067, kAccounts = 1070, kAll = 1073, kCalendar = 1074, kPeriod = 1078;
constexpr int kFromEdit = 1084, kToEdit = 1085;

// OLE dates count days, with the time of day as the fraction: 09:00 on 2 November 2026 is
// 46328.375, and 17:30 on 20 November is about 46346.729.
const double kT1 = mailtest::OleDate(2026, 11, 2, 9, 0, 0);
const double kT2 = mailtest::OleDate(2026, 11, 20, 17, 30, 0);

// The tests tell items apart by subject, and the period cases select them by the modified date.
json Item(const std::string& subject, double modified) {
  return {{"class", 43}, {"subject", subject}, {"modified", modified}};
}

// The dates sit around the limits the tests use. "before" is ten days ahead of kT1, on 23 October;
// two items share 20 November, one at midnight and one at 17:30; the December items surround the
// day that the UTC test makes today.
json UserStore() {
  return {{"folders",
           json::array({{{"name", "Inbox"}, {"default", 6}, {"type", 0},
                         {"items", {Item("before", kT1 - 10), Item("hello", kT1), Item("start of the last day", mailtest::OleDate(2026, 11, 20)),
                                    Item("later on the last day", kT2)}}},
                        {{"name", "December"},
                         {"items", {Item("14th 00:00", mailtest::OleDate(2026, 12, 14)),
                                    Item("14th noon", mailtest::OleDate(2026, 12, 14, 12, 0, 0)),
                                    Item("15th 00:00", mailtest::OleDate(2026, 12, 15))}}},
                        {{"name", "Deleted Items"}, {"default", 3}}})}};
}

// The text a date edit shows, worked out by the C library: "   November 02, 2026".
std::string Shown(int year, int month, int day) {
  // tm counts years from 1900 and months from 0, so November 2026 is stored as 126 and 10. The
  // format uses just month, day and year, so the zeroed weekday does no harm.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  char text[64] = {};
  std::strftime(text, sizeof text, "   %B %d, %Y", &t);
  return text;
}

// Fixture that works the dialogs through the real panel. The tests register handlers, run the
// panel modally, then compare the recorded messages and the store on the drive. Drive letter, mail
// state and the pending restart live in the global g_driveAccess, so SetUp and TearDown set and
// clear the first two, and FromPanel clears the third.
class MailSyncTest : public mailtest::MailFixture {
 protected:
  void SetUp() override {
    MailFixture::SetUp();
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    g_driveAccess.m_driveLetter = 'E';
    // State 1 makes the feature menu end with Mail Synchronize, the entry FromPanel relies on; a
    // login raises it to 2 and a logout brings it back to 1.
    g_driveAccess.m_mailState = 1;
    Install(UserStore());
    ClearMessages();
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the message recorder and the globals go before the
    // base fixture is torn down.
    boxes_.reset();
    g_driveAccess.m_driveLetter = 0;
    g_driveAccess.m_mailState = 0;
    MailFixture::TearDown();
  }
  // The utility's skinned boxes and the library's system boxes, in the order they came.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& r : boxes_->Records()) texts.push_back(r.text);
    return texts;
  }
  // The old recorder is destroyed before the new one is built. A plain assignment would construct
  // the second while the first still existed.
  void ClearMessages() {
    boxes_.reset();
    boxes_ = std::make_unique<qelpad::test::SkinMessageScript>(std::vector<int>{}, true);
  }
  // Gathers subjects over all folders into a set, so the folder, the order and repeated copies do
  // not show in the result.
  std::set<std::string> DriveSubjects() {
    std::set<std::string> s;
    for (const auto& [folder, items] : mailtest::ItemsByFolder(DriveStore()))
      for (const auto& i : items) s.insert(i["subject"].get<std::string>());
    return s;
  }
  // Set from SetUp to TearDown, and replaced by ClearMessages whenever a test needs a fresh list;
  // Messages reads it without a null check.
  std::unique_ptr<qelpad::test::SkinMessageScript> boxes_;
  // Opens the mode dialog from the panel's command 2005 and lets `inner` act in the dialog that
  // `button` of the mode dialog opens.
  void FromPanel(int button, int innerDialog, const std::function<void(TestDriver&)>& inner) {
    // The handlers nest in the order the dialogs open, but each must be registered before the
    // press that leads to its dialog. The press on the panel's IDOK runs the whole chain of menu,
    // mode dialog and inner dialog, and the menu record is checked once it returns.
    platform::ui::WhenDialogShown(102, [&](CWnd* w) {
      platform::ui::WhenDialogShown(innerDialog, [&](CWnd* d) {
        TestDriver t(d);
        inner(t);
        // If `inner` leaves its dialog open, cancelling it lets the modal chain unwind.
        if (IsWindow(d->m_hWnd)) t.Press(IDCANCEL);
      });
      platform::ui::WhenDialogShown(kModeDialog, [&](CWnd* d) {
        // The drive is a folder of the machine here, not a device the panel's search finds.
        g_driveAccess.m_driveLetter = 'E';
        TestDriver(d).Press(button);
      });
      // Answers the popup menu with command 2005, and has to stay in scope across the press that
      // opens the menu.
      platform::ui::PopupMenuScript menus({2005});
      TestDriver(w).Press(IDOK);  // the feature menu: Mail Synchronize
      ASSERT_EQ(menus.Records().size(), 1u);
      EXPECT_EQ(menus.Records()[0].items.back().text, "Mail Synchronize");
      g_driveAccess.m_restartPending = 0;
      // The menu command leaves the panel running, so it is ended here to let DoModal below
      // return.
      static_cast<CDialog*>(w)->EndDialog(IDCANCEL);
    });
    CMainPanelDlg panel;
    panel.DoModal();
    // Cleared again after the panel has gone, so that no pending restart carries over to the next
    // run through the global.
    g_driveAccess.m_restartPending = 0;
  }
  void Pick(TestDriver& t, int edit, int year, int month, int day, bool ok = true) {
    // Giving the edit the focus opens the picker, so the handler is registered first. With ok
    // false a date is still chosen in the calendar, but the picker is cancelled.
    platform::ui::WhenDialogShown(kPickerDialog, [=](CWnd* d) {
      TestDriver p(d);
      p.PickDate(kCalendar, year, month, day);
      p.Press(ok ? IDOK : IDCANCEL);
    });
    t.Focus(edit);
  }
};

TEST_F(MailSyncTest, AllOfTheDataCopiesEveryItemToTheDrive) {
  std::string from, to;
  // Starts as true, so the check after the dialog fails if the handler did not run.
  bool enabled = true;
  FromPanel(IDOK, kPeriodDialog, [&](TestDriver& t) {
    EXPECT_EQ(t.Check(kAll), BST_CHECKED);
    enabled = t.Enabled(kFromEdit) || t.Enabled(kToEdit);
    // The texts are read before OK, while the dialog and its edits still exist.
    from = t.Text(kFromEdit);
    to = t.Text(kToEdit);
    t.Press(IDOK);
  });
  EXPECT_FALSE(enabled);
  // Today as the machine's UTC clock has it (the fixture runs that clock fast).
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  EXPECT_EQ(from, Shown(utc.wYear, utc.wMonth, utc.wDay)) << "today in UTC";
  EXPECT_EQ(to, from);
  EXPECT_EQ(Messages(), std::vector<std::string>{"The Outlook data update to USB drive OK"});
  // The disabled dates play no part: with today in both edits, all seven items are copied,
  // whatever their dates.
  EXPECT_EQ(DriveSubjects(), (std::set<std::string>{"before", "hello", "start of the last day",
                                                    "later on the last day", "14th 00:00", "14th noon", "15th 00:00"}));
}

// Both ends of the period are taken at midnight and both are included. For 2 to 20 November the
// range is 46328.0 to 46346.0: "hello" at 46328.375 and the item at 46346.0 are copied, while the
// one at about 46346.729 on the same last day is not. A single day therefore matches just items
// stamped exactly midnight.
TEST_F(MailSyncTest, APeriodPassesWholeDaysAndAReversedOneCopiesNothing) {
  struct Case {
    const char* name;
    int from[3], to[3];
    std::vector<std::string> messages;
    std::set<std::string> copied;
  };
  const std::string ok = "The Outlook data update to USB drive OK";
  const Case cases[] = {
      {"2 to 20 November", {2026, 11, 2}, {2026, 11, 20}, {ok}, {"hello", "start of the last day"}},
      {"one day", {2026, 11, 20}, {2026, 11, 20}, {ok}, {"start of the last day"}},
      // The dialog stays: "all" and OK then copy everything.
      {"reversed", {2026, 11, 20}, {2026, 11, 19}, {"The date input is not correct", ok},
       {"before", "hello", "start of the last day", "later on the last day", "14th 00:00", "14th noon",
        "15th 00:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a store, so DriveSubjects shows what this case copied and the
    // existence check after the first OK is not fooled by an earlier one.
    std::filesystem::remove_all(HostOf("E:\\Outlook Data\\"));
    ClearMessages();
    std::string fromText, toText;
    bool storedAfterFirstOk = true;
    FromPanel(IDOK, kPeriodDialog, [&](TestDriver& t) {
      t.Press(kPeriod);
      EXPECT_TRUE(t.Enabled(kFromEdit));
      Pick(t, kFromEdit, c.from[0], c.from[1], c.from[2]);
      Pick(t, kToEdit, c.to[0], c.to[1], c.to[2]);
      fromText = t.Text(kFromEdit);
      toText = t.Text(kToEdit);
      t.Press(IDOK);
      // Looked up between the two presses: later, the reversed case would have a store too, made
      // by the second OK.
      storedAfterFirstOk = std::filesystem::exists(HostOf(StorePath()));
      // Two expected messages mark the reversed case, whose dialog is still open after the first
      // OK. In the other cases that OK should have closed it, so nothing more is pressed.
      if (c.messages.size() > 1) {
        t.Press(kAll);
        t.Press(IDOK);
      }
    });
    EXPECT_EQ(fromText, Shown(c.from[0], c.from[1], c.from[2]));
    EXPECT_EQ(toText, Shown(c.to[0], c.to[1], c.to[2]));
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(storedAfterFirstOk, c.messages.size() == 1) << "a reversed period copies nothing";
    EXPECT_EQ(DriveSubjects(), c.copied);
  }
}

TEST_F(MailSyncTest, TodayIsTheUtcDateAndAOneDayPeriodIsItsMidnight) {
  // 14 December 2026 20:00 UTC; eight hours east it is already the 15th.
  scope_->machine().clock().SetWallStart(1797278400000, true);
  // 480 minutes move 20:00 UTC on the 14th to 04:00 on the 15th local time. A date taken from
  // local time would show the 15th and copy "15th 00:00" instead.
  scope_->machine().clock().SetUtcOffsetMinutes(480);
  std::string from, to;
  FromPanel(IDOK, kPeriodDialog, [&](TestDriver& t) {
    // Only the period button is pressed; both edits keep their initial date, which gives the range
    // 14 December to 14 December and leaves out the noon item.
    t.Press(kPeriod);
    from = t.Text(kFromEdit);
    to = t.Text(kToEdit);
    t.Press(IDOK);
  });
  EXPECT_EQ(from, Shown(2026, 12, 14));
  EXPECT_EQ(to, Shown(2026, 12, 14));
  EXPECT_EQ(Messages(), std::vector<std::string>{"The Outlook data update to USB drive OK"});
  EXPECT_EQ(DriveSubjects(), std::set<std::string>{"14th 00:00"});
}

TEST_F(MailSyncTest, TheFirstOleDayIsAFailedPickAndCancelChangesNothing) {
  std::string failed, cancelled;
  FromPanel(IDOK, kPeriodDialog, [&](TestDriver& t) {
    t.Press(kPeriod);
    Pick(t, kFromEdit, 2026, 11, 2);
    // 30 December 1899 is day 0 of the OLE calendar. The edit then shows the X text instead of a
    // date.
    Pick(t, kToEdit, 1899, 12, 30);
    failed = t.Text(kToEdit);
    Pick(t, kFromEdit, 2026, 12, 24, false);
    cancelled = t.Text(kFromEdit);
    t.Press(IDOK);  // the end keeps today, after the start
  });
  EXPECT_EQ(failed, "   XXXXXXXX");
  EXPECT_EQ(cancelled, Shown(2026, 11, 2));
  // The OK message shows that day 0 was not used as the end: a period from 46328 to 0 would be
  // reversed and bring the date error. This needs the fixture's clock to stand on or after 2
  // November 2026.
  EXPECT_EQ(Messages(), std::vector<std::string>{"The Outlook data update to USB drive OK"});
}

TEST_F(MailSyncTest, TheOwnAccountSyncsAnotherLogsInAndThePanelLogsOut) {
  // Makes the store straight through the mail bridge, without dialogs, so that there is a valid
  // file to place in the second account's folder.
  InitSyncMail('E');
  ASSERT_EQ(CopyMailItem(0, 0), 1);  // this computer's drive store
  const std::string other = "E:\\Outlook Data\\OFFICE-bob\\";
  std::filesystem::create_directories(HostOf(other));
  std::filesystem::copy_file(HostOf(StorePath()), HostOf(other + "~DuroROD.pst"));
  std::filesystem::create_directories(HostOf("E:\\Outlook Data\\.trash\\"));
  // Differs from this computer's own folder in letter case alone, so the host's file system has to
  // keep such names apart for the test to see four accounts.
  std::filesystem::create_directories(HostOf("E:\\Outlook Data\\qvstation-ann\\"));
  std::filesystem::create_directories(HostOf("E:\\Outlook Data\\" + std::string(70, 'L') + "\\"));
  { std::ofstream(HostOf("E:\\Outlook Data\\notes.txt")) << "a file"; }
  ClearMessages();

  std::vector<std::string> listed;
  FromPanel(kToHostButton, kAccountDialog, [&](TestDriver& t) {
    listed = t.Items(kAccounts);
    t.Select(kAccounts, "QVSTATION-ann");
    t.Press(IDOK);
  });
  // Folders only, sorted (the two names that differ in case alone may come in either order).
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], std::string(70, 'L'));
  EXPECT_EQ(listed[1], "OFFICE-bob");
  EXPECT_EQ(std::set<std::string>(listed.begin() + 2, listed.end()),
            (std::set<std::string>{"QVSTATION-ann", "qvstation-ann"}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"The Outlook data update to your PC OK"});
  // Syncing the computer's own account is a copy and no login, so the state stays 1.
  EXPECT_EQ(g_driveAccess.m_mailState, 1);

  struct Case {
    std::string account, message;
    std::size_t attached;
    int state;
  };
  // The order matters. The failing logins leave state 1, so FromPanel still finds Mail Synchronize
  // at the end of the menu. The successful one moves to state 2, where that entry is replaced, and
  // so it has to come last.
  const Case cases[] = {
      {std::string(70, 'L'), "Login to Outlook fail", 0, 1},
      {"qvstation-ann", "Login to Outlook fail", 0, 1},  // letter case differs: another account, no store there
      {"OFFICE-bob", "Login to Outlook OK", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    ClearMessages();
    FromPanel(kToHostButton, kAccountDialog, [&](TestDriver& t) {
      t.Select(kAccounts, c.account);
      t.Press(IDOK);
    });
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), c.message);
    EXPECT_EQ(client().attached().size(), c.attached);
    EXPECT_EQ(g_driveAccess.m_mailState, c.state);
  }
  ASSERT_EQ(client().attached().size(), 1u);
  EXPECT_EQ(client().attached()[0]->path, other + "~DuroROD.pst");

  // The feature menu now offers the logout in place of Mail Synchronize, and it ends the login.
  std::string last;
  // FromPanel cannot be used here, since it expects Mail Synchronize as the last entry; the menu
  // is answered with 2013 instead.
  platform::ui::WhenDialogShown(102, [&](CWnd* w) {
    platform::ui::PopupMenuScript menus({2013});
    TestDriver(w).Press(IDOK);
    last = menus.Records().empty() ? "" : menus.Records()[0].items.back().text;
    g_driveAccess.m_restartPending = 0;
    static_cast<CDialog*>(w)->EndDialog(IDCANCEL);
  });
  CMainPanelDlg panel;
  panel.DoModal();
  g_driveAccess.m_restartPending = 0;
  EXPECT_EQ(last, "Mail Synchronize Logout");
  EXPECT_TRUE(client().attached().empty());
  EXPECT_EQ(g_driveAccess.m_mailState, 1);
}

TEST_F(MailSyncTest, NoOutlookDataOnTheDriveSaysSo) {
  // The dummy entry shows that the list was really read: if the account dialog had not opened,
  // `listed` would not be empty.
  std::vector<std::string> listed{"x"};
  FromPanel(kToHostButton, kAccountDialog, [&](TestDriver& t) {
    listed = t.Items(kAccounts);
    t.Press(IDOK);
  });
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(Messages(), std::vector<std::string>{"No Outlook data exist"});
}

}  // namespace
