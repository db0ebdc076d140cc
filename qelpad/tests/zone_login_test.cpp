// Login to and logout from the private zone, and the new password, through the dialogs and an
// emulated drive: what the drive receives, what it keeps and what the user is told.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/shaped_windows.h"
#include "platform/ui/test_driver.h"
#include "qelpad/drive_access.h"
#include "qelpad/new_password_dlg.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_message_script.h"
#include "qelpad/tests/support/skin_pictures.h"
#include "qelpad/tests/support/utility_machine.h"
#include "qelpad/zone_login_dlg.h"
#include "qelpad/zone_switch.h"

namespace {

using MessageBoxScript = qelpad::test::SkinMessageScript;
using platform::ui::TestDriver;
using qelpad::test::DriveSetup;
using qelpad::test::UtilityMachine;
using Bytes = std::vector<std::uint8_t>;

// The numbers are the resource ids under which the handlers wait for a dialog and a TestDriver
// finds its controls, so they have to match the registered resources.
constexpr int kLoginDialog = 144, kNewPasswordDialog = 143;
constexpr int kPasswordEdit = 159, kHintText = 1090, kNewPasswordButton = 161;
constexpr int kNewEdit = 165, kConfirmEdit = 167, kHintEdit = 169;

// Builds the 16 bytes that D8 03 stores and D8 02 reads back: password in bytes 0 to 7, hint in
// bytes 8 to 15, both padded with zeros. Longer text is cut at eight characters, and a text of
// exactly eight has no terminator, so "Abc12345" runs straight into the hint.
Bytes Record(const std::string& password, const std::string& hint) {
  Bytes r(16, 0);
  std::memcpy(r.data(), password.data(), std::min<std::size_t>(password.size(), 8));
  std::memcpy(r.data() + 8, hint.data(), std::min<std::size_t>(hint.size(), 8));
  return r;
}

// Each test builds its own machine through Start, while g_driveAccess is a global that outlives
// it. Start therefore resets the global's state, and TearDown closes its handle before the
// fixture's machine is destroyed.
class ZoneLoginTest : public ::testing::Test {
 protected:
  // Must run before the dialogs are used. An assertion that fails in here leaves only Start, not
  // the test that called it.
  void Start(const DriveSetup& setup = {}) {
    m = std::make_unique<UtilityMachine>(setup);
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    g_driveAccess.Initialize();
    // The password and hint read from an earlier machine would otherwise still be in the global
    // and could match in the next case.
    std::memset(g_driveAccess.m_zonePassword, 0, 9);
    std::memset(g_driveAccess.m_zoneHint, 0, 9);
    ASSERT_EQ(m->Letter(), 'D');
  }
  void TearDown() override { g_driveAccess.CloseDrive(); }

