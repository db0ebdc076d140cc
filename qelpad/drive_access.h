// The drive utility's one device object: finds the maker's drive among the volumes, sends single
// SCSI and vendor commands to it, and carries the settings and flags every window reads.
#pragma once

#include <cstdint>

#include "platform/dev/wnaspi32.h"
#include "platform/win/cstring.h"
#include "platform/win/win_types.h"

// Access modes.
constexpr BYTE kAccessNone = 0;
constexpr BYTE kAccessAspi = 1;
constexpr BYTE kAccessPassThrough = 2;

extern const char g_makerVendorText[];  // "QELVORA"
extern const char g_makerVidText[];     // "2C5A"

class CDriveAccess {
 public:
  CDriveAccess() = default;
  virtual ~CDriveAccess();
  // The construction steps that read the machine (access mode, ASPI library, language offset):
  // run by the program's start before the application object, once the machine is chosen.
  void Initialize();
  CDriveAccess(const CDriveAccess&) = delete;
  CDriveAccess& operator=(const CDriveAccess&) = delete;

  int FindDrive();
  int CloseDrive();
  int CheckDrive(bool driveKnown);
  int RemoveMakerDevices();
  int PreventMediumRemoval(bool prevent);
  int ReadCapacity();
  int ReadSectors(BYTE* buffer, DWORD firstLba, DWORD count);
  int WriteSectors(const BYTE* buffer, DWORD firstLba, DWORD count);
  int ReadChipId();
  int ReadInfoSector(BYTE* buffer, BYTE index);
  int ReadWriteProtectState();
  int ReadLunStatus();
  int WriteLunStatus();
  int SwitchZone();
  int ReadZoneTotal();
  int SetZoneSizes(DWORD visibleSectors, DWORD securitySectors);
  int SendD80B();
  int SetWriteProtect(bool on);

  static BYTE GetAccessMode();
  static int LanguageOffset(LANGID language, BYTE accessMode);

  HWND m_mainWindow = nullptr;
  HWND m_optionsWindow = nullptr;
  char m_zoneHint[9] = {};
  char m_zonePassword[9] = {};
  char m_driveLetter = 0;
  BYTE m_promptEnable = 0;
  BYTE m_autorunEnable = 0;
  BYTE m_pcLockEnable = 0;
  BYTE m_panelEnable = 0;
  BYTE m_alwaysOnTop = 0;
  BYTE m_startup = 0;
  BYTE m_lockTime = 0;
  BYTE m_restartPending = 0;
  BYTE m_accessMode = kAccessNone;
  BYTE m_zipAvailable = 0;
  BYTE m_mailState = 0;
  int32_t m_uiLanguageOffset = 0;
  CString m_lockText;
  CString m_autorunJob;

 private:
  enum class Direction { None, In, Out };
  int IsMakerDrive();
  int FindDriveAspi();
  void ReleaseAspi();
  int SendAspiRequest(const BYTE (&cdb)[10], Direction direction, BYTE* data, DWORD length);
  int WaitAspiRequest(HANDLE event);
  BYTE AspiStatus() const;
  // One 10-byte command through the transport of the access mode.
  int Send(const BYTE (&cdb)[10], Direction direction, BYTE* data, DWORD length, ULONG timeoutSeconds);
  int SendPassThrough(const BYTE (&cdb)[10], Direction direction, BYTE* data, DWORD length, ULONG timeoutSeconds);
  int Transfer(BYTE opcode, BYTE* buffer, DWORD firstLba, DWORD count, Direction direction);

  // ASPI mode: the request block, the library and its entry points, the drive's address.
  SRB_ExecSCSICmd m_aspiRequest{};
  HMODULE m_aspiLibrary = nullptr;
  GETASPI32SUPPORTINFO m_getAspiSupportInfo = nullptr;
  SENDASPI32COMMAND m_sendAspiCommand = nullptr;
  DWORD m_aspiSupportInfo = 0;
  BYTE m_hostAdapter = 0;
  BYTE m_scsiTarget = 0;
  BYTE m_scsiLun = 0;
  HANDLE m_device = INVALID_HANDLE_VALUE;
};

extern CDriveAccess g_driveAccess;
