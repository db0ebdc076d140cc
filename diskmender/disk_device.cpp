/*
 * Builds SCSI command blocks and sends them to the drive through the system's pass-through calls.
 * A command method fills a Request, which SendBuffered or SendDirect turns into a DeviceIoControl
 * call. Methods that go through Issue use the handle set by SetHandlePtr and record their outcome
 * in m_status. SendVendorCommand, WriteRawSectors and ReadSectors take a handle as a parameter,
 * call SendDirect themselves and leave m_status unchanged.
 */
#include "diskmender/disk_device.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/chip_ids.h"
#include "platform/dev/pass_through_requests.h"

namespace {

constexpr ULONG kTimeoutCommand = 6;
constexpr ULONG kTimeoutVendor = 5;
constexpr ULONG kTimeoutSectors = 2;
// A full chunk is 32 * 512 = 16384 bytes. WriteRawSectors puts the count in a single command byte,
// so this must stay below 256.
constexpr DWORD kChunkSectors = 32;



}  // namespace

struct CDiskDevice::Request {
  BYTE cdb[16] = {};
  UCHAR cdbLength = 10;
  UCHAR dataIn = SCSI_IOCTL_DATA_IN;
  DWORD length = 0;
  BYTE* data = nullptr;
  ULONG timeout = kTimeoutCommand;
  UCHAR targetId = 0;
  UCHAR senseLength = 0;
  bool buffered = false;
};

CDiskDevice::CDiskDevice()
    : m_status(kStatusOk),
      m_phDevice(nullptr),
      m_transportMode(1),
      m_pfnSendBuffered(DeviceIoControl),
      m_pfnSendDirect(DeviceIoControl) {}

// Keeps the address of the caller's handle, not its value: closing or reopening the volume through
// that variable takes effect at once, and the variable must outlive its use here. FindDevice
// points it at a loop local and back at m_hVolume before it returns.
int CDiskDevice::SetHandlePtr(HANDLE* handle) {
  m_phDevice = handle;
  return 0;
}

bool CDiskDevice::NoHandle() { return m_phDevice == nullptr || *m_phDevice == INVALID_HANDLE_VALUE; }

BOOL CDiskDevice::SendBuffered(HANDLE handle, const Request& r, UCHAR* scsiStatus) {
  std::vector<BYTE> block(kPassThroughBlockSize + r.length, 0);
  SCSI_PASS_THROUGH spt = BufferedPassThrough(r.targetId, r.cdbLength, r.senseLength, r.dataIn, r.length, r.timeout);
  std::memcpy(spt.Cdb, r.cdb, sizeof spt.Cdb);
  std::memcpy(block.data(), &spt, sizeof spt);
  if (r.dataIn == SCSI_IOCTL_DATA_OUT && r.data) std::memcpy(block.data() + kPassThroughBlockSize, r.data, r.length);
  DWORD returned = 0;
  const DWORD size = static_cast<DWORD>(block.size());
  const BOOL ok = m_pfnSendBuffered(handle, IOCTL_SCSI_PASS_THROUGH, block.data(), size, block.data(), size, &returned,
                                    nullptr);
  if (ok && r.dataIn == SCSI_IOCTL_DATA_IN && r.data && r.length)
    std::memcpy(r.data, block.data() + kPassThroughBlockSize, r.length);
  // Byte 2 is ScsiStatus, which follows the two-byte Length field in SCSI_PASS_THROUGH.
  if (scsiStatus) *scsiStatus = block[2];
  return ok;
}

// The driver transfers to or from r.data itself, so that buffer has to stay valid until the call
// returns.
BOOL CDiskDevice::SendDirect(HANDLE handle, const Request& r, UCHAR* scsiStatus) {
  PASS_THROUGH_DIRECT_BLOCK block =
      DirectPassThrough(r.targetId, r.cdbLength, r.senseLength, r.dataIn, r.length, r.timeout, r.data);
  std::memcpy(block.spt.Cdb, r.cdb, sizeof block.spt.Cdb);
  DWORD returned = 0;
  const BOOL ok = m_pfnSendDirect(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block,
                                  &returned, nullptr);
  if (scsiStatus) *scsiStatus = block.spt.ScsiStatus;
  return ok;
}

int CDiskDevice::Issue(const Request& r) {
  if (NoHandle()) {
    m_status = kStatusNoHandle;
    return m_status;
  }
  m_status = kStatusOk;
  // A command the drive answered with CHECK CONDITION failed as much as one the call could not send.
  UCHAR scsiStatus = 0xFF;
  const BOOL ok = r.buffered ? SendBuffered(*m_phDevice, r, &scsiStatus) : SendDirect(*m_phDevice, r, &scsiStatus);
  if (!ok || scsiStatus != 0) m_status = kStatusFailed;
  return m_status;
}

int CDiskDevice::TestUnitReady() {
  Request r;
  r.cdbLength = 6;
  r.buffered = true;
  return Issue(r);
}

int CDiskDevice::ReadCapacity(DWORD* lastLba) {
  BYTE data[8] = {};
  Request r;
  r.cdb[0] = 0x25;
  r.data = data;
  r.length = sizeof data;
  r.buffered = true;
  Issue(r);
  // The answer is the last sector's big-endian address, not the count: 00 1D FF FF is 1966079, so
  // the drive has 1966080 sectors.
  if (lastLba) *lastLba = m_status == kStatusOk ? qv::Be32(data) : 0;
  return m_status;
}

int CDiskDevice::CountFlashIds(const BYTE* buffer) {
  int count = 0;
  // Eight slots of five bytes; a slot counts when its first byte is not 0 and equals the first
  // slot's. Slots starting AD, AD, 00 and zeros after them give 2.
  for (int pos = 0; pos < 40; pos += 5)
    if (buffer[pos] != 0 && buffer[pos] == buffer[0]) ++count;
  return count;
}

