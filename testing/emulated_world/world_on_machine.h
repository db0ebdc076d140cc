// An emulated world installed on the scoped machine of a test or benchmark.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/world.h"
#include "platform/machine/machine_select.h"

namespace qvtest {

// Loads `doc` (a world file's JSON, its state kept in <state folder>/world) onto the scoped emulated
// machine, the drives reading the machine's clock; with `machineSleep` their waits also pass in machine
// time. Null, with `error` set, when the world is refused.
std::shared_ptr<emu::World> InstallWorld(platform::ScopedMachine& scope, const nlohmann::json& doc, std::string& error,
                                         bool machineSleep = false);

}  // namespace qvtest
