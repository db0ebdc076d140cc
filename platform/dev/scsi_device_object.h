// A storage device opened by CreateFile: DeviceIoControl's SCSI pass-through (buffered and direct),
// the maker's bulk-driver requests and the device-number query, carried out on a qv::ScsiTransport.
#pragma once

#include <memory>
#include <optional>

#include "platform/dev/ntddscsi_defs.h"
#include "base/scsi_transport.h"
#include "platform/win/kernel_object.h"

namespace platform {

class ScsiDeviceObject : public KernelObject {
 public:
  // access: the rights CreateFile was given (pass-through needs read and write).
  // number: what IOCTL_STORAGE_GET_DEVICE_NUMBER answers; none makes it fail as unsupported.
  ScsiDeviceObject(std::shared_ptr<qv::ScsiTransport> transport, DWORD access,
                   std::optional<STORAGE_DEVICE_NUMBER> number = STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, 0, 0});

  const char* TypeName() const override { return "scsi-device"; }
  BOOL Ioctl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
             OVERLAPPED* ov) override;

  const std::shared_ptr<qv::ScsiTransport>& transport() const { return transport_; }

 private:
  BOOL PassThrough(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
  BOOL PassThroughDirect(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
  BOOL BulkDriverRequest(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
  BOOL DeviceNumber(void* out, DWORD outSize, DWORD* returned);

  std::shared_ptr<qv::ScsiTransport> transport_;
  DWORD access_;
  std::optional<STORAGE_DEVICE_NUMBER> number_;
};

// The Windows error a failed transport request gives: ERROR_SEM_TIMEOUT for a time-out,
// ERROR_DEVICE_NOT_CONNECTED for a device that is gone, ERROR_IO_DEVICE otherwise.
DWORD TransportErrorCode(qv::ScsiFailure why);

}  // namespace platform
