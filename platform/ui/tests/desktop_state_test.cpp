// The calls past the program's windows are recorded in order and change nothing else: the
// screen-saver flag with its previous state, ExitWindowsEx with its flags, the pointer; and the
// font chooser answered by a test's handler.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ui/desktop_state.h"
#include "platform/ui/font_dialog.h"
#include "platform/ui/window_directory.h"

namespace {

// The calls made here go through the Windows names, and the records are read back through the
// platform functions. The observer sees the same calls at the moment they happen, so both lists
// must agree in order.
TEST(DesktopStateTest, CallsAreRecordedInOrderWithThePreviousFlag) {
  // Starting from an empty list makes the count of 3 below independent of earlier tests in the
  // same process.
  platform::ui::ClearDesktopRecords();
  std::vector<std::string> observed;
  platform::ui::SetDesktopObserver([&](const platform::ui::DesktopRecord& r) { observed.push_back(r.call); });
  // -1 is neither TRUE nor FALSE, so the check below also proves that the call wrote the previous
  // flag.
  BOOL old = -1;
  EXPECT_TRUE(SystemParametersInfo(SPI_SETSCREENSAVERRUNNING, TRUE, &old, 0));
  EXPECT_EQ(old, FALSE);
  BOOL now = FALSE;
  EXPECT_TRUE(SystemParametersInfo(SPI_GETSCREENSAVERRUNNING, 0, &now, 0));
  EXPECT_EQ(now, TRUE);
  EXPECT_TRUE(ExitWindowsEx(EWX_SHUTDOWN | EWX_POWEROFF, 0));
  EXPECT_TRUE(SystemParametersInfo(SPI_SETSCREENSAVERRUNNING, FALSE, &old, 0));
  EXPECT_EQ(old, TRUE);
  EXPECT_FALSE(SystemParametersInfo(0x1234, 0, nullptr, 0)) << "other actions fail";
  // The observer holds a reference to the local vector, so it must be taken off before the test
  // returns.
  platform::ui::SetDesktopObserver({});
  const auto records = platform::ui::DesktopRecords();
  // Two flag changes and one exit request: reading the flag and the refused action 0x1234 leave no
  // record.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].call, "ScreenSaverRunning");
  EXPECT_EQ(records[0].value, 1u);
  EXPECT_EQ(records[1].call, "ExitWindows");
  // EWX_SHUTDOWN (1) | EWX_POWEROFF (8) gives 9.
  EXPECT_EQ(records[1].value, 9u);
  EXPECT_EQ(records[2].value, 0u);
  EXPECT_EQ(observed, (std::vector<std::string>{"ScreenSaverRunning", "ExitWindows", "ScreenSaverRunning"}));
  EXPECT_FALSE(platform::ui::ScreenSaverRunning());
}

TEST(DesktopStateTest, ANullCursorHidesThePointer) {
  HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
  SetCursor(arrow);
  EXPECT_EQ(SetCursor(nullptr), arrow);
  EXPECT_EQ(GetCursor(), nullptr);
  SetCursor(arrow);
}

TEST(FontDialogTest, TheHandlerStartsFromTheCallersFontAndItsChoiceIsKept) {
  LOGFONT start{};
  start.lfHeight = -96;
  std::strcpy(start.lfFaceName, "Arial");
  platform::ui::SetFontDialogHandler([](const platform::ui::FontDialogRequest& request, LOGFONT& chosen) {
    EXPECT_EQ(request.initial.lfHeight, -96);
    // The chooser below is given only CF_SCREENFONTS; this flag comes from passing it a starting
    // font.
    EXPECT_TRUE(request.flags & CF_INITTOLOGFONTSTRUCT);
    // Only the face is changed, so the height of -96 read back later shows that the choice began
    // as a copy of the caller's font.
    std::strcpy(chosen.lfFaceName, "Tahoma");
    return true;
  });
  CFontDialog chooser(&start, CF_SCREENFONTS);
  ASSERT_EQ(chooser.DoModal(), IDOK);
  LOGFONT got{};
  chooser.GetCurrentFont(&got);
  EXPECT_STREQ(got.lfFaceName, "Tahoma");
  EXPECT_EQ(got.lfHeight, -96);
  platform::ui::SetFontDialogHandler([](const platform::ui::FontDialogRequest&, LOGFONT&) { return false; });
  CFontDialog cancelled(&start, CF_SCREENFONTS);
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  platform::ui::SetFontDialogHandler({});
}

}  // namespace
