/*
 * Answers DeviceIoControl requests on an opened storage device by turning them into transport
 * requests. Ioctl picks the handler by control code; the buffered, direct and bulk-driver handlers
 * copy the caller's header to a local, check it, run the command on the transport and then report
 * the outcome, while the device-number query answers from the value given at construction. In the
 * pass-through forms a command the drive rejects still succeeds as a call, with status and sense
 * in the returned header; a transport failure fails the call.
 */
#include "platform/dev/scsi_device_object.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win/files.h"

namespace platform {

namespace {

BOOL Fail(DWORD error, DWORD* returned) {
  // Zeroed so that a caller reading the count after a failure does not find an old value.
  if (returned) *returned = 0;
  SetLastError(error);
  return FALSE;
}

bool ValidCdbLength(UCHAR n) { return n >= 1 && n <= 16; }

// DataIn of a pass-through request to a direction; false for a value the stack does not know.
bool DirectionOf(UCHAR dataIn, ULONG length, qv::ScsiDirection& dir) {
  if (dataIn > SCSI_IOCTL_DATA_UNSPECIFIED) return false;
  // A zero length means no data phase, whatever dataIn says. With a length, the unspecified value
  // is treated as data from the drive.
  if (length == 0)
    dir = qv::ScsiDirection::None;
  else
    dir = dataIn == SCSI_IOCTL_DATA_OUT ? qv::ScsiDirection::Out : qv::ScsiDirection::In;
  return true;
}

// The sum is taken in 64 bits because 32-bit fields could wrap: 0xFFFFFFF0 + 0x20 is 0x100000010
// here, not 0x10.
bool FitsIn(std::uint64_t offset, std::uint64_t length, std::uint64_t size) { return offset + length <= size; }

// Copies the status and sense of a completed request into the header and the sense area at `base`.
// Returns the number of sense bytes written.
template <class Header>
UCHAR StoreResult(Header& h, const qv::ScsiResult& r, std::uint8_t* base, ULONG requested) {
  // h is the handler's local copy, so these changes reach the caller only when the handler copies
  // the header out afterwards.
  h.ScsiStatus = r.status;
  h.DataTransferLength = std::min<ULONG>(r.transferred, requested);
  // The smallest of three limits counts: what the drive returned, what the caller made room for
  // and what the result array holds. A 32-byte area with 18 bytes returned gives 18, which then
  // replaces SenseInfoLength.
  UCHAR n = std::min<UCHAR>(std::min<UCHAR>(r.senseLength, h.SenseInfoLength), static_cast<UCHAR>(r.sense.size()));
  if (n) std::memcpy(base + h.SenseInfoOffset, r.sense.data(), n);
  h.SenseInfoLength = n;
  return n;
}

}  // namespace

DWORD TransportErrorCode(qv::ScsiFailure why) {
  switch (why) {
    case qv::ScsiFailure::Timeout: return ERROR_SEM_TIMEOUT;
    case qv::ScsiFailure::NoDevice: return ERROR_DEVICE_NOT_CONNECTED;
    case qv::ScsiFailure::IoError: break;
  }
  return ERROR_IO_DEVICE;
}

ScsiDeviceObject::ScsiDeviceObject(std::shared_ptr<qv::ScsiTransport> transport, DWORD access,
                                   std::optional<STORAGE_DEVICE_NUMBER> number)
    : transport_(std::move(transport)), access_(access), number_(number) {}

BOOL ScsiDeviceObject::Ioctl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                             OVERLAPPED*) {
  switch (code) {
    case IOCTL_SCSI_PASS_THROUGH:
    case IOCTL_SCSI_PASS_THROUGH_DIRECT: {
      // Tested before the blocks are looked at, so a handle without both rights gets
      // ERROR_ACCESS_DENIED even for a malformed request.
      const bool readWrite = (access_ & GENERIC_ALL) ||
                             ((access_ & GENERIC_READ) && (access_ & GENERIC_WRITE));
      if (!readWrite) return Fail(ERROR_ACCESS_DENIED, returned);
      return code == IOCTL_SCSI_PASS_THROUGH ? PassThrough(in, inSize, out, outSize, returned)
                                             : PassThroughDirect(in, inSize, out, outSize, returned);
    }
    case IOCTL_QV_CBW_DATA_IN:
    case IOCTL_QV_CBW_DATA_OUT:
      return BulkDriverRequest(code, in, inSize, out, outSize, returned);
    case IOCTL_STORAGE_GET_DEVICE_NUMBER:
      return DeviceNumber(out, outSize, returned);
    default:
      return Fail(ERROR_INVALID_FUNCTION, returned);
  }
}