  // Talks to the emulated drive directly, past g_driveAccess and the dialogs, so the checks do not
  // depend on the code under test. For reads the caller sizes the buffer beforehand and finds the
  // answer in it afterwards.
  qv::ScsiResult Raw(Bytes cdb, qv::ScsiDirection dir, Bytes& data) {
    qv::ScsiRequest q;
    q.cdb = cdb;
    q.direction = dir;
    q.data = data;
    q.timeoutSeconds = 2;
    return m->drive().Execute(q);
  }
  Bytes StoredRecord() {
    Bytes r(16, 0);
    Raw({0xD8, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, qv::ScsiDirection::In, r);
    return r;
  }
  // Works on a copy because Raw takes a buffer it may change. Status 0 is required, so this suits
  // only a drive that accepts D8 03.
  void Store(const Bytes& record) {
    Bytes r = record;
    ASSERT_EQ(Raw({0xD8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}, qv::ScsiDirection::Out, r).status, 0);
  }
  // Turns the answer to READ CAPACITY into a sector count. The drive reports its last sector, high
  // byte first, hence the added one: 00 00 3F FF is 16383 and gives 16384 sectors. A failed
  // command gives 0.
  std::uint32_t ShownSectors() {
    Bytes c(8, 0);
    auto r = Raw({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, qv::ScsiDirection::In, c);
    return r.status ? 0 : ((c[0] << 24) | (c[1] << 16) | (c[2] << 8) | c[3]) + 1;
  }
  // Counts in the trace since it was last cleared. Commands too short to have a second byte are
  // skipped before that byte is read.
  int Sent(std::uint8_t op, std::uint8_t sub) {
    int n = 0;
    for (const auto& e : m->drive().trace()) n += e.cdb.size() > 1 && e.cdb[0] == op && e.cdb[1] == sub;
    return n;
  }
  std::vector<std::string> Texts(const MessageBoxScript& boxes) {
    std::vector<std::string> t;
    for (const auto& r : boxes.Records()) t.push_back(r.text);
    return t;
  }
  // Runs the login dialog with `drive` acting in it; the dialog's result.
  INT_PTR RunLogin(std::function<void(TestDriver&)> drive) {
    // The handler has to be registered before DoModal, which does not return until the dialog
    // ends. Holding `drive` by reference is fine for the same reason.
    platform::ui::WhenDialogShown(kLoginDialog, [&](CWnd* w) {
      TestDriver t(w);
      drive(t);
      // A dialog left open would keep DoModal waiting. This also lets tests tell the two endings
      // apart: IDCANCEL means the dialog was still open when `drive` finished.
      if (IsWindow(w->m_hWnd)) t.Press(IDCANCEL);
    });
    CZoneLoginDlg dlg;
    return dlg.DoModal();
  }

  std::unique_ptr<UtilityMachine> m;
};

TEST_F(ZoneLoginTest, LoginSwitchesOnlyWithTheRightPasswordAndAPrivateZone) {
  struct Case {
    const char* name;
    DriveSetup setup;
    std::string stored, typed;
    std::vector<std::string> messages;
    int switches;       // D8 04 sent
    bool stillOpen;     // the dialog stays after Login (ended by Exit)
    std::uint32_t shownAfter;
  };
  // The first four cases use a drive of 65536 sectors with 16384 of them private, so the letter
  // shows 16384 after a login and 65536 - 16384 = 49152 without one. "Secret" and "secre" require
  // the comparison to mind case and length.
  const Case cases[] = {
      {"empty password", {}, "", "", {"Login to the Private Zone successfully"}, 1, false, 16384},
      {"eight characters", {}, "Pass1234", "Pass1234", {"Login to the Private Zone successfully"}, 1, false, 16384},
      {"wrong password", {}, "secret", "Secret", {"Incorrect Password"}, 0, true, 49152},
      {"prefix only", {}, "secret", "secre", {"Incorrect Password"}, 0, true, 49152},
      {"no private zone", {.privateSectors = 0}, "", "", {"The Private Zone is not exist"}, 0, false, 65536},
      {"drive refuses zones", {.chipId = 0x31851109, .privateSectors = 0}, "", "", {"Login to the Private Zone fail"},
       1, false, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.setup);
    // The case with the other chip id runs without a record, because Store insists that the drive
    // accepts the write.
    if (c.setup.chipId == 0x34170100) Store(Record(c.stored, "tip"));
    m->drive().ClearTrace();
    MessageBoxScript boxes;
    // Starts as something other than empty, so the check for an emptied entry cannot pass without
    // the text having been read.
    std::string entryAfter = "x";
    INT_PTR result = RunLogin([&](TestDriver& t) {
      t.Type(kPasswordEdit, c.typed);
      t.Press(IDOK);
      entryAfter = t.Text(kPasswordEdit);
    });
    EXPECT_EQ(Texts(boxes), c.messages);
    EXPECT_EQ(Sent(0xD8, 0x04), c.switches);
    EXPECT_EQ(Sent(0xD8, 0x0B), c.switches && c.setup.chipId == 0x34170100 ? 1 : 0) << "D8 0B after each switch";
    if (c.stillOpen) {
      EXPECT_EQ(entryAfter, "") << "the entry is emptied";
    }
    // Only a wrong password keeps the dialog open. A missing private zone and a refused switch
    // close it with IDOK, just as a successful login does.
    EXPECT_EQ(result, c.stillOpen ? IDCANCEL : IDOK);
    EXPECT_EQ(ShownSectors(), c.shownAfter);
    // Start constructs the new machine before the assignment destroys the old one. Resetting here
    // keeps two machines from existing at once.
    m.reset();
  }
}

TEST_F(ZoneLoginTest, TheHintShowsWhenItsTextIsPressed) {
  // An eight-character hint fills its field without a terminator, and an empty one must replace
  // the "?" with nothing.
  for (const char* hint : {"ninechar", ""}) {
    SCOPED_TRACE(hint);
    Start();
    Store(Record("pw", hint));
    std::string before, afterElsewhere, after;
    bool moved = false;
    RunLogin([&](TestDriver& t) {
      before = t.Text(kHintText);
      // A press on the background moves the dialog and leaves the "?".
      const CRect label = t.Geometry(188);
      // The press lands two pixels below the label, on bare background, and drags by 3 and 2
      // pixels.
      moved = platform::ui::DragWindow(t.Root()->m_hWnd, label.left, label.bottom + 2, 3, 2);
      afterElsewhere = t.Text(kHintText);
      const CRect g = t.Geometry(kHintText);
      // A drag by zero pixels is a plain press, here at the middle of the hint text's width and
      // one pixel down.
      platform::ui::DragWindow(t.Hwnd(kHintText), static_cast<int>(g.Width()) / 2, 1, 0, 0);
      after = t.Text(kHintText);
    });
    EXPECT_EQ(before, "?");
    EXPECT_TRUE(moved);
    EXPECT_EQ(afterElsewhere, "?");
    EXPECT_EQ(after, hint);
    m.reset();
  }
}

// Both dialogs open in the middle of the screen, drawn on the dialogs' picture with their skin buttons.
TEST_F(ZoneLoginTest, TheLoginAndPasswordDialogsAreSkinnedAndCentred) {
  Start();
  // With an empty old password the untouched entry matches, so the new password button opens its
  // dialog at once.
  Store(Record("", ""));
  std::vector<CRect> placed;
  auto centred = [&](CWnd* w) {
    CRect r;
    w->GetWindowRect(&r);
    placed.push_back(r);
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - r.Width()) / 2);
    EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - r.Height()) / 2);
  };
  // Registered before the login runs, because this dialog opens while the button press in the
  // login handler is still in progress. Its Cancel lets that press return.
  platform::ui::WhenDialogShown(kNewPasswordDialog, [&](CWnd* w) {
    centred(w);
    qelpad::test::ExpectSkinned(w, {.background = 139, .buttons = {{IDOK, 136}, {IDCANCEL, 138}}}, "new-password-143");
    qelpad::test::ExpectButtonLooks(w, IDOK, 136, "new-password-143-ok");
    qelpad::test::ExpectButtonLooks(w, IDCANCEL, 138, "new-password-143-close");
    TestDriver(w).Press(IDCANCEL);
  });
  RunLogin([&](TestDriver& t) {
    centred(t.Root());
    qelpad::test::ExpectSkinned(
        t.Root(), {.background = 139, .buttons = {{IDOK, 136}, {IDCANCEL, 138}, {160, 150}, {kNewPasswordButton, 141}}},
        "zone-login-144");
    for (auto [id, picture] : {std::pair{IDOK, 136}, {IDCANCEL, 138}, {160, 150}, {kNewPasswordButton, 141}})
      qelpad::test::ExpectButtonLooks(t.Root(), id, static_cast<UINT>(picture), "zone-login-144-" + std::to_string(id));
    t.Press(kNewPasswordButton);
  });
  // The checks sit inside the handlers, so a dialog that did not open would go unnoticed without
  // this count.
  EXPECT_EQ(placed.size(), 2u);
}

