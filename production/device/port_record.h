// What the production tool knows about each of its ports: the main dialog's 17 port records
// (1 to 16 the tool ports; record 0 is reset with the others and used by no port), the port log's
// file record and the code-swap images, with their construction, clean-up and the port open and
// close services.
#pragma once

#include <cstddef>
#include <new>

#include "platform/win/cstring.h"
#include "platform/win/mfc_files.h"

// Tool ports 1 to 16; record 0 is the scan slot.
inline constexpr int kToolPortCount = 16;
inline constexpr int kPortRecordCount = kToolPortCount + 1;
constexpr int kFirstToolPort = 1;
constexpr int kLastToolPort = kToolPortCount;

struct PORT_RECORD {
  HANDLE hDevice;              // INVALID_HANDLE_VALUE when closed
  char szDevicePath[256];      // device interface path; empty when the port has no drive
  int nFlashMatched;           // 1 when a flash part list entry matched
  int nCcValue;                // -1 when the read failed
  int nBlocksPerChip;
  int nPagesPerBlock;
  int nWordMode;               // 0 or 1; flash channels = this + 1
  int nBytesPerPage;
  int nFlashCount;
  int nMatchedEntryIndex;      // -1 none
  int nPortState;              // 0 checked, 3 size mismatch, -1 not opened
  int nParamBlockResult;       // 0 written, 1 failed, -1 not in a run, -2 earlier error, -3 not opened
  int nFormatResult;           // 0 formatted, 2 a volume failed, -1 pre-scan only, -2 earlier error
  int nPreCopyResult;
  int nErrorCode;              // PORT_ERROR_CODE of the first failing step; 0 pass
  int nSecondaryCode;
  char szSerialNumber[128];
  BYTE FlashIds[40];           // up to 8 ids of 5 bytes
  BYTE FlashParamBlock[512];   // FLASH_PARAM_BLOCK of the matched part
  DWORD dwSectorCount;         // last LBA + 1
  DWORD dwLun0Share;           // percent of the data space
  DWORD dwHiddenSectors;
  DWORD dwVolumeStart;         // LBA of LUN 0's public volume; 0 before the format step
  DWORD dwLun0Size;
  DWORD dwLun0PublicSize;
  DWORD dwLun0PrivateStart;
  DWORD dwLun0PrivateSize;
  DWORD dwLun1Start;
  DWORD dwLun1Size;
  DWORD dwLun1PublicSize;
  DWORD dwLun1PrivateStart;
  DWORD dwLun1PrivateSize;
  DWORD dwCdromStart;          // 0 when none
  DWORD dwCdromSize;           // 0 when none
  DWORD dwLastLba;             // from READ CAPACITY
  int nDetailFileIndex;        // FLASH_LIST_DETAIL element of the matched entry
  int nTransportMode;          // 1 system SCSI pass-through, 0 the maker's bulk driver
  int nLun0Flag;
  int nLun1Flag;
  DWORD dwChipId;              // high 16 bits: the controller platform
  CString strMatchedPartName;
  int nInterleave;             // 0, 1 or 2
  // Statuses of the production log's step-result lines that no step of the run fills yet.
  int nLlfResult;              // 0 done, -1 user stop, -2 earlier error, else failed
  int nEraseGoodResult;
  int nCodeSwapResult;
  int nCodeSwapIndex;          // the port's code-swap image, 0-3
  int nCopiedDirs;
  int nCopiedFiles;
  // Fields that only edition 1.3 fills.
  int nFlagWord = 0;           // value 14 of the matched list entry
  int nValue26Factor = 0;      // 2 to the power of value 26 of the matched entry
  int nRestartFlag = 0;        // the scan restarted the controller
  int nBlockRatio = 0;
  int nLargeFdm = 0;
  int nLlfCount = 0;
};

// Element functions for records built in raw storage: construction builds the text string only and
// leaves every other field as the storage holds it; clean-up tears the text string down.
void ConstructPortRecord(void* storage);
void TeardownPortRecord(PORT_RECORD* record);

// Dialog start-up: handle closed, codes and volume start 0, device path empty.
void ResetPortRecord(PORT_RECORD& record);

// The main dialog's 17 records, built in zeroed storage.
class PORT_TABLE {
 public:
  PORT_TABLE();
  ~PORT_TABLE();
  PORT_TABLE(const PORT_TABLE&) = delete;
  PORT_TABLE& operator=(const PORT_TABLE&) = delete;

  PORT_RECORD& operator[](int port) { return records()[port]; }
  const PORT_RECORD& operator[](int port) const { return records()[port]; }
  PORT_RECORD* records() { return std::launder(reinterpret_cast<PORT_RECORD*>(storage_)); }
  const PORT_RECORD* records() const { return std::launder(reinterpret_cast<const PORT_RECORD*>(storage_)); }

  // Dialog start-up of every record, 0 to 16.
  void ResetAll();

  // Port 0 to 16. Opens the record's device path (read and write, shared read and write, existing
  // only) when its handle is closed, keeping the handle (-1 on failure); an open handle is kept.
  // True when the handle is open afterwards. A port without a device path cannot be opened.
  bool OpenPort(int port);
  // Closes the port's handle when it is open and marks it closed.
  void ClosePort(int port);
  // ClosePort for the tool ports 1 to 16.
  void CloseAllPorts();

 private:
  alignas(PORT_RECORD) unsigned char storage_[sizeof(PORT_RECORD) * kPortRecordCount];
};

// The port log's file (and the serial-line log's): a folder, a file name and a text file.
struct LOG_FILE_RECORD {
  char szDirectory[256];
  char szFileName[32];
  CStdioFile file;
};
void ConstructLogFileRecord(void* storage);
// Closes the file when it is open, then tears the file object down.
void TeardownLogFileRecord(LOG_FILE_RECORD* record);

// One code-swap image loaded at start-up from "\CodeSwap\<A-D>\*.bin" below the working folder.
struct CODESWAP_IMAGE {
  char szName[9];            // first 8 characters of the file name, 0-terminated
  BYTE Image[1024];          // first 1024 bytes of the image
  BYTE bLoaded;              // 1 when the file was read
  char szWorkDir[256];
  CStdioFile file;
};
void ConstructCodeSwapImage(void* storage);
void TeardownCodeSwapImage(CODESWAP_IMAGE* image);
