/*
 * Builds SCSI and vendor commands and sends them to one port's controller. A method fills a
 * Command and hands it to SendDirect, where the device works on the caller's buffer, or to
 * SendBuffered, where the data travels in the same block as the request. Both go through a send
 * slot that SetTransportMode points at DeviceIoControl or at the CbwSend functions, which repack
 * the request as a USB_CBW. The outcome is kept in m_status, which the next command overwrites, so
 * it has to be read or saved before another is sent.
 */
#include "production/device/vendor_cmd.h"

#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "platform/dev/pass_through_requests.h"
#include "platform/dev/patch_window.h"

namespace {

constexpr ULONG kTimeoutDefault = 6;
constexpr ULONG kTimeoutShort = 2;
constexpr ULONG kTimeoutVendor = 5;
constexpr UCHAR kSenseVendor = 24;
constexpr DWORD kSector = 512;
constexpr BYTE kSenseLength = 18;

using qv::Be32;
using qv::PutBe16;
using qv::PutBe32;

// Rounds down and keeps 16 bits: 1024 bytes give 2 and 1000 give 1. Lengths should be multiples of
// 512 and stay below 65536 sectors, where the count would wrap to 0.
WORD Sectors(DWORD length) { return static_cast<WORD>(length / kSector); }

// A command the drive answered with a status other than GOOD (CHECK CONDITION above all) did not
// do its work: it fails like a failed I/O control, so that every step takes its own failure path.
int Judge(BOOL ok, UCHAR scsiStatus) {
  return ok && scsiStatus == 0 ? CVendorCmd::kStatusOk : CVendorCmd::kStatusIoFailed;
}

USB_CBW MakeCbw(ULONG tag, ULONG length, UCHAR dataIn, UCHAR cdbLength, const UCHAR* cdb, ULONG timeout) {
  USB_CBW cbw{};
  cbw.dCBWSignature = kCbwSignature;
  cbw.dCBWTag = tag;
  cbw.dCBWDataTransferLength = length;
  cbw.bmCBWFlags = dataIn ? kCbwFlagDataIn : 0x00;
  cbw.bCBWLUN = 0;
  cbw.bCBWCBLength = cdbLength;
  // Copies the full CBWCB field whatever cdbLength says, so cdb must point at an array at least
  // that large.
  std::memcpy(cbw.CBWCB, cdb, sizeof cbw.CBWCB);
  cbw.TimeOut = timeout;
  return cbw;
}

BOOL SendCbw(HANDLE handle, const USB_CBW& cbw, LPVOID data, LPDWORD returned) {
  const DWORD code = cbw.bmCBWFlags == kCbwFlagDataIn ? IOCTL_QV_CBW_DATA_IN : IOCTL_QV_CBW_DATA_OUT;
  // DeviceIoControl takes its input through a non-const pointer, hence the copy. The data buffer
  // goes in the output position for both directions; the control code tells them apart.
  USB_CBW request = cbw;
  return DeviceIoControl(handle, code, &request, sizeof request, data, cbw.dCBWDataTransferLength, returned, nullptr);
}

}  // namespace

BOOL CbwSendDirect(HANDLE handle, DWORD, LPVOID in, DWORD, LPVOID, DWORD, LPDWORD returned, LPOVERLAPPED) {
  if (!in) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SCSI_PASS_THROUGH_DIRECT spt;
  // Only the leading request structure is read, and nothing is written back to it: its ScsiStatus
  // keeps the value the caller stored before the call.
  std::memcpy(&spt, in, sizeof spt);
  return SendCbw(handle, MakeCbw(kCbwTagDirect, spt.DataTransferLength, spt.DataIn, spt.CdbLength, spt.Cdb,
                                 spt.TimeOutValue),
                 spt.DataBuffer, returned);
}

BOOL CbwSendBuffered(HANDLE handle, DWORD, LPVOID in, DWORD, LPVOID, DWORD, LPDWORD returned, LPOVERLAPPED) {
  if (!in) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SCSI_PASS_THROUGH spt;
  std::memcpy(&spt, in, sizeof spt);
  // The data is found kPassThroughBlockSize bytes behind the request in the same block, the
  // arrangement SendBuffered makes. The out argument is ignored, so a caller must use this
  // arrangement.
  return SendCbw(handle, MakeCbw(kCbwTagBuffered, spt.DataTransferLength, spt.DataIn, spt.CdbLength, spt.Cdb,
                                 spt.TimeOutValue),
                 static_cast<BYTE*>(in) + kPassThroughBlockSize, returned);
}

