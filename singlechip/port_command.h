// The small command wrappers through which the single-chip tool reaches a port's drive outside
// the flash library: one SCSI pass-through request each, sent synchronously, never retried.
#pragma once

#include "platform/win/win_types.h"

// Status of the last command: 0 done, 1 the handle is -1 (nothing sent), 2 the request failed or
// the drive refused the command.
struct PORT_COMMAND_V1 {
  DWORD dwReserved = 0;  // callers set it to 0
  DWORD dwStatus = 0;
  HANDLE* phDevice = nullptr;  // the port's handle variable, read at each call
  bool answered = false;       // the drive took the last request and answered it, whatever its status
};

DWORD ReadCapacity(PORT_COMMAND_V1& cmd, DWORD* lastLba);
DWORD Write10(PORT_COMMAND_V1& cmd, DWORD lba, const BYTE* buffer, DWORD length);
// Opens "\\.\<letter>:" itself; out receives 36 bytes.
DWORD InquiryByPath(char letter, BYTE* out);
DWORD WriteRegister(PORT_COMMAND_V1& cmd, WORD address, BYTE value);
DWORD WritePhysical(PORT_COMMAND_V1& cmd, DWORD address, const BYTE* buffer, DWORD length, BYTE area);
DWORD ReadPhysical(PORT_COMMAND_V1& cmd, DWORD address, BYTE* buffer, DWORD length);
DWORD SendC7(PORT_COMMAND_V1& cmd);
// out: 512 bytes, eight 5-byte ID records by chip enable.
DWORD ReadFlashIds(PORT_COMMAND_V1& cmd, int* chipCount, BYTE* out);
DWORD ReadCcValue(PORT_COMMAND_V1& cmd, DWORD* value);
DWORD WriteInfoSector(PORT_COMMAND_V1& cmd, BYTE index, const BYTE* sector);
DWORD ReadInfoSector(PORT_COMMAND_V1& cmd, BYTE index, BYTE* sector);
DWORD SendD80B(PORT_COMMAND_V1& cmd);
DWORD ReadChipId(PORT_COMMAND_V1& cmd, WORD* chipCode);
DWORD ReadMemory(PORT_COMMAND_V1& cmd, WORD address, BYTE* out);
// On a raw handle of the hub walk: target 1, with sense; they return the call's success.
BOOL HubWriteRegister(HANDLE device, WORD address, BYTE value);
BOOL HubReadMemory(HANDLE device, WORD address, BYTE* out);

// Chip codes the tool knows.
constexpr WORD kChipQV4736AA = 0x0210;
constexpr WORD kChipQV4736AB = 0x0502;
