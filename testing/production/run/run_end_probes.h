// Probes of a run's end: a dialog whose ending run threads are held, and a watch on the Auto-LLF
// button's lock-out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "production/device/handler_protocol.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/res/resource.h"
#include "testing/wait_until.h"

namespace scantest {

// A main dialog whose run threads, once their run is over and the handler may hear of it, stay in
// their last steps until the next Auto-LLF has come, as a loaded machine can hold them; each then
// makes one more call to the window, as an ending run thread does.
template <class Dialog>
class EndingHeld : public Dialog {
 public:
  void OnAutoLlf() override {
    {
      std::lock_guard lock(mutex_);
      ++presses_;
    }
    changed_.notify_all();
    Dialog::OnAutoLlf();
    ++pressesDone;
  }
  void RunProduction() override {
    Dialog::RunProduction();
    {
      std::unique_lock lock(mutex_);
      const int run = ++runs_;
      changed_.wait(lock, [&] { return presses_ > run || released_; });
    }
    this->IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY);
  }
  // Lets every run thread end.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  int Runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  // Auto-LLF presses that have returned.
  std::atomic<int> pressesDone{0};

  // Releases the dialog's run threads when a test's body ends, however it ends.
  struct LetGo {
    EndingHeld& dialog;
    ~LetGo() { dialog.Release(); }
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int presses_ = 0, runs_ = 0;
  bool released_ = false;
};

// Subclasses the Auto-LLF button and notes, at each disabling, whether the handler had already been
// told that the run was over. Use it on the UI thread.
struct AutoLlfLockOutWatch : CButton {
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ENABLE && wParam == FALSE) endRaised.push_back((HandlerFlags() & kHandlerRunFinished) != 0);
    return CButton::WindowProc(message, wParam, lParam);
  }
  std::vector<bool> endRaised;
};

// Locks the tool as the handler's LOCK does and enables Auto-LLF as its START_TEST does; `runOnce`
// presses it and waits for the run's thread. Checks that the run disabled Auto-LLF again before it
// raised its end for the handler, which then stays raised: no handler may be on the line.
template <class Dialog>
inline void ExpectLockOutBeforeTheRunsEnd(Dialog& dlg, platform::ui::TestDriver& d,
                                          const std::function<bool()>& runOnce) {
  AutoLlfLockOutWatch watch;
  dlg.LockControls();
  ASSERT_FALSE(d.Enabled(IDC_AUTO_LLF));
  ASSERT_TRUE(watch.SubclassDlgItem(IDC_AUTO_LLF, &dlg));
  watch.EnableWindow(TRUE);
  const bool ran = runOnce();
  watch.UnsubclassWindow();
  ASSERT_TRUE(ran);
  EXPECT_FALSE(d.Enabled(IDC_AUTO_LLF));
  EXPECT_NE(HandlerFlags() & kHandlerRunFinished, 0);
  ASSERT_FALSE(watch.endRaised.empty());
  EXPECT_FALSE(watch.endRaised.back()) << "Auto-LLF was disabled after the run's end was raised for the handler";
}

// Shows `dlg`; once `ready` holds (the drives are shown), queues an Auto-LLF press, as the handler's
// START_TEST posts it, and then presses Cancel, whose own waiting serves the press. No run may start
// under the ending dialog.
template <class Dialog>
void ExpectExitRefusesAQueuedAutoLlf(Dialog& dlg, const std::function<void(platform::ui::TestDriver&)>& ready) {
  bool pressed = false;
  platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
    platform::ui::TestDriver d(shown);
    ready(d);
    // A failed wait ends the dialog rather than leave the test hanging in it.
    const bool enabled = !::testing::Test::HasFatalFailure() && d.Enabled(IDC_AUTO_LLF);
    if (!enabled) {
      ADD_FAILURE() << "Auto-LLF is not enabled";
      dlg.EndDialog(IDCANCEL);
      return;
    }
    ::PostMessage(shown->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(IDC_AUTO_LLF, BN_CLICKED),
                  reinterpret_cast<LPARAM>(shown->GetDlgItem(IDC_AUTO_LLF)->GetSafeHwnd()));
    pressed = true;
    shown->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  ASSERT_TRUE(pressed);
  EXPECT_FALSE(dlg.RunThreadActive()) << "a run started under the ending dialog";
  // A run that did start must not outlive the test's line.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return !dlg.RunThreadActive(); }, std::chrono::seconds(120)));
}

}  // namespace scantest
