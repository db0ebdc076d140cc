// The long script functions over a 64 MB emulated flash on the emulator's timing model: the defect
// scan, a physical RW1Test without ECC check and a logical RWTest. Each reports the time the run
// took on the machine's clock against the bound the emulator works out from its record of the
// commands (the busiest bus and the host's own waits); the goal is a ratio within 1.15.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/world.h"
#include "flashprobe/flashprobe_app.h"
#include "flashprobe/res/dialogs.h"
#include "flashprobe/res/resource.h"
#include "flashprobe/usb_scan.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/app.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "testing/source_dir.h"
#include "testing/emulated_world/world_on_machine.h"

namespace {

using nlohmann::json;

// 512 blocks of 64 pages of 2 KB: 64 MB. Slot 1 a 0x31850801 (the scan's erase image is written
// for it), slot 2 a 0x34170100 (no timing patch before its reads).
json World() {
  json part = {{"name", "QV29F512TST"}, {"id", {0xEC, 0xDC, 0x10, 0x95, 0x54}}, {"dies", 1}, {"planes", 1},
               {"blocksPerDie", 512},   {"pagesPerBlock", 64},                  {"pageSize", 2048}, {"spareBytes", 64}};
  json timing = {{"enabled", true}, {"commandLatencyUs", 30}, {"readMBps", 20}, {"writeMBps", 10}, {"aheadMs", 40}};
  auto drive = [&](const char* serial, const char* chip) {
    return json{{"drive",
                 {{"serial", serial}, {"chipId", chip}, {"flashPart", "QV29F512TST"}, {"produced", true},
                  {"jobMs", 300}, {"timing", timing}}}};
  };
  json ports = json::array({drive("QVFPBENCH000000000000001", "0x31850801"),
                            drive("QVFPBENCH000000000000002", "0x34170100"), nullptr, nullptr});
  return {{"hostControllers", json::array({{{"name", "HC0"}, {"rootHubName", "USB#ROOT_HUB20#4&2a1b3c4d&0"}}})},
          {"hubs", json::array({{{"name", "USB#ROOT_HUB20#4&2a1b3c4d&0"}, {"ports", ports}}})},
          {"flashParts", json::array({part})}};
}

struct Bench {
  platform::ScopedMachine scope;
  std::shared_ptr<emu::World> world;
  std::unique_ptr<CFlashProbeDlg> dlg;
  std::unique_ptr<platform::ui::TestDriver> ui;
  std::string error;

  bool Open(int slot) {
    platform::ui::EnsureApplication();
    RegisterFlashProbeResources();
    flashprobe::ResetScanState();
    std::memset(g_lastLoadedFlashId, 0, sizeof g_lastLoadedFlashId);  // a new page loads its lists again
    world = qvtest::InstallWorld(scope, World(), error);
    if (!world) return false;
    const auto work = std::filesystem::path(scope.stateDir()) / "bench";
    std::filesystem::copy(qvtest::SourceDir(__FILE__, 3) / "install" / "flashprobe", work,
                          std::filesystem::copy_options::recursive);
    FILE* f = std::fopen((work / "default.ini").c_str(), "wb");
    if (!f) return false;
    std::fputs("[OTHERS]\r\nFANormal=0\r\nUNIQUEID=0\r\n", f);
    std::fclose(f);
    SetCurrentDirectory(work.c_str());
    dlg = std::make_unique<CFlashProbeDlg>();
    if (!dlg->Create(IDD_FLASHPROBE_DIALOG)) return false;
    ui = std::make_unique<platform::ui::TestDriver>(dlg.get());
    ui->Press(IDC_RESCAN);
    platform::ui::WhenDialogShown(IDD_FLASH_PN, [](CWnd* pn) { platform::ui::TestDriver(pn).Press(IDOK); });
    const int radios[2] = {IDC_DEVICE1, 1043};
    if (!ui->Press(radios[slot - 1]) || !ui->Press(IDC_GET_INFO)) return false;
    return ui->Text(IDC_GET_INFO) == "Get Info*";
  }
  ~Bench() {
    if (dlg && dlg->m_hWnd) dlg->DestroyWindow();
    ui.reset();
    dlg.reset();
    flashprobe::ResetScanState();
  }
  // Runs one script line; false unless it passed.
  bool Run(const std::string& line) {
    dlg->m_flashTest.SetDlgItemText(IDC_INFO, "");
    dlg->m_flashTest.SetDlgItemText(IDC_SCRIPT, line.c_str());
    dlg->m_flashTest.OnExecution();
    const std::string info = ui->Text(IDC_INFO);
    return info.find("-->Pass") != std::string::npos && info.find("Error Message") == std::string::npos;
  }
};

void RunScript(benchmark::State& state, int slot, const std::string& line) {
  Bench bench;
  if (!bench.Open(slot)) {
    state.SkipWithError(("the bench did not open: " + bench.error).c_str());
    return;
  }
  double ratio = 0, passMs = 0, boundMs = 0;
  for (auto _ : state) {
    bench.world->timingTrace().Clear();
    bench.world->timingTrace().SetEnabled(true);
    if (!bench.Run(line)) state.SkipWithError("the script did not pass");
    bench.world->timingTrace().SetEnabled(false);
    const emu::PassBound b = emu::ComputePassBound(bench.world->timingTrace().Timelines());
    ratio = b.Ratio();
    passMs = static_cast<double>(b.passUs) / 1000.0;
    boundMs = static_cast<double>(b.boundUs) / 1000.0;
  }
  state.counters["machine_ms"] = passMs;
  state.counters["bound_ms"] = boundMs;
  state.counters["ratio"] = ratio;
}

void BM_ScanDef64MB(benchmark::State& state) {
  RunScript(state, 1, "(ScanDef,SEQN,Physical,0,0,0,0,All,,BP__NO,ECCCHK__NO,)\r\n");
}
void BM_RW1TestPhysical64MB(benchmark::State& state) {
  RunScript(state, 2, "(RW1Test,SEQN,Physical,0,0,0,0,All,,BP__NO,ECCCHK__NO,)\r\n");
}
void BM_RWTestLogical(benchmark::State& state) {
  RunScript(state, 2, "(RWTest,SEQN,Logical,0,0,0,0,All,,BP__NO,ECCCHK__NO,)\r\n");
}
// Reported only: one sector a command with a status read after each (and the timing patch's wait
// on the chips that take it), over the first block.
void BM_RW1TestEccCheck1Block(benchmark::State& state) {
  RunScript(state, 1, "(RW1Test,SEQN,Physical,0,0,0,0,Sectros,256,BP__NO,ECCCHK_YES,)\r\n");
}
BENCHMARK(BM_ScanDef64MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RW1TestPhysical64MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RWTestLogical)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RW1TestEccCheck1Block)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
