/*
 * Keeps a table from normalized device path to a factory that makes the object for an open.
 * Registration, removal and lookup take mutex_ and go through Normalize, so different spellings of
 * a path meet at one entry. OpenDevice finds the factory under the lock and runs it after letting
 * go.
 */
#include "platform/dev/device_registry.h"

#include "platform/dev/scsi_device_object.h"

namespace platform {

std::string DeviceRegistry::Normalize(const std::string& path) {
  std::string key = path;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (key.size() >= 4 && key[0] == '\\' && key[1] == '\\' && key[2] == '?' && key[3] == '\\') key[2] = '.';
  return key;
}

void DeviceRegistry::Add(const std::string& path, Factory factory) {
  std::lock_guard lock(mutex_);
  devices_[Normalize(path)] = Entry{path, std::move(factory)};
}

void DeviceRegistry::AddShared(const std::string& path, std::shared_ptr<KernelObject> device) {
  // The lambda owns a reference, so the device lives at least as long as its entry.
  Add(path, [device](DWORD, DWORD, DWORD, DWORD&) { return device; });
}

void DeviceRegistry::AddScsiDevice(const std::string& path, std::shared_ptr<qv::ScsiTransport> transport,
                                   STORAGE_DEVICE_NUMBER number) {
  Add(path, [transport, number](DWORD access, DWORD, DWORD, DWORD&) -> std::shared_ptr<KernelObject> {
    return std::make_shared<ScsiDeviceObject>(transport, access, number);
  });
}

bool DeviceRegistry::Remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  return devices_.erase(Normalize(path)) > 0;
}

bool DeviceRegistry::Contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return devices_.count(Normalize(path)) > 0;
}

std::vector<std::string> DeviceRegistry::Paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (auto& [key, entry] : devices_) paths.push_back(entry.path);
  return paths;
}

std::shared_ptr<KernelObject> DeviceRegistry::OpenDevice(const std::string& path, DWORD access, DWORD share,
                                                         DWORD flags, DWORD& err) {
  Factory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(Normalize(path));
    if (it == devices_.end()) {
      err = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    // Copied, so that a Remove or a replacing Add on another thread cannot destroy the factory
    // while it runs.
    factory = it->second.factory;
  }
  // Outside the lock: a factory may look at other devices.
  err = ERROR_SUCCESS;
  auto object = factory(access, share, flags, err);
  // Makes sure a refused open carries an error, even if the factory set none.
  if (!object && err == ERROR_SUCCESS) err = ERROR_GEN_FAILURE;
  return object;
}

}  // namespace platform
