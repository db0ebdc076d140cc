#include "qelpad/tests/support/utility_machine.h"

#include "platform/machine/host_fs.h"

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
  auto w = emu::World::Load(root, scope_.stateDir() + "/world", error);
  if (!w) throw std::runtime_error(error);
  platform::Machine* m = &scope_.machine();
  w->SetClock([m] { return m->clock().NowMs(); });
  // A slow drive takes machine time, as on a machine loaded from a world file.
  w->SetSleep([m](std::int64_t ms) { m->clock().SleepMs(ms); });
  world_ = std::shared_ptr<emu::World>(std::move(w));
  scope_.emulated()->SetWorld(world_);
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
