// A whole production pass on an emulated line of n drives of one platform with the emulator's timing
// model on, measured against the shortest time the line allows (the emulator's record of the pass).
#pragma once

#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

#include "emulator/timing_trace.h"
#include "testing/production/run/scan_fixture.h"

namespace scantest {

// A USB 2.0 high-speed line: per-command latency of a bulk-only transfer, the bus's useful rates.
// The drives may answer up to 20 machine ms ahead of the bus, which keeps the time they owe.
inline json UsbTwoTiming() { return {{"commandLatencyUs", 250}, {"readMBps", 32}, {"writeMBps", 24}, {"aheadMs", 100}}; }

struct PassFigures {
  emu::PassBound bound;
  std::vector<emu::PortTimeline> timelines;
  std::vector<int> codes;     // error code per port, ports 1..n
  double cpuSeconds = 0;      // host CPU time of the whole process during the pass
  double wallSeconds = 0;
};

class PassLineTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // The drives carry no parameter copy of their own: the user density leaves it unchecked.
    SetConfigValue("QV4764_SLC_4G.cfg", "TAGNAME_CARD_SIZE_MODE", "1");
  }

  // Replaces the value line below "[tag]" and its comment lines in a configuration of the folder.
  void SetConfigValue(const std::string& file, const std::string& tag, const std::string& value) {
    std::string cfg = folder_->Read(file);
    std::size_t at = cfg.find("[" + tag + "]");
    ASSERT_NE(at, std::string::npos) << tag;
    for (;;) {
      at = cfg.find('\n', at) + 1;
      if (cfg.compare(at, 2, "//") != 0) break;
    }
    std::size_t end = cfg.find_first_of("\r\n", at);
    cfg.replace(at, end - at, value);
    folder_->Write(file, cfg);
  }

  // n drives of one chip on ports 1..n (hub A ports 1-8, hub B ports 9-16), all on one bus.
  void LoadLine(int n, const std::string& chip, const std::string& part = kPart) {
    json a = Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {}), b = Hub("USB#Vid_05e3&Pid_0608#5&1&0&2", 2, {});
    for (int port = 1; port <= n; ++port) {
      char serial[32];
      std::snprintf(serial, sizeof serial, "QVBENCH%05d", port);
      json d = Drive(serial, chip, {{"id", "p" + std::to_string(port)}, {"flashPart", part}, {"timing", UsbTwoTiming()}});
      (port <= 8 ? a : b)["ports"][(port - 1) % 8] = json{{"drive", d}};
    }
    Load(json::array({a, b}));
    platform::Machine* m = &scoped_.machine();
    world_->SetSleep([m](std::int64_t ms) { m->clock().SleepMs(ms); });
  }

  static bool WaitUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      // As a dialog's own loop: asleep until a worker sends, so that neither a spinning pump takes a
      // core off the pass nor a timed rest holds every worker's window call.
      platform::ui::WaitForMessages(5);
    }
    return done();
  }

  static double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }

  // Runs one pass of the loaded line by Auto-LLF, the scan held off so that only the pass is recorded.
  PassFigures Pass(int n) {
    PassFigures f;
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(WaitFor([&] { return dlg.DrivesFound() == n; })) << dlg.DrivesFound();
      for (int port = 1; port <= n; ++port)
        ASSERT_TRUE(WaitFor([&] { return d.Visible(kPortTileIds[port].field) && dlg.m_ports[port].szDevicePath[0]; }));
      ASSERT_TRUE(dlg.PauseScanThread());
      emu::TimingTrace& trace = world_->timingTrace();
      trace.Clear();
      trace.SetEnabled(true);
      const double cpu = CpuSeconds();
      const auto wall = std::chrono::steady_clock::now();
      ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
      ASSERT_TRUE(WaitUntil([&] { return !dlg.RunThreadActive(); }, std::chrono::minutes(10)));
      f.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
      f.cpuSeconds = CpuSeconds() - cpu;
      trace.SetEnabled(false);
      f.timelines = trace.Timelines();
      f.bound = emu::ComputePassBound(f.timelines);
      for (int port = 1; port <= n; ++port) f.codes.push_back(dlg.m_ports[port].nErrorCode);
      dlg.ResumeScanThread();
    });
    return f;
  }
};

}  // namespace scantest
