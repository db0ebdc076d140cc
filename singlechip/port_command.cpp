/*
 * Builds SCSI command blocks and sends each one with a single DeviceIoControl pass-through call. A
 * wrapper takes a request with defaults from Vendor, adds address, count and data, and hands it to
 * Run, or straight to Issue where it has a plain handle instead of a PORT_COMMAND_V1. Run leaves
 * the outcome in the caller's PORT_COMMAND_V1, which therefore describes the last command only. No
 * state is kept here between calls, and a caller's buffer has to live only until the wrapper
 * returns.
 */
#include "singlechip/port_command.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "platform/dev/pass_through_requests.h"
#include "platform/dev/letter_volume.h"
#include "platform/dev/ntddscsi_defs.h"
#include "platform/dev/vendor_cdb.h"
#include "platform/win/files.h"
#include "platform/win/kernel_object.h"
#include "platform/win/last_error.h"

namespace {

// Applies to the buffered and the direct path alike; a request that takes longer than this fails.
constexpr DWORD kTimeoutSeconds = 2;

// The defaults describe a ten-byte direct command that reads nothing from target 0, so a wrapper
// sets only what differs. The data pointer is borrowed from the caller.
struct Request {
  VENDOR_CDB cdb = {};  // also the standard commands' blocks, which share its byte plan
  UCHAR cdbLength = 10;
  // True carries the data inside the request block behind the header; false gives the driver the
  // address of the caller's buffer.
  bool buffered = false;
  UCHAR dataIn = SCSI_IOCTL_DATA_IN;
  BYTE* data = nullptr;
  DWORD length = 0;
  UCHAR target = 0;
  UCHAR senseLength = 0;
};

// A 16-bit register or memory address takes the first two address bytes, a byte value the third.
void PutAddress16(VENDOR_CDB& cdb, WORD address) { qv::PutBe16(cdb.Address, address); }

void PutAddress32(VENDOR_CDB& cdb, DWORD address) { qv::PutBe32(cdb.Address, address); }

// The count is in 512-byte sectors, high byte first: 1024 bytes give 00 02. A length that is not a
// multiple of 512 loses its remainder, and 65535 sectors is the most that fits.
void PutCount(VENDOR_CDB& cdb, DWORD length) { qv::PutBe16(cdb.Count, static_cast<std::uint16_t>(length / 512)); }

// A command the drive refused (any status but GOOD) did not do its work: it fails like a failed
// request, so that every step takes its own failure path and never acts on a refused read's reply.
bool Issue(HANDLE h, const Request& q, bool* answered = nullptr) {
  BOOL ok = FALSE;
  DWORD returned = 0;
  if (q.buffered) {
    // One block holds header and data and serves as both input and output, so the reply's status
    // and data come back in the same memory.
    std::vector<BYTE> block(kPassThroughBlockSize + q.length, 0);
    SCSI_PASS_THROUGH spt =
        BufferedPassThrough(q.target, q.cdbLength, q.senseLength, q.dataIn, q.length, kTimeoutSeconds);
    std::memcpy(spt.Cdb, &q.cdb, q.cdbLength);
    std::memcpy(block.data(), &spt, sizeof spt);
    if (q.dataIn == SCSI_IOCTL_DATA_OUT && q.length) std::memcpy(block.data() + kPassThroughBlockSize, q.data, q.length);
    ok = DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, block.data(), static_cast<DWORD>(block.size()), block.data(),
                         static_cast<DWORD>(block.size()), &returned, nullptr);
    std::memcpy(&spt, block.data(), sizeof spt);
    // Taken before the SCSI status is folded into ok, so a command the drive refused still counts
    // as answered.
    if (answered) *answered = ok != FALSE;
    ok = ok && spt.ScsiStatus == 0;
    // The reply is copied out only on success; after a failure the caller's buffer keeps its
    // former content.
    if (ok && q.dataIn == SCSI_IOCTL_DATA_IN && q.length)
      std::memcpy(q.data, block.data() + kPassThroughBlockSize, q.length);
  } else {
    BYTE block[kPassThroughBlockSize] = {};
    BYTE scratch = 0;
    SCSI_PASS_THROUGH_DIRECT sptd{};
    sptd.Length = sizeof sptd;
    sptd.TargetId = q.target;
    sptd.CdbLength = q.cdbLength;
    sptd.SenseInfoLength = q.senseLength;
    sptd.DataIn = q.dataIn;
    sptd.DataTransferLength = q.length;
    sptd.TimeOutValue = kTimeoutSeconds;
    // A command without data still passes a valid pointer; with a length of 0 nothing is
    // transferred to it.
    sptd.DataBuffer = q.data ? q.data : &scratch;
    sptd.SenseInfoOffset = kPassThroughSenseOffset;
    std::memcpy(sptd.Cdb, &q.cdb, q.cdbLength);
    std::memcpy(block, &sptd, sizeof sptd);
    ok = DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, block, sizeof block, block, sizeof block, &returned,
                         nullptr);
    std::memcpy(&sptd, block, sizeof sptd);
    if (answered) *answered = ok != FALSE;
    ok = ok && sptd.ScsiStatus == 0;
  }
  if (!ok) GetLastError();  // fetched and dropped: the status says enough
  return ok != FALSE;
}