// One request as a command row describes it.
struct CVendorCmd::Command {
  // The unused bytes stay 0, and all 16 are copied into the request even when cdbLength is 6 or
  // 10.
  BYTE cdb[16] = {};
  UCHAR cdbLength = 10;
  UCHAR dataIn = 1;
  DWORD length = 0;
  BYTE* buffer = nullptr;
  ULONG timeout = kTimeoutDefault;
  UCHAR senseLength = 0;
  UCHAR targetId = 0;
  bool noBuffer = false;  // a command without data that passes no scratch buffer either

  Command(BYTE opcode, BYTE subCode = 0) {
    cdb[0] = opcode;
    cdb[1] = subCode;
  }
  // In and Out set direction, buffer and length together, and return the object so that calls can
  // be chained and end in a direct write to a CDB byte.
  Command& In(BYTE* b, DWORD n) {
    dataIn = 1;
    buffer = b;
    length = n;
    return *this;
  }
  Command& Out(BYTE* b, DWORD n) {
    dataIn = 0;
    buffer = b;
    length = n;
    return *this;
  }
  Command& Address(DWORD a) {
    // Big-endian in bytes 2-5: 0x00012345 becomes 00 01 23 45. Word uses only bytes 2-3, which
    // leaves byte 4 free for a value.
    PutBe32(cdb + 2, a);
    return *this;
  }
  Command& Word(WORD a) {
    PutBe16(cdb + 2, a);
    return *this;
  }
  Command& Count(WORD n) {
    PutBe16(cdb + 7, n);
    return *this;
  }
};

// With no handle variable the port counts as closed until SetHandlePtr supplies one.
CVendorCmd::CVendorCmd() : CVendorCmd(nullptr) {}

CVendorCmd::CVendorCmd(HANDLE* handle)
    : m_status(kStatusOk),
      m_phDevice(handle),
      m_transportMode(1),
      m_pfnSendBuffered(DeviceIoControl),
      m_pfnSendDirect(DeviceIoControl) {}

CVendorCmd::~CVendorCmd() = default;

int CVendorCmd::SetHandlePtr(HANDLE* handle) {
  m_phDevice = handle;
  return 0;
}

void CVendorCmd::SetTransportMode(int mode) {
  m_transportMode = mode;
  // Both slots change together, because the direct and the buffered commands of one port must take
  // the same route.
  if (mode == 0) {
    m_pfnSendBuffered = CbwSendBuffered;
    m_pfnSendDirect = CbwSendDirect;
  } else {
    m_pfnSendBuffered = DeviceIoControl;
    m_pfnSendDirect = DeviceIoControl;
  }
}

bool CVendorCmd::PortClosed(HANDLE& handle) {
  // Without a handle variable there is no open port either.
  handle = m_phDevice ? *m_phDevice : INVALID_HANDLE_VALUE;
  // INVALID_HANDLE_VALUE is the only value taken as closed; a null handle passes as open.
  if (handle != INVALID_HANDLE_VALUE) return false;
  m_status = kStatusPortClosed;
  return true;
}

int CVendorCmd::SendDirect(const Command& c) {
  HANDLE handle;
  if (PortClosed(handle)) return m_status;
  m_status = kStatusOk;
  // A command without data still passes the address of this zeroed sector with length 0, unless
  // noBuffer asks for a null pointer.
  BYTE scratch[kSector] = {};
  PASS_THROUGH_DIRECT_BLOCK block = DirectPassThrough(c.targetId, c.cdbLength, c.senseLength, c.dataIn, c.length,
                                                      c.timeout, c.length ? c.buffer : (c.noBuffer ? nullptr : scratch));
  std::memcpy(block.spt.Cdb, c.cdb, sizeof c.cdb);
  DWORD returned = 0;
  BOOL ok = m_pfnSendDirect(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block,
                            &returned, nullptr);
  // The status is judged after the call because the system's pass-through returns the drive's SCSI
  // status inside the block.
  m_status = Judge(ok, block.spt.ScsiStatus);
  return m_status;
}

