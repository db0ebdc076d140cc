// Pictures and control dumps, directly and through QV_SNAPSHOT.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "platform/ui/afx.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"

using platform::ui::CtlKind;

namespace {

constexpr UINT kDlg = 9501;

void RegisterSnapshotDialog() {
  platform::ui::RegisterDialogTemplate({.id = kDlg,
                                        .caption = "Snapshot",
                                        .cx = 180,
                                        .cy = 90,
                                        .controls = {
                                            {CtlKind::LText, 1400, "Lot NO", 0, 7, 9, 30, 8},
                                            {CtlKind::Edit, 1401, "", ES_MULTILINE | ES_READONLY, 40, 7, 80, 24},
                                            {CtlKind::AutoCheckBox, 1402, "Auto Scan", WS_DISABLED, 7, 36, 60, 10},
                                            {CtlKind::Edit, 1403, "", ES_PASSWORD, 7, 50, 60, 14},
                                            {CtlKind::ComboBox, 1404, "", CBS_DROPDOWNLIST, 70, 50, 60, 60},
                                            {CtlKind::ListView, 1405, "", LVS_REPORT, 125, 7, 50, 40, 0, WS_VISIBLE},
                                            {CtlKind::DefPushButton, IDOK, "Exit", 0, 123, 70, 50, 14},
                                        }});
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A death test's statement runs in a fresh copy of this program, so a name that both must find
// cannot use the child's own pid: the first caller's pid, handed down in the environment, keeps two
// checkouts testing on one host apart.
std::string DeathTestPath(const char* name) {
  static const char* const kTag = "QV_UI_SNAPSHOT_TEST_TAG";
  if (!std::getenv(kTag)) ::setenv(kTag, std::to_string(::getpid()).c_str(), 0);
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/" + name + "_" + std::getenv(kTag) + ".png";
}

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/" + name + "_" + std::to_string(::getpid()) + ".png";
}

class CSnapshotDlg : public CDialog {
 public:
  CSnapshotDlg() : CDialog(kDlg) {}
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetDlgItemText(1401, "line one\r\nline\ttwo");
    SetDlgItemText(1403, "480627");
    auto* c = static_cast<CComboBox*>(GetDlgItem(1404));
    c->AddString("QV4764");
    c->SetCurSel(0);
    auto* l = static_cast<CListCtrl*>(GetDlgItem(1405));
    l->InsertColumn(0, "Port", LVCFMT_LEFT, 30);
    l->InsertColumn(1, "Result", LVCFMT_LEFT, 30);
    l->InsertItem(0, "1");
    l->SetItemText(0, 1, "PASS");
    return TRUE;
  }
};

