// Windows touched from worker threads: sends run on the UI thread and wait; posts are queued.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"

using platform::ui::CtlKind;
using platform::ui::TestDriver;

namespace {

constexpr UINT kDlg = 9301;

void RegisterThreadDialog() {
  platform::ui::RegisterDialogTemplate({.id = kDlg,
                                        .caption = "Threads",
                                        .cx = 200,
                                        .cy = 80,
                                        .controls = {
                                            {CtlKind::LText, 1200, "", 0, 7, 7, 100, 8},
                                            {CtlKind::Progress, 1201, "", 0, 7, 20, 100, 10},
                                            {CtlKind::AutoRadioButton, 1202, "Erase none", WS_GROUP, 7, 35, 60, 10},
                                            {CtlKind::AutoRadioButton, 1203, "Erase all", 0, 7, 47, 60, 10},
                                        }});
}

class CThreadDlg : public CDialog {
 public:
  CThreadDlg() : CDialog(kDlg) {}
  std::vector<std::thread::id> handlerThreads;
  LRESULT OnWork(WPARAM w, LPARAM) {
    handlerThreads.push_back(std::this_thread::get_id());
    return static_cast<LRESULT>(w) * 2;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CThreadDlg, CDialog)
  ON_MESSAGE(WM_USER + 1, &CThreadDlg::OnWork)
END_MESSAGE_MAP()

}  // namespace

TEST(UiThreads, WorkersSendToControlsWhileTheUiThreadPumpsAndWaits) {
  RegisterThreadDialog();
  CThreadDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  dlg.ShowWindow(SW_SHOW);
  dlg.CheckRadioButton(1202, 1203, 1202);
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<int> running{4};
  std::atomic<int> wrongResults{0};
  std::atomic<int> radioSeen{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 1; i <= 50; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "worker %d step %d", t, i);
        dlg.SetDlgItemText(1200, text);
        static_cast<CProgressCtrl*>(dlg.GetDlgItem(1201))->SetPos(i * 2);
        if (dlg.SendMessage(WM_USER + 1, static_cast<WPARAM>(i)) != i * 2) ++wrongResults;
        if (dlg.IsDlgButtonChecked(1202) == BST_CHECKED) ++radioSeen;
      }
      --running;
    });
  }
  // The run thread's wait: pump until every worker is done.
  while (running > 0) PumpMessages();
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrongResults.load(), 0);
  EXPECT_EQ(radioSeen.load(), 200);
  ASSERT_EQ(dlg.handlerThreads.size(), 200u);
  for (auto id : dlg.handlerThreads) EXPECT_EQ(id, ui);
  TestDriver d(&dlg);
  EXPECT_EQ(d.Text(1200).substr(d.Text(1200).size() - 7), "step 50");
  EXPECT_EQ(static_cast<CProgressCtrl*>(dlg.GetDlgItem(1201))->GetPos(), 100);
}

TEST(UiThreads, PostedMessagesAreHandledInOrderOnTheUiThread) {
  RegisterThreadDialog();
  CThreadDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  std::thread poster([&] {
    for (int i = 0; i < 20; ++i) dlg.PostMessage(WM_USER + 1, static_cast<WPARAM>(i));
  });
  poster.join();
  EXPECT_TRUE(dlg.handlerThreads.empty()) << "a post only queues";
  EXPECT_TRUE(TestDriver::PumpUntil([&] { return dlg.handlerThreads.size() == 20; }));
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(UiThreads, PeekMessageReturnsPostedMessagesForDispatch) {
  RegisterThreadDialog();
  CThreadDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  dlg.PostMessage(WM_USER + 1, 21);
  MSG msg{};
  int seen = 0;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_USER + 1) ++seen;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  EXPECT_LE(seen, 1);
  EXPECT_EQ(dlg.handlerThreads.size(), 1u) << "dispatched exactly once";
}

TEST(UiThreads, ASendToADestroyedWindowReturnsAtOnce) {
  RegisterThreadDialog();
  CThreadDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  HWND h = dlg.m_hWnd;
  dlg.DestroyWindow();
  std::atomic<LRESULT> r{-1};
  std::thread t([&] { r = ::SendMessage(h, WM_USER + 1, 4, 0); });
  t.join();
  EXPECT_EQ(r.load(), 0);
}

