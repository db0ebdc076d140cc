// I/O control codes and request structures of the storage stack's SCSI pass-through, the storage
// device-number query and the maker's bulk-only driver, with their documented values.
//
// The pass-through structures keep the 32-bit byte layout the programs build their 80-byte request
// blocks in (sense at byte 48, buffered data at byte 80). A 64-bit data pointer does not fit that
// layout, so the direct form has its own packed struct: the pointer takes the place of the 32-bit
// DataBuffer field plus the 4 filler bytes, which leaves the sense area at byte 48 as before.
#pragma once

#include <cstddef>

#include "platform/win/win_types.h"

// CTL_CODE(device type, function, method, access)
#define QV_CTL_CODE(type, function, method, access) \
  ((static_cast<DWORD>(type) << 16) | (static_cast<DWORD>(access) << 14) | (static_cast<DWORD>(function) << 2) | \
   static_cast<DWORD>(method))

#define METHOD_BUFFERED 0u
#define METHOD_IN_DIRECT 1u
#define METHOD_OUT_DIRECT 2u
#define METHOD_NEITHER 3u
#define FILE_ANY_ACCESS 0u
#define FILE_READ_ACCESS 1u
#define FILE_WRITE_ACCESS 2u

#define FILE_DEVICE_CD_ROM 0x00000002u
#define FILE_DEVICE_DISK 0x00000007u
#define FILE_DEVICE_MASS_STORAGE 0x0000002Du
#define FILE_DEVICE_UNKNOWN 0x00000022u
#define IOCTL_SCSI_BASE 0x00000004u
#define IOCTL_STORAGE_BASE FILE_DEVICE_MASS_STORAGE

#define IOCTL_SCSI_PASS_THROUGH QV_CTL_CODE(IOCTL_SCSI_BASE, 0x0401, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define IOCTL_SCSI_PASS_THROUGH_DIRECT \
  QV_CTL_CODE(IOCTL_SCSI_BASE, 0x0405, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define IOCTL_STORAGE_GET_DEVICE_NUMBER QV_CTL_CODE(IOCTL_STORAGE_BASE, 0x0420, METHOD_BUFFERED, FILE_ANY_ACCESS)

// The maker's bulk-only driver: a USB_CBW in, the data buffer as the output buffer.
#define IOCTL_QV_CBW_DATA_IN 0x0022000Du  // data from the drive, and commands without data
#define IOCTL_QV_CBW_DATA_OUT 0x00220012u  // data to the drive

#define SCSI_IOCTL_DATA_OUT 0
#define SCSI_IOCTL_DATA_IN 1
#define SCSI_IOCTL_DATA_UNSPECIFIED 2

#ifndef ERROR_SEM_TIMEOUT
#define ERROR_SEM_TIMEOUT 121L
#endif

struct SCSI_PASS_THROUGH {
  USHORT Length;  // sizeof(SCSI_PASS_THROUGH)
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;
  ULONG TimeOutValue;  // seconds
  ULONG DataBufferOffset;
  ULONG SenseInfoOffset;
  UCHAR Cdb[16];
};
static_assert(sizeof(SCSI_PASS_THROUGH) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 20);
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 28);

#pragma pack(push, 1)
struct SCSI_PASS_THROUGH_DIRECT {
  USHORT Length;  // sizeof(SCSI_PASS_THROUGH_DIRECT)
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  UCHAR Reserved[3];
  ULONG DataTransferLength;
  ULONG TimeOutValue;  // seconds
  PVOID DataBuffer;
  ULONG SenseInfoOffset;
  UCHAR Cdb[16];
};
#pragma pack(pop)
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 48);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 28);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 32);

using PSCSI_PASS_THROUGH = SCSI_PASS_THROUGH*;
using PSCSI_PASS_THROUGH_DIRECT = SCSI_PASS_THROUGH_DIRECT*;

// The request blocks the programs build: structure, filler, 32 sense bytes at 48; the buffered
// form's data follows at 80.
constexpr DWORD kPassThroughSenseOffset = 48;
constexpr DWORD kPassThroughSenseSize = 32;
constexpr DWORD kPassThroughBlockSize = 80;

struct STORAGE_DEVICE_NUMBER {
  DWORD DeviceType;
  ULONG DeviceNumber;
  ULONG PartitionNumber;
};
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);
using PSTORAGE_DEVICE_NUMBER = STORAGE_DEVICE_NUMBER*;

// Command block wrapper of the USB mass-storage bulk-only transport (bytes 0-30) with the maker's
// driver's own pad byte and time-out in seconds. Little-endian.
#pragma pack(push, 1)
struct USB_CBW {
  ULONG dCBWSignature;  // 0x43425355 "USBC"
  ULONG dCBWTag;
  ULONG dCBWDataTransferLength;
  UCHAR bmCBWFlags;  // 0x80 data from the drive
  UCHAR bCBWLUN;
  UCHAR bCBWCBLength;
  UCHAR CBWCB[16];
  UCHAR Pad;
  ULONG TimeOut;
};
#pragma pack(pop)
static_assert(sizeof(USB_CBW) == 36);
static_assert(offsetof(USB_CBW, bmCBWFlags) == 12);
static_assert(offsetof(USB_CBW, CBWCB) == 15);
static_assert(offsetof(USB_CBW, TimeOut) == 32);

constexpr ULONG kCbwSignature = 0x43425355;
constexpr UCHAR kCbwFlagDataIn = 0x80;
