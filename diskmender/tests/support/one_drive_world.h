// One emulated drive on one hub of a machine whose clock runs fast; the drive has a letter and the
// window's device object is the run's.
#pragma once

#include <memory>

#include "diskmender/disk_device.h"
#include "diskmender/disk_mender_dlg.h"
#include "emulator/drive.h"
#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"

namespace dmtest {

struct OneDriveWorld {
  OneDriveWorld(DWORD chip, int restartDelayMs, bool neverReturn);
  ~OneDriveWorld();
  emu::Drive& drive() { return *world->hubs()[0].ports[0].drive; }

  platform::ScopedMachine scope;
  std::shared_ptr<emu::World> world;
  CDiskDevice dev;
  CDiskMenderDlg dlg;
};

}  // namespace dmtest
