// Which machine a process runs on, for programs' main() and for tests.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/emulated_machine.h"
#include "platform/machine/machine.h"
#include "platform/machine/world.h"

namespace platform {

// Builds the current machine now (the world named by QV_WORLD, else the host). A world that
// cannot be used is printed to stderr and ends the process with exit code 2.
Machine& LoadCurrentMachineOrExit();

// Writes the machine's computer name where Windows keeps it in the registry,
// HKLM\SYSTEM\ControlSet001\Control\ComputerName\ComputerName, value "ComputerName" (REG_SZ).
// Worlds and the host do this when they are made. ScopedMachine does not, so that a test's registry
// starts empty; a test that needs the key calls this.
void WriteComputerNameKey(Machine& machine);

// For tests: installs a fresh emulated machine with its own temporary state folder (removed
// afterwards) and puts the previous machine back when it goes out of scope.
class ScopedMachine {
 public:
  ScopedMachine();
  // Installs the given machine instead.
  explicit ScopedMachine(std::shared_ptr<Machine> machine);
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

  Machine& machine() { return *machine_; }
  // The emulated machine made by the default constructor (null for a machine given by the caller
  // that is not emulated).
  EmulatedMachine* emulated() { return dynamic_cast<EmulatedMachine*>(machine_.get()); }
  const std::string& stateDir() const { return tempDir_; }

 private:
  std::shared_ptr<Machine> machine_;
  std::shared_ptr<Machine> previous_;
  std::string tempDir_;
};

}  // namespace platform
