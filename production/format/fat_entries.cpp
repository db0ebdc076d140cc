/*
 * Converts host file data into FAT directory entries and reads the layout and fields of a FAT
 * volume back from raw bytes. BuildDirEntries is the way in for building: dot names go straight to
 * BuildShortEntry, other names to BuildLongNameSet, which makes the short entry first because its
 * checksum goes into each long-name entry. The number, date and cluster writers below them store
 * low byte first at fixed entry offsets. ParseBootSector works out the sector layout from a boot
 * sector. Results go to the caller's buffers and nothing is kept between calls.
 */
#include "production/format/fat_entries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "platform/win/codepage.h"
#include "platform/win/time_info.h"

namespace {


bool IsDotName(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Returns 0 for a character to leave out, which callers test for; characters a short name may not
// hold become an underscore.
char ShortNameChar(unsigned char c) {
  if (c == ' ' || c == '.') return 0;
  if (std::strchr("+,;=[]\"*/:<>?\\|", c) != nullptr || c < 0x20) return '_';
  return static_cast<char>(c);
}

void CopyPadded(BYTE* destination, const std::string& text, std::size_t width) {
  std::memset(destination, ' ', width);
  std::memcpy(destination, text.data(), std::min(text.size(), width));
}

// Local time of a UTC file time; years outside what a FAT date holds are clamped to its range.
SYSTEMTIME LocalOf(const FILETIME& utc) {
  FILETIME local{};
  SYSTEMTIME st{};
  // A time that cannot be converted is treated like one before 1980 and becomes 1 January 1980.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st) || st.wYear < 1980) {
    st = SYSTEMTIME{};
    st.wYear = 1980;
    st.wMonth = 1;
    st.wDay = 1;
  } else if (st.wYear > 2107) {
    // The year field has 7 bits, so 1980 + 127 is the last year; seconds are stored in steps of
    // two, so 58 is the last value.
    st = SYSTEMTIME{};
    st.wYear = 2107;
    st.wMonth = 12;
    st.wDay = 31;
    st.wHour = 23;
    st.wMinute = 59;
    st.wSecond = 58;
  }
  return st;
}

}  // namespace

// A name the 8.3 fields cannot hold as it stands.
bool NeedsShortAlias(const std::string& name) {
  if (name.empty() || name[0] == '.') return !IsDotName(name.c_str());
  const auto dot = name.find('.');
  if (dot == std::string::npos) return name.size() > 8;
  return dot > 8 || name.size() - dot - 1 > 3;
}

// The host gives no alternate name for such a name (Windows always does): a short name made as
// Windows makes its hashed ones, two characters, four hex digits of the long name, "~1".
std::string MakeShortAlias(const std::string& upper) {
  DWORD hash = 2166136261u;
  for (unsigned char c : upper) hash = (hash ^ c) * 16777619u;
  const auto lastDot = upper.rfind('.');
  const std::string base = lastDot == std::string::npos || lastDot == 0 ? upper : upper.substr(0, lastDot);
  std::string alias;
  for (unsigned char c : base) {
    if (alias.size() == 2) break;
    if (char s = ShortNameChar(c)) alias += s;
  }
  char tail[8];
  // Folds the upper half of the hash into the lower, so all 32 bits affect the four digits.
  std::snprintf(tail, sizeof tail, "%04X~1", static_cast<unsigned>((hash ^ (hash >> 16)) & 0xFFFF));
  alias += tail;
  if (lastDot != std::string::npos && lastDot != 0) {
    std::string ext;
    for (unsigned char c : upper.substr(lastDot + 1)) {
      if (ext.size() == 3) break;
      if (char s = ShortNameChar(c)) ext += s;
    }
    if (!ext.empty()) alias += "." + ext;
  }
  return alias;
}

// Goes by the type text, at offset 54 for FAT12 and FAT16 and at 82 for FAT32, so at least 90
// bytes must be readable. Returns 0 when none matches.
int GetFatType(const BYTE* bootSector) {
  if (std::memcmp(bootSector + 54, "FAT12   ", 8) == 0) return 12;
  if (std::memcmp(bootSector + 54, "FAT16   ", 8) == 0) return 16;
  if (std::memcmp(bootSector + 82, "FAT32   ", 8) == 0) return 32;
  return 0;
}