namespace {
class CStopDlg : public CDialog {
 public:
  CStopDlg() : CDialog(kDlg) {}
  std::atomic<int> running{0};
  int updatesSeen = 0;
  // A handler that waits for workers, pumping, as Stop and the run thread do.
  LRESULT OnStop(WPARAM, LPARAM) {
    running = 3;
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
      workers.emplace_back([this, t] {
        for (int i = 0; i < 30; ++i) SetDlgItemText(1200, ("port " + std::to_string(t)).c_str());
        PostMessage(WM_USER + 3);
        --running;
      });
    while (running > 0) PumpMessages();
    for (auto& w : workers) w.join();
    return 0;
  }
  LRESULT OnUpdate(WPARAM, LPARAM) {
    ++updatesSeen;
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CStopDlg, CDialog)
  ON_MESSAGE(WM_USER + 2, &CStopDlg::OnStop)
  ON_MESSAGE(WM_USER + 3, &CStopDlg::OnUpdate)
END_MESSAGE_MAP()
}  // namespace

TEST(UiThreads, AHandlerThatPumpsWhileWaitingLetsWorkersSendWithoutDeadlock) {
  RegisterThreadDialog();
  CStopDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  dlg.SendMessage(WM_USER + 2);
  EXPECT_EQ(dlg.running.load(), 0);
  EXPECT_EQ(TestDriver(&dlg).Text(1200).substr(0, 5), "port ");
  EXPECT_TRUE(TestDriver::PumpUntil([&] { return dlg.updatesSeen == 3; }));
}

namespace {
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
}  // namespace

TEST(UiThreads, WaitForMessagesWakesForASenderAndOtherwiseSleeps) {
  RegisterThreadDialog();
  CThreadDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  using Clock = std::chrono::steady_clock;

  // A worker's send ends the wait long before its limit, whether it comes before or during it.
  for (int round = 0; round < 20; ++round) {
    std::atomic<LRESULT> r{0};
    const std::size_t handled = dlg.handlerThreads.size();
    std::thread worker([&] { r = ::SendMessage(dlg.m_hWnd, WM_USER + 1, 5, 0); });
    const auto start = Clock::now();
    while (dlg.handlerThreads.size() == handled && Clock::now() - start < std::chrono::seconds(60))
      platform::ui::WaitForMessages(60000);
    worker.join();
    ASSERT_EQ(r.load(), 10) << round;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << round;
  }

  // With nothing to do it sleeps: a third of a second of waiting takes little of the thread's time.
  const double cpuBefore = ThreadCpuMs();
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(300)) platform::ui::WaitForMessages(50);
  EXPECT_LT(ThreadCpuMs() - cpuBefore, 100.0);
}

// A UI thread that waits without pumping for a thread it stops (a serial reader) refuses that
// thread's sends: they are answered "not run" at once, other threads' sends wait and run later.
TEST(UiThreads, WhileTheUiThreadRefusesSendsARefusableSenderIsAnsweredAndOthersWait) {
  RegisterThreadDialog();
  CThreadDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  const HWND h = dlg.m_hWnd;
  std::atomic<LRESULT> refused{-1};
  std::atomic<LRESULT> plain{-1};
  std::atomic<LRESULT> later{-1};
  std::thread plainSender;
  {
    platform::ui::RefuseSends refuse;
    // Joined without pumping: only the refusal lets it end.
    std::thread refusable([&] {
      platform::ui::RefusableSends scope;
      refused = ::SendMessage(h, WM_USER + 1, 4, 0);
    });
    refusable.join();
    plainSender = std::thread([&] { plain = ::SendMessage(h, WM_USER + 1, 5, 0); });
  }
  EXPECT_EQ(refused.load(), 0);
  EXPECT_TRUE(TestDriver::PumpUntil([&] { return plain.load() != -1; }));
  plainSender.join();
  EXPECT_EQ(plain.load(), 10);
  EXPECT_EQ(dlg.handlerThreads.size(), 1u) << "the refused send never ran";
  // Once the refusal ends, a refusable sender is served as any other.
  std::thread again([&] {
    platform::ui::RefusableSends scope;
    later = ::SendMessage(h, WM_USER + 1, 6, 0);
  });
  EXPECT_TRUE(TestDriver::PumpUntil([&] { return later.load() != -1; }));
  again.join();
  EXPECT_EQ(later.load(), 12);
}

// A sender counts as waiting from the moment its call is queued until the call has run or been
// dropped: a test holding the machine clock still tells a thread parked on the UI thread from one
// that is still working.
TEST(UiThreads, SendersWaitingCountsTheThreadsParkedOnTheUiThread) {
  RegisterThreadDialog();
  CThreadDlg dlg;
  ASSERT_TRUE(dlg.Create(kDlg));
  const HWND h = dlg.m_hWnd;
  ASSERT_EQ(platform::ui::SendersWaiting(), 0);
  std::atomic<LRESULT> results[2] = {-1, -1};
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i)
    senders.emplace_back([&, i] { results[i] = ::SendMessage(h, WM_USER + 1, 3 + i, 0); });
  // Not pumped: both stay queued however long the UI thread takes to look.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (platform::ui::SendersWaiting() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(platform::ui::SendersWaiting(), 2);
  EXPECT_TRUE(dlg.handlerThreads.empty());
  {
    // A refused send never waits.
    platform::ui::RefuseSends refuse;
    std::thread refusable([&] {
      platform::ui::RefusableSends scope;
      EXPECT_EQ(::SendMessage(h, WM_USER + 1, 9, 0), 0);
    });
    refusable.join();
    EXPECT_EQ(platform::ui::SendersWaiting(), 2);
  }
  EXPECT_TRUE(TestDriver::PumpUntil([&] { return results[0].load() != -1 && results[1].load() != -1; }));
  for (auto& t : senders) t.join();
  EXPECT_EQ(results[0].load(), 6);
  EXPECT_EQ(results[1].load(), 8);
  EXPECT_EQ(platform::ui::SendersWaiting(), 0);
}