// Takes the handle as an argument so that InquiryByPath can use one of its own; the other callers
// test theirs with PortClosed first.
int CVendorCmd::SendBuffered(HANDLE handle, const Command& c, BYTE* readInto) {
  m_status = kStatusOk;
  std::vector<BYTE> block(kPassThroughBlockSize + c.length);
  SCSI_PASS_THROUGH spt = BufferedPassThrough(c.targetId, c.cdbLength, c.senseLength, c.dataIn, c.length, c.timeout);
  std::memcpy(spt.Cdb, c.cdb, sizeof c.cdb);
  std::memcpy(block.data(), &spt, sizeof spt);
  if (!c.dataIn && c.length) std::memcpy(block.data() + kPassThroughBlockSize, c.buffer, c.length);
  const DWORD size = static_cast<DWORD>(block.size());
  DWORD returned = 0;
  BOOL ok = m_pfnSendBuffered(handle, IOCTL_SCSI_PASS_THROUGH, block.data(), size, block.data(), size, &returned,
                              nullptr);
  // The answer arrives in the block, not in the local structure, so the header must be copied back
  // before its status is judged.
  std::memcpy(&spt, block.data(), sizeof spt);
  m_status = Judge(ok, spt.ScsiStatus);
  // The caller's buffer is filled only on success; after a failure it keeps what it held.
  if (m_status == kStatusOk && readInto && c.dataIn && c.length)
    std::memcpy(readInto, block.data() + kPassThroughBlockSize, c.length);
  return m_status;
}

int CVendorCmd::SendVendorCommand(HANDLE handle, BYTE opcode, DWORD address, WORD count, DWORD length, BYTE* buffer,
                                  BYTE dataIn, BYTE subCode, BYTE extra) {
  // Addresses target 1, where the Command methods use 0. It neither checks the handle nor touches
  // m_status, and its 1 for success is the reverse of the other methods' 0.
  PASS_THROUGH_DIRECT_BLOCK block = DirectPassThrough(1, 10, kSenseVendor, dataIn, length, kTimeoutVendor, buffer);
  VENDOR_CDB cdb{};
  cdb.Opcode = opcode;
  cdb.SubCode = subCode;
  PutBe32(cdb.Address, address);
  cdb.Extra = extra;
  PutBe16(cdb.Count, count);
  std::memcpy(block.spt.Cdb, &cdb, sizeof cdb);
  DWORD returned = 0;
  BOOL ok = m_pfnSendDirect(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block,
                            &returned, nullptr);
  return ok && block.spt.ScsiStatus == 0 ? 1 : 0;
}

int CVendorCmd::WriteRegister(WORD reg, BYTE value) {
  Command c(0xC1);
  // The register number goes to bytes 2-3 and the value to byte 4, so no data phase is needed.
  c.Word(reg).cdb[4] = value;
  return SendDirect(c);
}

int CVendorCmd::WriteRegisterEx(WORD reg, BYTE value) { return WriteRegister(reg, value); }

void CVendorCmd::LoadPatchCode(WORD firstRegister, const BYTE* code, int size) {
  WriteRegister(kPatchWindowRegister, kPatchWindowUnlock);
  // One command per byte: code of 3 bytes at 0x9000 goes to 0x9000, 0x9001 and 0x9002. The loop
  // does not stop on a failed write, and m_status afterwards describes only the closing one.
  for (int i = 0; i < size; ++i) WriteRegister(static_cast<WORD>(firstRegister + i), code[i]);
  WriteRegister(kPatchWindowRegister, kPatchWindowLock);
}

int CVendorCmd::ReadMemory(WORD address, BYTE* buffer) {
  Command c(0xC0);
  c.Word(address).In(buffer, kSector);
  return SendDirect(c);
}

int CVendorCmd::SendC2Short(WORD address, BYTE value) {
  Command c(0xC2);
  c.Word(address).cdb[4] = value;
  return SendDirect(c);
}

int CVendorCmd::ReadChipId(DWORD* chipId) {
  BYTE answer[kSector] = {};
  Command c(0xCA);
  c.In(answer, kSector);
  // A closed port leaves *chipId untouched, while a failed command sets it to 0. An answer
  // starting 12 34 56 78 is read as 0x12345678.
  if (SendDirect(c) == kStatusPortClosed) return m_status;
  if (chipId) *chipId = m_status == kStatusOk ? Be32(answer) : 0;
  return m_status;
}

int CVendorCmd::ReadCcValue(LONG* ccValue) {
  BYTE answer[kSector] = {};
  Command c(0xCC);
  c.In(answer, kSector);
  if (SendDirect(c) == kStatusPortClosed) return m_status;
  // Failure gives -1, which an answer of four 0xFF bytes would give too; the returned status tells
  // them apart.
  if (ccValue) *ccValue = m_status == kStatusOk ? static_cast<LONG>(Be32(answer)) : -1;
  return m_status;
}

