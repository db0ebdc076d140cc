/*
 * Checks the start of the application: a named mutex tells a second instance from the first, and
 * InitInstance then warns and gives up before it reads settings or shows a dialog. The application
 * object takes the mutex holder by reference and records the working directory while it is
 * constructed, so the folder has to be entered and the mutex made beforehand. The tests share the
 * program's globals and reset those whose later value they check.
 */
#include "production/run/production_tool_app.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "platform/ui/test_driver.h"
#include "production/config/tool_settings.h"
#include "production/run/app_globals.h"
#include "testing/temp_folder/working_folder.h"

namespace {

// A name of this test process only, so that a production tool running beside the tests is not disturbed.
std::string TestMutexName(const char* tag) {
  return std::string(kInstanceMutexName) + "-" + tag + "-" + std::to_string(::getpid());
}

TEST(ProductionToolApp, SecondInstanceWarnsAndEndsBeforeAnythingElse) {
  platform::ScopedMachine scoped;
  WorkingFolder folder("second_instance");
  folder.Enter();
  // Bait: had the settings been read, the version would no longer be the default compared at the
  // end of the test.
  folder.Write("MRXVer.txt", "[MRX]\r\nVERSION=SHOULD_NOT_BE_READ\r\n");
  platform::ui::EnsureApplication();

  const std::string name = TestMutexName("second");
  // The first holder stays alive for the whole test; its open handle is what makes the second find
  // the name taken.
  CInstanceMutex first(name.c_str());
  CInstanceMutex second(name.c_str());
  ASSERT_NE(second.Handle(), nullptr);
  EXPECT_TRUE(second.AlreadyExists());

  g_ToolSettings = TOOL_SETTINGS{};
  g_pMainDlg = nullptr;
  bool dialogShown = false;
  // Closes a dialog should one appear after all, so that a failure is reported instead of blocking
  // the test.
  platform::ui::WhenDialogShown(0, [&](CWnd* dlg) {
    dialogShown = true;
    static_cast<CDialog*>(dlg)->EndDialog(IDCANCEL);
  });
  platform::ui::MessageBoxScript boxes;
  {
    // The inner block destroys the application before the recorded message boxes are examined.
    CProductionToolApp app(second);
    EXPECT_FALSE(app.InitInstance());
  }
  const auto records = boxes.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].caption, "Warning");
  EXPECT_EQ(records[0].text, "Program is already running on this system!!\nCan't be running twice!!");
  EXPECT_EQ(records[0].buttons, MB_OK);
  EXPECT_EQ(records[0].icon, MB_ICONWARNING);
  EXPECT_FALSE(dialogShown);
  EXPECT_EQ(g_pMainDlg, nullptr);
  EXPECT_STREQ(g_ToolSettings.toolVersion, "QV47XX_MRX") << "no settings are read";
}

TEST(ProductionToolApp, MutexHandleIsClosedWithItsHolder) {
  platform::ScopedMachine scoped;
  const std::string name = TestMutexName("holder");
  auto holder = std::make_unique<CInstanceMutex>(name.c_str());
  ASSERT_NE(holder->Handle(), nullptr);
  EXPECT_FALSE(holder->AlreadyExists());
  {
    // This second handle is closed at the end of the block. Were it still open after
    // holder.reset(), the name would live on and the last check would fail.
    CInstanceMutex again(name.c_str());
    EXPECT_TRUE(again.AlreadyExists());
  }
  holder.reset();
  CInstanceMutex fresh(name.c_str());
  EXPECT_NE(fresh.Handle(), nullptr);
  EXPECT_FALSE(fresh.AlreadyExists());
}

TEST(ProductionToolApp, WorkingDirectoryIsTakenOnceWhenTheApplicationIsMade) {
  platform::ScopedMachine scoped;
  WorkingFolder start("start_dir");
  WorkingFolder later("later_dir");
  start.Enter();
  platform::ui::EnsureApplication();
  const std::string name = TestMutexName("workdir");
  CInstanceMutex mutex(name.c_str());
  CProductionToolApp app(mutex);
  EXPECT_EQ(std::string(g_WorkingDirectory), start.windows());
  // Changing the directory now must not alter the recorded one, which was taken by the constructor
  // above.
  later.Enter();
  EXPECT_EQ(std::string(g_WorkingDirectory), start.windows());
}

}  // namespace
