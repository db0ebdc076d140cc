// A machine whose world holds single-chip drives on one hub, the drives recording their commands.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/drive.h"
#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"

namespace sctest {

// Parts of the single-chip fixtures, given to the world as its own flash parts.
nlohmann::json FixtureParts();

class ScLine {
 public:
  // drives: the drive objects of ports 1.. (null leaves a port empty).
  explicit ScLine(const std::vector<nlohmann::json>& drives);
  ~ScLine();

  emu::Drive* Drive(int port) { return world->hubs()[0].ports[port - 1].drive; }
  std::string PathOf(int port) { return devices->InterfacePathOf(Drive(port)); }
  // Waits (on the machine's clock) until the drive has its letter; 0 when it never comes.
  char LetterOf(int port);
  HANDLE Open(const std::string& path);  // read and write, shared, existing

  platform::ScopedMachine scope;
  std::shared_ptr<emu::World> world;
  platform::EmulatedDevices* devices = nullptr;

 private:
  std::vector<HANDLE> opened_;
};

// A file's whole content; empty when it cannot be read.
std::string Slurp(const std::string& path);
// The value line of a tag in a configuration file: the first line after it that is no comment.
std::string ConfigValue(const std::string& file, const std::string& tag);

// A single-chip drive entry with tracing on; extra keys override.
nlohmann::json ScDrive(const std::string& id, nlohmann::json extra = nlohmann::json::object());

}  // namespace sctest