BOOL ScsiDeviceObject::PassThrough(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
  if (!in || inSize < sizeof(SCSI_PASS_THROUGH)) return Fail(ERROR_INVALID_PARAMETER, returned);
  if (!out || outSize < sizeof(SCSI_PASS_THROUGH)) return Fail(ERROR_INSUFFICIENT_BUFFER, returned);

  // Working from a copy avoids any alignment demand on in and lets in and out be the same block.
  SCSI_PASS_THROUGH h;
  std::memcpy(&h, in, sizeof h);
  qv::ScsiDirection dir;
  if (!ValidCdbLength(h.CdbLength) || !DirectionOf(h.DataIn, h.DataTransferLength, dir))
    return Fail(ERROR_INVALID_PARAMETER, returned);
  // Sense is written to the output, so its area is checked against outSize. Data is checked
  // against the side it travels on: outSize when it comes from the drive, inSize when it goes to
  // it.
  if (h.SenseInfoLength && !FitsIn(h.SenseInfoOffset, h.SenseInfoLength, outSize))
    return Fail(ERROR_INVALID_PARAMETER, returned);
  if (dir == qv::ScsiDirection::In && !FitsIn(h.DataBufferOffset, h.DataTransferLength, outSize))
    return Fail(ERROR_INVALID_PARAMETER, returned);
  if (dir == qv::ScsiDirection::Out && !FitsIn(h.DataBufferOffset, h.DataTransferLength, inSize))
    return Fail(ERROR_INVALID_PARAMETER, returned);

  // As the storage stack does for buffered requests: one system buffer that starts as the input and
  // is copied back to the output; it spans the input and what the request may write.
  std::uint64_t span = inSize;
  // An 80-byte input with 32 sense bytes at 48 stays at 80; reading 512 bytes at offset 80 then
  // raises the span to 592.
  if (h.SenseInfoLength) span = std::max<std::uint64_t>(span, std::uint64_t{h.SenseInfoOffset} + h.SenseInfoLength);
  if (dir == qv::ScsiDirection::In)
    span = std::max<std::uint64_t>(span, std::uint64_t{h.DataBufferOffset} + h.DataTransferLength);
  std::vector<std::uint8_t> sys(static_cast<std::size_t>(span));
  std::memcpy(sys.data(), in, inSize);

  qv::ScsiRequest req;
  req.cdb = std::span<const std::uint8_t>(h.Cdb, h.CdbLength);
  req.direction = dir;
  // The transport works inside sys, so data from the drive already lies at the offset where the
  // caller expects it.
  if (dir != qv::ScsiDirection::None) req.data = std::span<std::uint8_t>(sys.data() + h.DataBufferOffset, h.DataTransferLength);
  req.timeoutSeconds = h.TimeOutValue;
  req.lun = h.Lun;
  req.target = h.TargetId;
  qv::ScsiResult r = transport_->Execute(req);
  // Returning here leaves the caller's output untouched.
  if (!r.transportOk) return Fail(TransportErrorCode(r.failure), returned);

  UCHAR sense = StoreResult(h, r, sys.data(), h.DataTransferLength);
  // StoreResult has put the sense bytes into sys but changed only the local header, so the header
  // is copied in separately before anything goes out.
  std::memcpy(sys.data(), &h, sizeof h);
  // The count runs to the end of the last area filled. DataTransferLength now holds the bytes
  // moved, so a full 512-byte read gives 80 + 512 = 592, while 18 sense bytes without data give 48
  // + 18 = 66.
  std::uint64_t used = sizeof h;
  if (sense) used = std::max<std::uint64_t>(used, std::uint64_t{h.SenseInfoOffset} + sense);
  if (dir == qv::ScsiDirection::In) used = std::max<std::uint64_t>(used, std::uint64_t{h.DataBufferOffset} + h.DataTransferLength);
  used = std::min<std::uint64_t>(used, outSize);
  std::memcpy(out, sys.data(), used);
  if (returned) *returned = static_cast<DWORD>(used);
  return TRUE;
}

