// One heartbeat of the PC lock: the full-screen repaint of the scrolling text and the search for the
// drive that left, as the lock window's 100 ms timer runs them. Two cases: no drive plugged (the
// search finds nothing) and another maker drive plugged (it is found and its info sector read and
// hashed every tick). Counters: "tick_ms", the wall time of one tick, and "share", that time over
// the 100 ms the tick has (goal: at most 0.10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/win/registry.h"
#include "qelpad/drive_access.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/utility_machine.h"

namespace {

using platform::ui::TestDriver;

constexpr int kTicks = 300;

void SetValue(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY k = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                     nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueEx(k, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(k);
}

void SetByte(const char* name, BYTE value) { SetValue(name, REG_BINARY, &value, 1); }

// Runs the panel once; `body` runs after its first command.
void RunPanel(const std::function<void(CMainPanelDlg*)>& body) {
  platform::ui::WhenDialogShown(102, [&](CWnd* w) {
    auto* panel = static_cast<CMainPanelDlg*>(w);
    if (TestDriver::PumpUntil([&] { return panel->m_firstCommand == 0; })) body(panel);
    w->PostMessage(WM_CLOSE);
  });
  CMainPanelDlg panel;
  panel.DoModal();
}

void Run(benchmark::State& state, bool otherDrivePlugged) {
  qelpad::test::UtilityMachine m;
  platform::ui::EnsureApplication();
  RegisterUtilityResources();
  g_driveAccess.Initialize();
  g_driveAccess.m_restartPending = 1;  // no About window, no plug-in prompt
  SetByte("PanelEnable", 1);
  SetByte("PCLock", 1);
  SetByte("LockTime", 7);  // Forever: the bench's ticks never end the lock
  const char text[] = "This computer is locked";
  SetValue("LockText", REG_SZ, text, sizeof text);
  // A first run with the drive stores its identity; the drive then leaves and the lock starts.
  RunPanel([](CMainPanelDlg*) {});
  m.drive().Pull();
  m.devices().Refresh();
  double seconds = 0;
  long ticks = 0;
  bool locked = false;
  RunPanel([&](CMainPanelDlg* panel) {
    CLockWnd& lock = panel->LockWindow();
    if (!TestDriver::PumpUntil([&] { return lock.m_isLocked != 0; })) return;
    locked = true;
    lock.KillTimer(CLockWnd::kLockTimer);  // the bench's ticks stand in for the timer
    if (otherDrivePlugged) {
      // The same model with other info sector contents: found each tick, never the one that left.
      const std::string sector = m.stateDir() + "/world/maker/info/001.bin";
      std::vector<char> bytes(512);
      std::ifstream(sector, std::ios::binary).read(bytes.data(), 512);
      bytes[300] = static_cast<char>(bytes[300] ^ 0xA5);
      std::ofstream(sector, std::ios::binary | std::ios::trunc).write(bytes.data(), 512);
      m.drive().Plug();
      m.devices().Refresh();
    }
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kTicks; ++i) lock.SendMessage(WM_TIMER, CLockWnd::kLockTimer);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ticks += kTicks;
    }
    if (lock.m_isLocked != 1) state.SkipWithError("the lock opened for another drive");
  });
  g_driveAccess.CloseDrive();
  if (!locked || ticks == 0) {
    state.SkipWithError("the lock did not start");
    return;
  }
  state.counters["tick_ms"] = seconds * 1000 / double(ticks);
  state.counters["share"] = seconds / double(ticks) / 0.100;
  state.counters["screen_w"] = GetSystemMetrics(SM_CXSCREEN);
  state.counters["screen_h"] = GetSystemMetrics(SM_CYSCREEN);
}

void BM_LockTickNoDrive(benchmark::State& state) { Run(state, false); }
void BM_LockTickOtherDrive(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_LockTickNoDrive)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LockTickOtherDrive)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