DWORD Run(PORT_COMMAND_V1& cmd, const Request& q) {
  HANDLE h = cmd.phDevice ? *cmd.phDevice : INVALID_HANDLE_VALUE;
  // Cleared before the handle test, so a command that was never sent cannot show the answer of the
  // one before. IdentifyDrive relies on this to tell a refusal from a lost request.
  cmd.answered = false;
  if (h == INVALID_HANDLE_VALUE) return cmd.dwStatus = 1;
  return cmd.dwStatus = Issue(h, q, &cmd.answered) ? 0 : 2;
}

Request Vendor(BYTE op) {
  Request q;
  q.cdb.Opcode = op;
  return q;
}

}  // namespace

DWORD ReadCapacity(PORT_COMMAND_V1& cmd, DWORD* lastLba) {
  BYTE reply[8] = {};
  Request q = Vendor(0x25);
  q.buffered = true;
  q.data = reply;
  q.length = sizeof reply;
  DWORD status = Run(cmd, q);
  // The first four reply bytes are the address, high byte first: 00 77 FF FF gives 7864319. A
  // failure stores 0, which is also a possible address, so callers must go by the status.
  if (lastLba)
    *lastLba = status == 0 ? DWORD(reply[0]) << 24 | DWORD(reply[1]) << 16 | DWORD(reply[2]) << 8 | reply[3] : 0;
  return status;
}

DWORD Write10(PORT_COMMAND_V1& cmd, DWORD lba, const BYTE* buffer, DWORD length) {
  Request q = Vendor(0x2A);
  PutAddress32(q.cdb, lba);
  PutCount(q.cdb, length);
  q.dataIn = SCSI_IOCTL_DATA_OUT;
  // Request has one pointer for both directions, hence the cast; with the direction set to out the
  // buffer is only read.
  q.data = const_cast<BYTE*>(buffer);
  q.length = length;
  return Run(cmd, q);
}

DWORD InquiryByPath(char letter, BYTE* out) {
  HANDLE h = OpenLetterVolume(letter);
  if (h == INVALID_HANDLE_VALUE) return 1;
  BYTE reply[36] = {};
  Request q = Vendor(0x12);
  q.cdbLength = 6;  // allocation length byte left 0, as the tool always sent it
  q.buffered = true;
  q.data = reply;
  q.length = sizeof reply;
  // Sent through Issue because the handle is opened here and belongs to no port; it is closed
  // below whether the drive accepted the command or not.
  bool ok = Issue(h, q);
  if (ok && out) std::memcpy(out, reply, sizeof reply);
  CloseHandle(h);
  return ok ? 0 : 2;
}

DWORD WriteRegister(PORT_COMMAND_V1& cmd, WORD address, BYTE value) {
  Request q = Vendor(0xC1);
  PutAddress16(q.cdb, address);
  // The value travels in the command block itself, with no data phase: register 0x7006 with value
  // 3 gives the address bytes 70 06 03.
  q.cdb.Address[2] = value;
  return Run(cmd, q);
}

DWORD WritePhysical(PORT_COMMAND_V1& cmd, DWORD address, const BYTE* buffer, DWORD length, BYTE area) {
  Request q = Vendor(0xC3);
  PutAddress32(q.cdb, address);
  q.cdb.Extra = area & 7;
  PutCount(q.cdb, length);
  q.dataIn = SCSI_IOCTL_DATA_OUT;
  q.data = const_cast<BYTE*>(buffer);
  q.length = length;
  return Run(cmd, q);
}

