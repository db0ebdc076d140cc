// The machine's device namespace as a table of device paths: the machine's device layer adds and
// removes devices as drives come and go; CreateFile on a device path opens what is registered.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dev/ntddscsi_defs.h"
#include "base/scsi_transport.h"
#include "platform/machine/machine.h"

namespace platform {

class DeviceRegistry : public DeviceNamespace {
 public:
  // Makes the object for one open; answers null with a Windows error in err to refuse it.
  using Factory = std::function<std::shared_ptr<KernelObject>(DWORD access, DWORD share, DWORD flags, DWORD& err)>;

  // Paths match without regard to case, and "\\?\" and "\\.\" name the same device.
  // Adding a path that exists replaces it.
  void Add(const std::string& path, Factory factory);
  // Every open of the path gets the same object.
  void AddShared(const std::string& path, std::shared_ptr<KernelObject> device);
  // Every open gets its own ScsiDeviceObject over the shared transport.
  void AddScsiDevice(const std::string& path, std::shared_ptr<qv::ScsiTransport> transport,
                     STORAGE_DEVICE_NUMBER number = {FILE_DEVICE_DISK, 0, 0});
  // Returns false when the path was not registered. Open handles keep their objects.
  bool Remove(const std::string& path);
  bool Contains(const std::string& path) const;
  // The registered paths as they were given, in key order.
  std::vector<std::string> Paths() const;

  std::shared_ptr<KernelObject> OpenDevice(const std::string& path, DWORD access, DWORD share, DWORD flags,
                                           DWORD& err) override;

  // The key a path is stored under.
  static std::string Normalize(const std::string& path);

 private:
  struct Entry {
    std::string path;
    Factory factory;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> devices_;
};

}  // namespace platform