// The messages are the skinned box 149: its picture, the failure or success picture and OK alone.
TEST_F(ZoneLoginTest, MessagesComeInTheSkinnedMessageBox) {
  Start();
  Store(Record("right", ""));
  std::vector<std::string> texts;
  // Prepares the handler for the next message box and returns before the box exists, which is why
  // the picture and name are captured by value. It has to be called before the press that brings
  // up the box. No MessageBoxScript is used in this test, so the real dialog is examined.
  auto look = [&](UINT picture, const char* name) {
    platform::ui::WhenDialogShown(149, [&texts, picture, name](CWnd* box) {
      TestDriver t(box);
      texts.push_back(t.Text(182));
      EXPECT_FALSE(t.Visible(IDCANCEL));
      qelpad::test::ExpectSkinned(box, {.background = 147, .region = false, .buttons = {{IDOK, 160}, {1033, picture}}},
                                  name);
      t.Press(IDOK);
    });
  };
  RunLogin([&](TestDriver& t) {
    look(158, "message-149-failure");
    t.Type(kPasswordEdit, "wrong");
    t.Press(IDOK);
    look(159, "message-149-success");
    t.Type(kPasswordEdit, "right");
    t.Press(IDOK);
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"Incorrect Password", "Login to the Private Zone successfully"}));
}

