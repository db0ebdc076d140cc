// Edition 1.3's whole pass on its emulated line, as the program runs it (the world of QV_WORLD, the
// working folder the current one), with the emulator's record switched on from the start. Once the
// line's handler has ended its session (its last step, UNLOCK, answered): one line with the pass (first drive command sent to last answered) beside the
// shortest time edition 1.3's line allows, and the host CPU per drive; then the same pass counted
// from each drive's power-on by START_TEST. Run by tools/bench-pass.sh.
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
#include "production/edition13/bench/timelines13.h"
#include "production/edition13/run/production_tool_app13.h"
#include "production/edition13/config/tool_settings13.h"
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
  // The same from the drives' power-on by START_TEST: the program's start-up scan reaches them
  // before the board's opening switches them off, and the handler's session opens after it.
  const emu::PassBound p = emu::ComputePassBound(emu::SinceFirstPlug(timelines), emu::Edition13LineRules(ticks));
  const int drives = static_cast<int>(timelines.size());
  std::printf("BENCH ap13 %2d ports: pass %7.2f s, bound %7.2f s (bus %.2f, port %.2f, restarts %.2f, test %.2f, "
              "shared bus %.2f), ratio %.3f, cpu/drive %.3f s; from power-on %.2f s against %.2f s (%.3f)\n",
              drives, b.passUs / 1e6, b.boundUs / 1e6, b.busUs / 1e6, b.portUs / 1e6, b.restartsUs / 1e6,
              b.mediaTestUs / 1e6, b.sharedBusUs / 1e6, b.Ratio(), drives > 0 ? cpu / drives : 0.0, p.passUs / 1e6,
              p.boundUs / 1e6, p.Ratio());
  std::fflush(stdout);
  PrintTimelines13(timelines);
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