// A program whose main dialog stays open: QV_SNAPSHOT ends it.
class CSnapshotApp : public CWinApp {
 public:
  bool busyWorker = false;
  bool flickerWorker = false;
  bool withBox = false;
  BOOL InitInstance() override {
    RegisterSnapshotDialog();
    CSnapshotDlg dlg;
    m_pMainWnd = &dlg;
    if (withBox)
      platform::ui::WhenDialogShown(kDlg, [](CWnd* w) { w->MessageBox("NO CodeBank Directory!", "Warning", MB_OK | MB_ICONWARNING); });
    if (busyWorker)
      platform::ui::WhenDialogShown(kDlg, [](CWnd* w) {
        HWND h = w->m_hWnd;
        // A scan thread that keeps writing the same text does not keep the program from being idle.
        std::thread([h] {
          while (IsWindow(h)) {
            SetDlgItemText(h, 1400, "Lot NO");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }).detach();
      });
    if (flickerWorker)
      platform::ui::WhenDialogShown(kDlg, [](CWnd* w) {
        HWND h = w->m_hWnd;
        // A scan thread that empties a control and fills it again, each step a call into the UI
        // thread, as a device list is refreshed: a look now and then finds it empty. The refill
        // follows at once, as a scan's does: with a pause between the two, a starved thread can
        // leave the control empty as long as filled, and no rule could tell which is settled. The
        // rule itself is judged look by look in snapshot_settle_test.cpp.
        std::thread([h] {
          while (IsWindow(h)) {
            SetDlgItemText(h, 1400, "");
            SetDlgItemText(h, 1400, "Lot NO");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }).detach();
      });
    dlg.DoModal();
    return FALSE;
  }
};

}  // namespace

TEST(UiSnapshot, DumpHasOneLinePerControlWithGeometryStateAndText) {
  RegisterSnapshotDialog();
  CSnapshotDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  dlg.ShowWindow(SW_SHOW);
  platform::ui::TestDriver d(&dlg);
  std::string dump = platform::ui::DumpControlTree(&dlg);
  std::vector<std::string> lines;
  std::stringstream in(dump);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 8u) << dump;
  CRect client;
  dlg.GetClientRect(&client);
  EXPECT_EQ(lines[0], "0\tdialog\t1\t1\t0\t0\t" + std::to_string(client.Width()) + "\t" +
                          std::to_string(client.Height()) + "\tSnapshot");
  auto expect = [&](size_t i, int id, const char* kind, int vis, int en, const std::string& text) {
    CRect g = d.Geometry(id);
    std::ostringstream want;
    want << id << '\t' << kind << '\t' << vis << '\t' << en << '\t' << g.left << '\t' << g.top << '\t' << g.Width()
         << '\t' << g.Height() << '\t' << text;
    EXPECT_EQ(lines[i], want.str());
  };
  expect(1, 1400, "static", 1, 1, "Lot NO");
  expect(2, 1401, "edit", 1, 1, "line one\\nline\\ttwo");
  expect(3, 1402, "checkbox", 1, 0, "Auto Scan");
  expect(4, 1403, "edit", 1, 1, "******");
  expect(5, 1404, "combobox", 1, 1, "QV4764");
  expect(6, 1405, "listview", 0, 1, "1 | PASS");
  expect(7, IDOK, "defbutton", 1, 1, "Exit");
}

TEST(UiSnapshot, SaveWritesThePictureWithItsFrameAndTheDump) {
  RegisterSnapshotDialog();
  CSnapshotDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  dlg.ShowWindow(SW_SHOW);
  std::string png = TempPath("snapshot_save");
  ASSERT_TRUE(platform::ui::SaveSnapshot(&dlg, png));
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  CRect window;
  dlg.GetWindowRect(&window);
  EXPECT_EQ(img.width(), window.Width());
  EXPECT_EQ(img.height(), window.Height());
  EXPECT_EQ(ReadFile(png + ".txt"), platform::ui::DumpControlTree(&dlg));
  EXPECT_FALSE(platform::ui::SaveSnapshot(&dlg, "/nonexistent-dir/x.png"));
  std::remove(png.c_str());
  std::remove((png + ".txt").c_str());
}

// A program that owes work its window does not show: the work ends at the monitor's tenth look,
// well after the window has been idle the 0.3 s delay, and the picture waits for it.
struct COwingApp : CWinApp {
  std::string done;
  BOOL InitInstance() override {
    RegisterSnapshotDialog();
    CSnapshotDlg dlg;
    m_pMainWnd = &dlg;
    platform::ui::SetSnapshotOwed([path = done, looks = 0]() mutable {
      if (++looks < 10) return true;
      if (looks == 10) std::ofstream(path) << "done";
      return false;
    });
    dlg.DoModal();
    return FALSE;
  }
};

void RunOwingProgram(const std::string& png, const std::string& done) {
  setenv("QV_SNAPSHOT", png.c_str(), 1);
  setenv("QV_SNAPSHOT_DELAY", "0.3", 1);
  static COwingApp app;
  app.done = done;
  char arg0[] = "owing_app";
  char* argv[] = {arg0, nullptr};
  platform::ui::RunApplication(1, argv);
  std::exit(3);
}

// A program that refuses the first press of its start button, as a tool busy with a scan does; the
// second starts a job that disables the button and shows its end 1.5 s later. Every click that
// reaches the program is counted in the window.
constexpr UINT kPressDlg = 9502;
constexpr int kStart = 1410, kEnd = 1411, kClicks = 1412;

