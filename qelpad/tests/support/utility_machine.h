// An emulated machine with one maker drive of platform 0x3417 in a hub port, its letter given at
// once, its commands traced: the ground the utility's tests stand on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/drive.h"
#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"

namespace qelpad::test {

struct DriveSetup {
  std::uint32_t chipId = 0x34170100;
  std::uint64_t capacity = 65536;
  std::uint64_t privateSectors = 16384;  // 0: no zones
  bool present = true;
  std::string faults = "";  // the drive's "faults" entry of a world file, as JSON text
};

// Runs on the drive's state folder before the world starts (e.g. to put file systems on it).
using PrepareDrive = std::function<void(const std::string& folder)>;

class UtilityMachine {
 public:
  explicit UtilityMachine(const DriveSetup& setup = {}, const PrepareDrive& prepare = {});
  platform::Machine& machine() { return scope_.machine(); }
  platform::EmulatedDevices& devices() { return *scope_.emulated()->devices(); }
  emu::Drive& drive() { return *drive_; }
  // The drive's letter once the machine shows it; 0 while it has none.
  char Letter();
  const std::string& stateDir() const { return scope_.stateDir(); }
  // C: becomes a folder of this machine's own (with WINDOWS in it) instead of the host's root, so
  // that tests writing the Windows folder or C:\DOS neither meet each other nor touch the host.
  void OwnSystemDrive();

 private:
  platform::ScopedMachine scope_;
  std::shared_ptr<emu::World> world_;
  emu::Drive* drive_ = nullptr;
};

}  // namespace qelpad::test