int CDiskDevice::ReadFlashIds(BYTE* buffer, int* count) {
  Request r;
  r.cdb[0] = 0xC8;
  r.data = buffer;
  r.length = 512;
  r.buffered = true;
  Issue(r);
  // A success adds to the caller's count, which must therefore be initialised; a failure sets it
  // to 0.
  if (count) {
    if (m_status == kStatusOk)
      *count += CountFlashIds(buffer);
    else
      *count = 0;
  }
  return m_status;
}

int CDiskDevice::ReadInfoSector(BYTE index, BYTE* buffer) {
  Request r;
  r.cdb[0] = 0xD4;
  r.cdb[5] = index;
  r.data = buffer;
  r.length = 512;
  return Issue(r);
}

int CDiskDevice::RebootController(BOOL flag) {
  if (NoHandle()) return m_status;
  Request r;
  r.cdb[0] = 0xD8;
  r.cdb[1] = 0x10;
  r.cdb[2] = flag ? 0xA0 : 0x60;
  return Issue(r);
}

// The same four ids have a prefix in code_bank.cpp; an id added here alone would be accepted by
// FindDevice but get no image pattern.
bool KnownChip(DWORD chipId) {
  return chipId == kChip3185_0801 || chipId == kChip3185_1109 || chipId == kChip3417_0100 || chipId == kChip3417_0200;
}

int CDiskDevice::ReadChipId(DWORD* chipId) {
  BYTE data[512] = {};
  Request r;
  r.cdb[0] = 0xCA;
  r.data = data;
  r.length = sizeof data;
  Issue(r);
  if (chipId) *chipId = m_status == kStatusOk ? qv::Be32(data) : 0;
  return m_status;
}

int CDiskDevice::ReadMemory(WORD address, BYTE* buffer) {
  Request r;
  r.cdb[0] = 0xC0;
  r.cdb[2] = static_cast<BYTE>(address >> 8);
  r.cdb[3] = static_cast<BYTE>(address);
  r.data = buffer;
  r.length = 512;
  return Issue(r);
}

int CDiskDevice::WriteRegister(WORD address, BYTE value) {
  Request r;
  r.cdb[0] = 0xC1;
  // Address 0x9013 goes out as 0x90, 0x13. The value travels in the command itself, so there is no
  // data transfer.
  r.cdb[2] = static_cast<BYTE>(address >> 8);
  r.cdb[3] = static_cast<BYTE>(address);
  r.cdb[4] = value;
  return Issue(r);
}

int CDiskDevice::SendVendorCommand(HANDLE handle, BYTE opcode, DWORD address, WORD count, DWORD length, BYTE* data,
                                   BYTE dataIn, BYTE byte1, BYTE byte6) {
  Request r;
  VENDOR_CDB cdb{};
  cdb.Opcode = opcode;
  cdb.SubCode = byte1;
  qv::PutBe32(cdb.Address, address);
  cdb.Extra = byte6;
  cdb.Count[0] = static_cast<BYTE>(count >> 8);
  cdb.Count[1] = static_cast<BYTE>(count);
  std::memcpy(r.cdb, &cdb, sizeof cdb);
  r.dataIn = dataIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
  r.data = data;
  r.length = length;
  r.timeout = kTimeoutVendor;
  r.targetId = 1;
  r.senseLength = 24;
  UCHAR scsiStatus = 0xFF;
  // Success is 1 here, whereas the methods built on Issue return 0 for it.
  return SendDirect(handle, r, &scsiStatus) && scsiStatus == 0 ? 1 : 0;
}

int CDiskDevice::WriteRawSectors(HANDLE handle, const BYTE* data, DWORD firstLba, DWORD sectors) {
  DWORD lba = firstLba;
  while (sectors > 0) {
    // 70 sectors from 100 go out as 32 at 100, 32 at 132 and 6 at 164. A failed chunk ends the
    // loop with the earlier ones already sent.
    const DWORD chunk = std::min(sectors, kChunkSectors);
    Request r;
    r.cdb[0] = 0xD8;
    r.cdb[1] = 0x08;
    qv::PutBe32(r.cdb + 2, lba);
    r.cdb[8] = static_cast<BYTE>(chunk);
    r.dataIn = SCSI_IOCTL_DATA_OUT;
    r.data = const_cast<BYTE*>(data);
    r.length = chunk * 512;
    r.timeout = kTimeoutSectors;
    r.targetId = 1;
    UCHAR scsiStatus = 0xFF;
    if (!SendDirect(handle, r, &scsiStatus) || scsiStatus != 0) return 0;
    lba += chunk;
    data += chunk * 512;
    sectors -= chunk;
  }
  return 1;
}

int CDiskDevice::ReadSectors(HANDLE handle, DWORD lba, BYTE* data, DWORD bytes) {
  if (handle == INVALID_HANDLE_VALUE) return kStatusNoHandle;
  Request r;
  r.cdb[0] = 0x28;
  qv::PutBe32(r.cdb + 2, lba);
  // The count is rounded down while length is not, so bytes should be a multiple of 512; 4096
  // gives 8 sectors.
  const DWORD sectors = bytes / 512;
  r.cdb[7] = static_cast<BYTE>(sectors >> 8);
  r.cdb[8] = static_cast<BYTE>(sectors);
  r.data = data;
  r.length = bytes;
  r.timeout = kTimeoutSectors;
  UCHAR scsiStatus = 0xFF;
  return SendDirect(handle, r, &scsiStatus) && scsiStatus == 0 ? kStatusOk : kStatusFailed;
}
