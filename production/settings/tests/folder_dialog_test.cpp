// The folder picker over the window layer's browser: its results through a scripted browser, the
// request it makes, its callback and browse-window operations, the root folder, the Browse buttons
// that use it, and a real chooser when a display is present.
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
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
  // The handler captures `this`, so the object must stay in place while it is installed. The
  // earlier handler is kept and restored by the destructor, which means that nested browsers have
  // to end in reverse order of creation.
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

// The browse window as a script sees it: every message the dialog sends, its text decoded.
struct SentMessage {
  UINT message;
  WPARAM wParam;
  std::string text;           // ANSI or UTF-16 text, as UTF-8 for ASCII
  std::u16string wide;        // UTF-16 texts as sent
  // Set when a selection or expansion is sent by item instead of by path. It is the sender's own
  // pointer, so tests can compare addresses, but it is valid just as long as the sender's item.
  const FOLDER_ITEM* item = nullptr;
  // The raw lParam of the message, whatever its kind; the state that EnableOK sends is read from
  // here.
  LPARAM value = 0;
};

// Takes the place of the browse window and turns each message into a SentMessage. What lParam
// points at depends on the message and, for selection and expansion, on wParam, so the decoding
// must look at both before it casts.
class RecordingWindow : public platform::ui::FolderBrowseWindow {
 public:
  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) override {
    SentMessage m{message, wParam, {}, {}, nullptr, lParam};
    // For BFFM_SETSELECTIONA and BFFM_SETEXPANDED a nonzero wParam means that lParam is a path,
    // and zero means that it is a FOLDER_ITEM.
    const bool byPath = wParam != 0;
    // Texts are copied at once, since the sender's buffer may be gone after the call. The path
    // forms are tested first, so the last branch gets the two messages with wParam 0 alone. The OK
    // text and the expanded path arrive as UTF-16, the others as ANSI.
    if (message == BFFM_SETSTATUSTEXTA || (message == BFFM_SETSELECTIONA && byPath))
      m.text = reinterpret_cast<const char*>(lParam);
    else if (message == BFFM_SETOKTEXT || (message == BFFM_SETEXPANDED && byPath))
      m.wide = reinterpret_cast<const char16_t*>(lParam);
    else if (message == BFFM_SETSELECTIONA || message == BFFM_SETEXPANDED)
      m.item = reinterpret_cast<const FOLDER_ITEM*>(lParam);
    sent.push_back(m);
    return 0;
  }
  std::vector<SentMessage> sent;
};

// A browser script that sends the callback `messages` before it answers `answer`; the callback's
// results are kept.
class CallbackScript {
 public:
  // The messages are copied into the handler, but an LPARAM that carries a pointer is copied as a
  // number. What it points at has to live until DoModal returns.
  CallbackScript(std::vector<std::pair<UINT, LPARAM>> messages, FolderBrowseAnswer answer) {
    previous_ = platform::ui::SetFolderBrowseHandler([this, messages, answer](const FolderBrowseRequest& r) {
      request = r;
      // The callback runs inside the handler, before the answer goes back. This is the span in
      // which the dialog has a browse window to send to.
      for (const auto& [message, lParam] : messages) results.push_back(r.callback(window, message, lParam));
      return answer;
    });
  }
  ~CallbackScript() { platform::ui::SetFolderBrowseHandler(previous_); }
  RecordingWindow window;
  std::vector<int> results;
  FolderBrowseRequest request;

 private:
  platform::ui::FolderBrowseHandler previous_;
};

class FolderDialogTest : public AdvanceFixture {};

// A chosen folder gives 1, cancelling gives 2 and a place without a file system path gives -1; the
// folder stays empty for the last two. A drive root keeps its trailing backslash.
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
    // Created anew for each case, so the request count starts at zero and must end at exactly one.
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