// The caller sets lPartitionStart beforehand: it is read here but not filled in. An unusable boot
// sector clears the whole structure, that field included, and returns null.
FAT_GEOMETRY* ParseBootSector(FAT_GEOMETRY* g, const BYTE* boot, LONG baseSector) {
  const int type = GetFatType(boot);
  const DWORD bytesPerSector = qv::Le16(boot + 11);
  // A zero sector or cluster size would divide by zero below: no usable volume either.
  if ((type != 16 && type != 32) || bytesPerSector == 0 || boot[13] == 0) {
    std::memset(g, 0, sizeof *g);
    return nullptr;
  }
  g->nFatType = static_cast<SHORT>(type);
  g->dwBytesPerSector = bytesPerSector;
  g->bSectorsPerCluster = boot[13];
  g->dwReservedSectors = qv::Le16(boot + 14);
  g->bFatCount = boot[16];
  // The 16-bit count is 0 when the volume is too large for it; the 32-bit field then holds the
  // total.
  g->dwTotalSectors = qv::Le16(boot + 19) != 0 ? qv::Le16(boot + 19) : qv::Le32(boot + 32);
  if (type == 16) {
    g->dwRootEntries = qv::Le16(boot + 17);
    g->dwSectorsPerFat = qv::Le16(boot + 22);
    g->bFatEntrySize = 2;
    // Rounds up: 512 entries of 32 bytes fill 32 sectors of 512.
    g->dwRootDirSectors = (g->dwRootEntries * kDirEntrySize + bytesPerSector - 1) / bytesPerSector;
  } else {
    g->dwRootEntries = 0;
    g->dwRootDirSectors = 0;
    g->dwSectorsPerFat = qv::Le32(boot + 36);
    g->bFatEntrySize = 4;
  }
  const long long system =
      static_cast<long long>(g->bFatCount) * g->dwSectorsPerFat + g->dwReservedSectors + g->dwRootDirSectors;
  g->lSystemSectors = static_cast<LONG>(system);
  const long long data = static_cast<long long>(g->dwTotalSectors) - system;
  // A partial cluster at the end is not counted, and a system area as large as the volume or
  // larger gives 0 instead of a negative count.
  g->dwClusterCount = data > 0 ? static_cast<DWORD>(data / g->bSectorsPerCluster) : 0;
  const LONG b = baseSector + g->lPartitionStart;
  g->lFirstDataSector = b + g->lSystemSectors;
  g->lFirstFatSector = b + static_cast<LONG>(g->dwReservedSectors);
  g->dwRootDirBytes = g->dwRootDirSectors * bytesPerSector;
  g->dwBytesPerCluster = g->bSectorsPerCluster * bytesPerSector;
  const LONG fat = static_cast<LONG>(g->dwSectorsPerFat);
  // With one FAT the root follows it directly, with two it follows the second. Other counts leave
  // these three sectors at 0, yet the structure is still returned.
  if (g->bFatCount == 1) {
    g->lSecondFatSector = 0;
    g->lRootDirSector = g->lFirstFatSector + fat;
  } else if (g->bFatCount == 2) {
    g->lSecondFatSector = g->lFirstFatSector + fat;
    g->lRootDirSector = g->lSecondFatSector + fat;
  } else {
    g->lFirstFatSector = 0;
    g->lSecondFatSector = 0;
    g->lRootDirSector = 0;
  }
  return g;
}

// Returns 0 for a dot name and 1 otherwise. The byte count includes the short entry: two long-name
// entries make 3 * 32 = 96.
int BuildDirEntries(const WIN32_FIND_DATAA& find, DIR_ENTRY_SET* set, DWORD firstCluster) {
  if (IsDotName(find.cFileName)) {
    set->nLongNameCount = 0;
    set->nEntryBytes = kDirEntrySize;
    BuildShortEntry(find, find.cFileName, set->ShortEntry, firstCluster);
    set->dwFileSize = qv::Le32(set->ShortEntry + 28);
    return 0;
  }
  BuildLongNameSet(find, set, firstCluster);
  set->nEntryBytes = (set->nLongNameCount + 1) * kDirEntrySize;
  set->dwFileSize = qv::Le32(set->ShortEntry + 28);
  return 1;
}