TEST_F(ZoneLoginTest, ADrivePulledBeforeLoginIsReported) {
  Start();
  MessageBoxScript boxes;
  INT_PTR result = RunLogin([&](TestDriver& t) {
    m->drive().Pull();
    m->devices().Refresh();
    t.Press(IDOK);
  });
  EXPECT_EQ(Texts(boxes), std::vector<std::string>{"No Device Exist"});
  // IDOK shows that the dialog closed by itself, since the fallback in RunLogin would have given
  // IDCANCEL.
  EXPECT_EQ(result, IDOK);
}

TEST_F(ZoneLoginTest, ADrivePulledDuringLoginIsReportedAsGone) {
  // The second vendor D8 is the zone total, sent right after Login has found the drive.
  Start({.faults = R"({"pullAtOpcode": 216, "pullAtOccurrence": 2})"});
  MessageBoxScript boxes;
  INT_PTR result = RunLogin([&](TestDriver& t) { t.Press(IDOK); });
  EXPECT_EQ(Texts(boxes), std::vector<std::string>{"No Device Exist"});
  // The command during which the drive disappears is itself in the trace. No switch may follow it.
  EXPECT_EQ(Sent(0xD8, 0x09), 1);
  EXPECT_EQ(Sent(0xD8, 0x04), 0);
  EXPECT_EQ(result, IDOK);
}