TEST_F(FolderDialogTest, CallbackMessagesAndWhatTheDialogSendsBack) {
  const FOLDER_ITEM folder{"C:\\data\\pre", true};
  const FOLDER_ITEM noPath{"", false};
  // Passes an item by address, as the browser does with its selection; both items outlive the loop
  // that uses them.
  const auto item = [](const FOLDER_ITEM& i) { return reinterpret_cast<LPARAM>(&i); };
  const char* typed = "no such";
  struct Case {
    const char* name;
    const char* initial;
    UINT flags;
    std::pair<UINT, LPARAM> message;
    int result;
    std::vector<std::pair<UINT, std::string>> sent;  // message and its path or text
  } cases[] = {
      {"initialised: the initial folder is selected", "C:\\start", BIF_RETURNONLYFSDIRS, {BFFM_INITIALIZED, 0}, 0,
       {{BFFM_SETSELECTIONA, "C:\\start"}}},
      {"initialised without an initial folder", nullptr, BIF_RETURNONLYFSDIRS, {BFFM_INITIALIZED, 0}, 0, {}},
      {"selection shown as status text", nullptr, BIF_STATUSTEXT, {BFFM_SELCHANGED, item(folder)}, 0,
       {{BFFM_SETSTATUSTEXTA, "C:\\data\\pre"}}},
      {"no status text without the flag", nullptr, BIF_RETURNONLYFSDIRS, {BFFM_SELCHANGED, item(folder)}, 0, {}},
      {"no status text for a place without a path", nullptr, BIF_STATUSTEXT, {BFFM_SELCHANGED, item(noPath)}, 0, {}},
      {"a failed validation keeps the browser open", nullptr, BIF_RETURNONLYFSDIRS,
       {BFFM_VALIDATEFAILEDA, reinterpret_cast<LPARAM>(typed)}, 1, {}},
      {"the UTF-16 validation message is ignored", nullptr, BIF_RETURNONLYFSDIRS,
       {BFFM_VALIDATEFAILEDW, reinterpret_cast<LPARAM>(u"x")}, 0, {}},
      {"IUnknown does nothing", nullptr, BIF_RETURNONLYFSDIRS, {BFFM_IUNKNOWN, 0}, 0, {}},
      {"other messages are ignored", "C:\\start", BIF_STATUSTEXT, {WM_USER + 7, 0}, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The answer is Cancelled in all cases, so DoModal gives 2 and the case turns on the
    // callback's result and the messages sent back.
    CallbackScript script({k.message}, {FolderBrowseResult::Cancelled, ""});
    CFolderDialog picker("Pick", k.initial, nullptr, k.flags);
    EXPECT_EQ(picker.DoModal(), 2);
    EXPECT_EQ(script.results, std::vector<int>{k.result});
    // Asserted before the loop, which indexes both lists by the expected size. An empty expected
    // list also proves that nothing was sent.
    ASSERT_EQ(script.window.sent.size(), k.sent.size());
    for (std::size_t i = 0; i < k.sent.size(); ++i) {
      EXPECT_EQ(script.window.sent[i].message, k.sent[i].first);
      // The initial folder is selected by path, so wParam must be TRUE. With FALSE the recording
      // window would take the pointer for an item and leave the text empty.
      if (k.sent[i].first == BFFM_SETSELECTIONA) {
        EXPECT_EQ(script.window.sent[i].wParam, WPARAM(TRUE));
      }
      EXPECT_EQ(script.window.sent[i].text, k.sent[i].second);
    }
  }
}

// A picker that uses the browse-window operations when the browser is ready.
class BusyPicker : public CFolderDialog {
 public:
  using CFolderDialog::CFolderDialog;
  // Public, so that the test can compare its address with the pointer that reached the window.
  const FOLDER_ITEM item{"D:\\", true};

 protected:
  // Runs when the callback gets BFFM_INITIALIZED, while the browse window is there. The test reads
  // the six sends by index, so changing the order here means changing the indexes there.
  void OnInitialized() override {
    EnableOK(FALSE);
    // The byte E4 is a-umlaut in code page 1252 and has to arrive as U+00E4, so the code page must
    // be set before the picker runs. The escape ends at 'h', which is no hexadecimal digit.
    SetOKText("W\xE4hlen");
    SetExpanded("C:\\tree");
    SetExpanded(&item);
    SetSelection(&item);
    SetStatusText("ready");
  }
};

TEST_F(FolderDialogTest, BrowseWindowOperationsOnlyWhileTheBrowserIsOpen) {
  WriteSample();
  Settings();  // code page 1252
  CallbackScript script({{BFFM_INITIALIZED, 0}}, {FolderBrowseResult::Chosen, "C:\\x"});
  BusyPicker picker("Pick", nullptr, nullptr, BIF_RETURNONLYFSDIRS);
  EXPECT_EQ(picker.DoModal(), 1);
  const auto& sent = script.window.sent;
  // The picker has no initial folder, so no further selection is sent and the six messages are
  // those of OnInitialized in their order.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].message, BFFM_ENABLEOK);
  // The state travels in lParam: FALSE arrives as 0.
  EXPECT_EQ(sent[0].value, 0);
  EXPECT_EQ(sent[1].message, BFFM_SETOKTEXT);
  EXPECT_EQ(sent[1].wide, u"W\u00E4hlen");
  EXPECT_EQ(sent[2].message, BFFM_SETEXPANDED);
  EXPECT_EQ(sent[2].wParam, WPARAM(TRUE));
  EXPECT_EQ(sent[2].wide, u"C:\\tree");
  EXPECT_EQ(sent[3].message, BFFM_SETEXPANDED);
  EXPECT_EQ(sent[3].wParam, WPARAM(FALSE));
  EXPECT_EQ(sent[3].item, &picker.item);
  EXPECT_EQ(sent[4].message, BFFM_SETSELECTIONA);
  EXPECT_EQ(sent[4].wParam, WPARAM(FALSE));
  EXPECT_EQ(sent[4].item, &picker.item);
  EXPECT_EQ(sent[5].message, BFFM_SETSTATUSTEXTA);
  EXPECT_EQ(sent[5].text, "ready");
  // Outside the callback there is no browse window to send to.
  picker.SetStatusText("late");
  picker.EnableOK(TRUE);
  // `sent` refers to the window's live vector, so a message sent by the two late calls would show
  // up as a seventh entry.
  EXPECT_EQ(sent.size(), 6u);
}

TEST_F(FolderDialogTest, RootFolderNamesAnExistingFolderOnly) {
  std::filesystem::create_directories(folder_->host() / "Root");
  folder_->Write("file.txt", "x");
  CFolderDialog picker("Pick", nullptr, nullptr, BIF_RETURNONLYFSDIRS);
  char root[260] = {};
  // Before a root is set there is none to report, and the call returns FALSE.
  EXPECT_FALSE(picker.GetRootFolder(root));
  const std::string rootFolder = folder_->windows() + "\\Root";
  EXPECT_TRUE(picker.SetRootFolder(rootFolder.c_str()));
  // A path that does not exist and a path that names a file are both refused.
  for (const std::string& bad : {folder_->windows() + "\\Missing", folder_->windows() + "\\file.txt"})
    EXPECT_FALSE(picker.SetRootFolder(bad.c_str())) << bad;
  ASSERT_TRUE(picker.GetRootFolder(root));
  EXPECT_STREQ(root, rootFolder.c_str());  // a failed change keeps the root
  {
    // The inner scope ends this browser before the next one is created, so the handlers are
    // restored in the right order.
    ScriptedBrowser browser({FolderBrowseResult::Cancelled, ""});
    picker.DoModal();
    EXPECT_EQ(browser.requests.at(0).root, rootFolder);
  }
  // Null is accepted and clears the root; the next request then carries an empty one.
  EXPECT_TRUE(picker.SetRootFolder(nullptr));
  EXPECT_FALSE(picker.GetRootFolder(root));
  ScriptedBrowser browser({FolderBrowseResult::Cancelled, ""});
  picker.DoModal();
  EXPECT_EQ(browser.requests.at(0).root, "");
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
      // A known text in the field tells "left alone" from "cleared" when the browser returns no
      // folder.
      d.Control(1307)->SetWindowText("KEEP");
      // Asserted, since a press that did nothing would also leave "KEEP" and let the last two
      // cases pass.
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
    // Starts without a hidden area, which is the state in which the first press of 1207 must not
    // open a browser.
    dlg.m_config.HIDDEN = "0";
    dlg.m_config.HIDDEN_PRECOPY_PATH = "";
    platform::ui::WhenDialogShown(IDD_PARTITION_OPALIX, [&](CWnd* shown) {
      TestDriver p(shown);
      p.Press(1207);  // no hidden area: nothing to pick
      EXPECT_TRUE(browser.requests.empty());
      // Gives the hidden area a size, after which the same button does browse.
      p.Type(1153, "4");
      p.Press(1207);
      EXPECT_EQ(p.Text(1154), "C:\\hidden");
      ASSERT_EQ(browser.requests.size(), 1u);
      EXPECT_EQ(browser.requests[0].initialFolder, folder_->windows() + "\\PreCopyForHidden");
      EXPECT_EQ(browser.requests[0].title,
                "Please select the Directory where you want to copy files to Hidden Area is!!");
      static_cast<CDialog*>(shown)->EndDialog(IDCANCEL);
    });
    // Opens the partition dialog, so the hook above has to be registered before this press.
    d.Press(1261);
  });
}

