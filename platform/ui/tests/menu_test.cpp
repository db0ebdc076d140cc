// Pop-up menus answered by the test driver's script, and the notification-area icons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/ui/afx.h"
#include "platform/ui/menu.h"
#include "platform/ui/test_driver.h"

namespace {

using platform::ui::PopupMenuScript;
using platform::ui::TestDriver;

constexpr UINT kDlg = 9301;
// Messages from WM_USER upwards are free for a program's own use, so this one cannot clash with a
// system message.
constexpr UINT kCallback = WM_USER + 77;

// Notes what the menu and the tray icon send to their owner and then passes every message on, so
// the dialog behaves as it would without the recording.
class CMenuOwnerDlg : public CDialog {
 public:
  CMenuOwnerDlg() : CDialog(kDlg) {}
  std::vector<UINT> commands;
  std::vector<std::pair<WPARAM, LPARAM>> callbacks;

 protected:
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    // The range takes in the menu's items 101 to 103, the unknown 150 and the marker 199, and
    // leaves out commands such as IDOK.
    if (LOWORD(w) >= 100 && LOWORD(w) < 200) commands.push_back(LOWORD(w));
    return CDialog::OnCommand(w, l);
  }
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    if (message == kCallback) callbacks.emplace_back(w, l);
    return CDialog::WindowProc(message, w, l);
  }
};

class UiMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    // The menus and icons need only a window to own them, so the template has no controls. The
    // dialog is created but never shown.
    platform::ui::RegisterDialogTemplate({.id = kDlg, .cx = 100, .cy = 50, .controls = {}});
    ASSERT_TRUE(dlg.Create(kDlg));
  }
  void TearDown() override { dlg.DestroyWindow(); }
  CMenuOwnerDlg dlg;
};

// Every case builds the same menu, answers it from a script, and compares three things: the return
// value, the commands posted to the owner, and the menu as the script saw it.
TEST_F(UiMenu, ChecksAndChoicesAreAsTheFlagsSay) {
  struct Case {
    const char* name;
    std::vector<UINT> answers;
    UINT flags;
    std::vector<UINT> posted;
    // Holds TRUE for a menu that posts its choice, but the chosen command itself under
    // TPM_RETURNCMD, where 0 means that nothing was chosen.
    BOOL result;
  };
  const Case cases[] = {
      {"chosen item posted", {102}, TPM_LEFTALIGN, {102}, TRUE},
      {"returned, not posted", {102}, TPM_RETURNCMD, {}, 102},
      {"greyed item cannot be chosen", {103}, TPM_LEFTALIGN, {}, TRUE},
      {"unknown command dismisses", {150}, TPM_RETURNCMD, {}, 0},
      {"no answer dismisses", {}, TPM_LEFTALIGN, {}, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dlg.commands.clear();
    // The script has to exist before TrackPopupMenu, which takes its answer from it instead of
    // waiting for a user.
    PopupMenuScript script(c.answers);
    CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    menu.AppendMenu(MF_STRING, 101, "One");
    menu.AppendMenu(MF_STRING | MF_CHECKED, 102, "Two");
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING | MF_GRAYED, 103, "Three");
    // CheckMenuItem returns the state before the change. These two calls swap the marks: 101
    // becomes checked, and 102, at position 1, loses its check. The records below must show the
    // swapped state. An unknown item gives -1.
    EXPECT_EQ(menu.CheckMenuItem(101, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(menu.CheckMenuItem(1, MF_BYPOSITION | MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(menu.CheckMenuItem(999, MF_CHECKED), static_cast<UINT>(-1));
    EXPECT_EQ(menu.GetMenuItemCount(), 4u);
    EXPECT_EQ(menu.TrackPopupMenu(c.flags, 10, 20, &dlg), c.result);
    // A marker posted after the menu: once it arrives, whatever the menu posted has arrived too.
    dlg.PostMessage(WM_COMMAND, 199);
    // Messages arrive in the order they were posted. Waiting for 199 therefore also proves that
    // nothing was posted in the cases that expect an empty list.
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return !dlg.commands.empty() && dlg.commands.back() == 199; }));
    dlg.commands.pop_back();
    EXPECT_EQ(dlg.commands, c.posted);
    auto r = script.Records();
    // Each case has its own script, so exactly one menu is on record.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].x, 10);
    EXPECT_EQ(r[0].y, 20);
    EXPECT_EQ(r[0].owner, dlg.m_hWnd);
    ASSERT_EQ(r[0].items.size(), 4u);
    EXPECT_TRUE(r[0].items[0].checked);
    EXPECT_FALSE(r[0].items[1].checked);
    EXPECT_TRUE(r[0].items[2].separator);
    EXPECT_TRUE(r[0].items[3].grayed);
    EXPECT_EQ(r[0].items[3].text, "Three");
  }
}

// An icon is known by its window and its uID together. The same structure is used throughout, and
// only its flags and text change between calls.
TEST_F(UiMenu, TrayIconsAreAddedChangedClickedAndDeleted) {
  NOTIFYICONDATA d{};
  d.cbSize = sizeof d;
  d.hWnd = dlg.m_hWnd;
  d.uID = 5;
  d.uFlags = NIF_MESSAGE | NIF_TIP;
  d.uCallbackMessage = kCallback;
  strcpy(d.szTip, "first");
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &d));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &d)) << "the same icon twice";
  // With NIF_TIP alone only the text may change. The callback message given when the icon was
  // added has to survive, which is checked below.
  d.uFlags = NIF_TIP;
  strcpy(d.szTip, "second");
  ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &d));
  auto icons = platform::ui::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, "second");
  EXPECT_EQ(icons[0].callbackMessage, kCallback);
  ASSERT_TRUE(platform::ui::ClickTrayIcon(dlg.m_hWnd, 5, WM_RBUTTONUP));
  // No icon has the number 6, so the click is refused.
  EXPECT_FALSE(platform::ui::ClickTrayIcon(dlg.m_hWnd, 6, WM_RBUTTONUP));
  ASSERT_TRUE(TestDriver::PumpUntil([&] { return !dlg.callbacks.empty(); }));
  // The owner gets the icon's number as the first parameter and the mouse message as the second.
  EXPECT_EQ(dlg.callbacks[0], (std::pair<WPARAM, LPARAM>{5, WM_RBUTTONUP}));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &d));
  // The icon is already gone, so deleting it again fails. The list must end empty, or the icon
  // would carry over into other tests.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &d));
  EXPECT_TRUE(platform::ui::TrayIcons().empty());
}

}  // namespace