TEST_F(ZoneLoginTest, ANewPasswordIsStoredAsTheRecordSays) {
  struct Case {
    const char* name;
    std::string password, confirmation, hint;
    bool failWrite;
    std::vector<std::string> messages;
    INT_PTR result;
    Bytes stored;
  };
  // An overlong hint is cut, "ninechars" to "ninechar", but an overlong password is refused, since
  // cutting it would store a password the user did not type. Wherever a message appears, the old
  // record must remain whole.
  const Case cases[] = {
      {"eight characters, no terminator", "Abc12345", "Abc12345", "ninechars", false, {}, IDOK,
       Record("Abc12345", "ninechar")},
      {"short password padded", "pw", "pw", "h", false, {}, IDOK, Record("pw", "h")},
      {"nine characters refused", "Abc123456", "Abc123456", "x", false, {"Incorrect New Password"}, IDCANCEL,
       Record("old", "oldhint")},
      {"confirmation differs", "Abc12345", "Abc12346", "x", false, {"Incorrect New Password"}, IDCANCEL,
       Record("old", "oldhint")},
      {"record not written", "newpw", "newpw", "x", true, {"The new password was not written"}, IDCANCEL,
       Record("old", "oldhint")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    Store(Record("old", "oldhint"));
    // The new password dialog is run directly, without the login dialog before it, so the drive is
    // found and its status read here. The dialog is then expected to show the stored hint.
    g_driveAccess.FindDrive();
    g_driveAccess.ReadLunStatus();
    g_driveAccess.CloseDrive();
    if (c.failWrite) {
      // D8 03 is the command Store uses too, so the fault is set only after the old record is in
      // place.
      emu::DriveFaults f;
      f.commands.push_back({.opcode = 0xD8, .sub = 0x03, .count = 0});
      m->drive().SetFaults(f);
    }
    MessageBoxScript boxes;
    std::string hintShown, passwordAfter;
    platform::ui::WhenDialogShown(kNewPasswordDialog, [&](CWnd* w) {
      TestDriver t(w);
      hintShown = t.Text(kHintEdit);
      t.Type(kNewEdit, c.password);
      t.Type(kConfirmEdit, c.confirmation);
      t.Type(kHintEdit, c.hint);
      t.Press(IDOK);
      // The dialog is still open only when the password was refused or not written. The entry must
      // have been emptied by then; after a success passwordAfter just keeps its initial empty
      // value.
      if (IsWindow(w->m_hWnd)) {
        passwordAfter = t.Text(kNewEdit);
        t.Press(IDCANCEL);
      }
    });
    CNewPasswordDlg dlg;
    EXPECT_EQ(dlg.DoModal(), c.result);
    EXPECT_EQ(hintShown, "oldhint");
    EXPECT_EQ(Texts(boxes), c.messages);
    EXPECT_EQ(passwordAfter, "");
    // The drive works normally again for reading the record back and for the login that follows.
    m->drive().SetFaults({});
    EXPECT_EQ(StoredRecord(), c.stored);
    // What the drive keeps is what the next login matches.
    std::string next(reinterpret_cast<const char*>(c.stored.data()), strnlen(reinterpret_cast<const char*>(c.stored.data()), 8));
    MessageBoxScript loginBoxes;
    RunLogin([&](TestDriver& t) {
      t.Type(kPasswordEdit, next);
      t.Press(IDOK);
    });
    EXPECT_EQ(Texts(loginBoxes), std::vector<std::string>{"Login to the Private Zone successfully"});
    m.reset();
  }
}

TEST_F(ZoneLoginTest, TheNewPasswordButtonAsksForTheOldOneFirst) {
  Start();
  Store(Record("old", ""));
  MessageBoxScript boxes;
  int shown = 0;
  // Counts the openings: the press after "wrong" must bring only the message, the one after "old"
  // the dialog.
  platform::ui::WhenDialogShown(kNewPasswordDialog, [&](CWnd* w) {
    ++shown;
    TestDriver(w).Press(IDCANCEL);
  });
  RunLogin([&](TestDriver& t) {
    t.Type(kPasswordEdit, "wrong");
    t.Press(kNewPasswordButton);
    t.Type(kPasswordEdit, "old");
    t.Press(kNewPasswordButton);
  });
  EXPECT_EQ(Texts(boxes), std::vector<std::string>{"Incorrect Password"});
  EXPECT_EQ(shown, 1);
}

TEST_F(ZoneLoginTest, LogoutSwitchesBackOnlyFromThePrivateZone) {
  struct Case {
    const char* name;
    bool loggedIn, present;
    std::string message;
    int switches;
    std::uint32_t shownAfter;
  };
  // D8 04 switches in both directions. Sent from the visible zone it would open the private one,
  // so Logout must send nothing there.
  const Case cases[] = {
      {"from the private zone", true, true, "Logout from the Private Zone successfully", 1, 49152},
      {"from the visible zone", false, true, "Logout from the Private Zone fail", 0, 49152},
      {"without a drive", false, false, "Logout from the Private Zone fail", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    if (c.loggedIn) {
      Bytes none;
      Raw({0xD8, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}, qv::ScsiDirection::None, none);
    }
    if (!c.present) {
      m->drive().Pull();
      m->devices().Refresh();
    }
    // The D8 04 that prepared the logged-in case must not be counted as the logout's own.
    m->drive().ClearTrace();
    MessageBoxScript boxes;
    LogoutPrivateZone();
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{c.message});
    EXPECT_EQ(Sent(0xD8, 0x04), c.switches);
    // A pulled drive cannot be asked for its capacity.
    if (c.present) {
      EXPECT_EQ(ShownSectors(), c.shownAfter);
    }
    m.reset();
  }
}

}  // namespace
