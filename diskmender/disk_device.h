// The recovery tool's own channel to the drive: one method per command it sends, over the system's
// SCSI pass-through; and the FAT formatter that ends a run, with its state.
#pragma once

#include "platform/win/files.h"
#include "platform/dev/vendor_cdb.h"

// The flash part name a partition start may be looked up by; text null or empty when disabled.
struct FLASH_NAME_RECORD {
  const char* text = nullptr;
  BOOL enabled = FALSE;
};

// The four controllers the tool can recover, by the id 0xCA reads.
bool KnownChip(DWORD chipId);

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

  // FAT formatter (fat_layout.cpp, fat_area.cpp). family: 0 either, 1 FAT12/16, 2 FAT32.
  BOOL FormatVolume(const char* drivePath, const char* label, BYTE family, DWORD firstLba, DWORD capacity,
                    const FLASH_NAME_RECORD& record);
  BOOL BuildBootRecords(DWORD capacity, BYTE* mbr, BYTE* bootImage, BYTE* bootSector, BYTE family, const char* label,
                        const FLASH_NAME_RECORD& record);
  static DWORD LookupPartitionStart(BOOL enabled, const char* flashPartName);
  BOOL WriteFatArea(HANDLE drive, const BYTE* bootSector, DWORD firstLba);
  // Sets the cluster sizes for a capacity in sectors (before BuildBootRecords).
  void SetClusterSizes(DWORD capacity);

  // What the run hands the formatter: the customer mode, whether search rule A holds in mode 4
  // (recovery edition with old firmware), and the drive's cluster override (0: off).
  BYTE m_cMode = 0;
  BOOL m_ruleAInMode4 = FALSE;
  BYTE m_clusterOverride = 0;

  // Formatter state.
  BYTE m_fat16Allowed = 1, m_fat32Allowed = 1;
  WORD m_fat16Reserved = 32, m_fat32Reserved = 32;
  BYTE m_fat16Cluster = 255, m_fat32Cluster = 255;  // 255: no size for the capacity
  BYTE m_reservedSectors = 0;
  BYTE m_sectorsPerCluster = 0;
  BYTE m_fatType = 0;  // 0 not determined, 12, 16, 32
  WORD m_partitionStart = 0;
  DWORD m_fatSize = 0;
  DWORD m_clusterCount = 0;      // as the layout rule counts them
  DWORD m_dataClusters = 0;      // as the volume's own fields give them
  BYTE m_mbr[512] = {};
  BYTE m_bootImage[512] = {};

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

// Stamps a 32-byte directory entry's creation, access and write fields with the local time.
void SetFatTimestamp(BYTE* entry);
