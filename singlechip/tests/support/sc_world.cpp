#include "singlechip/tests/support/sc_world.h"

#include <stdexcept>

#include "singlechip/tests/support/sc_line.h"

namespace sctest {

ScWorld::ScWorld(const nlohmann::json& hubs) {
  nlohmann::json root = {{"flashParts", FixtureParts()}, {"hubs", hubs}};
  std::string error;
  auto w = emu::World::Load(root, scope.stateDir() + "/world", error);
  if (!w) throw std::runtime_error(error);
  platform::Machine* m = &scope.machine();
  w->SetClock([m] { return m->clock().NowMs(); });
  world = std::shared_ptr<emu::World>(std::move(w));
  scope.emulated()->SetWorld(world);
  devices = scope.emulated()->devices();
  scope.machine().clock().SetSpeed(50);
}

char ScWorld::LetterOf(emu::Drive* drive) {
  for (int i = 0; i < 100; ++i) {
    if (auto l = devices->LetterOf(drive)) return *l;
    scope.machine().clock().SleepMs(100);
  }
  return 0;
}

}  // namespace sctest
