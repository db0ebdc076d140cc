// A device's registry properties and hardware key, as SetupAPI gives them. Disk drives describe
// themselves as "<vendor> <product> USB Device"; USB devices have their hardware ids; on Windows 95/98/ME their hardware key holds
// "Manufacturer" (the INQUIRY vendor), "CurrentDriveLetterAssignment", "SCSITargetID" and
// "SCSILUN", which ASPI programs use to find a disk's letter and address.
#pragma once

#include "platform/dev/setupapi.h"
#include "platform/win/registry.h"

#define SPDRP_DEVICEDESC 0x00000000u
#define SPDRP_HARDWAREID 0x00000001u
#define DICS_FLAG_GLOBAL 0x00000001u
#define DIREG_DEV 0x00000001u
#define DIREG_DRV 0x00000002u

// ERROR_INVALID_DATA for a property the device does not have; ERROR_INSUFFICIENT_BUFFER with the
// size needed in required.
BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property, PDWORD type,
                                      PBYTE buffer, DWORD size, PDWORD required);
// The hardware key (DIREG_DEV) of a present device; INVALID_HANDLE_VALUE on failure.
HKEY SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD scope, DWORD profile, DWORD keyType,
                          REGSAM access);
