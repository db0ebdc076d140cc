// Pre-copy of a drive's preloaded content: a disc image written raw over a volume, or a host folder
// tree copied into a freshly formatted FAT16/FAT32 volume by handing out clusters one after another
// and writing the FATs and directories directly with READ(10)/WRITE(10).
#pragma once

#include <functional>

#include "platform/win/win_types.h"
#include "production/device/port_error_codes.h"
#include "production/device/vendor_cmd.h"
#include "production/format/fat_entries.h"

// Secondary codes stored with MAIN_COPY_FILE_FAIL.
inline constexpr int kPreCopyRootFull = 1;        // the FAT16 root has no room for the entries
inline constexpr int kPreCopyVolumeFull = 2;      // no free cluster left
inline constexpr int kPreCopyFileOpenFailed = 3;  // a host file cannot be opened
inline constexpr int kPreCopyListFailed = 4;      // a folder cannot be listed, or the image not opened or read
inline constexpr int kPreCopyNotFat = 5;          // the volume is neither FAT16 nor FAT32
inline constexpr int kPreCopyNoSource = 6;        // the configured source does not exist
inline constexpr int kPreCopyDeviceFailed = 7;    // a sector read or write of the drive failed

// The messages of the walk; null shows none (automatic-handler mode).
using PRECOPY_MESSAGE = std::function<void(const char* text)>;

// Reads the master boot record at the volume's start sector and the boot sector it points to, and
// parses the latter with the volume start as base. 0, kPreCopyNotFat (geometry zeroed) or
// kPreCopyDeviceFailed.
int ReadPreCopyGeometry(CVendorCmd& cmd, DWORD volumeStart, FAT_GEOMETRY& geometry);

// The folder's contents into the volume's root directory; 0 or a secondary code.
int PreCopyRootFolderWalk(const char* source, FAT_GEOMETRY& geometry, CVendorCmd& cmd,
                          const PRECOPY_MESSAGE& message);
// One subfolder's contents into its own directory; `nextFree` is the subfolder's own cluster on
// entry. 0 or a secondary code.
int PreCopyFolderWalk(const char* path, FAT_GEOMETRY& geometry, DWORD parentCluster, DWORD& nextFree, CVendorCmd& cmd,
                      DWORD bytesPerCluster, BYTE* clusterBuffer, DIR_ENTRY_SET& set);

// The file's clusters from `nextFree` on: FAT chain in both FATs, then the data. 0, 2, 3 or 7.
int WriteFileClusters(const char* path, DIR_ENTRY_SET& set, const FAT_GEOMETRY& geometry, DWORD& nextFree,
                      CVendorCmd& cmd, DWORD bytesPerCluster, BYTE* clusterBuffer);
// Adds the entry set to a directory kept as a cluster chain (subdirectories, the FAT32 root) at
// `offset` in its last cluster, growing it into `nextFree` when the set does not fit. 0, 2 or 7.
int AppendDirCluster(CVendorCmd& cmd, DWORD& offset, DWORD& lastCluster, DWORD nextFree, DIR_ENTRY_SET& set,
                     const FAT_GEOMETRY& geometry, BYTE* clusterBuffer, DWORD bytesPerCluster);
// Adds the entry set to the fixed FAT16 root at byte `offset`. 0, 1 or 7.
int WriteDirEntries(CVendorCmd& cmd, DWORD& offset, DIR_ENTRY_SET& set, const FAT_GEOMETRY& geometry, BYTE* buffer);
// The cluster as a one-cluster chain in both FATs, filled with zeros. 0, 2 or 7.
int AllocateDirCluster(CVendorCmd& cmd, DWORD cluster, const FAT_GEOMETRY& geometry, BYTE* clusterBuffer,
                       DWORD bytesPerCluster);

// Edition 1.3's name of the same step.
inline int PrepareClusterBuffer(CVendorCmd& cmd, DWORD cluster, const FAT_GEOMETRY& geometry, BYTE* clusterBuffer,
                                DWORD bytesPerCluster) {
  return AllocateDirCluster(cmd, cluster, geometry, clusterBuffer, bytesPerCluster);
}

// Image pre-copy results.
enum class PreCopyImageResult { Written, OpenFailed, ReadFailed, WriteFailed };
// Writes the image over the volume from its start sector, at most `volumeSectors` sectors; a last
// partial sector is zero-padded.
PreCopyImageResult PreCopyImage(const char* path, DWORD startSector, DWORD volumeSectors, CVendorCmd& cmd);
