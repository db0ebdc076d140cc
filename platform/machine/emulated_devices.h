// The emulated machine's devices: the device tree, the USB hubs, the drives' interface paths and
// their drive letters, built from an emulator world and brought up to date whenever a program looks
// (drives restarting, pulled, plugged; hubs reset, unplugged or switched off port by port).
//
// A drive shows as a USB device node with, under the system storage driver, one mass-storage child
// per LUN (disk or CD-ROM interface), or, under the maker's driver, one interface of the maker's
// class on the USB node itself. Which driver a drive gets is decided when it arrives, from the
// machine's registry and INF folder (installed_driver.h), else as the world or a test set it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dev/device_registry.h"
#include "platform/dev/drive_letters.h"
#include "platform/dev/usb_device_tree.h"
#include "platform/machine/machine.h"

namespace emu {
class World;
class Drive;
}  // namespace emu

namespace platform {

enum class DriverBinding { Storage, Maker };
enum class LunKind { Disk, Cdrom };

class EmulatedDevices : public DeviceNamespace {
 public:
  EmulatedDevices(Machine& machine, emu::World* world);
  ~EmulatedDevices() override;
  EmulatedDevices(const EmulatedDevices&) = delete;
  EmulatedDevices& operator=(const EmulatedDevices&) = delete;

  // Builds the devices of the world and makes them the machine's namespace and device tree.
  static std::shared_ptr<EmulatedDevices> Attach(Machine& machine, emu::World* world);

  // Other devices of the machine (serial ports...) register here.
  DeviceRegistry& registry() { return *registry_; }
  std::shared_ptr<UsbDeviceTree> tree() { return tree_; }

  std::shared_ptr<KernelObject> OpenDevice(const std::string& path, DWORD access, DWORD share, DWORD flags,
                                           DWORD& err) override;

  // How drives present themselves.
  void SetDriverBinding(emu::Drive* drive, DriverBinding binding);
  void SetLunKinds(emu::Drive* drive, std::vector<LunKind> kinds);  // missing entries: disks
  void SetLetterPlan(emu::Drive* drive, LetterPlan plan);
  void SetDefaultLetterPlan(LetterPlan plan);
  // Time the devices below a hub stay away after it is reset.
  void SetHubResetMs(std::int64_t ms);

  // Topology changes.
  void SetHubConnected(int hubIndex, bool connected);
  void SetPortPower(int hubIndex, int port, bool on);
  void ResetHub(int hubIndex);

  // What a drive shows now: its interface path for a LUN (empty while absent) and its letter.
  std::string InterfacePathOf(emu::Drive* drive, int lun = 0);
  std::optional<char> LetterOf(emu::Drive* drive);
  // Brings the tree, the paths and the letters up to date.
  void Refresh();

 private:
  struct DriveState {
    emu::Drive* drive = nullptr;
    int hub = 0;
    int port = 0;
    int index = 0;
    std::string serialId;  // unique among the world's drives
    DriverBinding binding = DriverBinding::Storage;
    DriverBinding configured = DriverBinding::Storage;  // when the machine's installation names no driver
    std::vector<LunKind> lunKinds;
    std::optional<LetterPlan> plan;
    bool pulledByUs = false;
    std::int64_t plugAtMs = 0;  // when pulledByUs: the earliest time it comes back
    std::uint32_t seenGeneration = 0;
    bool seenPresent = false;
    std::int64_t arrivedMs = 0;
    std::vector<std::string> registered;  // paths in the registry
    std::vector<ULONG> numbers;           // device number per LUN
    bool idsKnown = false;
    std::uint32_t idsGeneration = 0;
    std::pair<USHORT, USHORT> ids;
  };
  struct HubState {
    bool connected = true;
    std::vector<bool> power;
  };

  bool HubReachable(int hub);
  bool DriveReachable(const DriveState& d);
  void RefreshLocked();
  void Rebuild();
  void RegisterPaths(DriveState& d);
  void UnregisterPaths(DriveState& d);
  void Reannounce(DriveState& d);
  std::string PathFor(DriveState& d, int lun, LunKind kind);
  void PullUnreachable(std::int64_t returnAtMs);
  void PullBelow(int hub, std::int64_t returnAtMs);
  bool ClassInstall(const ClassInstallRequest& request, DWORD& err);
  DriverBinding BindingOnArrival(DriveState& d);
  ULONG NextDeviceNumber();
  std::pair<USHORT, USHORT> UsbIdsOf(DriveState& d);

  Machine& machine_;
  emu::World* world_;
  std::shared_ptr<DeviceRegistry> registry_;
  std::shared_ptr<UsbDeviceTree> tree_;
  std::unique_ptr<DriveLetterTable> letters_;
  std::recursive_mutex mutex_;
  std::vector<DriveState> drives_;
  std::vector<HubState> hubs_;
  LetterPlan defaultPlan_;
  std::int64_t hubResetMs_ = 1500;
  std::string signature_;
  bool inRefresh_ = false;
};

}  // namespace platform
