// The folder picker over the window layer's browser: its results through a scripted browser, the
// request it makes, the Browse buttons that use it, and a real chooser when a display is present.
#include <string>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/ui/folder_browser.h"
#include "production/settings/folder_dialog.h"
#include "production/settings/partition_opalix_dlg.h"
#include "production/settings/tests/support/advance_fixture.h"

namespace {

using platform::ui::FolderBrowseAnswer;
using platform::ui::FolderBrowseRequest;
using platform::ui::FolderBrowseResult;
using platform::ui::TestDriver;

// Answers every browse with `answer` and records the requests.
class ScriptedBrowser {
 public:
  explicit ScriptedBrowser(FolderBrowseAnswer answer) {
    previous_ = platform::ui::SetFolderBrowseHandler([this, answer](const FolderBrowseRequest& r) {
      requests.push_back(r);
      return answer;
    });
  }
  ~ScriptedBrowser() { platform::ui::SetFolderBrowseHandler(previous_); }
  std::vector<FolderBrowseRequest> requests;

 private:
  platform::ui::FolderBrowseHandler previous_;
};

class FolderDialogTest : public AdvanceFixture {};

TEST_F(FolderDialogTest, ResultsOfTheBrowser) {
  struct Case {
    FolderBrowseAnswer answer;
    int result;
    const char* folder;
  } cases[] = {{{FolderBrowseResult::Chosen, "C:\\data\\pre"}, 1, "C:\\data\\pre"},
               {{FolderBrowseResult::Chosen, "D:\\"}, 1, "D:\\"},
               {{FolderBrowseResult::Cancelled, ""}, 2, ""},
               {{FolderBrowseResult::NoFileSystemPath, ""}, -1, ""}};
  for (const Case& k : cases) {
    ScriptedBrowser browser(k.answer);
    CFolderDialog picker("Pick", "C:\\start", nullptr, BIF_RETURNONLYFSDIRS);
    EXPECT_EQ(picker.DoModal(), k.result);
    EXPECT_STREQ(picker.GetFolderPath(), k.folder);
    ASSERT_EQ(browser.requests.size(), 1u);
    EXPECT_EQ(browser.requests[0].title, "Pick");
    EXPECT_EQ(browser.requests[0].initialFolder, "C:\\start");
    EXPECT_EQ(browser.requests[0].flags, BIF_RETURNONLYFSDIRS);
    EXPECT_EQ(browser.requests[0].owner, nullptr);  // no parent: no owner
  }
}

TEST_F(FolderDialogTest, PreCopyBrowseOfTheSettingsDialogTakesOnlyAChosenFolder) {
  WriteSample();
  Settings();
  for (const auto& [answer, shown] : {std::pair{FolderBrowseAnswer{FolderBrowseResult::Chosen, "C:\\files"}, "C:\\files"},
                                      std::pair{FolderBrowseAnswer{FolderBrowseResult::Cancelled, ""}, "KEEP"},
                                      std::pair{FolderBrowseAnswer{FolderBrowseResult::NoFileSystemPath, ""}, "KEEP"}}) {
    ScriptedBrowser browser(answer);
    Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
      Unlock(d);
      d.Control(1307)->SetWindowText("KEEP");
      ASSERT_TRUE(d.Press(1306));
      EXPECT_EQ(d.Text(1307), shown);
      ASSERT_EQ(browser.requests.size(), 1u);
      EXPECT_EQ(browser.requests[0].title, "Please select the directory where PreCopy files are!!");
      EXPECT_EQ(browser.requests[0].initialFolder, folder_->windows());
      EXPECT_EQ(browser.requests[0].owner, dlg.GetSafeHwnd());
    });
  }
}

TEST_F(FolderDialogTest, HiddenAreaBrowseOfTheSeriesPartitionDialog) {
  WriteSample();
  Settings(0, false, true);
  ports_[1].nMatchedEntryIndex = 0;
  ScriptedBrowser browser({FolderBrowseResult::Chosen, "C:\\hidden"});
  Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    Unlock(d);
    dlg.m_devicePort = 1;
    dlg.m_config.HIDDEN = "0";
    dlg.m_config.HIDDEN_PRECOPY_PATH = "";
    platform::ui::WhenDialogShown(IDD_PARTITION_OPALIX, [&](CWnd* shown) {
      TestDriver p(shown);
      p.Press(1207);  // no hidden area: nothing to pick
      EXPECT_TRUE(browser.requests.empty());
      p.Type(1153, "4");
      p.Press(1207);
      EXPECT_EQ(p.Text(1154), "C:\\hidden");
      ASSERT_EQ(browser.requests.size(), 1u);
      EXPECT_EQ(browser.requests[0].initialFolder, folder_->windows() + "\\PreCopyForHidden");
      EXPECT_EQ(browser.requests[0].title,
                "Please select the Directory where you want to copy files to Hidden Area is!!");
      static_cast<CDialog*>(shown)->EndDialog(IDCANCEL);
    });
    d.Press(1261);
  });
}

TEST_F(FolderDialogTest, ARealChooserOpensWhenADisplayIsPresent) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "no display";
  bool sawChooser = false;
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* chooser = qobject_cast<QFileDialog*>(w); chooser && chooser->isVisible()) {
        sawChooser = true;
        chooser->reject();
      }
  });
  CFolderDialog picker("Pick", nullptr, nullptr, BIF_RETURNONLYFSDIRS);
  EXPECT_EQ(picker.DoModal(), 2);
  EXPECT_TRUE(sawChooser);
}

}  // namespace