class CPressDlg : public CDialog {
 public:
  CPressDlg() : CDialog(kPressDlg) {}
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    if (LOWORD(w) != kStart || HIWORD(w) != BN_CLICKED) return CDialog::OnCommand(w, l);
    ++clicks_;
    SetDlgItemText(kClicks, ("clicks " + std::to_string(clicks_)).c_str());
    if (clicks_ == 2) {
      GetDlgItem(kStart)->EnableWindow(FALSE);
      HWND h = m_hWnd;
      QTimer::singleShot(1500, [h] { ::SetDlgItemText(h, kEnd, "ended"); });
    }
    return TRUE;
  }

 private:
  int clicks_ = 0;
};

struct CPressApp : CWinApp {
  BOOL InitInstance() override {
    platform::ui::RegisterDialogTemplate({.id = kPressDlg,
                                          .caption = "Press",
                                          .cx = 120,
                                          .cy = 50,
                                          .controls = {
                                              {CtlKind::PushButton, kStart, "Start", 0, 7, 7, 50, 14},
                                              {CtlKind::LText, kEnd, "", 0, 7, 25, 50, 8},
                                              {CtlKind::LText, kClicks, "", 0, 60, 25, 50, 8},
                                          }});
    CPressDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    return FALSE;
  }
};

void RunPressAgainProgram(const std::string& png) {
  setenv("QV_SNAPSHOT", png.c_str(), 1);
  setenv("QV_SNAPSHOT_DELAY", "0.3", 1);
  setenv("QV_SNAPSHOT_PRESS", std::to_string(kStart).c_str(), 1);
  setenv("QV_SNAPSHOT_AFTER", std::to_string(kEnd).c_str(), 1);
  setenv("QV_SNAPSHOT_PRESS_AGAIN", "0.3", 1);
  alarm(30);  // without the second press no picture would ever end the program
  static CPressApp app;
  char arg0[] = "press_app";
  char* argv[] = {arg0, nullptr};
  platform::ui::RunApplication(1, argv);
  std::exit(3);
}

void RunSnapshotProgram(const std::string& png, bool busy, bool box = false, bool flicker = false) {
  setenv("QV_SNAPSHOT", png.c_str(), 1);
  setenv("QV_SNAPSHOT_DELAY", flicker ? "1.5" : "0.3", 1);
  // A window that never counts as idle would keep the program running.
  if (flicker) alarm(15);
  static CSnapshotApp app;
  app.busyWorker = busy;
  app.flickerWorker = flicker;
  app.withBox = box;
  char arg0[] = "snapshot_app";
  char* argv[] = {arg0, nullptr};
  platform::ui::RunApplication(1, argv);
  std::exit(3);  // never reached: the snapshot ends the program
}

struct CSigtermApp : CWinApp {
  bool withBox = false;
  BOOL InitInstance() override {
    RegisterSnapshotDialog();
    CSnapshotDlg dlg;
    m_pMainWnd = &dlg;
    if (withBox) {
      platform::ui::WhenDialogShown(kDlg, [](CWnd* w) {
        // The signal comes once the box is on the screen, in the box's own modal loop.
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [poll] {
          for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(top) && top->isVisible()) {
              poll->stop();
              poll->deleteLater();
              kill(getpid(), SIGTERM);
              return;
            }
        });
        poll->start(10);
        w->MessageBox("Waiting for the handler", "Info", MB_OK);
      });
    } else {
      platform::ui::WhenDialogShown(kDlg, [](CWnd*) { kill(getpid(), SIGTERM); });
    }
    INT_PTR r = dlg.DoModal();
    std::exit(r == IDCANCEL ? 7 : 8);
  }
};