// Writes long-name entries even when the name would fit 8.3, unlike BuildFatNameEntries.
void BuildLongNameSet(const WIN32_FIND_DATAA& find, DIR_ENTRY_SET* set, DWORD firstCluster) {
  // The pointer itself matters: BuildShortEntry makes an alias only when it is handed cFileName.
  const char* source = find.cAlternateFileName[0] != 0 ? find.cAlternateFileName : find.cFileName;
  BuildShortEntry(find, source, set->ShortEntry, firstCluster);
  const BYTE checksum = LongNameChecksum(set->ShortEntry);

  WCHAR name[MAX_PATH + 1] = {};
  int length = MultiByteToWideChar(CP_ACP, 0, find.cFileName, -1, name, MAX_PATH + 1);
  // The converted length includes the terminator; a failed conversion returns 0 and leaves no
  // long-name entries.
  length = length > 0 ? length - 1 : 0;
  if (length > kMaxLongNameEntries * 13) length = kMaxLongNameEntries * 13;
  name[length] = 0;
  const int count = std::min((length + 12) / 13, kMaxLongNameEntries);
  set->nLongNameCount = count;
  for (int i = 0; i < count; ++i)
    BuildLongNameEntry(name, i, count - 1, set->LongNameEntries[count - 1 - i], checksum);
}

