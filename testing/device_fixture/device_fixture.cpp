/*
 * Puts a recording SCSI device under a fixed path on an emulated machine. CreateFile reaches the
 * registry's factory, which builds a device over the shared transport and log. Each control call
 * is logged, then served by the base class.
 */
#include "testing/device_fixture/device_fixture.h"

#include "platform/win/files.h"

namespace qvtest {

BOOL RecordingScsiDevice::Ioctl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                                OVERLAPPED* ov) {
  IoctlRecord r;
  r.code = code;
  r.inSize = inSize;
  r.outSize = outSize;
  // Copied before the call is served, so later changes to the caller's buffer cannot alter the
  // record.
  if (in) r.in.assign(static_cast<std::uint8_t*>(in), static_cast<std::uint8_t*>(in) + inSize);
  r.out = out;
  log_->Add(std::move(r));
  return ScsiDeviceObject::Ioctl(code, in, inSize, out, outSize, returned, ov);
}

DeviceFixture::DeviceFixture(std::shared_ptr<qv::ScsiTransport> t) {
  if (!t) {
    mock = std::make_shared<platform::MockScsiTransport>();
    t = mock;
  }
  transport = t;
  auto logPtr = log;
  // Captures shared pointers, not the fixture, so an opened device keeps its transport and log
  // alive.
  registry->Add(kPath, [t, logPtr](DWORD access, DWORD, DWORD, DWORD&) -> std::shared_ptr<platform::KernelObject> {
    return std::make_shared<RecordingScsiDevice>(t, access, logPtr);
  });
  scope.machine().SetDeviceNamespace(registry);
}

DeviceFixture::~DeviceFixture() {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

HANDLE DeviceFixture::Open() {
  handle = CreateFile(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      0, nullptr);
  return handle;
}

}  // namespace qvtest
