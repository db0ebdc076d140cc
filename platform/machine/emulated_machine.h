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

class EmulatedDevices;
class SerialWorld;

class EmulatedMachine : public Machine {
 public:
  // stateDir: folder for the machine's persistent state (created when missing).
  explicit EmulatedMachine(std::string stateDir);
  ~EmulatedMachine() override;

  bool IsEmulated() const override { return true; }
  Registry& registry() override { return *registry_; }
  const std::string& stateDir() const { return stateDir_; }
  // "names" in the state folder, so that every process on this machine's world shares it (a
  // machine without a state folder uses the host's).
  std::string NamedObjectFolder() const override;

  // The emulated hardware; null when the machine has none.
  emu::World* world() const { return world_.get(); }
  // Also builds the world's devices (device tree, hubs, drive paths, drive letters) and makes them
  // the machine's device namespace.
  void SetWorld(std::shared_ptr<emu::World> world);
  // The devices of the world; null before SetWorld.
  EmulatedDevices* devices() const { return devices_.get(); }
  // The COM ports of the world (its "serial" section); null before SetWorld.
  SerialWorld* serial() const { return serial_.get(); }

 private:
  std::string stateDir_;
  std::shared_ptr<Registry> registry_;
  std::shared_ptr<emu::World> world_;
  std::shared_ptr<EmulatedDevices> devices_;
  std::shared_ptr<SerialWorld> serial_;
};

}  // namespace platform
