// A device registered on a fresh emulated machine, opened through CreateFile, with every
// DeviceIoControl call recorded before the SCSI device object serves it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dev/device_registry.h"
#include "testing/doubles/mock_scsi_transport.h"
#include "platform/dev/scsi_device_object.h"
#include "platform/machine/machine_select.h"

namespace qvtest {

struct IoctlRecord {
  DWORD code = 0;
  DWORD inSize = 0;
  DWORD outSize = 0;
  std::vector<std::uint8_t> in;  // the input buffer as the device received it
  const void* out = nullptr;
};

class IoctlLog {
 public:
  void Add(IoctlRecord r) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(r));
  }
  std::vector<IoctlRecord> Records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<IoctlRecord> records_;
};

class RecordingScsiDevice : public platform::ScsiDeviceObject {
 public:
  RecordingScsiDevice(std::shared_ptr<qv::ScsiTransport> t, DWORD access, std::shared_ptr<IoctlLog> log)
      : ScsiDeviceObject(std::move(t), access), log_(std::move(log)) {}
  BOOL Ioctl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
             OVERLAPPED* ov) override;

 private:
  std::shared_ptr<IoctlLog> log_;
};

class DeviceFixture {
 public:
  static constexpr const char* kPath = "\\\\?\\usb#vid_2c5a&pid_7d3b#qv0001#{b9e8b13d-0b86-4f61-9f76-8a9cfc34bd70}";

  // transport: what serves the commands; the scripted mock when none is given.
  explicit DeviceFixture(std::shared_ptr<qv::ScsiTransport> transport = nullptr);
  ~DeviceFixture();

  HANDLE Open();  // read and write, shared read and write, existing only

  platform::ScopedMachine scope;
  std::shared_ptr<platform::DeviceRegistry> registry = std::make_shared<platform::DeviceRegistry>();
  std::shared_ptr<platform::MockScsiTransport> mock;
  std::shared_ptr<qv::ScsiTransport> transport;
  std::shared_ptr<IoctlLog> log = std::make_shared<IoctlLog>();
  HANDLE handle = INVALID_HANDLE_VALUE;
};

}  // namespace qvtest