int CVendorCmd::ReadFlashIds(BYTE* buffer, int* count) {
  HANDLE handle;
  // Cleared before the port check, so the count is 0 on each failure path.
  if (count) *count = 0;
  if (PortClosed(handle)) return m_status;
  Command c(0xC8);
  c.In(buffer, kSector);
  if (SendBuffered(handle, c, buffer) != kStatusOk || !count) return m_status;
  // Chips that answer with chip 0's maker byte.
  for (int slot = 0; slot < 8; ++slot) {
    // The answer holds 5 bytes per chip, so the maker bytes are at 0, 5, 10 up to 35. If the first
    // two are equal and nonzero and the rest are 0, the count is 2; a 0 for chip 0 gives 0.
    BYTE maker = buffer[slot * 5];
    if (maker != 0 && maker == buffer[0]) ++*count;
  }
  return m_status;
}

int CVendorCmd::ReadPhysical(DWORD address, BYTE* buffer, DWORD length) {
  Command c(0xC4);
  c.Address(address).Count(Sectors(length)).In(buffer, length);
  return SendDirect(c);
}

int CVendorCmd::WritePhysical(DWORD address, BYTE* buffer, DWORD length, BYTE area) {
  Command c(0xC3);
  // Only the low three bits of area are sent, in byte 6 between the address and the count: 9 would
  // arrive as 1.
  c.Address(address).Count(Sectors(length)).Out(buffer, length).cdb[6] = area & 7;
  return SendDirect(c);
}

int CVendorCmd::SendC5(DWORD block, WORD count) {
  Command c(0xC5);
  c.Address(block).Count(count);
  return SendDirect(c);
}

int CVendorCmd::SendC5Sub(WORD block, BYTE value, BYTE subCode) {
  Command c(0xC5, subCode);
  // Block 0x0123 puts 01 in byte 4 and 23 in byte 5; bytes 2-3 stay 0. Byte 7, the high half of
  // the count in SendC5, carries the value here.
  PutBe16(c.cdb + 4, block);
  c.cdb[7] = value;
  return SendDirect(c);
}

int CVendorCmd::SendC7() { return SendDirect(Command(0xC7)); }

int CVendorCmd::ReadBlockInfo(DWORD address, BYTE* buffer, DWORD length) {
  Command c(0xCE);
  // The CDB carries no sector count, so the length reaches the device only as the transfer length
  // of the request.
  c.Address(address).In(buffer, length);
  return SendDirect(c);
}

int CVendorCmd::WriteD1Block(DWORD address, BYTE* buffer, DWORD length, BYTE flag) {
  Command c(0xD1);
  c.Address(address).Out(buffer, length).cdb[8] = flag & 1;
  return SendDirect(c);
}

int CVendorCmd::WriteInfoSector(BYTE index, BYTE* buffer) {
  Command c(0xD3);
  // The index is a single byte in CDB byte 5, and the transfer is one full sector, so the buffer
  // must hold 512 bytes.
  c.Out(buffer, kSector).cdb[5] = index;
  return SendDirect(c);
}

int CVendorCmd::ReadInfoSector(BYTE index, BYTE* buffer) { return ReadInfoSector(index, buffer, kTimeoutShort); }

int CVendorCmd::ReadInfoSector(BYTE index, BYTE* buffer, ULONG timeoutSeconds) {
  Command c(0xD4);
  c.In(buffer, kSector).cdb[5] = index;
  c.timeout = timeoutSeconds;
  return SendDirect(c);
}

int CVendorCmd::ReadLunStatus(BYTE* buffer) {
  Command c(0xD8, 0x02);
  c.In(buffer, kSector);
  return SendDirect(c);
}

int CVendorCmd::ReadHiddenSectors(DWORD lba, BYTE* buffer, DWORD length) {
  Command c(0xD8, 0x07);
  c.Address(lba).Count(Sectors(length)).In(buffer, length);
  return SendDirect(c);
}

int CVendorCmd::WriteHiddenSectors(DWORD lba, BYTE* buffer, DWORD length) {
  Command c(0xD8, 0x08);
  c.Address(lba).Count(Sectors(length)).Out(buffer, length);
  // Shorter than the 6 seconds of ReadHiddenSectors, and room for sense data is requested as well.
  c.timeout = kTimeoutShort;
  c.senseLength = kSenseVendor;
  return SendDirect(c);
}

int CVendorCmd::SendD80B() { return SendDirect(Command(0xD8, 0x0B)); }

