// The DOS boot maker's sector writes and its file copies (CDosBootDlg's disk half).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/threads.h"
#include "qelpad/boot_sectors.h"
#include "qelpad/dos_boot_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/notify_windows.h"

namespace {

constexpr DWORD kMountWaitMs = 3000;
// A directory entry takes 32 bytes, so a 512-byte sector holds 16. The search in
// CopyDosSystemFiles stops at this count to stay inside its one-sector buffer.
constexpr DWORD kEntriesPerSector = 16;

struct DosFile {
  const char* name;
  const char* prefix;  // how its directory entry begins
};
// The order matters: CopyDosSystemFiles copies in this order and later looks for the directory
// entries in the same order, without going back.
constexpr DosFile kSystemFiles[] = {{"IO.sys", "IO"}, {"MSDOS.sys", "MSDOS"}, {"COMMAND.com", "COMMAND"}};

// Replaces out with the file's bytes, reading until a successful read returns nothing. After a
// read error the result is false and out may hold the part read so far.
bool ReadWhole(const std::string& path, std::vector<BYTE>& out) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out.clear();
  BYTE chunk[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, chunk, sizeof chunk, &got, nullptr) != 0) && got) out.insert(out.end(), chunk, chunk + got);
  CloseHandle(h);
  return ok;
}

// A file that cannot be read counts as different, so a missing copy fails the comparison just as a
// damaged one does.
bool SameContents(const std::string& a, const std::string& b) {
  std::vector<BYTE> x, y;
  return ReadWhole(a, x) && ReadWhole(b, y) && x == y;
}

// Removal is allowed again even after a failed write. The result is that of the write alone: a
// drive that refuses the lock command does not make the write fail.
int WriteBracketed(const BYTE* buffer, DWORD lba, DWORD count) {
  g_driveAccess.PreventMediumRemoval(true);
  const int written = g_driveAccess.WriteSectors(buffer, lba, count);
  g_driveAccess.PreventMediumRemoval(false);
  return written;
}

}  // namespace

// A failed capacity read gives 0, which the size check turns into a failure before anything is
// written. With the partition at 63, a drive of 1,000,000 sectors gives s = 999,937.
DWORD CDosBootDlg::WriteBootMbr(bool fat16) {
  const DWORD total = static_cast<DWORD>(g_driveAccess.ReadCapacity());
  if (total <= kPartitionStart) return 0;
  const DWORD s = total - kPartitionStart;
  BYTE record[kSectorBytes];
  FillMasterBootRecord(record, s, fat16);
  return WriteBracketed(record, 0, 1) ? s : 0;
}

// Leaves the reserved count, cluster size and FAT size in the members. WriteFat16Tables places the
// FATs and the root directory from them, so this must run first.
int CDosBootDlg::WriteFat16BootSector(DWORD partitionSectors, DWORD serial) {
  m_reservedSectors = static_cast<BYTE>(kFat16Reserved);
  m_sectorsPerCluster = Fat16SectorsPerCluster(partitionSectors);
  m_fatSectors = Fat16FatSectors(partitionSectors, m_sectorsPerCluster);
  std::vector<BYTE> area(kFat16Reserved * kSectorBytes, 0);
  FatBootFields f;
  f.hiddenSectors = kPartitionStart;
  f.totalSectors = partitionSectors;
  f.sectorsPerCluster = m_sectorsPerCluster;
  f.fatSectors = m_fatSectors;
  f.serial = serial;
  FillFat16BootSector(area.data(), f);
  return WriteBracketed(area.data(), kPartitionStart, kFat16Reserved) ? 1 : 0;
}

int CDosBootDlg::WriteFat32BootSector(DWORD partitionSectors, DWORD serial) {
  m_reservedSectors = static_cast<BYTE>(kFat32Reserved);
  const Fat32Shape shape = Fat32ShapeFor(partitionSectors);
  m_sectorsPerCluster = shape.sectorsPerCluster;
  m_fatSectors = shape.fatSectors;
  std::vector<BYTE> area(kFat32Reserved * kSectorBytes, 0);
  FatBootFields f;
  f.hiddenSectors = kPartitionStart;
  f.totalSectors = partitionSectors;
  f.sectorsPerCluster = m_sectorsPerCluster;
  f.fatSectors = m_fatSectors;
  f.serial = serial;
  FillFat32ReservedArea(area.data(), f, shape.clusters);
  return WriteBracketed(area.data(), kPartitionStart, kFat32Reserved) ? 1 : 0;
}

