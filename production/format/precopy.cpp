/*
 * Copies a host folder tree onto a FAT16 or FAT32 volume by writing its sectors directly through
 * CVendorCmd, or writes an image file sector by sector. For a tree, the geometry is read first,
 * then the root walk checks the space, and the walks write directory entries, FAT chains and file
 * data. Clusters are handed out in rising order from one shared counter, nextFree, without looking
 * for free ones, so the volume must be freshly formatted. The walks also share one cluster buffer
 * and one entry set, which every nested call overwrites. On FAT32 the free-space record is
 * recounted at the end.
 */
#include "production/format/precopy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/last_error.h"
#include "platform/win/threads.h"
#include "platform/win/debug_output.h"
#include "platform/win/files.h"

namespace {

constexpr DWORD kSector = 512;

bool IsDotName(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Data clusters are numbered from 2, so cluster must be at least 2. With the data at sector 1000
// and 8 sectors per cluster, cluster 5 is at 1000 + 3 * 8 = 1024.
DWORD ClusterSector(const FAT_GEOMETRY& g, DWORD cluster) {
  return static_cast<DWORD>(g.lFirstDataSector) + (cluster - 2) * g.bSectorsPerCluster;
}

// Reads up to `sectors` sectors of the first FAT from `fatOffset` (sectors from the FAT's start;
// never past its end), lets `change` edit them and writes them to every FAT at the same offset.
template <typename Change>
int UpdateFatPiece(CVendorCmd& cmd, const FAT_GEOMETRY& g, DWORD fatOffset, DWORD sectors, Change change) {
  if (fatOffset >= g.dwSectorsPerFat) return kPreCopyVolumeFull;
  // Without this cut, the last piece of a FAT whose length is no multiple of the cluster size
  // would run into the sectors behind it.
  sectors = std::min(sectors, g.dwSectorsPerFat - fatOffset);
  std::vector<BYTE> piece(std::size_t(sectors) * kSector);
  const DWORD first = static_cast<DWORD>(g.lFirstFatSector) + fatOffset;
  if (cmd.Read10(first, piece.data(), static_cast<DWORD>(piece.size())) != 0) return kPreCopyDeviceFailed;
  change(piece.data(), static_cast<DWORD>(piece.size()));
  if (cmd.Write10(first, piece.data(), static_cast<DWORD>(piece.size())) != 0) return kPreCopyDeviceFailed;
  // Zero stands for a volume with a single FAT. Otherwise the edited piece of the first FAT is
  // written over the second, which is not read.
  if (g.lSecondFatSector != 0 &&
      cmd.Write10(static_cast<DWORD>(g.lSecondFatSector) + fatOffset, piece.data(), static_cast<DWORD>(piece.size())) != 0)
    return kPreCopyDeviceFailed;
  return 0;
}

// One FAT entry in the piece that starts at the sector holding it, one cluster's worth long.
int SetFatEntry(CVendorCmd& cmd, const FAT_GEOMETRY& g, DWORD entry, LONG value) {
  // FAT16 entry 300 is at byte 600, so the piece starts at FAT sector 1 and the entry is 88 bytes
  // into it.
  const std::uint64_t byte = std::uint64_t(entry) * g.bFatEntrySize;
  const DWORD sector = static_cast<DWORD>(byte / kSector);
  int result = 0;
  const int io = UpdateFatPiece(cmd, g, sector, g.bSectorsPerCluster, [&](BYTE* piece, DWORD length) {
    const DWORD at = static_cast<DWORD>(byte - std::uint64_t(sector) * kSector);
    if (at + g.bFatEntrySize > length) {
      result = kPreCopyVolumeFull;
      return;
    }
    StoreLittleEndian(piece + at, value, g.bFatEntrySize);
  });
  // A device error outranks the range error set inside the callback. In the range case the piece
  // has been written back unedited.
  return io != 0 ? io : result;
}

// Entries first..first+count-1 as one chain ending in the end-of-chain mark, in cluster-sized
// pieces of the FAT.
int WriteFatChain(CVendorCmd& cmd, const FAT_GEOMETRY& g, DWORD first, DWORD count, DWORD bytesPerCluster) {
  const DWORD size = g.bFatEntrySize;
  DWORD k = 0;
  while (k < count) {
    // Pieces are numbered in clusters from the FAT's start. For FAT16 with 4096-byte clusters, a
    // chain of 20 from entry 2040 puts 8 entries in piece 0 and 12 in piece 1.
    const std::uint64_t pieceIndex = std::uint64_t(first + k) * size / bytesPerCluster;
    // Kept to notice a round that stored nothing; without that test the loop would repeat the same
    // piece without end.
    const DWORD before = k;
    const int r = UpdateFatPiece(cmd, g, static_cast<DWORD>(pieceIndex * g.bSectorsPerCluster), g.bSectorsPerCluster,
                                 [&](BYTE* piece, DWORD length) {
                                   // Advances the outer k, so that one read and write of the piece
                                   // covers all the chain's entries in it.
                                   while (k < count) {
                                     const std::uint64_t byte = std::uint64_t(first + k) * size;
                                     if (byte / bytesPerCluster != pieceIndex) break;
                                     const std::uint64_t at = byte - pieceIndex * bytesPerCluster;
                                     if (at + size > length) break;
                                     // Each entry holds the number of the next cluster, as the
                                     // chain is contiguous; -1 fills the last one with ones as the
                                     // end mark.
                                     StoreLittleEndian(piece + at, k + 1 == count ? -1 : LONG(first + k + 1), int(size));
                                     ++k;
                                   }
                                 });
    if (r != 0) return r;
    if (k == before) return kPreCopyVolumeFull;  // the FAT holds no entry for the cluster
  }
  return 0;
}

// Owns a search handle, which has to be closed with FindClose rather than CloseHandle, and
// releases it on every return path of a walk. Copying is disabled because two owners would close
// it twice.
class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  ~FindHandle() {
    if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The same ownership for CreateFile handles. CreateFile reports failure as INVALID_HANDLE_VALUE,
// not null, hence the test in the destructor.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The walk's end after the listing: the last result, or 4 when the listing broke off.
int ListingEnd(int result, DWORD lastError, const PRECOPY_MESSAGE* message) {
  // Checked first because lastError describes the listing only when the loop ran to its end; after
  // a break it may come from another call.
  if (result != 0) return result;
  if (lastError != ERROR_NO_MORE_FILES) {
    // Both tests are needed: subfolder walks pass a null pointer, and the root walk passes the
    // address of a callback that may be empty.
    if (message && *message) (*message)("Error Occurs while finding file!!");
    return kPreCopyListFailed;
  }
  return 0;
}

// A link could lead out of the source folder (or back into it, without end): only what lies inside
// the folder is copied.
bool IsLink(const WIN32_FIND_DATAA& fd) { return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Rounds up: with 4096-byte clusters, 4097 bytes take 2 and an empty file takes 0.
std::uint64_t ClustersFor(std::uint64_t bytes, DWORD bytesPerCluster) {
  return (bytes + bytesPerCluster - 1) / bytesPerCluster;
}

// The clusters the folder's tree takes at the least: its files' data, and for a subfolder its own
// directory with the dot entries. `entryBytes` gets the bytes of the folder's own entries.
std::uint64_t TreeClusters(const std::string& folder, DWORD bytesPerCluster, std::uint64_t& entryBytes) {
  std::uint64_t clusters = 0;
  entryBytes = 0;
  WIN32_FIND_DATAA fd{};
  FindHandle find(FindFirstFile((folder + "\\*.*").c_str(), &fd));
  // A folder that cannot be listed counts as nothing here, which keeps the total a lower bound;
  // the copying walk reports the failure when it gets there.
  if (find.get() == INVALID_HANDLE_VALUE) return 0;
  DIR_ENTRY_SET set{};
  do {
    if (IsDotName(fd.cFileName) || IsLink(fd)) continue;
    std::memset(&set, 0, sizeof set);
    // Built just to learn how many bytes the name's entries take, so the cluster number 0 is a
    // dummy.
    BuildDirEntries(fd, &set, 0);
    entryBytes += static_cast<DWORD>(set.nEntryBytes);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      std::uint64_t own = 0;
      clusters += TreeClusters(folder + "\\" + fd.cFileName, bytesPerCluster, own);
      // Two 32-byte dot entries come on top of the folder's own. 200 items of 64 bytes make 12800
      // + 64 = 12864 bytes, or 4 clusters of 4096.
      clusters += ClustersFor(own + 2 * 32, bytesPerCluster);
    } else {
      clusters += ClustersFor((std::uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow, bytesPerCluster);
    }
  } while (FindNextFile(find.get(), &fd));
  return clusters;
}

// The FAT code stores entries as whole bytes, which rules out FAT12's 12-bit ones, and computes
// all offsets with 512-byte sectors.
bool UsableGeometry(const FAT_GEOMETRY& g) {
  return (g.nFatType == 16 || g.nFatType == 32) && g.dwBytesPerSector == kSector &&
         (g.bFatCount == 1 || g.bFatCount == 2) && g.dwClusterCount != 0;
}

// The FAT32 FSInfo free-cluster count and next-free hint after the walk, counted from the first
// FAT, so that readers that trust them see what the walk used.
int UpdateFsInfo(CVendorCmd& cmd, const FAT_GEOMETRY& g) {
  std::vector<BYTE> sector(kSector);
  // The reserved sectors lie directly before the first FAT, so stepping back over them gives the
  // boot sector.
  const DWORD bootSector = static_cast<DWORD>(g.lFirstFatSector) - g.dwReservedSectors;
  if (cmd.Read10(bootSector, sector.data(), kSector) != 0) return kPreCopyDeviceFailed;
  const DWORD fsInfo = DWORD(sector[48]) | DWORD(sector[49]) << 8;
  // These values mean there is no usable FSInfo sector inside the reserved area. That counts as
  // success, and nothing is changed.
  if (fsInfo == 0 || fsInfo == 0xFFFF || fsInfo >= g.dwReservedSectors) return 0;
  DWORD free = 0;
  // Stays at this value when no entry is free, which FSInfo readers take as "no hint".
  DWORD firstFree = 0xFFFFFFFF;
  constexpr DWORD kChunkSectors = 128;
  std::vector<BYTE> chunk(kChunkSectors * kSector);
  // Clusters run from 2 to count + 1: 1000 clusters use entries 2 to 1001. Entries beyond that can
  // exist in the last FAT sector but stand for no cluster.
  const DWORD lastEntry = g.dwClusterCount + 1;
  for (DWORD s = 0; s < g.dwSectorsPerFat && s * (kSector / 4) <= lastEntry; s += kChunkSectors) {
    const DWORD n = std::min(kChunkSectors, g.dwSectorsPerFat - s);
    if (cmd.Read10(static_cast<DWORD>(g.lFirstFatSector) + s, chunk.data(), n * kSector) != 0) return kPreCopyDeviceFailed;
    for (DWORD i = 0; i < n * (kSector / 4); ++i) {
      const DWORD entry = s * (kSector / 4) + i;
      if (entry < 2 || entry > lastEntry) continue;
      const BYTE* e = chunk.data() + i * 4;
      // A FAT32 entry has 28 significant bits; the top four are reserved and must not make a free
      // cluster look used.
      if ((e[0] | e[1] | e[2] | (e[3] & 0x0F)) == 0) {
        ++free;
        firstFree = std::min(firstFree, entry);
      }
    }
  }
  if (cmd.Read10(bootSector + fsInfo, sector.data(), kSector) != 0) return kPreCopyDeviceFailed;
  // Both signatures must be there before the two fields are overwritten, so a sector with other
  // contents is left alone.
  if (std::memcmp(sector.data(), "RRaA", 4) != 0 || std::memcmp(sector.data() + 484, "rrAa", 4) != 0) return 0;
  StoreLittleEndian(sector.data() + 488, static_cast<LONG>(free), 4);
  StoreLittleEndian(sector.data() + 492, static_cast<LONG>(firstFree), 4);
  return cmd.Write10(bootSector + fsInfo, sector.data(), kSector) != 0 ? kPreCopyDeviceFailed : 0;
}

}  // namespace

int ReadPreCopyGeometry(CVendorCmd& cmd, DWORD volumeStart, FAT_GEOMETRY& g) {
  std::vector<BYTE> sectors(4096);
  std::memset(&g, 0, sizeof g);
  if (cmd.Read10(volumeStart, sectors.data(), 4096) != 0) return kPreCopyDeviceFailed;
  // The first partition entry is at 446 and its start sector 8 bytes in, little-endian. The sector
  // at volumeStart therefore has to be an MBR.
  const BYTE* p = sectors.data() + 454;
  const DWORD partitionStart = DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
  g.lPartitionStart = static_cast<LONG>(partitionStart);
  // The partition start counts from volumeStart, not from the device's first sector.
  if (cmd.Read10(volumeStart + partitionStart, sectors.data(), 4096) != 0) {
    // Clears the partition start stored above, so that a failed read leaves a geometry
    // UsableGeometry refuses.
    std::memset(&g, 0, sizeof g);
    return kPreCopyDeviceFailed;
  }
  ParseBootSector(&g, sectors.data(), static_cast<LONG>(volumeStart));
  return 0;
}

int AllocateDirCluster(CVendorCmd& cmd, DWORD cluster, const FAT_GEOMETRY& g, BYTE* clusterBuffer,
                       DWORD bytesPerCluster) {
  if (cluster > g.dwClusterCount) return kPreCopyVolumeFull;
  if (const int r = WriteFatChain(cmd, g, cluster, 1, bytesPerCluster)) return r;
  // A directory ends at its first zero entry, so old data in the cluster would otherwise show up
  // as files. The caller's buffer is left zeroed.
  std::memset(clusterBuffer, 0, bytesPerCluster);
  return cmd.Write10(ClusterSector(g, cluster), clusterBuffer, bytesPerCluster) != 0 ? kPreCopyDeviceFailed : 0;
}

int WriteDirEntries(CVendorCmd& cmd, DWORD& offset, DIR_ENTRY_SET& set, const FAT_GEOMETRY& g, BYTE* buffer) {
  // The fixed root of FAT16 cannot grow. Testing the whole set first means an item is not left
  // with some of its entries written.
  if (g.dwRootDirBytes < offset + DWORD(set.nEntryBytes)) return kPreCopyRootFull;
  const DWORD root = static_cast<DWORD>(g.lRootDirSector);
  DWORD loaded = 0xFFFFFFFF;
  // One round more than there are long-name entries: the short entry goes last, directly behind
  // the long-name entries that belong to it.
  for (int i = 0; i <= set.nLongNameCount; ++i) {
    const BYTE* entry = i < set.nLongNameCount ? set.LongNameEntries[i] : set.ShortEntry;
    const DWORD sector = offset / kSector;
    // Moves to the next sector when the set crosses a boundary. Three entries from offset 480 put
    // one in sector 0 and two in sector 1, and the offset ends at 576.
    if (sector != loaded) {
      if (loaded != 0xFFFFFFFF && cmd.Write10(root + loaded, buffer, kSector) != 0) return kPreCopyDeviceFailed;
      if (cmd.Read10(root + sector, buffer, kSector) != 0) return kPreCopyDeviceFailed;
      loaded = sector;
    }
    std::memcpy(buffer + offset % kSector, entry, kDirEntrySize);
    offset += kDirEntrySize;
  }
  // The loop writes a sector back only on leaving it, so the last one is still pending here.
  return cmd.Write10(root + loaded, buffer, kSector) != 0 ? kPreCopyDeviceFailed : 0;
}

int AppendDirCluster(CVendorCmd& cmd, DWORD& offset, DWORD& lastCluster, DWORD nextFree, DIR_ENTRY_SET& set,
                     const FAT_GEOMETRY& g, BYTE* buffer, DWORD bytesPerCluster) {
  // nextFree is tested even when the set fits, because it is the cluster the directory would grow
  // into.
  if (nextFree > g.dwClusterCount) return kPreCopyVolumeFull;
  const DWORD bytes = static_cast<DWORD>(set.nEntryBytes);
  if (offset + bytes <= bytesPerCluster) {
    if (cmd.Read10(ClusterSector(g, lastCluster), buffer, bytesPerCluster) != 0) return kPreCopyDeviceFailed;
    // An offset of 0 means a directory cluster not yet filled, so whatever was read from it is
    // dropped.
    if (offset == 0) std::memset(buffer, 0, bytesPerCluster);
    std::memcpy(buffer + offset, set.LongNameEntries, std::size_t(set.nLongNameCount) * kDirEntrySize);
    std::memcpy(buffer + offset + bytes - kDirEntrySize, set.ShortEntry, kDirEntrySize);
    offset += bytes;
    return cmd.Write10(ClusterSector(g, lastCluster), buffer, bytesPerCluster) != 0 ? kPreCopyDeviceFailed : 0;
  }

  // The directory grows by one cluster; long-name entries that still fit stay in the old one.
  const int fitting = std::min<int>(set.nLongNameCount, int((bytesPerCluster - std::min(offset, bytesPerCluster)) / kDirEntrySize));
  // With 4096-byte clusters, offset 4032 and four long-name entries, two fit here; the other two
  // and the short entry go to the new cluster, and the offset becomes 96.
  if (fitting > 0) {
    if (cmd.Read10(ClusterSector(g, lastCluster), buffer, bytesPerCluster) != 0) return kPreCopyDeviceFailed;
    std::memcpy(buffer + offset, set.LongNameEntries, std::size_t(fitting) * kDirEntrySize);
    if (cmd.Write10(ClusterSector(g, lastCluster), buffer, bytesPerCluster) != 0) return kPreCopyDeviceFailed;
  }
  const DWORD previous = lastCluster;
  lastCluster = nextFree;
  offset = 0;
  // The item moves past the new directory cluster; an empty file has no cluster to move.
  const BYTE attributes = set.ShortEntry[11];
  const bool takesCluster = set.dwFileSize != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The caller had given nextFree to the item, but the directory takes it now, so the item's entry
  // must name the following cluster before it is written out.
  if (takesCluster) SetEntryFirstCluster(set.ShortEntry, nextFree + 1);
  // Links the old last cluster to the new one, which then gets its own end mark.
  if (const int r = SetFatEntry(cmd, g, previous, LONG(nextFree))) return r;
  if (const int r = SetFatEntry(cmd, g, nextFree, -1)) return r;
  std::memset(buffer, 0, bytesPerCluster);
  const int rest = set.nLongNameCount - fitting;
  std::memcpy(buffer, set.LongNameEntries[fitting], std::size_t(rest) * kDirEntrySize);
  std::memcpy(buffer + std::size_t(rest) * kDirEntrySize, set.ShortEntry, kDirEntrySize);
  offset = DWORD(rest + 1) * kDirEntrySize;
  if (cmd.Write10(ClusterSector(g, nextFree), buffer, bytesPerCluster) != 0) return kPreCopyDeviceFailed;
  // Reserves the item's moved first cluster as a chain of one. For a file, WriteFatChain later
  // writes the full chain over it.
  if (takesCluster) return SetFatEntry(cmd, g, nextFree + 1, -1);
  return 0;
}

int WriteFileClusters(const char* path, DIR_ENTRY_SET& set, const FAT_GEOMETRY& g, DWORD& nextFree, CVendorCmd& cmd,
                      DWORD bytesPerCluster, BYTE* buffer) {
  // The pause applies to every file, empty ones too: 1000 files spend at least 20 seconds here.
  Sleep(20);
  const DWORD size = set.dwFileSize;
  // Computed in 64 bits, since adding bytesPerCluster - 1 to a size close to 4 GB would wrap in a
  // DWORD.
  const DWORD count = size == 0 ? 0 : static_cast<DWORD>((std::uint64_t(size) + bytesPerCluster - 1) / bytesPerCluster);
  // The directory entry is already on the volume and names this cluster, so nextFree must not
  // change between building the entry and this call.
  const DWORD first = nextFree;
  nextFree = first + count;
  if (std::uint64_t(first) + count > g.dwClusterCount) return kPreCopyVolumeFull;
  if (count == 0) return 0;
  // The chain is written before the source is opened, so a failed open leaves the clusters
  // allocated and the entry in place.
  if (const int r = WriteFatChain(cmd, g, first, count, bytesPerCluster)) return r;

  OutputDebugString(path);
  OutputDebugString("\n");
  FileHandle file(CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return kPreCopyFileOpenFailed;
  // A file that grew since it was listed keeps the clusters it was given.
  for (DWORD i = 0; i < count; ++i) {
    // Clears the previous cluster's bytes, so that the space after the file's end is written as
    // zeros.
    std::memset(buffer, 0, bytesPerCluster);
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, bytesPerCluster, &got, nullptr)) return kPreCopyFileOpenFailed;
    if (got == 0) break;
    if (cmd.Write10(ClusterSector(g, first + i), buffer, bytesPerCluster) != 0) return kPreCopyDeviceFailed;
  }
  return 0;
}

int PreCopyFolderWalk(const char* path, FAT_GEOMETRY& g, DWORD parentCluster, DWORD& nextFree, CVendorCmd& cmd,
                      DWORD bytesPerCluster, BYTE* buffer, DIR_ENTRY_SET& set) {
  // On entry nextFree is still the cluster the caller gave this folder. It moves on when the "."
  // entry is written, so that entry has to come before any other item.
  const DWORD own = nextFree;
  DWORD lastCluster = own;
  DWORD offset = 0;
  WIN32_FIND_DATAA fd{};
  FindHandle find(FindFirstFile((std::string(path) + "\\*.*").c_str(), &fd));
  if (find.get() == INVALID_HANDLE_VALUE) return kPreCopyListFailed;
  int result = 0;
  do {
    std::memset(&set, 0, sizeof set);
    const std::string item = std::string(path) + "\\" + fd.cFileName;
    const bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const DWORD before = lastCluster;
    if (IsLink(fd)) {
      // In a do-while loop continue goes to the condition, so FindNextFile still advances the
      // listing.
      continue;
    } else if (std::strcmp(fd.cFileName, ".") == 0) {
      BuildDirEntries(fd, &set, own);
      result = AppendDirCluster(cmd, offset, lastCluster, nextFree, set, g, buffer, bytesPerCluster);
      // The folder's own cluster is now in use, and the next item gets the one after it.
      ++nextFree;
    } else if (std::strcmp(fd.cFileName, "..") == 0) {
      // parentCluster is 0 for folders directly below the root, the value FAT uses in ".." for the
      // root directory.
      BuildDirEntries(fd, &set, parentCluster);
      result = AppendDirCluster(cmd, offset, lastCluster, nextFree, set, g, buffer, bytesPerCluster);
    } else {
      BuildDirEntries(fd, &set, nextFree);
      if (folder) result = AllocateDirCluster(cmd, nextFree, g, buffer, bytesPerCluster);
      // Runs after AllocateDirCluster because both use the same buffer, which is read or cleared
      // afresh here.
      if (result == 0) result = AppendDirCluster(cmd, offset, lastCluster, nextFree, set, g, buffer, bytesPerCluster);
      // When the directory grew, it took nextFree and the item moved up. At nextFree 50 the
      // directory gets 50, the item's entry names 51, and nextFree becomes 51.
      if (result == 0 && lastCluster != before) nextFree = lastCluster + 1;
      // The nested walk overwrites set and buffer, so nothing after this may rely on their
      // contents; set is cleared at the top of each round.
      if (result == 0)
        result = folder ? PreCopyFolderWalk(item.c_str(), g, own, nextFree, cmd, bytesPerCluster, buffer, set)
                        : WriteFileClusters(item.c_str(), set, g, nextFree, cmd, bytesPerCluster, buffer);
    }
    if (result != 0) break;
  } while (FindNextFile(find.get(), &fd));
  // The null callback means a listing that breaks off in a subfolder is reported by its result
  // code alone.
  return ListingEnd(result, GetLastError(), nullptr);
}

int PreCopyRootFolderWalk(const char* source, FAT_GEOMETRY& g, CVendorCmd& cmd, const PRECOPY_MESSAGE& message) {
  WIN32_FIND_DATAA fd{};
  FindHandle find(FindFirstFile((std::string(source) + "\\*.*").c_str(), &fd));
  if (find.get() == INVALID_HANDLE_VALUE) return kPreCopyListFailed;
  if (!UsableGeometry(g)) {
    if (message) message("Error: FAT format unknown!!\n");
    return kPreCopyNotFat;
  }
  const DWORD bytesPerCluster = g.dwBytesPerCluster;
  // At least one sector long, since WriteDirEntries loads the fixed root sector by sector whatever
  // the cluster size.
  std::vector<BYTE> buffer(std::max<DWORD>(bytesPerCluster, kSector), 0);
  const bool fat32 = g.nFatType == 32;
  // Past the volume label entry of the fresh volume.
  DWORD offset = kDirEntrySize;
  // The FAT32 root is taken to start at cluster 2, which makes 3 the first free one. FAT16 keeps
  // its root outside the clusters and starts at 2.
  DWORD lastCluster = 2;
  DWORD nextFree = fat32 ? 3 : 2;
  // A tree that cannot fit is refused before anything is written.
  std::uint64_t rootEntryBytes = 0;
  std::uint64_t needed = TreeClusters(source, bytesPerCluster, rootEntryBytes);
  // The root's first cluster exists already, hence the - 1. offset is 32 here, so the rounded
  // count is at least 1 and cannot drop below zero.
  if (fat32) needed += ClustersFor(offset + rootEntryBytes, bytesPerCluster) - 1;
  // The min keeps the unsigned subtraction from wrapping on a tiny volume. With 1000 clusters and
  // nextFree 2, a tree needing up to 998 passes.
  if (needed > g.dwClusterCount - std::min(g.dwClusterCount, nextFree)) return kPreCopyVolumeFull;
  DIR_ENTRY_SET set{};
  int result = 0;
  do {
    const bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((folder && IsDotName(fd.cFileName)) || IsLink(fd)) continue;
    std::memset(&set, 0, sizeof set);
    BuildDirEntries(fd, &set, nextFree);
    // A folder's cluster is taken only when its entries have room in the fixed root, so that a
    // full root leaves no cluster without an entry.
    const bool rootFull = !fat32 && g.dwRootDirBytes < offset + DWORD(set.nEntryBytes);
    if (folder && !rootFull && (result = AllocateDirCluster(cmd, nextFree, g, buffer.data(), bytesPerCluster)) != 0)
      break;
    const DWORD before = lastCluster;
    result = fat32 ? AppendDirCluster(cmd, offset, lastCluster, nextFree, set, g, buffer.data(), bytesPerCluster)
                   : WriteDirEntries(cmd, offset, set, g, buffer.data());
    if (result != 0) {
      // Device failures are passed on without a message; the texts describe a lack of room.
      if (result != kPreCopyDeviceFailed && message)
        message(fat32 ? "Reach Max Cluster NO Limitation!!" : "Root Directory Entry FULL!!");
      break;
    }
    // Applies to FAT32, where the root can grow; WriteDirEntries leaves lastCluster alone.
    if (lastCluster != before) nextFree = lastCluster + 1;
    const std::string item = std::string(source) + "\\" + fd.cFileName;
    result = folder ? PreCopyFolderWalk(item.c_str(), g, 0, nextFree, cmd, bytesPerCluster, buffer.data(), set)
                    : WriteFileClusters(item.c_str(), set, g, nextFree, cmd, bytesPerCluster, buffer.data());
    if (result != 0) break;
  } while (FindNextFile(find.get(), &fd));
  // GetLastError has to be read straight after the loop, before another call can replace the
  // FindNextFile error.
  result = ListingEnd(result, GetLastError(), &message);
  // Done after a failed copy as well, because the clusters it took stay allocated. An earlier
  // error is kept in preference to one from this update.
  if (fat32 && result != kPreCopyDeviceFailed) {
    if (const int r = UpdateFsInfo(cmd, g); r != 0 && result == 0) result = r;
  }
  return result;
}

PreCopyImageResult PreCopyImage(const char* path, DWORD startSector, DWORD volumeSectors, CVendorCmd& cmd) {
  FileHandle file(CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return PreCopyImageResult::OpenFailed;
  constexpr DWORD kPiece = 65536;
  // Equal to one 65536-byte piece, so each piece goes out in a single write; a smaller value would
  // split it.
  constexpr DWORD kRunSectors = 128;
  std::vector<BYTE> piece(kPiece);
  DWORD lba = startSector;
  DWORD left = volumeSectors;
  // An image longer than the volume is cut at volumeSectors; a shorter one ends at the zero-byte
  // read below, leaves the remaining sectors untouched and still counts as written.
  while (left > 0) {
    // Needed on each round, or a short read would be padded with bytes of the piece before. 1000
    // bytes read go out as 2 sectors, the last 24 bytes zero.
    std::fill(piece.begin(), piece.end(), BYTE(0));
    DWORD got = 0;
    if (!ReadFile(file.get(), piece.data(), kPiece, &got, nullptr)) return PreCopyImageResult::ReadFailed;
    if (got == 0) break;
    // A last partial sector goes out zero-padded.
    DWORD sectors = std::min((got + kSector - 1) / kSector, left);
    for (DWORD done = 0; done < sectors;) {
      const DWORD run = std::min(kRunSectors, sectors - done);
      if (cmd.Write10(lba, piece.data() + done * kSector, run * kSector) != 0) return PreCopyImageResult::WriteFailed;
      lba += run;
      done += run;
    }
    left -= sectors;
  }
  return PreCopyImageResult::Written;
}
