// A machine built from a world file or by a test: its clock and system facts are set, its
// registry lives in its state folder, and its hardware is an emulator world.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"

namespace emu {
class World;
}

namespace platform {

class EmulatedMachine : public Machine {
 public:
  // stateDir: folder for the machine's persistent state (created when missing).
  explicit EmulatedMachine(std::string stateDir);
  ~EmulatedMachine() override;

  bool IsEmulated() const override { return true; }
  Registry& registry() override { return *registry_; }
  const std::string& stateDir() const { return stateDir_; }

  // The emulated hardware; null when the machine has none.
  emu::World* world() const { return world_.get(); }
  void SetWorld(std::shared_ptr<emu::World> world) { world_ = std::move(world); }

 private:
  std::string stateDir_;
  std::shared_ptr<Registry> registry_;
  std::shared_ptr<emu::World> world_;
};

}  // namespace platform
