/*
 * Writes host files and folders straight into a FAT16 or FAT32 volume through sector commands to
 * the drive. CopyFolderTreeToFat walks the host tree depth first and calls MakeFatDirectory or
 * CopyFileToFat for each item; both build a CopierVolume from the port and the DEVICE_TOOL, add
 * the name to the parent directory, then write the FAT entries and last the clusters. The state
 * that lasts between calls is the DEVICE_TOOL's next free cluster, which only moves forward, so
 * one tool and its port must serve a whole copy. A directory may itself take clusters while a name
 * is added, so an item's first cluster is settled only after that.
 */
#include "production/format/fat_copier.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win/codepage.h"
#include "platform/win/files.h"
#include "production/device/vendor_cmd.h"
#include "platform/win/debug_output.h"

namespace {

constexpr DWORD kSector = 512;
constexpr DWORD kBlockSectors = 8;  // FAT and directory blocks: 4096 bytes
constexpr DWORD kBlockBytes = kBlockSectors * kSector;
constexpr DWORD kFat16RootSectors = 32;

// Fixed bytes for entry offsets 12 to 19, so the host's own times do not reach the volume.
constexpr BYTE kFileStamp[8] = {0x18, 0x01, 0xCA, 0xAD, 0x92, 0x34, 0x92, 0x34};
constexpr BYTE kFolderStamp[8] = {0x00, 0x41, 0xE0, 0x78, 0x92, 0x34, 0x92, 0x34};

void Put(BYTE* p, DWORD v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD Get(const BYTE* p, int bytes) {
  DWORD v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Fills what follows the 11 name bytes, so PadName can run before or after it. The upper cluster
// half is stored for FAT32 only and is 0 on FAT16; a folder's size is stored as 0, as FAT
// requires.
void ShortEntryFields(BYTE* e, DWORD attributes, DWORD cluster, DWORD size, int fatType) {
  e[11] = static_cast<BYTE>(attributes & 0xFF);
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::memcpy(e + 12, folder ? kFolderStamp : kFileStamp, 8);
  Put(e + 20, fatType == 32 ? (cluster >> 16) & 0x0FFF : 0, 2);
  std::memset(e + 22, 0, 4);
  Put(e + 26, cluster & 0xFFFF, 2);
  Put(e + 28, folder ? 0 : size, 4);
}

// Space-fills the 8 + 3 name field and cuts longer parts: README and TXT become "README  TXT"
// without the dot.
void PadName(BYTE* e, const std::string& base, const std::string& ext) {
  std::memset(e, ' ', 11);
  std::memcpy(e, base.data(), std::min<std::size_t>(base.size(), 8));
  std::memcpy(e + 8, ext.data(), std::min<std::size_t>(ext.size(), 3));
}

std::string NameOf(const char* path) {
  const std::string p = path;
  const auto cut = p.find_last_of("\\/");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// _mbsupr needs a terminated buffer, hence the added 0. It knows double-byte characters, so a
// trail byte that looks like a small letter is left alone.
std::string Upper(std::string s) {
  std::vector<unsigned char> b(s.begin(), s.end());
  b.push_back(0);
  _mbsupr(b.data());
  return reinterpret_cast<const char*>(b.data());
}

// The volume as the formatter left it: layout from the DEVICE_TOOL and the port's first volume.
class CopierVolume {
 public:
  // Sector order is reserved area, first FAT, second FAT, then on FAT16 a fixed root of 32
  // sectors, then data. On FAT32 the root is an ordinary cluster chain, so root_ and data_ are the
  // same sector.
  CopierVolume(PORT_RECORD& port, DEVICE_TOOL& tool) : tool_(tool), cmd_(&port.hDevice) {
    cmd_.SetTransportMode(port.nTransportMode);
    type_ = tool.m_bFatType;
    s_ = tool.m_bSectorsPerCluster;
    f_ = tool.m_dwFatSize;
    firstFat_ = port.dwVolumeStart + tool.m_wPartitionStart + tool.m_bReservedSectors;
    root_ = firstFat_ + 2 * f_;
    data_ = type_ == 16 ? root_ + kFat16RootSectors : root_;
    entrySize_ = type_ == 32 ? 4 : 2;
    // The formatter leaves cluster count + 1 there, or on FAT32 the FSInfo free count (count - 1).
    highest_ = type_ == 32 ? tool.m_dwHighestCluster + 2 : tool.m_dwHighestCluster;
    // Never beyond what one FAT copy can describe: 2 sectors of FAT16 entries hold 2 * 512 / 2 =
    // 512 entries, so the highest cluster is 511. SetFatEntries relies on this limit for its
    // sector arithmetic.
    if (f_ != 0) highest_ = std::min<DWORD>(highest_, f_ * kSector / entrySize_ - 1);
  }

  // Has to be checked before other use: a zero cluster size would make ClusterBytes 0, and callers
  // divide by it.
  bool Usable() const { return (type_ == 16 || type_ == 32) && s_ != 0 && f_ != 0; }
  int type() const { return type_; }
  DWORD ClusterBytes() const { return s_ * kSector; }
  // Numbering starts at 2, so with 4 sectors per cluster, cluster 5 begins at data_ + 12.
  DWORD ClusterSector(DWORD c) const { return data_ + (c - 2) * s_; }
  DWORD EndOfChain() const { return type_ == 32 ? 0x0FFFFFFF : 0xFFFF; }
  DWORD Highest() const { return highest_; }
  CVendorCmd& cmd() { return cmd_; }

  // The block of 4096 bytes (never past the FAT copy's end) that holds each changed entry is read
  // from the first FAT, changed and written to both.
  bool SetFatEntries(const std::map<DWORD, DWORD>& changes) {
    std::vector<BYTE> block(kBlockBytes);
    auto it = changes.begin();
    while (it != changes.end()) {
      // The map is sorted, so changes in the same block are neighbours and share one read and two
      // writes. On FAT16 cluster 3000 is byte 6000, which is block 1, offset 1904.
      const DWORD number = it->first * entrySize_ / kBlockBytes;
      // With a FAT of 20 sectors, block 2 covers only the 4 sectors left after 16; a full block
      // would run into the next area.
      const DWORD sectors = std::min(kBlockSectors, f_ - number * kBlockSectors);
      std::fill(block.begin(), block.end(), BYTE(0));
      cmd_.Read10(firstFat_ + number * kBlockSectors, block.data(), sectors * kSector);
      for (; it != changes.end() && it->first * entrySize_ / kBlockBytes == number; ++it)
        Put(block.data() + it->first * entrySize_ % kBlockBytes, it->second, int(entrySize_));
      cmd_.Write10(firstFat_ + number * kBlockSectors, block.data(), sectors * kSector);
      cmd_.Write10(firstFat_ + f_ + number * kBlockSectors, block.data(), sectors * kSector);
    }
    // Derived from the next free cluster as it stands now, so a caller that wants the new value
    // must advance that first.
    tool_.m_dwFatBlockNumber = tool_.m_dwNextFreeCluster * entrySize_ / kBlockBytes;
    return true;
  }

  DWORD FatEntry(DWORD c) {
    BYTE sector[kSector] = {};
    cmd_.Read10(firstFat_ + c * entrySize_ / kSector, sector, kSector);
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    return Get(sector + c * entrySize_ % kSector, int(entrySize_)) & (type_ == 32 ? 0x0FFFFFFF : 0xFFFF);
  }

  // Adds `slots` entries at the directory's end (the first slot whose first byte is 0), growing a
  // cluster directory by whole clusters; `build` gets the next free cluster after any growth and
  // gives the entries, or nothing to give up.
  bool AddEntries(DWORD dirFirst, int slots, FAT_DIR_POSITION& position,
                  const std::function<bool(DWORD nextFree, std::vector<BYTE>& entries)>& build) {
    const bool fixedRoot = type_ == 16 && dirFirst == 0;
    std::vector<DWORD> clusters;
    std::vector<BYTE> dir;
    if (fixedRoot) {
      dir.assign(kFat16RootSectors * kSector, 0);
      cmd_.Read10(root_, dir.data(), kFat16RootSectors * kSector);
    } else {
      // A directory value of 0 means cluster 2 here, the FAT32 root. An end-of-chain value is
      // above highest_ and stops the walk, as do 0 and 1; the bound on the list size ends a chain
      // that loops back on itself.
      for (DWORD c = dirFirst == 0 ? 2 : dirFirst; c >= 2 && c <= highest_ && clusters.size() <= highest_;
           c = FatEntry(c)) {
        clusters.push_back(c);
        dir.resize(clusters.size() * ClusterBytes());
        cmd_.Read10(ClusterSector(c), dir.data() + (clusters.size() - 1) * ClusterBytes(), ClusterBytes());
      }
      if (clusters.empty()) return false;
    }
    DWORD end = 0;
    while (end < dir.size() && dir[end] != 0) end += kDirEntrySize;
    const DWORD need = DWORD(slots) * kDirEntrySize;
    // One cluster is added per pass, so a long name can take several. The fixed FAT16 root cannot
    // grow and gives up here.
    while (end + need > dir.size()) {
      const DWORD n = tool_.m_dwNextFreeCluster;
      if (fixedRoot || n > highest_) return false;
      SetFatEntries({{clusters.back(), n}, {n, EndOfChain()}});
      dir.resize(dir.size() + ClusterBytes(), 0);
      // The zeros must reach the drive: a first byte of 0 marks the directory's end, and old data
      // in the new cluster would otherwise be read as entries.
      cmd_.Write10(ClusterSector(n), dir.data() + dir.size() - ClusterBytes(), ClusterBytes());
      clusters.push_back(n);
      tool_.m_dwNextFreeCluster = n + 1;
      tool_.m_dwDirGrowthCluster = n;
    }
    std::vector<BYTE> entries;
    // The slot count was fixed before the cluster was known, so the built entries must still have
    // exactly that size; the copy below depends on it.
    if (!build(tool_.m_dwNextFreeCluster, entries) || entries.size() != need) return false;
    std::memcpy(dir.data() + end, entries.data(), need);
    // Rewrites only the sectors touched, from a sector start: with end 480 and need 96 these are
    // the sectors at 0 and 512. The clusters of a directory need not adjoin, so each sector is
    // located through its own cluster.
    for (DWORD off = end / kSector * kSector; off < end + need; off += kSector) {
      const DWORD sector = fixedRoot ? root_ + off / kSector
                                     : ClusterSector(clusters[off / ClusterBytes()]) + off % ClusterBytes() / kSector;
      cmd_.Write10(sector, dir.data() + off, kSector);
    }
    // The block holding the last byte written: end 4064 plus 64 bytes ends at byte 4127, which is
    // block 1.
    position.dwBlockIndex = (end + need - 1) / kBlockBytes;
    return true;
  }

 private:
  DEVICE_TOOL& tool_;
  CVendorCmd cmd_;
  int type_ = 0;
  DWORD s_ = 0, f_ = 0, firstFat_ = 0, root_ = 0, data_ = 0, entrySize_ = 2, highest_ = 0;
};

// Gives the order on the drive: long-name entries first and the short entry directly after them.
std::vector<BYTE> Flatten(const FAT_NAME_ENTRIES& e) {
  std::vector<BYTE> out(std::size_t(e.nCount + 1) * kDirEntrySize);
  std::memcpy(out.data(), e.Entries, std::size_t(e.nCount) * kDirEntrySize);
  std::memcpy(out.data() + std::size_t(e.nCount) * kDirEntrySize, e.ShortEntry, kDirEntrySize);
  return out;
}

}  // namespace

// Both forms start from the upper-cased name. One with at most one dot, 1 to 8 characters before
// it and up to 3 after gets the short entry alone and returns 0. Others, such as A.B.C or
// .PROFILE, also get long-name entries, and the short entry holds the alias. The slots needed on
// the drive are the return value plus one.
int BuildFatNameEntries(const char* path, DWORD firstCluster, DWORD attributes, DWORD size, FAT_NAME_ENTRIES* out,
                        int fatType) {
  std::memset(out, 0, sizeof *out);
  const std::string name = Upper(NameOf(path));
  const auto dot = name.find('.');
  const bool oneDotAtMost = dot == std::string::npos || name.find('.', dot + 1) == std::string::npos;
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (oneDotAtMost && !base.empty() && base.size() <= 8 && ext.size() <= 3) {
    PadName(out->ShortEntry, base, ext);
    ShortEntryFields(out->ShortEntry, attributes, firstCluster, size, fatType);
    return 0;
  }

  WIN32_FIND_DATAA find{};
  HANDLE h = FindFirstFile(path, &find);
  std::string alias;
  if (h != INVALID_HANDLE_VALUE) {
    FindClose(h);
    alias = Upper(find.cAlternateFileName);
  }
  // Used when the host item is not found or has no alternate name.
  if (alias.empty()) alias = MakeShortAlias(name);
  const auto aliasDot = alias.rfind('.');
  PadName(out->ShortEntry, alias.substr(0, aliasDot),
          aliasDot == std::string::npos ? std::string() : alias.substr(aliasDot + 1));
  ShortEntryFields(out->ShortEntry, attributes, firstCluster, size, fatType);

  // Single-byte characters keep their value; a double-byte character goes through the code page.
  WCHAR units[kMaxLongNameEntries * 13 + 1] = {};
  int length = 0;
  for (std::size_t i = 0; i < name.size() && length < kMaxLongNameEntries * 13; ++i) {
    const BYTE b = static_cast<BYTE>(name[i]);
    if (IsDBCSLeadByte(b) && i + 1 < name.size()) {
      WCHAR u = 0;
      MultiByteToWideChar(CP_ACP, 0, name.data() + i, 2, &u, 1);
      units[length++] = u;
      ++i;
    } else {
      units[length++] = b;
    }
  }
  // Rounds up to 13 units per entry: 14 units need 2 entries.
  const int count = (length + 12) / 13;
  // Taken after PadName, because it covers the 11 name bytes and ties the long entries to this
  // short one.
  const BYTE checksum = LongNameChecksum(out->ShortEntry);
  for (int i = 0; i < count; ++i) BuildLongNameEntry(units, i, count - 1, out->Entries[count - 1 - i], checksum);
  out->nCount = count;
  return count;
}

// Prints 16 bytes per row, so an entry of 32 bytes takes two rows, and sends the whole text in one
// call.
void DumpDirEntries(const FAT_NAME_ENTRIES& record, const char* longName, const char* shortName, DWORD cluster) {
  const std::string dashes(91, '-');
  char line[320];
  std::string text;
  std::snprintf(line, sizeof line, "File Name: %s\n", longName);
  text += line;
  std::snprintf(line, sizeof line, "Alternative File Name: %s\n", shortName);
  text += line;
  std::snprintf(line, sizeof line, "Current Cluster NO: %X\n", static_cast<unsigned>(cluster));
  text += line;
  text += dashes + "\n";
  const std::vector<BYTE> bytes = Flatten(record);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(line, sizeof line, "%02X ", bytes[i]);
    text += line;
    if (i % 16 == 15) text += "\n";
  }
  text += "\n" + dashes + "\n\n";
  OutputDebugString(text.c_str());
}

DWORD MakeFatDirectory(PORT_RECORD& port, const char* path, DEVICE_TOOL& tool, FAT_DIR_POSITION& position) {
  CopierVolume v(port, tool);
  if (!v.Usable()) return 0;
  const DWORD attributes = GetFileAttributes(path) | FILE_ATTRIBUTE_DIRECTORY;
  FAT_NAME_ENTRIES e{};
  // This first build only counts slots; the callback builds again with the real cluster, known
  // once the parent has finished growing. The name gives the same count both times.
  const int slots = BuildFatNameEntries(path, 0, attributes, 0, &e, v.type()) + 1;
  DWORD cluster = 0;
  const bool added = v.AddEntries(position.dwFirstCluster, slots, position, [&](DWORD next, std::vector<BYTE>& out) {
    if (next > v.Highest()) return false;
    cluster = next;
    BuildFatNameEntries(path, cluster, attributes, 0, &e, v.type());
    out = Flatten(e);
    return true;
  });
  if (!added) return 0;
  v.SetFatEntries({{cluster, v.EndOfChain()}});
  // The whole cluster: the data area of a fresh volume still holds what was there before.
  std::vector<BYTE> block(v.ClusterBytes(), 0);
  // A new directory must open with "." pointing to itself and ".." to its parent. For a parent
  // that is the root the position holds 0, which is also the value FAT expects there.
  PadName(block.data(), ".", "");
  ShortEntryFields(block.data(), FILE_ATTRIBUTE_DIRECTORY, cluster, 0, v.type());
  PadName(block.data() + kDirEntrySize, "..", "");
  ShortEntryFields(block.data() + kDirEntrySize, FILE_ATTRIBUTE_DIRECTORY, position.dwFirstCluster, 0, v.type());
  v.cmd().Write10(v.ClusterSector(cluster), block.data(), v.ClusterBytes());
  tool.m_dwNextFreeCluster = cluster + 1;
  position.dwBlockIndex = 0;
  return cluster;
}

int CopyFileToFat(PORT_RECORD& port, const char* path, DEVICE_TOOL& tool, FAT_DIR_POSITION& position) {
  CopierVolume v(port, tool);
  if (!v.Usable()) return -1;
  HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const DWORD size = GetFileSize(file, nullptr);
  const DWORD attributes = GetFileAttributes(path);
  const DWORD bytesPerCluster = v.ClusterBytes();
  // An empty file has no cluster; a file of exactly k clusters has k.
  const DWORD count = size == 0 ? 0 : DWORD((std::uint64_t(size) + bytesPerCluster - 1) / bytesPerCluster);
  FAT_NAME_ENTRIES e{};
  const int slots = BuildFatNameEntries(path, 0, attributes, size, &e, v.type()) + 1;
  DWORD first = 0;
  const bool added = v.AddEntries(position.dwFirstCluster, slots, position, [&](DWORD next, std::vector<BYTE>& out) {
    // The run includes its first cluster: 5 clusters from 10 end at 14. The whole run must fit
    // before the entry is written.
    if (count != 0 && std::uint64_t(next) + count - 1 > v.Highest()) return false;
    first = count != 0 ? next : 0;
    BuildFatNameEntries(path, first, attributes, size, &e, v.type());
    out = Flatten(e);
    return true;
  });
  int result = added ? 0 : -1;
  if (added && count != 0) {
    std::map<DWORD, DWORD> chain;
    // Clusters are consecutive: a file of 3 from cluster 10 gets 10 to 11, 11 to 12, and 12 to end
    // of chain.
    for (DWORD k = 0; k < count; ++k) chain[first + k] = k + 1 == count ? v.EndOfChain() : first + k + 1;
    tool.m_dwNextFreeCluster = first + count;
    v.SetFatEntries(chain);
    std::vector<BYTE> buffer(bytesPerCluster);
    for (DWORD k = 0; k < count && result == 0; ++k) {
      // Clears the previous cluster's bytes, so the unused tail of the last cluster is written as
      // zeros.
      std::fill(buffer.begin(), buffer.end(), BYTE(0));
      DWORD got = 0;
      if (!ReadFile(file, buffer.data(), bytesPerCluster, &got, nullptr) ||
          v.cmd().Write10(v.ClusterSector(first + k), buffer.data(), bytesPerCluster) != 0)
        result = -1;
    }
  }
  CloseHandle(file);
  return result;
}

// The value 1 means no file was copied, so a subfolder without files leaves an earlier result
// unchanged. Each subfolder gets a position of its own, while this one goes on collecting the
// folder's items. A folder that cannot be listed also gives 1.
int CopyFolderTreeToFat(PORT_RECORD& port, const char* folder, DEVICE_TOOL& tool, FAT_DIR_POSITION& position) {
  WIN32_FIND_DATAA find{};
  HANDLE h = FindFirstFile((std::string(folder) + "\\*.*").c_str(), &find);
  if (h == INVALID_HANDLE_VALUE) return 1;
  int result = 1;
  do {
    // MakeFatDirectory writes these two entries itself.
    if (std::strcmp(find.cFileName, ".") == 0 || std::strcmp(find.cFileName, "..") == 0) continue;
    const std::string path = std::string(folder) + "\\" + find.cFileName;
    int r;
    if (find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      const DWORD cluster = MakeFatDirectory(port, path.c_str(), tool, position);
      FAT_DIR_POSITION inner{cluster, 0, 0.0f};
      r = cluster == 0 ? -1 : CopyFolderTreeToFat(port, path.c_str(), tool, inner);
    } else {
      r = CopyFileToFat(port, path.c_str(), tool, position);
    }
    if (r == -1) {
      result = -1;
      break;
    }
    if (r != 1) result = r;
  } while (FindNextFile(h, &find));
  FindClose(h);
  return result;
}