DWORD ReadPhysical(PORT_COMMAND_V1& cmd, DWORD address, BYTE* buffer, DWORD length) {
  Request q = Vendor(0xC4);
  PutAddress32(q.cdb, address);
  PutCount(q.cdb, length);
  q.data = buffer;
  q.length = length;
  return Run(cmd, q);
}

DWORD SendC7(PORT_COMMAND_V1& cmd) { return Run(cmd, Vendor(0xC7)); }

DWORD ReadFlashIds(PORT_COMMAND_V1& cmd, int* chipCount, BYTE* out) {
  BYTE reply[512] = {};
  Request q = Vendor(0xC8);
  q.buffered = true;
  q.data = reply;
  q.length = sizeof reply;
  DWORD status = Run(cmd, q);
  int chips = 0;
  if (status == 0) {
    // Counts records from the start until a first byte is 0 or differs from that of record 0:
    // first bytes EC EC 00 give 2, and EC 98 EC gives 1.
    for (int i = 0; i < 8 && reply[i * 5] != 0 && reply[i * 5] == reply[0]; ++i) ++chips;
    if (out) std::memcpy(out, reply, sizeof reply);
  }
  if (chipCount) *chipCount = chips;
  return status;
}

DWORD ReadCcValue(PORT_COMMAND_V1& cmd, DWORD* value) {
  BYTE reply[512] = {};
  Request q = Vendor(0xCC);
  q.data = reply;
  q.length = sizeof reply;
  DWORD status = Run(cmd, q);
  // A failed read stores 0xFFFFFFFF, the value UpdateCodeSwap refuses as an address even when the
  // status is 0.
  if (value)
    *value = status == 0 ? DWORD(reply[0]) << 24 | DWORD(reply[1]) << 16 | DWORD(reply[2]) << 8 | reply[3]
                         : 0xFFFFFFFFu;
  return status;
}

DWORD WriteInfoSector(PORT_COMMAND_V1& cmd, BYTE index, const BYTE* sector) {
  Request q = Vendor(0xD3);
  // The sector index goes into the last address byte, and Count stays 0 because the transfer is a
  // fixed 512 bytes.
  q.cdb.Address[3] = index;
  q.dataIn = SCSI_IOCTL_DATA_OUT;
  q.data = const_cast<BYTE*>(sector);
  q.length = 512;
  return Run(cmd, q);
}

DWORD ReadInfoSector(PORT_COMMAND_V1& cmd, BYTE index, BYTE* sector) {
  Request q = Vendor(0xD4);
  q.cdb.Address[3] = index;
  q.data = sector;
  q.length = 512;
  return Run(cmd, q);
}

DWORD SendD80B(PORT_COMMAND_V1& cmd) {
  Request q = Vendor(0xD8);
  q.cdb.SubCode = 0x0B;
  return Run(cmd, q);
}

DWORD ReadChipId(PORT_COMMAND_V1& cmd, WORD* chipCode) {
  BYTE reply[512] = {};
  Request q = Vendor(0xCA);
  q.data = reply;
  q.length = sizeof reply;
  DWORD status = Run(cmd, q);
  // The code is read high byte first: 02 10 gives 0x0210, which is kChipQV4736AA. A failure gives
  // 0.
  if (chipCode) *chipCode = status == 0 ? static_cast<WORD>(reply[0] * 256 + reply[1]) : 0;
  return status;
}

DWORD ReadMemory(PORT_COMMAND_V1& cmd, WORD address, BYTE* out) {
  Request q = Vendor(0xC0);
  PutAddress16(q.cdb, address);
  q.data = out;
  q.length = 512;
  return Run(cmd, q);
}

BOOL HubWriteRegister(HANDLE device, WORD address, BYTE value) {
  // Issue does not test the handle as Run does, so the two hub functions do it themselves.
  if (device == INVALID_HANDLE_VALUE) return FALSE;
  Request q = Vendor(0xC1);
  PutAddress16(q.cdb, address);
  q.cdb.Address[2] = value;
  q.dataIn = SCSI_IOCTL_DATA_OUT;
  q.target = 1;
  q.senseLength = 24;
  return Issue(device, q) ? TRUE : FALSE;
}

BOOL HubReadMemory(HANDLE device, WORD address, BYTE* out) {
  if (device == INVALID_HANDLE_VALUE) return FALSE;
  Request q = Vendor(0xC0);
  PutAddress16(q.cdb, address);
  q.data = out;
  q.length = 512;
  q.target = 1;
  q.senseLength = 24;
  return Issue(device, q) ? TRUE : FALSE;
}