DWORD CDosBootDlg::WriteFat16Tables(const char* label) {
  // One buffer serves the FAT and then the root directory, so it takes the larger of the two
  // sizes.
  std::vector<BYTE> buffer(std::max(m_fatSectors, kFat16RootSectors) * kSectorBytes, 0);
  FillFatStart(buffer.data(), 16);
  const DWORD fat = kPartitionStart + m_reservedSectors;
  if (!g_driveAccess.WriteSectors(buffer.data(), fat, m_fatSectors)) return 0;
  if (!g_driveAccess.WriteSectors(buffer.data(), fat + m_fatSectors, m_fatSectors)) return 0;
  // The FAT start must be gone before the buffer becomes the root directory. The zeros that remain
  // mark the entries as unused.
  std::fill(buffer.begin(), buffer.end(), BYTE{0});
  if (label[0]) FillLabelEntry(buffer.data(), label, PackDosDateTime());
  // The root follows the second FAT. If the FATs began at LBA 64 and took 200 sectors each, the
  // second would start at 264 and the root at 464.
  const DWORD root = fat + 2 * m_fatSectors;
  return g_driveAccess.WriteSectors(buffer.data(), root, kFat16RootSectors) ? root : 0;
}

DWORD CDosBootDlg::WriteFat32Tables(const char* label) {
  // The root area written here spans two clusters: 16 sectors when a cluster has 8.
  const DWORD rootSectors = 2u * m_sectorsPerCluster;
  std::vector<BYTE> buffer(std::max(m_fatSectors, rootSectors) * kSectorBytes, 0);
  FillFatStart(buffer.data(), 32);
  const DWORD fat = kPartitionStart + kFat32Reserved;
  if (!g_driveAccess.WriteSectors(buffer.data(), fat, m_fatSectors)) return 0;
  if (!g_driveAccess.WriteSectors(buffer.data(), fat + m_fatSectors, m_fatSectors)) return 0;
  std::fill(buffer.begin(), buffer.end(), BYTE{0});
  if (label[0]) FillLabelEntry(buffer.data(), label, PackDosDateTime());
  const DWORD root = fat + 2 * m_fatSectors;
  if (!g_driveAccess.WriteSectors(buffer.data(), root, rootSectors)) {
    ::MessageBox(m_hWnd, "Write Directory error", nullptr, MB_OK);
    return 0;
  }
  return root;
}

int CDosBootDlg::CopyDosSystemFiles(DWORD rootLba) {
  g_driveAccess.SendD80B();
  RefreshExplorerWindows();
  // Gives Windows time to mount the new file system, because the copies below go through the drive
  // letter and not through sector writes.
  Sleep(kMountWaitMs);
  bool copied = true;
  for (const DosFile& file : kSystemFiles) {
    char to[16];
    std::snprintf(to, sizeof to, "%c:\\%s", g_driveAccess.m_driveLetter, file.name);
    const std::string from = SystemFile(file.name);
    // The result of CopyFile is not looked at, as the comparison below decides. That comparison
    // stands before copied in its expression, so it runs for each file even after an earlier one
    // failed.
    CopyFile(from.c_str(), to, FALSE);
    // A copy that did not arrive whole would leave a disk that does not start.
    copied = SameContents(from, to) && copied;
  }
  BYTE sector[kSectorBytes];
  if (!g_driveAccess.ReadSectors(sector, rootLba, 1)) return 0;
  // The position carries over from file to file. With a label in entry 0, the files would be found
  // in entries 1, 2 and 3. An entry that is missing or out of order ends the loop with fewer than
  // three marked, and the build fails.
  DWORD next = 0;
  int marked = 0;
  for (const DosFile& file : kSystemFiles) {
    const std::size_t length = std::strlen(file.prefix);
    while (next < kEntriesPerSector && std::memcmp(sector + next * 32, file.prefix, length) != 0) ++next;
    if (next == kEntriesPerSector) break;
    // Byte 11 of an entry holds its attributes: 1 for read-only, 2 for hidden and 4 for system add
    // up to 7.
    sector[next * 32 + 11] = 0x07;
    ++next;
    ++marked;
  }
  const int written = g_driveAccess.WriteSectors(sector, rootLba, 1);
  return written && copied && marked == 3 ? 1 : 0;
}
