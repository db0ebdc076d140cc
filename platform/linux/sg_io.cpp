/*
 * Sends SCSI commands through the SG_IO ioctl and translates the outcome. Execute builds the
 * header, makes the call and then takes one of two paths: an ioctl that fails is judged by errno,
 * a completed one by the fields the driver filled in. The header building and both translations
 * are free functions without state, so they work without an open device.
 */
#include "platform/linux/sg_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace platform {

namespace {
// host_status values of the SCSI mid layer
constexpr unsigned short kDidNoConnect = 0x01;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDidBadTarget = 0x04;
// driver_status, low nibble
constexpr unsigned short kDriverTimeout = 0x06;
constexpr unsigned short kDriverSense = 0x08;
}  // namespace

sg_io_hdr_t BuildSgIoHeader(const qv::ScsiRequest& request, unsigned char* sense) {
  sg_io_hdr_t h;
  std::memset(&h, 0, sizeof h);
  h.interface_id = 'S';
  switch (request.direction) {
    case qv::ScsiDirection::In: h.dxfer_direction = SG_DXFER_FROM_DEV; break;
    case qv::ScsiDirection::Out: h.dxfer_direction = SG_DXFER_TO_DEV; break;
    case qv::ScsiDirection::None: h.dxfer_direction = SG_DXFER_NONE; break;
  }
  h.cmd_len = static_cast<unsigned char>(request.cdb.size());
  h.cmdp = const_cast<unsigned char*>(request.cdb.data());  // only read by the driver
  if (request.direction != qv::ScsiDirection::None) {
    h.dxfer_len = static_cast<unsigned int>(request.data.size());
    h.dxferp = request.data.data();
  }
  // Tells the driver how much room sense has, so the caller's buffer must hold kSgSenseSize bytes.
  h.mx_sb_len = kSgSenseSize;
  h.sbp = sense;
  // Multiplied in 64 bits, since 0xFFFFFFFF seconds times 1000 would wrap in 32; the result is
  // then held to UINT_MAX.
  const std::uint64_t ms = std::uint64_t{request.timeoutSeconds} * 1000;
  h.timeout = static_cast<unsigned int>(std::min<std::uint64_t>(ms, UINT_MAX));
  return h;
}

// Host and driver status are judged before the drive's own status. A drive that answers with an
// error status still gives a normal result, with that status and its sense data.
qv::ScsiResult InterpretSgIoHeader(const sg_io_hdr_t& h, const unsigned char* sense) {
  switch (h.host_status) {
    case 0: break;
    case kDidTimeOut: return qv::ScsiResult::TransportFailure(qv::ScsiFailure::Timeout);
    case kDidNoConnect:
    case kDidBadTarget: return qv::ScsiResult::TransportFailure(qv::ScsiFailure::NoDevice);
    default: return qv::ScsiResult::TransportFailure(qv::ScsiFailure::IoError);
  }
  const unsigned short driver = h.driver_status & 0x0F;
  if (driver == kDriverTimeout) return qv::ScsiResult::TransportFailure(qv::ScsiFailure::Timeout);
  // kDriverSense just reports that sense data is there, so it passes as a completed command.
  if (driver != 0 && driver != kDriverSense) return qv::ScsiResult::TransportFailure(qv::ScsiFailure::IoError);

  qv::ScsiResult r;
  r.status = h.status;
  // resid is the part not transferred: 512 bytes with a resid of 12 give 500. The clamp keeps the
  // unsigned subtraction below from wrapping.
  const int resid = std::clamp(h.resid, 0, static_cast<int>(h.dxfer_len));
  r.transferred = h.dxfer_len - static_cast<unsigned>(resid);
  r.senseLength = static_cast<std::uint8_t>(std::min<unsigned>(h.sb_len_wr, kSgSenseSize));
  if (r.senseLength && sense) std::memcpy(r.sense.data(), sense, r.senseLength);
  return r;
}

qv::ScsiFailure SgIoErrnoFailure(int err) {
  switch (err) {
    case ENODEV:
    case ENXIO:
    case ENOENT: return qv::ScsiFailure::NoDevice;
    case ETIMEDOUT: return qv::ScsiFailure::Timeout;
    default: return qv::ScsiFailure::IoError;
  }
}

std::unique_ptr<SgIoTransport> SgIoTransport::Open(const std::string& node, int& err) {
  int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  err = 0;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<SgIoTransport>(new SgIoTransport(fd));
}

SgIoTransport::~SgIoTransport() { ::close(fd_); }

qv::ScsiResult SgIoTransport::Execute(const qv::ScsiRequest& request) {
  // Checked before the header is built, where cmd_len holds the size in a single byte.
  if (request.cdb.empty() || request.cdb.size() > 16) return qv::ScsiResult::TransportFailure();
  unsigned char sense[kSgSenseSize] = {};
  // h points into sense and the request's buffers, which must stay alive until the ioctl returns.
  sg_io_hdr_t h = BuildSgIoHeader(request, sense);
  // Not repeated on EINTR: the command may already have reached the drive.
  if (::ioctl(fd_, SG_IO, &h) < 0) return qv::ScsiResult::TransportFailure(SgIoErrnoFailure(errno));
  return InterpretSgIoHeader(h, sense);
}

}  // namespace platform
