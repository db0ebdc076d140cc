// The bench of install/worlds/mender.json in a fresh copy of install/diskmender/ (D:), with the
// world changed as a test asks; runs the main window through START and its warning and judges the
// recovered drive from outside.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/temp_folder/working_folder.h"
#include "diskmender/tests/support/volume_judge.h"
#include "emulator/drive.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/ui_types.h"
#include "testing/stepped_clock.h"

namespace dmtest {

struct WindowRun {
  std::string log;
  int progress = -1;
  bool exitEnabledAfter = false;
  std::string devicePath;
  bool deviceDeleted = false;  // the run's device object is gone
  bool volumeClosed = false;   // and the drive's handle closed
  int warnings = 0;
  bool windowOpenAfter = false;  // presses made during the run did not end the window
};

class MenderBench {
 public:
  // The clock stands still but for the run's own pauses: the run is its one thread that sleeps, so
  // its polls, time-outs and the drives' comings and goings fall at exact machine times and cost no
  // real time.
  static constexpr double kHeldClock = 0;

  // change: edits the world document (the damaged drive is hubs/0/ports/1/drive) before it loads.
  // clockSpeed: machine time against real time, or kHeldClock.
  explicit MenderBench(const std::function<void(nlohmann::json&)>& change = {}, double clockSpeed = 400);
  ~MenderBench();

  const WorkingFolder& folder() const { return folder_; }
  // START, OK in the warning, the run to its end; then the log and the progress bar as shown.
  // pressDuringRun: START and the window's close command are also pressed while the run is active.
  // warningAnswer: the button pressed in the warning.
  WindowRun Run(bool checkBox1005 = false, bool pressDuringRun = false, int warningAnswer = IDOK);
  // The chip id the drive behind a device path answers; 0 when it does not.
  std::uint32_t ChipIdAt(const std::string& devicePath);
  // One sector of the drive behind a device path; empty when it cannot be read.
  std::vector<std::uint8_t> SectorAt(const std::string& devicePath, std::uint32_t lba);
  // The emulated drive on port `port` of the root hub (the damaged drive is on port 1).
  emu::Drive& DriveOnPort(int port);
  // The recovered drive's volume, read through the drive letter and judged by the outside tools.
  Judged JudgeDrive(const std::string& devicePath);

 private:
  WorkingFolder folder_{"mender"};
  std::unique_ptr<platform::ScopedMachine> scope_;
  std::optional<qvtest::SteppedClock> held_;
};

nlohmann::json& DamagedDrive(nlohmann::json& world);

}  // namespace dmtest