// A dialog whose first Cancel only stops a run: the run's own thread then reports, in a box, a file it
// could not write, and the dialog stays open until the next Cancel.
class CRunningDlg : public CSnapshotDlg {
 public:
  void OnCancel() override {
    if (stopped_) {
      CDialog::OnCancel();
      return;
    }
    stopped_ = true;
    std::atomic<bool> done{false};
    std::thread run([this, &done] {
      boxAnswer = ::MessageBox(m_hWnd, " update file(D:\\SUM\\x.txt) fail ", "Info", MB_OK | MB_ICONERROR);
      done = true;
    });
    while (!done) ::PumpMessages();
    run.join();
  }
  int boxAnswer = 0;

 private:
  bool stopped_ = false;
};

struct CRunningApp : CWinApp {
  BOOL InitInstance() override {
    RegisterSnapshotDialog();
    CRunningDlg dlg;
    m_pMainWnd = &dlg;
    platform::ui::WhenDialogShown(kDlg, [](CWnd*) { kill(getpid(), SIGTERM); });
    INT_PTR r = dlg.DoModal();
    std::exit(r == IDCANCEL && dlg.boxAnswer == IDOK ? 7 : 8);
  }
};

void RunSigtermOnceDuringRun() {
  unsetenv("QV_SNAPSHOT");
  // A program that one signal cannot end would hold the test: the alarm ends it instead.
  alarm(30);
  static CRunningApp app;
  char arg0[] = "sigterm_run_app";
  char* argv[] = {arg0, nullptr};
  platform::ui::RunApplication(1, argv);
  std::exit(9);
}

void RunSigtermProgram(bool withBox) {
  unsetenv("QV_SNAPSHOT");
  static CSigtermApp app;
  app.withBox = withBox;
  char arg0[] = "sigterm_app";
  char* argv[] = {arg0, nullptr};
  platform::ui::RunApplication(1, argv);
  std::exit(9);
}

// A main window whose Cancel is refused while the confirmation it opened is on the screen.
constexpr UINT kConfirmDlg = 9502;

class CConfirmingDlg : public CSnapshotDlg {
 public:
  void OnCancel() override {
    if (!confirming_) CDialog::OnCancel();
  }
  void Confirm() {
    platform::ui::RegisterDialogTemplate({.id = kConfirmDlg,
                                          .caption = "Notice",
                                          .cx = 120,
                                          .cy = 50,
                                          .controls = {
                                              {CtlKind::DefPushButton, IDOK, "OK", 0, 10, 30, 40, 14},
                                              {CtlKind::PushButton, IDCANCEL, "Cancel", 0, 60, 30, 40, 14},
                                          }});
    confirming_ = true;
    CDialog confirm(kConfirmDlg, this);
    confirmAnswer = static_cast<int>(confirm.DoModal());
    confirming_ = false;
  }
  int confirmAnswer = 0;

 private:
  bool confirming_ = false;
};

struct CConfirmingApp : CWinApp {
  BOOL InitInstance() override {
    RegisterSnapshotDialog();
    CConfirmingDlg dlg;
    m_pMainWnd = &dlg;
    platform::ui::WhenDialogShown(kDlg, [&dlg](CWnd*) {
      platform::ui::WhenDialogShown(kConfirmDlg, [](CWnd*) { kill(getpid(), SIGTERM); });
      dlg.Confirm();
    });
    INT_PTR r = dlg.DoModal();
    std::exit(r == IDCANCEL && dlg.confirmAnswer == IDCANCEL ? 7 : 8);
  }
};

void RunSigtermDuringConfirmation() {
  unsetenv("QV_SNAPSHOT");
  alarm(30);  // a modal dialog the signal cannot close would hold the program for ever
  static CConfirmingApp app;
  char arg0[] = "sigterm_confirm_app";
  char* argv[] = {arg0, nullptr};
  platform::ui::RunApplication(1, argv);
  std::exit(9);
}

