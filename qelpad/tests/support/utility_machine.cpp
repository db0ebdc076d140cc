/*
 * Builds a world with one hub and one port from the setup, installs it on an emulated machine and
 * keeps a pointer to the drive in that port. The prepare step runs before the world is installed,
 * in the state folder that carries the drive's id.
 */
#include "qelpad/tests/support/utility_machine.h"

#include "platform/machine/host_fs.h"
#include "testing/emulated_world/world_on_machine.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace qelpad::test {

using nlohmann::json;

UtilityMachine::UtilityMachine(const DriveSetup& setup, const PrepareDrive& prepare) {
  json drive = {{"id", "maker"},
                {"chipId", setup.chipId},
                {"flashPart", "QV29F4G08SLA"},
                {"capacity", setup.capacity},
                {"trace", true},
                {"letter", {{"delayMs", 0}}}};
  if (setup.privateSectors) drive["zones"] = {{"private", setup.privateSectors}};
  if (!setup.faults.empty()) drive["faults"] = json::parse(setup.faults);
  json port = setup.present ? json{{"drive", drive}} : json(nullptr);
  json root = {{"hubs", json::array({{{"name", "ROOT"}, {"ports", json::array({port})}}})}};
  if (prepare) {
    const std::string folder = scope_.stateDir() + "/world/maker";
    std::filesystem::create_directories(folder);
    prepare(folder);
  }
  std::string error;
  // A slow drive takes machine time, as on a machine loaded from a world file.
  world_ = qvtest::InstallWorld(scope_, root, error, true);
  // A constructor has no result to return, so a world that cannot be installed ends in an
  // exception.
  if (!world_) throw std::runtime_error(error);
  // Letter() allows for a null pointer here and drive() does not, so a test whose setup has
  // present = false must not call drive().
  drive_ = world_->hubs()[0].ports[0].drive;
}

void UtilityMachine::OwnSystemDrive() {
  const std::string root = scope_.stateDir() + "/c";
  std::filesystem::create_directories(root + "/WINDOWS");
  scope_.machine().MountDrive('C', std::make_shared<platform::HostFolderFs>(root));
}

char UtilityMachine::Letter() {
  if (!drive_) return 0;
  auto letter = devices().LetterOf(drive_);
  return letter ? *letter : 0;
}

}  // namespace qelpad::test
