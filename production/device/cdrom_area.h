// The drive's CD-ROM area: writing an ISO image into it and comparing it with the image, sector by
// sector, against the CD-ROM unit that the USB parameter block declares.
#pragma once

#include "platform/win/win_types.h"
#include "production/device/port_error_codes.h"
#include "production/device/vendor_cmd.h"

// Info sector of the USB parameter block: 1 on platform 3417, 16 on platform 3185.
BYTE UsbParamBlockSector(DWORD chipId);
// Byte offset of the parameter block's LUN table: chip 3417-0100 keeps it at 60, the others at 64.
int UsbParamLunTableOffset(DWORD chipId);

// Copies the image file into the drive from startLba on, in 64 KiB reads and WRITE(10) runs of at
// most 128 sectors; an incomplete last sector is not written. False when the file is missing or
// cannot be opened, or a write fails.
bool WriteCdromArea(CVendorCmd& cmd, LPCSTR imagePath, DWORD startLba);

// Compares the CD-ROM unit of the drive's parameter block with the image file; 0 when they are
// equal, else the CDROM_VERIFY_CODE of the first difference. configuredSectors is the configured
// image size (CDROM_IMG_SIZE).
int VerifyCdromArea(CVendorCmd& cmd, DWORD chipId, LPCSTR imagePath, DWORD configuredSectors);
