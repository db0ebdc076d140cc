// Edition 1.3's whole pass on its emulated line, as the program runs it (the world of QV_WORLD, the
// working folder the current one), with the emulator's record switched on from the start. Once the
// line's handler has ended its session (its last step, UNLOCK, answered): one line with the pass (first drive command sent to last answered) beside the
// shortest time edition 1.3's line allows, and the host CPU per drive. Run by tools/bench-pass.sh.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "emulator/world.h"
#include "platform/machine/emulated_machine.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "production/device/serial_link.h"
#include "production/edition13/run/production_tool_app13.h"
#include "production/edition13/run/tool_settings13.h"
#include "production/run/app_globals.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The handler's transcript holds the tool's answer to its last step.
bool SessionEnded(const std::string& transcript) {
  std::ifstream in(transcript);
  std::string line;
  while (std::getline(in, line))
    if (line.find(" < UNLOCK_ACK") != std::string::npos) return true;
  return false;
}

void Report(emu::TimingTrace& trace) {
  trace.SetEnabled(false);
  const double cpu = CpuSeconds();
  // The tool's drive wait counts the present drives this many one-second ticks in a row (its setting).
  const int ticks = g_SerialSettings.HubDevEqlMRXDevTimes;
  const auto timelines = trace.Timelines();
  const emu::PassBound b = emu::ComputePassBound(timelines, emu::Edition13LineRules(ticks));
  const int drives = static_cast<int>(timelines.size());
  std::printf("BENCH ap13 %2d ports: pass %7.2f s, bound %7.2f s (bus %.2f, port %.2f, restarts %.2f, test %.2f), "
              "ratio %.3f, cpu/drive %.3f s\n",
              drives, b.passUs / 1e6, b.boundUs / 1e6, b.busUs / 1e6, b.portUs / 1e6, b.restartsUs / 1e6,
              b.mediaTestUs / 1e6, b.Ratio(), drives > 0 ? cpu / drives : 0.0);
  std::fflush(stdout);
  if (std::getenv("QV_BENCH_TIMELINE")) {
    std::int64_t t0 = INT64_MAX;
    for (const auto& p : timelines) for (const auto& c : p.commands) t0 = std::min(t0, c.startUs);
    auto sec = [t0](std::int64_t us) { return (us - t0) / 1e6; };
    for (const auto& p : timelines) {
      std::printf("  %s: first %.2f last %.2f", p.id.c_str(), sec(p.commands.front().startUs), sec(p.commands.back().endUs));
      for (const auto& j : p.jobs) std::printf(" job %.2f-%.2f", sec(j.fromUs), sec(j.toUs));
      for (const auto& r : p.restarts) std::printf(" off %.2f-%.2f", sec(r.fromUs), sec(r.toUs));
      for (std::size_t i = 1; i < p.commands.size(); ++i)
        if (p.commands[i].startUs - p.commands[i - 1].endUs > 300000)
          std::printf(" [%02X %.2f gap %.2f]", p.commands[i].opcode, sec(p.commands[i].startUs), (p.commands[i].startUs - p.commands[i - 1].endUs) / 1e6);
      std::printf("\n");
      if (std::getenv("QV_BENCH_OPS")) {
        std::map<int, std::pair<int, double>> ops;
        for (std::size_t i = 1; i < p.commands.size(); ++i) {
          auto& o = ops[p.commands[i].opcode];
          ++o.first;
          o.second += (p.commands[i].startUs - p.commands[i - 1].endUs) / 1e6;
        }
        for (auto& [op, v] : ops) std::printf("    op %02X: %d commands, %.2f s before them\n", op, v.first, v.second);
      }
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::Machine& machine = platform::LoadCurrentMachineOrExit();
  auto* emulated = dynamic_cast<platform::EmulatedMachine*>(&machine);
  if (emulated == nullptr || emulated->world() == nullptr) {
    std::fprintf(stderr, "QV_WORLD names no world: nothing to measure\n");
    return 2;
  }
  emu::TimingTrace& trace = emulated->world()->timingTrace();
  trace.SetEnabled(true);

  const std::string transcript = std::string(std::getenv("QV_WORLD")) + ".state/com1-handler.txt";
  std::thread([&trace, transcript] {
    while (!SessionEnded(transcript)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Report(trace);
    std::_Exit(0);
  }).detach();

  // As the program's own main.
  static CInstanceMutex instanceMutex(e13::kInstanceMutexName);
  static e13::CProductionToolApp theApp(instanceMutex);
  SerialNumberLock();
  LogLineLock();
  return platform::ui::RunApplication(argc, argv);
}