int CVendorCmd::SetWriteProtect(int on) {
  Command c(0xD8, 0x0D);
  c.cdb[2] = on ? 1 : 0;
  // Sends a null data pointer instead of the scratch sector, as RebootController does too.
  c.noBuffer = true;
  return SendDirect(c);
}

int CVendorCmd::SendD80F() { return SendDirect(Command(0xD8, 0x0F)); }

int CVendorCmd::RebootController(int high) {
  Command c(0xD8, 0x10);
  c.cdb[2] = high ? 0xA0 : 0x60;
  c.noBuffer = true;
  return SendDirect(c);
}

int CVendorCmd::Read10(DWORD lba, BYTE* buffer, DWORD length) {
  Command c(0x28);
  c.Address(lba).Count(Sectors(length)).In(buffer, length);
  return SendDirect(c);
}

int CVendorCmd::Write10(DWORD lba, BYTE* buffer, DWORD length) {
  Command c(0x2A);
  c.Address(lba).Count(Sectors(length)).Out(buffer, length);
  // Writes give up after 2 seconds, while Read10 keeps the 6-second default.
  c.timeout = kTimeoutShort;
  return SendDirect(c);
}

int CVendorCmd::WriteOneSector(DWORD lba, BYTE* buffer) { return Write10(lba, buffer, kSector); }

int CVendorCmd::ReadCapacity(DWORD* lastLba) {
  HANDLE handle;
  if (lastLba) *lastLba = 0;
  if (PortClosed(handle)) return m_status;
  BYTE answer[8] = {};
  Command c(0x25);
  c.In(answer, sizeof answer);
  // The drive reports its last address, not a count: 0xFFFF means 65536 sectors. Bytes 4-7, the
  // block length, are ignored, and a failure leaves 0.
  if (SendBuffered(handle, c, answer) == kStatusOk && lastLba) *lastLba = Be32(answer);
  return m_status;
}

int CVendorCmd::RequestSense() {
  // The sense bytes are dropped here; only the status of the request is returned.
  BYTE sense[kSenseLength];
  return RequestSenseInto(sense);
}

int CVendorCmd::RequestSenseInto(BYTE* sense) {
  HANDLE handle;
  if (PortClosed(handle)) return m_status;
  Command c(0x03);
  c.cdb[4] = kSenseLength;
  c.In(sense, kSenseLength);  // CdbLength stays 10, as the controller has always been sent it
  return SendBuffered(handle, c, sense);
}

bool CVendorCmd::UnitNotReady() {
  // REQUEST SENSE overwrites m_status, so the failed command's value is saved and put back. Call
  // this directly after the failure, before another command replaces the drive's sense data.
  const int failed = m_status;
  BYTE sense[kSenseLength] = {};
  const bool answered = RequestSenseInto(sense) == kStatusOk;
  m_status = failed;
  // The key is the low half of byte 2: 0x26 gives 6. The zeroed buffer gives key 0 if the drive
  // fills in nothing.
  const BYTE key = sense[2] & 0x0F;
  return answered && (key == 0x02 || key == 0x06);
}

int CVendorCmd::StartStopUnit(int start) {
  HANDLE handle;
  if (PortClosed(handle)) return m_status;
  Command c(0x1B);
  c.cdbLength = 6;
  c.cdb[4] = start ? 1 : 0;
  // There is no data to bring back, so no read buffer is given.
  return SendBuffered(handle, c, nullptr);
}

int CVendorCmd::TestUnitReady() {
  HANDLE handle;
  if (PortClosed(handle)) return m_status;
  Command c(0x00);
  c.cdbLength = 6;
  return SendBuffered(handle, c, nullptr);
}

int CVendorCmd::Inquiry(BYTE* buffer) {
  HANDLE handle;
  if (PortClosed(handle)) return m_status;
  Command c(0x12);
  c.cdbLength = 6;
  // The allocation length in the CDB must match the 36 bytes of the transfer below.
  c.cdb[4] = 36;
  c.In(buffer, 36);
  return SendBuffered(handle, c, buffer);
}

int CVendorCmd::InquiryByPath(LPCSTR path, BYTE* buffer) {
  // Opens a handle of its own and leaves the port's handle variable alone; the command still takes
  // the current buffered send slot.
  HANDLE handle = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    m_status = kStatusPortClosed;
    return m_status;
  }
  Command c(0x12);
  c.cdbLength = 6;
  c.cdb[4] = 36;
  c.In(buffer, 36);
  SendBuffered(handle, c, buffer);
  // The result is already in m_status, so the handle can be closed before returning it.
  CloseHandle(handle);
  return m_status;
}
