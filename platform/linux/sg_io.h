// The host's SCSI generic driver (/dev/sg*) as a qv::ScsiTransport. Vendor opcodes pass the kernel's
// command filter only for a process with CAP_SYS_RAWIO.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/scsi_transport.h"

namespace platform {

constexpr unsigned kSgSenseSize = 32;

// The SG_IO request for one command; sense (kSgSenseSize bytes) receives the sense data.
// A time-out of 0 seconds leaves the driver's default.
sg_io_hdr_t BuildSgIoHeader(const qv::ScsiRequest& request, unsigned char* sense);

// The outcome of a completed SG_IO call, from status, host_status and driver_status.
qv::ScsiResult InterpretSgIoHeader(const sg_io_hdr_t& header, const unsigned char* sense);

// The failure an errno from the SG_IO call stands for.
qv::ScsiFailure SgIoErrnoFailure(int err);

class SgIoTransport : public qv::ScsiTransport {
 public:
  // Opens a node such as "/dev/sg2" for reading and writing; null with errno in err on failure.
  static std::unique_ptr<SgIoTransport> Open(const std::string& node, int& err);
  ~SgIoTransport() override;
  SgIoTransport(const SgIoTransport&) = delete;
  SgIoTransport& operator=(const SgIoTransport&) = delete;

  qv::ScsiResult Execute(const qv::ScsiRequest& request) override;

 private:
  explicit SgIoTransport(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
