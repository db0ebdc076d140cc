// The recovery tool's own channel to the drive: one method per command it sends, over the system's
// SCSI pass-through. The FAT formatter's state joins this object with the formatter.
#pragma once

#include "platform/win/files.h"
#include "platform/dev/vendor_cdb.h"

class CDiskDevice {
 public:
  static constexpr int kStatusOk = 0;
  static constexpr int kStatusNoHandle = 1;
  static constexpr int kStatusFailed = 2;

  CDiskDevice();

  int SetHandlePtr(HANDLE* handle);
  int GetStatus() const { return m_status; }

  int TestUnitReady();
  int ReadCapacity(DWORD* lastLba);
  // buffer of 512 bytes; the flash-ID count is added to *count.
  int ReadFlashIds(BYTE* buffer, int* count);
  int ReadInfoSector(BYTE index, BYTE* buffer);  // 512 bytes
  int RebootController(BOOL flag);
  int ReadChipId(DWORD* chipId);
  int ReadMemory(WORD address, BYTE* buffer);  // 512 bytes
  int WriteRegister(WORD address, BYTE value);

  // 1 when the request went through and the SCSI status is 0, else 0; leaves the status alone.
  int SendVendorCommand(HANDLE handle, BYTE opcode, DWORD address, WORD count, DWORD length, BYTE* data, BYTE dataIn,
                        BYTE byte1, BYTE byte6);
  // Raw sectors in chunks of at most 32; 1 when every chunk was accepted.
  int WriteRawSectors(HANDLE handle, const BYTE* data, DWORD firstLba, DWORD sectors);
  // 0 success, 1 invalid handle, 2 the request failed.
  int ReadSectors(HANDLE handle, DWORD lba, BYTE* data, DWORD bytes);

  // The flash-ID count rule over the first 40 bytes of the C8 data.
  static int CountFlashIds(const BYTE* buffer);

 private:
  struct Request;
  bool NoHandle();
  int Issue(const Request& r);
  BOOL SendBuffered(HANDLE handle, const Request& r, UCHAR* scsiStatus);
  BOOL SendDirect(HANDLE handle, const Request& r, UCHAR* scsiStatus);

  int m_status;
  HANDLE* m_phDevice;
  int m_transportMode;
  SEND_SLOT m_pfnSendBuffered;
  SEND_SLOT m_pfnSendDirect;
};
