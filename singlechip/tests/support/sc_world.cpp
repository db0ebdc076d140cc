/*
 * Installs an emulated world with whatever hub tree a test passes in, adding the flash parts that
 * ScLine also uses, and waits for drive letters on the machine's clock.
 */
#include "singlechip/tests/support/sc_world.h"

#include <stdexcept>

#include "singlechip/tests/support/sc_line.h"
#include "testing/emulated_world/world_on_machine.h"

namespace sctest {

ScWorld::ScWorld(const nlohmann::json& hubs) {
  nlohmann::json root = {{"flashParts", FixtureParts()}, {"hubs", hubs}};
  std::string error;
  world = qvtest::InstallWorld(scope, root, error);
  if (!world) throw std::runtime_error(error);
  devices = scope.emulated()->devices();
  scope.machine().clock().SetSpeed(50);
}

char ScWorld::LetterOf(emu::Drive* drive) {
  // Gives up after 10 seconds of machine time, 100 waits of 100 ms.
  for (int i = 0; i < 100; ++i) {
    if (auto l = devices->LetterOf(drive)) return *l;
    scope.machine().clock().SleepMs(100);
  }
  return 0;
}

}  // namespace sctest