// The real chooser needs a display: CTest runs these again on Qt's minimal platform.
class RealChooserTest : public FolderDialogTest {
 protected:
  void SetUp() override {
    FolderDialogTest::SetUp();
    if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "no display";
  }
  // Runs `act` on the chooser once it shows; shown_ tells whether it did.
  void WhenChooserShown(std::function<void(QFileDialog&)> act) {
    // Both functions are kept in members because the timer calls them after WhenChooserShown has
    // returned.
    act_ = std::move(act);
    poll_ = [this] {
      // Looks for a visible QFileDialog among the top-level widgets and tries again 10 ms later
      // when there is none. The return after act_ stops the polling, so act_ runs once.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* chooser = qobject_cast<QFileDialog*>(w); chooser && chooser->isVisible()) {
          shown_ = true;
          act_(*chooser);
          return;
        }
      QTimer::singleShot(10, poll_);
    };
    // The timer fires when an event loop runs, which here is the one the chooser opens inside
    // DoModal. The call must therefore come before DoModal.
    QTimer::singleShot(0, poll_);
  }
  std::function<void(QFileDialog&)> act_;
  std::function<void()> poll_;
  bool shown_ = false;
};

TEST_F(RealChooserTest, CancelGivesTwo) {
  WhenChooserShown([](QFileDialog& chooser) { chooser.reject(); });
  CFolderDialog picker("Pick", nullptr, nullptr, BIF_RETURNONLYFSDIRS);
  EXPECT_EQ(picker.DoModal(), 2);
  EXPECT_TRUE(shown_);
  EXPECT_STREQ(picker.GetFolderPath(), "");
}

