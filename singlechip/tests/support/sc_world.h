// A machine on a world of any hub tree (hubs given as world-file entries), for the scan's tests.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"

namespace sctest {

class ScWorld {
 public:
  // hubs: the world's "hubs" list; the fixture flash parts are added.
  explicit ScWorld(const nlohmann::json& hubs);

  emu::Drive* DriveAt(int hub, int port) { return world->hubs()[hub].ports[port - 1].drive; }
  // Waits on the machine's clock until the drive has its letter; 0 when it never comes.
  char LetterOf(emu::Drive* drive);

  platform::ScopedMachine scope;
  std::shared_ptr<emu::World> world;
  platform::EmulatedDevices* devices = nullptr;
};

}  // namespace sctest
