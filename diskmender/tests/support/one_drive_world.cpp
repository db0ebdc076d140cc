/*
 * Installs a machine with a single drive of the given chip id and waits until its letter has come.
 * It then ties the dialog and the device object together, and the destructor undoes this before
 * the members go.
 */
#include "diskmender/tests/support/one_drive_world.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diskmender/app_settings.h"
#include "platform/ui/app.h"
#include "testing/emulated_world/world_on_machine.h"

namespace dmtest {

OneDriveWorld::OneDriveWorld(DWORD chip, int restartDelayMs, bool neverReturn) {
  using nlohmann::json;
  platform::ui::EnsureApplication();
  g_AppSettings = AppSettings{};
  json drive = {{"id", "mender"}, {"chipId", chip}, {"flashPart", "QV29F4G08SLA"}, {"restartDelayMs", restartDelayMs}};
  if (neverReturn) drive["faults"] = {{"neverReturn", true}};
  json root = {{"hubs", json::array({{{"name", "ROOT"}, {"ports", json::array({{{"drive", drive}}})}}})}};
  std::string error;
  world = qvtest::InstallWorld(scope, root, error);
  EXPECT_TRUE(world) << error;
  scope.machine().clock().SetSpeed(400);
  scope.machine().clock().SleepMs(3000);  // the letter comes
  // The device looks at the dialog's handle variable itself, so a volume opened later needs no
  // second call.
  dev.SetHandlePtr(&dlg.m_hVolume);
  dlg.m_pDevice = &dev;
}

OneDriveWorld::~OneDriveWorld() {
  dlg.CloseVolume();
  dlg.m_pDevice = nullptr;
  g_AppSettings = AppSettings{};
}

}  // namespace dmtest
