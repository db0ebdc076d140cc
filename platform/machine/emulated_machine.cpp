/*
 * Ties the lifetimes of an emulated machine's registry, world, devices and serial ports together.
 * SetWorld tears down what was built on the previous world, stores the new one, then attaches its
 * devices and loads its serial ports, in that order because the ports register with the devices.
 * Teardown runs the other way, since the devices hold a raw pointer into the world.
 */
#include "platform/machine/emulated_machine.h"

#include <filesystem>

#include "platform/machine/serial_world.h"
#include "platform/machine/thread_sleep.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/world.h"

#if __has_include("emulator/world.h")
#include "emulator/world.h"
#endif

namespace platform {

EmulatedMachine::EmulatedMachine(std::string stateDir) : stateDir_(std::move(stateDir)) {
  std::error_code ec;
  if (!stateDir_.empty()) std::filesystem::create_directories(stateDir_, ec);
  registry_ = std::make_shared<Registry>(stateDir_.empty() ? std::string() : stateDir_ + "/registry.json");
}

std::string EmulatedMachine::NamedObjectFolder() const {
  if (stateDir_.empty()) return Machine::NamedObjectFolder();
  std::string folder = stateDir_ + "/names";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

EmulatedMachine::~EmulatedMachine() {
  SetThreadSleepHook(this, nullptr);
  // The devices point into the world: they go first.
  serial_.reset();
  // Clears the namespace only while it is still this machine's own, so another one set since then
  // stays in place.
  if (devices_ && Devices() == devices_) SetDeviceNamespace(nullptr);
  devices_.reset();
}

void EmulatedMachine::SetWorld(std::shared_ptr<emu::World> world) {
  serial_.reset();
  if (devices_ && Devices() == devices_) SetDeviceNamespace(nullptr);
  devices_.reset();
  world_ = std::move(world);
  // The hook holds a weak pointer, so it does not keep a replaced world alive.
  if (world_)
    SetThreadSleepHook(this, [w = std::weak_ptr<emu::World>(world_)](std::int64_t fromMs, std::int64_t toMs) {
      if (auto world = w.lock()) world->timingTrace().HostSlept(fromMs * 1000, toMs * 1000);
    });
  else
    SetThreadSleepHook(this, nullptr);
  if (world_) devices_ = EmulatedDevices::Attach(*this, world_.get());
  if (devices_) {
    serial_ = std::make_shared<SerialWorld>(*this, devices_->registry(), devices_.get());
    try {
      serial_->Load(world_->serial(), stateDir_);
    } catch (const SerialWorldError& e) {
      // The exception leaves the world and its devices attached; only serial() is null afterwards.
      serial_.reset();
      throw WorldError(e.what());
    }
  }
}

}  // namespace platform
