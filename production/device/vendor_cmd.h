// The per-port command object: every vendor and SCSI command the production tool sends to a
// drive's controller, carried by the system's SCSI pass-through (transport mode 1) or by the
// maker's bulk-only driver (mode 0).
#pragma once

#include "platform/dev/vendor_cdb.h"

// Send slots of transport mode 0: turn the pass-through request at `in` into a USB_CBW for the
// maker's driver. The control code and both sizes are ignored, as the driver's requests carry
// their own.
BOOL CbwSendDirect(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                   LPOVERLAPPED ov);
BOOL CbwSendBuffered(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED ov);

constexpr ULONG kCbwTagDirect = 0x1198179A;
constexpr ULONG kCbwTagBuffered = 0x2398179A;

class CVendorCmd {
 public:
  // Command results.
  static constexpr int kStatusOk = 0;
  static constexpr int kStatusPortClosed = 1;  // the port's handle was -1; nothing was sent
  static constexpr int kStatusIoFailed = 2;    // the I/O control failed, or the drive refused the command

  CVendorCmd();
  explicit CVendorCmd(HANDLE* handle);
  ~CVendorCmd();

  int SetHandlePtr(HANDLE* handle);
  // 0: the maker's bulk driver; anything else: the system's SCSI pass-through.
  void SetTransportMode(int mode);
  int GetStatus() const { return m_status; }
  int GetTransportMode() const { return m_transportMode; }

  // One vendor command on the given handle through the direct slot; 1 when the I/O control
  // succeeded and the SCSI status is 0, else 0.
  int SendVendorCommand(HANDLE handle, BYTE opcode, DWORD address, WORD count, DWORD length, BYTE* buffer,
                        BYTE dataIn, BYTE subCode, BYTE extra);

  // Controller registers and memory
  int WriteRegister(WORD reg, BYTE value);
  int WriteRegisterEx(WORD reg, BYTE value);
  // Opens the patch window, writes `size` routine bytes to rising registers from `firstRegister`
  // and closes the window again.
  void LoadPatchCode(WORD firstRegister, const BYTE* code, int size);
  int ReadMemory(WORD address, BYTE* buffer);  // 512 bytes
  int SendC2Short(WORD address, BYTE value);
  // Identification
  int ReadChipId(DWORD* chipId);
  int ReadCcValue(LONG* ccValue);
  int ReadFlashIds(BYTE* buffer, int* count);  // buffer of 512 bytes
  // Physical flash
  int ReadPhysical(DWORD address, BYTE* buffer, DWORD length);
  int WritePhysical(DWORD address, BYTE* buffer, DWORD length, BYTE area);
  int SendC5(DWORD block, WORD count);
  // The flash test tool's form: block in CDB bytes 4-5, the value in byte 7, the sub-code in byte 1.
  int SendC5Sub(WORD block, BYTE value, BYTE subCode);
  int SendC7();
  int ReadBlockInfo(DWORD address, BYTE* buffer, DWORD length);
  int WriteD1Block(DWORD address, BYTE* buffer, DWORD length, BYTE flag);
  // Info sectors, LUN status, hidden sectors
  int WriteInfoSector(BYTE index, BYTE* buffer);  // 512 bytes
  int ReadInfoSector(BYTE index, BYTE* buffer);   // 512 bytes, 2 s
  int ReadInfoSector(BYTE index, BYTE* buffer, ULONG timeoutSeconds);
  int ReadLunStatus(BYTE* buffer);                // 512 bytes
  int ReadHiddenSectors(DWORD lba, BYTE* buffer, DWORD length);
  int WriteHiddenSectors(DWORD lba, BYTE* buffer, DWORD length);
  int SendD80B();
  int SetWriteProtect(int on);
  int SendD80F();
  int RebootController(int high);
  // Standard SCSI
  int Read10(DWORD lba, BYTE* buffer, DWORD length);
  int Write10(DWORD lba, BYTE* buffer, DWORD length);
  int WriteOneSector(DWORD lba, BYTE* buffer);
  int ReadCapacity(DWORD* lastLba);
  int RequestSense();
  // After a failed command: asks the drive why (REQUEST SENSE) and says whether its answer was
  // that the unit is not ready (sense key 2) or has just been reset (6), rather than a refusal.
  // The status stays that of the failed command.
  bool UnitNotReady();
  int StartStopUnit(int start);
  int TestUnitReady();
  int Inquiry(BYTE* buffer);                       // 36 bytes
  int InquiryByPath(LPCSTR path, BYTE* buffer);    // 36 bytes

 private:
  struct Command;
  int SendDirect(const Command& c);
  int SendBuffered(HANDLE handle, const Command& c, BYTE* readInto);
  bool PortClosed(HANDLE& handle);
  int RequestSenseInto(BYTE* sense);  // 18 bytes

  int m_status;
  HANDLE* m_phDevice;
  int m_transportMode;
  SEND_SLOT m_pfnSendBuffered;
  SEND_SLOT m_pfnSendDirect;
};