BOOL ScsiDeviceObject::PassThroughDirect(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
  if (!in || inSize < sizeof(SCSI_PASS_THROUGH_DIRECT)) return Fail(ERROR_INVALID_PARAMETER, returned);
  if (!out || outSize < sizeof(SCSI_PASS_THROUGH_DIRECT)) return Fail(ERROR_INSUFFICIENT_BUFFER, returned);

  SCSI_PASS_THROUGH_DIRECT h;
  std::memcpy(&h, in, sizeof h);
  qv::ScsiDirection dir;
  if (!ValidCdbLength(h.CdbLength) || !DirectionOf(h.DataIn, h.DataTransferLength, dir))
    return Fail(ERROR_INVALID_PARAMETER, returned);
  // A data pointer is demanded only when there is data to move; a command without data may leave
  // it null.
  if (dir != qv::ScsiDirection::None && !h.DataBuffer) return Fail(ERROR_INVALID_PARAMETER, returned);
  if (h.SenseInfoLength && !FitsIn(h.SenseInfoOffset, h.SenseInfoLength, outSize))
    return Fail(ERROR_INVALID_PARAMETER, returned);

  qv::ScsiRequest req;
  req.cdb = std::span<const std::uint8_t>(h.Cdb, h.CdbLength);
  req.direction = dir;
  // Data moves directly between the transport and the caller's memory, so out receives only the
  // header and the sense bytes.
  if (dir != qv::ScsiDirection::None)
    req.data = std::span<std::uint8_t>(static_cast<std::uint8_t*>(h.DataBuffer), h.DataTransferLength);
  req.timeoutSeconds = h.TimeOutValue;
  req.lun = h.Lun;
  req.target = h.TargetId;
  qv::ScsiResult r = transport_->Execute(req);
  if (!r.transportOk) return Fail(TransportErrorCode(r.failure), returned);

  auto* o = static_cast<std::uint8_t*>(out);
  UCHAR sense = StoreResult(h, r, o, h.DataTransferLength);
  std::memcpy(o, &h, sizeof h);
  // 48 bytes without sense; a full 32-byte sense area at offset 48 makes it 80.
  DWORD used = sizeof h;
  if (sense) used = std::max<DWORD>(used, h.SenseInfoOffset + sense);
  if (returned) *returned = used;
  return TRUE;
}

BOOL ScsiDeviceObject::BulkDriverRequest(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                                         DWORD* returned) {
  if (!in || inSize < sizeof(USB_CBW)) return Fail(ERROR_INVALID_PARAMETER, returned);
  USB_CBW cbw;
  std::memcpy(&cbw, in, sizeof cbw);
  if (cbw.dCBWSignature != kCbwSignature || !ValidCdbLength(cbw.bCBWCBLength))
    return Fail(ERROR_INVALID_PARAMETER, returned);
  const bool dataIn = (cbw.bmCBWFlags & kCbwFlagDataIn) != 0;
  // The flag in the wrapper and the control code must name the same direction, even when the
  // length is zero.
  if (dataIn != (code == IOCTL_QV_CBW_DATA_IN)) return Fail(ERROR_INVALID_PARAMETER, returned);
  const ULONG length = cbw.dCBWDataTransferLength;
  // out carries the data both ways: it is the source when writing to the drive and the target when
  // reading.
  if (length && (!out || outSize < length)) return Fail(ERROR_INVALID_PARAMETER, returned);

  qv::ScsiRequest req;
  req.cdb = std::span<const std::uint8_t>(cbw.CBWCB, cbw.bCBWCBLength);
  req.direction = length == 0 ? qv::ScsiDirection::None : dataIn ? qv::ScsiDirection::In : qv::ScsiDirection::Out;
  if (length) req.data = std::span<std::uint8_t>(static_cast<std::uint8_t*>(out), length);
  req.timeoutSeconds = cbw.TimeOut;
  req.lun = cbw.bCBWLUN;
  qv::ScsiResult r = transport_->Execute(req);
  if (!r.transportOk) return Fail(TransportErrorCode(r.failure), returned);
  // The driver has no status field to return: a command the drive failed (CSW status not good)
  // fails the call.
  if (r.status != 0) return Fail(ERROR_IO_DEVICE, returned);
  // Counts data bytes alone, since no header is returned in this form.
  if (returned) *returned = std::min<ULONG>(r.transferred, length);
  return TRUE;
}

BOOL ScsiDeviceObject::DeviceNumber(void* out, DWORD outSize, DWORD* returned) {
  // The same error as for an unknown control code, so the query looks unsupported.
  if (!number_) return Fail(ERROR_INVALID_FUNCTION, returned);
  if (!out || outSize < sizeof(STORAGE_DEVICE_NUMBER)) return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
  std::memcpy(out, &*number_, sizeof(STORAGE_DEVICE_NUMBER));
  if (returned) *returned = sizeof(STORAGE_DEVICE_NUMBER);
  return TRUE;
}

}  // namespace platform
