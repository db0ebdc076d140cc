// This host's USB tree read from sysfs (/sys/bus/usb/devices): host controllers (one per root
// hub "usbN"), hubs and their ports, devices with their ids and serial numbers, and for every
// mass-storage interface its SCSI LUNs with their SCSI generic and block nodes. The same device
// tree the emulated machine builds, named the same way: a root hub "USB#ROOT_HUB20#<bus>", a hub
// "USB#Vid_<vid>&Pid_<pid>#<sysfs name>", a LUN "\\?\usbstor#disk&ven_...&prod_...&rev_...#<serial>&<lun>#{disk}".
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dev/usb_device_tree.h"
#include "platform/machine/machine.h"

namespace platform {

struct SysfsUsbScan {
  DeviceTreeSnapshot snapshot;
  // Interface path (as in the snapshot) -> SCSI generic node ("/dev/sg2") and disk number.
  struct Lun {
    std::string sgNode;
    std::string blockNode;  // "/dev/sdb"; empty for none
    ULONG deviceNumber = 0;
    bool cdrom = false;
  };
  std::map<std::string, Lun> luns;
};

// root: the folder of the USB devices; devRoot: where the device nodes are ("/dev").
// A missing or unreadable root gives an empty tree.
SysfsUsbScan ReadSysfsUsb(const std::string& root, const std::string& devRoot = "/dev");

// The host's devices: hubs and host controllers from the tree, LUN paths through SG_IO. Reads
// sysfs again when a program looks, at most every refreshMs.
class SysfsDevices : public DeviceNamespace {
 public:
  explicit SysfsDevices(std::string root = "/sys/bus/usb/devices", std::string devRoot = "/dev",
                        std::int64_t refreshMs = 250);
  ~SysfsDevices() override;
  // Makes the tree the machine's device tree; the namespace is the caller's to install.
  static std::shared_ptr<SysfsDevices> Attach(Machine& machine, std::string root = "/sys/bus/usb/devices");

  std::shared_ptr<UsbDeviceTree> tree() { return tree_; }
  std::shared_ptr<KernelObject> OpenDevice(const std::string& path, DWORD access, DWORD share, DWORD flags,
                                           DWORD& err) override;
  void Refresh();

 private:
  std::string root_, devRoot_;
  std::int64_t refreshMs_;
  std::shared_ptr<UsbDeviceTree> tree_;
  std::mutex mutex_;
  bool read_ = false;
  std::chrono::steady_clock::time_point last_{};
  std::map<std::string, SysfsUsbScan::Lun> luns_;
};

}  // namespace platform