void BuildShortEntry(const WIN32_FIND_DATAA& find, const char* shortSource, BYTE* entry, DWORD firstCluster) {
  char upper[MAX_PATH + 1] = {};
  std::snprintf(upper, sizeof upper, "%s", shortSource);
  _mbsupr(reinterpret_cast<unsigned char*>(upper));
  std::string name = upper;
  if (shortSource == find.cFileName && NeedsShortAlias(name)) name = MakeShortAlias(name);

  std::memset(entry, 0, kDirEntrySize);
  const auto dot = name.find('.');
  // Dot names go in whole, since splitting at the first dot would leave the base empty.
  if (dot == std::string::npos || dot == 0) {
    CopyPadded(entry, name, 11);
  } else {
    CopyPadded(entry, name.substr(0, dot), 8);
    CopyPadded(entry + 8, name.substr(dot + 1), 3);
  }
  entry[11] = static_cast<BYTE>(find.dwFileAttributes & 0xFF);
  FILETIME now{};
  // The creation stamp is the present time, so building the same item twice can give different
  // bytes.
  GetSystemTimeAsFileTime(&now);
  PackFatTime(entry + 14, now);
  PackFatDate(entry + 16, now);
  PackFatDate(entry + 18, find.ftLastAccessTime);
  PackFatTime(entry + 22, find.ftLastWriteTime);
  PackFatDate(entry + 24, find.ftLastWriteTime);
  // An empty file owns no cluster and keeps the 0 from the memset; a directory has size 0 but does
  // own one.
  if (find.nFileSizeLow != 0 || find.nFileSizeHigh != 0 || (find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    SetEntryFirstCluster(entry, firstCluster);
  StoreLittleEndian(entry + 28, static_cast<LONG>(find.nFileSizeLow), 4);
}

// Source and remaining carry over between calls, so an entry's three character areas read as one
// run of 13. For a name of 5 characters the first call uses them up, the second writes one zero
// terminator, and -1 then leaves the other slots at 0xFF. A full run of 13 gets no terminator.
void CopyLongNameChars(const WCHAR*& source, BYTE* destination, int slotCount, int& remaining) {
  for (int s = 0; s < slotCount; ++s) {
    if (remaining > 0) {
      StoreLittleEndian(destination + 2 * s, *source++, 2);
      --remaining;
    } else if (remaining == 0) {
      destination[2 * s] = 0;
      destination[2 * s + 1] = 0;
      remaining = -1;
    }
  }
}

void BuildLongNameEntry(const WCHAR* longName, int index, int lastIndex, BYTE* entry, BYTE checksum) {
  int nameLength = 0;
  while (longName[nameLength] != 0) ++nameLength;
  std::memset(entry, 0xFF, kDirEntrySize);
  // Ordinals count from 1 and 0x40 marks the name's last part: index 1 of 2 gives 0x42.
  entry[0] = static_cast<BYTE>(index == lastIndex ? (index + 1) | 0x40 : index + 1);
  entry[11] = 0x0F;
  entry[12] = 0;
  entry[13] = checksum;
  entry[26] = 0;
  entry[27] = 0;
  const WCHAR* source = longName + 13 * index;
  int remaining = std::min(13, nameLength - 13 * index);
  CopyLongNameChars(source, entry + 1, 5, remaining);
  CopyLongNameChars(source, entry + 14, 6, remaining);
  CopyLongNameChars(source, entry + 28, 2, remaining);
}

BYTE LongNameChecksum(const BYTE* shortName) {
  BYTE sum = 0;
  // Rotates the sum right by one bit, then adds the next byte: after A (0x41) and B (0x42) it is
  // 0xA0 + 0x42 = 0xE2.
  for (int i = 0; i < 11; ++i) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
  return sum;
}

void PackFatDate(BYTE* destination, const FILETIME& utc) {
  const SYSTEMTIME st = LocalOf(utc);
  // 15 March 2024 gives 44 * 512 + 3 * 32 + 15 = 22639.
  StoreLittleEndian(destination, (st.wYear - 1980) * 512 + st.wMonth * 32 + st.wDay, 2);
}

void PackFatTime(BYTE* destination, const FILETIME& utc) {
  const SYSTEMTIME st = LocalOf(utc);
  // 13:45:30 gives 13 * 2048 + 45 * 32 + 15 = 28079; an odd second is rounded down.
  StoreLittleEndian(destination, st.wHour * 2048 + st.wMinute * 32 + st.wSecond / 2, 2);
}

// The two halves are not adjacent in an entry: 0x12345 puts 0x0001 at offset 20 and 0x2345 at 26.
void SetEntryFirstCluster(BYTE* entry, DWORD cluster) {
  StoreLittleEndian(entry + 20, static_cast<LONG>(cluster >> 16), 2);
  StoreLittleEndian(entry + 26, static_cast<LONG>(cluster & 0xFFFF), 2);
}

void StoreLittleEndian(BYTE* destination, LONG value, int byteCount) {
  DWORD v = static_cast<DWORD>(value);
  // In four bytes -1 becomes the FAT32 end-of-chain value, whose top four bits are clear.
  if (value == -1 && byteCount == 4) v = 0x0FFFFFFF;
  for (int i = 0; i < byteCount; ++i) destination[i] = static_cast<BYTE>(v >> (8 * i));
}

bool IsDirectoryEntry(const BYTE* entries, int offset) { return entries[offset + 11] == 0x10; }

DWORD ReadEntryFirstClusterLow(const BYTE* entry) { return qv::Le16(entry + 26); }

DWORD ReadEntryFileSize(const BYTE* entry) { return qv::Le32(entry + 28); }

DWORD LastClusterOfEntry(const BYTE* entry, DWORD bytesPerCluster) {
  return ReadEntryFirstClusterLow(entry) + (ReadEntryFileSize(entry) - 1) / bytesPerCluster;
}

// The offset points just past an entry, so 6 and 4 bytes back are its cluster and size. Assumes
// consecutive clusters: first 10, size 4097 and 2048-byte clusters give 12. An empty file gives
// its first cluster field unchanged.
DWORD LastClusterOfEntryEnd(const BYTE* buffer, int endOffset, DWORD bytesPerCluster) {
  const DWORD first = qv::Le16(buffer + endOffset - 6);
  const DWORD size = qv::Le32(buffer + endOffset - 4);
  return size == 0 ? first : first + (size - 1) / bytesPerCluster;
}

// Returns the entry's index within this buffer, or -1 when none is free or the entry size is 0. An
// incomplete entry at the end is ignored.
LONG FindFirstFreeFatEntry(const BYTE* fat, DWORD length, const FAT_GEOMETRY& geometry) {
  const DWORD size = geometry.bFatEntrySize;
  if (size == 0) return -1;
  for (DWORD i = 0; (i + 1) * size <= length; ++i) {
    const BYTE* e = fat + i * size;
    if (std::all_of(e, e + size, [](BYTE b) { return b == 0; })) return static_cast<LONG>(i);
  }
  return -1;
}

// Matches single values, not bits: 33, read only plus archive, gives the unknown text.
void AttributeText(std::string& text, DWORD attribute) {
  switch (attribute) {
    case 1: text = "File Attribute read only"; break;
    case 2: text = "File Attribute Hidden"; break;
    case 16: text = "File Attribute Directory"; break;
    case 32: text = "File Attribute Archive"; break;
    case 128: text = "File Atrribute Normal"; break;
    case 2048: text = "File Attribute compressed"; break;
    case 16384: text = "File Attribute encrypted"; break;
    default: text = "Unknown Attribute"; break;
  }
}

// The text may be null, in which case the top bit alone decides.
bool NonEmptyOrTopBit(BYTE value, const char* text) { return (text && text[0] != 0) || (value & 0x80) != 0; }