TEST_F(RealChooserTest, StartsAtTheInitialFolderShowsTheSelectionAndReturnsTheChoice) {
  std::filesystem::create_directories(folder_->host() / "Start" / "Inner");
  const std::string start = folder_->windows() + "\\Start";
  QString seenDirectory, seenStatus, seenTitle;
  WhenChooserShown([&](QFileDialog& chooser) {
    // The checks on these values wait until DoModal has returned; the hook just collects them
    // while the chooser is alive.
    seenDirectory = chooser.directory().absolutePath();
    seenTitle = chooser.windowTitle();
    // A click on "Inner" once the chooser has listed the folder in the background.
    auto* view = chooser.findChild<QListView*>("listView");
    ASSERT_NE(view, nullptr);
    QModelIndex inner;
    ASSERT_TRUE(TestDriver::PumpUntil([&] {
      // Read again on each try, because the rows and the root index can change while the chooser
      // is still loading.
      const QModelIndex root = view->rootIndex();
      for (int row = 0; row < view->model()->rowCount(root); ++row)
        if (view->model()->index(row, 0, root).data().toString() == "Inner") inner = view->model()->index(row, 0, root);
      return inner.isValid();
    }));
    // ClearAndSelect makes "Inner" the one selected entry, and Rows extends the selection over all
    // columns of the model.
    view->selectionModel()->setCurrentIndex(inner, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The status label is recognised by the end of its text, so it must already show the new
    // selection at this point.
    for (QLabel* label : chooser.findChildren<QLabel*>())
      if (label->text().endsWith("Inner")) seenStatus = label->text();
    // QFileDialog declares accept() protected, while QDialog has it public. The call is virtual,
    // so the file dialog's own version still runs.
    static_cast<QDialog&>(chooser).accept();
  });
  CFolderDialog picker("Pick a folder", start.c_str(), nullptr, BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT);
  EXPECT_EQ(picker.DoModal(), 1);
  EXPECT_TRUE(shown_);
  EXPECT_EQ(seenTitle.toStdString(), "Pick a folder");
  EXPECT_EQ(seenDirectory.toStdString(), (folder_->host() / "Start").string());
  // The chooser itself works with the host path, checked above, while the status text and the
  // result are in Windows form.
  EXPECT_EQ(seenStatus.toStdString(), start + "\\Inner");
  EXPECT_EQ(picker.GetFolderPath().str(), start + "\\Inner");
}

TEST_F(RealChooserTest, AMissingInitialFolderLeavesTheDefaultSelection) {
  QString seenDirectory;
  WhenChooserShown([&](QFileDialog& chooser) {
    seenDirectory = chooser.directory().absolutePath();
    chooser.reject();
  });
  const std::string missing = folder_->windows() + "\\Missing";
  CFolderDialog picker("Pick", missing.c_str(), nullptr, BIF_RETURNONLYFSDIRS);
  EXPECT_EQ(picker.DoModal(), 2);
  EXPECT_TRUE(shown_);
  // Which folder the chooser falls back to is left open: it must name one, and not the missing
  // one.
  EXPECT_FALSE(seenDirectory.isEmpty());
  EXPECT_FALSE(seenDirectory.endsWith("Missing")) << seenDirectory.toStdString();
}

// A picker that keeps OK disabled and renames it.
class LockedPicker : public CFolderDialog {
 public:
  using CFolderDialog::CFolderDialog;

 protected:
  void OnInitialized() override {
    EnableOK(FALSE);
    SetOKText("Take");
  }
};

TEST_F(RealChooserTest, TheDialogsOperationsReachTheChooser) {
  // Starts as true, so that a chooser without the expected button fails the check below instead of
  // passing unnoticed.
  bool okEnabled = true;
  QString okText;
  WhenChooserShown([&](QFileDialog& chooser) {
    if (auto* box = chooser.findChild<QDialogButtonBox*>())
      if (QPushButton* ok = box->button(QDialogButtonBox::Open)) {
        okEnabled = ok->isEnabled();
        okText = ok->text();
      }
    chooser.reject();
  });
  LockedPicker picker("Pick", nullptr, nullptr, BIF_RETURNONLYFSDIRS);
  EXPECT_EQ(picker.DoModal(), 2);
  EXPECT_FALSE(okEnabled);
  EXPECT_EQ(okText.toStdString(), "Take");
}

}  // namespace