TEST(UiSnapshotDeathTest, QvSnapshotSavesTheMainWindowWhenIdleAndExitsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string png = DeathTestPath("qv_ui_snapshot_env");
  std::remove(png.c_str());
  EXPECT_EXIT(RunSnapshotProgram(png, true), ::testing::ExitedWithCode(0), "");
  std::string dump = ReadFile(png + ".txt");
  EXPECT_EQ(dump.rfind("0\tdialog\t1\t1\t", 0), 0u) << dump;
  EXPECT_NE(dump.find("\tSnapshot\n"), std::string::npos);
  EXPECT_NE(dump.find("1402\tcheckbox\t1\t0\t"), std::string::npos);
  EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull());
  std::remove(png.c_str());
  std::remove((png + ".txt").c_str());
}

TEST(UiSnapshotDeathTest, ARefreshSeenHalfDoneDoesNotKeepTheWindowFromBeingIdle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string png = DeathTestPath("qv_ui_snapshot_flicker");
  std::remove(png.c_str());
  EXPECT_EXIT(RunSnapshotProgram(png, false, false, true), ::testing::ExitedWithCode(0), "");
  // The picture shows the settled text, not the emptied control.
  const std::string dump = ReadFile(png + ".txt");
  EXPECT_NE(dump.find("\tLot NO\n"), std::string::npos) << dump;
  EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull());
  std::remove(png.c_str());
  std::remove((png + ".txt").c_str());
}

TEST(UiSnapshotDeathTest, TheSnapshotWaitsForWorkTheProgramOwes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string png = DeathTestPath("qv_ui_snapshot_owed"), done = png + ".done";
  std::remove(png.c_str());
  std::remove(done.c_str());
  EXPECT_EXIT(RunOwingProgram(png, done), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(done), "done") << "the picture was taken before the owed work ended";
  EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull());
  for (const std::string& f : {png, png + ".txt", done}) std::remove(f.c_str());
}

TEST(UiSnapshotDeathTest, ARefusedPressIsPressedAgainUntilTheJobStartsAndNeverAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string png = DeathTestPath("qv_ui_press_again");
  std::remove(png.c_str());
  EXPECT_EXIT(RunPressAgainProgram(png), ::testing::ExitedWithCode(0), "");
  const std::string dump = ReadFile(png + ".txt");
  // Pressed at the first show and once more 0.3 s later; not while the button is disabled, in the
  // 1.5 s before the job's end shows.
  EXPECT_NE(dump.find("\tended\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\tclicks 2\n"), std::string::npos) << dump;
  std::remove(png.c_str());
  std::remove((png + ".txt").c_str());
}

TEST(UiSnapshotDeathTest, AnOpenMessageBoxIsInThePictureAndTheDump) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string png = DeathTestPath("qv_ui_snapshot_box");
  std::remove(png.c_str());
  EXPECT_EXIT(RunSnapshotProgram(png, false, true), ::testing::ExitedWithCode(0), "");
  std::string dump = ReadFile(png + ".txt");
  EXPECT_EQ(dump.rfind("0\tdialog\t1\t1\t", 0), 0u) << dump;
  EXPECT_NE(dump.find("\tmessagebox\t1\t1\t"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\tWarning\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("65535\tstatic\t"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\tNO CodeBank Directory!\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("1\tbutton\t1\t1\t"), std::string::npos) << dump;
  std::remove(png.c_str());
  std::remove((png + ".txt").c_str());
}

TEST(UiSnapshotDeathTest, SigtermEndsTheProgramThroughItsCancel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunSigtermProgram(false), ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(RunSigtermProgram(true), ::testing::ExitedWithCode(7), "") << "an open message box does not hold it";
}

// One signal ends the program even when its first Cancel only stops a run, and a box that run then
// shows is answered at once, its text on stderr.
TEST(UiSnapshotDeathTest, OneSigtermEndsAProgramWhoseCancelFirstStopsARun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunSigtermOnceDuringRun(), ::testing::ExitedWithCode(7), "Info:  update file\\(D:\\\\SUM\\\\x.txt\\) fail");
}

// A modal dialog open over the main window is cancelled, as Esc would, so the main window's Cancel
// is no longer refused.
TEST(UiSnapshotDeathTest, SigtermClosesAnOpenModalDialog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunSigtermDuringConfirmation(), ::testing::ExitedWithCode(7), "");
}
