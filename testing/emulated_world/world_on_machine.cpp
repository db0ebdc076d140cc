/*
 * Builds an emulated world from JSON and attaches it to the scoped machine, setting the clock and
 * sleep hooks before SetWorld so the drives run on machine time from the start.
 */
#include "testing/emulated_world/world_on_machine.h"

#include "platform/machine/emulated_machine.h"

namespace qvtest {

std::shared_ptr<emu::World> InstallWorld(platform::ScopedMachine& scope, const nlohmann::json& doc, std::string& error,
                                         bool machineSleep) {
  auto w = emu::World::Load(doc, scope.stateDir() + "/world", error);
  if (!w) return nullptr;
  // The hooks capture this raw pointer, so they must not run once the scope's machine is gone.
  platform::Machine* m = &scope.machine();
  w->SetClock([m] { return m->clock().NowMs(); });
  if (machineSleep) w->SetSleep([m](std::int64_t ms) { m->clock().SleepMs(ms); });
  std::shared_ptr<emu::World> world(std::move(w));
  scope.emulated()->SetWorld(world);
  return world;
}

}  // namespace qvtest
