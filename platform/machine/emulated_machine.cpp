#include "platform/machine/emulated_machine.h"

#include <filesystem>

#if __has_include("emulator/world.h")
#include "emulator/world.h"
#endif

namespace platform {

EmulatedMachine::EmulatedMachine(std::string stateDir) : stateDir_(std::move(stateDir)) {
  std::error_code ec;
  if (!stateDir_.empty()) std::filesystem::create_directories(stateDir_, ec);
  registry_ = std::make_shared<Registry>(stateDir_.empty() ? std::string() : stateDir_ + "/registry.json");
}

EmulatedMachine::~EmulatedMachine() = default;

}  // namespace platform
