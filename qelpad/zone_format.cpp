/*
 * Lays a fresh FAT file system on a run of sectors by raw writes, in two steps. FormatZone works
 * out the layout, records it in the object's members and writes the reserved area;
 * FormatZoneTables then places the FATs and the root by those members, so it must run before
 * another zone is laid out. A failed write ends either step with 0. ReadZoneVolumeIdentity stands
 * apart and asks Windows for a mounted volume's label and serial.
 */
#include "qelpad/zone_format.h"

#include <algorithm>
#include <vector>

#include "platform/fs/fat_types.h"
#include "platform/win/files.h"
#include "qelpad/boot_sectors.h"
#include "qelpad/drive_access.h"

namespace {

constexpr DWORD kTableBufferSectors = 32;

}  // namespace

int CZoneFormat::BracketedWrite(const BYTE* buffer, DWORD lba, DWORD count) {
  m_drive.PreventMediumRemoval(true);
  const int written = m_drive.WriteSectors(buffer, lba, count);
  m_drive.PreventMediumRemoval(false);
  return written;
}

int CZoneFormat::FormatZone(DWORD firstLba, DWORD zoneSectors, DWORD serial) {
  m_reservedSectors = kFat16Reserved;
  m_sectorsPerCluster = Fat16SectorsPerCluster(zoneSectors);
  m_fatSectors = Fat16FatSectors(zoneSectors, m_sectorsPerCluster);
  const DWORD system = m_reservedSectors + 2 * m_fatSectors + kFat16RootSectors;
  // The guard keeps the unsigned subtraction from wrapping: 300 sectors less a system area of 500
  // would give a huge count and pick FAT32 instead of 0 clusters.
  const DWORD clusters = zoneSectors > system ? (zoneSectors - system) / m_sectorsPerCluster : 0;
  FatBootFields f;
  f.hiddenSectors = 0;
  f.totalSectors = zoneSectors;
  f.serial = serial;
  const platform::fat::FatType type = platform::fat::FatTypeFor(clusters);
  if (type == platform::fat::FatType::Fat32) {
    // Past FAT16's reach: the FAT32 layout of the DOS boot maker, at the zone's first sector.
    const Fat32Shape shape = Fat32ShapeFor(zoneSectors);
    // Replaces the FAT16 trial values recorded above, because FormatZoneTables finds the FATs and
    // the root by these members.
    m_fatBits = 32;
    m_reservedSectors = kFat32Reserved;
    m_sectorsPerCluster = shape.sectorsPerCluster;
    m_fatSectors = shape.fatSectors;
    f.sectorsPerCluster = m_sectorsPerCluster;
    f.fatSectors = m_fatSectors;
    std::vector<BYTE> area(kFat32Reserved * kSectorBytes);
    FillFat32ReservedArea(area.data(), f, shape.clusters);
    return BracketedWrite(area.data(), firstLba, kFat32Reserved) ? 1 : 0;
  }
  m_fatBits = platform::fat::FatBits(type);
  f.sectorsPerCluster = m_sectorsPerCluster;
  f.fatSectors = m_fatSectors;
  f.fatBits = m_fatBits;
  std::vector<BYTE> area(kFat16Reserved * kSectorBytes);
  FillFat16BootSector(area.data(), f);
  return BracketedWrite(area.data(), firstLba, kFat16Reserved) ? 1 : 0;
}

DWORD CZoneFormat::FormatZoneTables(DWORD firstLba, const char* label) {
  const DWORD rootSectors = m_fatBits == 32 ? 2u * m_sectorsPerCluster : kFat16RootSectors;
  // One buffer serves both FAT copies and the root, so it takes the size of the largest.
  std::vector<BYTE> buffer(std::max({kTableBufferSectors, m_fatSectors, rootSectors}) * kSectorBytes);
  FillFatStart(buffer.data(), m_fatBits);
  // With firstLba 1000, 36 reserved sectors and FATs of 200 sectors, the copies start at 1036 and
  // 1236 and the root at 1436.
  DWORD lba = firstLba + m_reservedSectors;
  if (!BracketedWrite(buffer.data(), lba, m_fatSectors)) return 0;
  if (!BracketedWrite(buffer.data(), lba + m_fatSectors, m_fatSectors)) return 0;
  // The buffer still holds the start of the FAT, which would otherwise be written into the root
  // directory.
  std::fill(buffer.begin(), buffer.end(), BYTE{0});
  // A label entry of blanks is no valid entry: an unlabelled volume gets an empty root.
  if (label[0]) FillLabelEntry(buffer.data(), label, PackDosDateTime());
  const DWORD root = lba + 2 * m_fatSectors;
  if (!BracketedWrite(buffer.data(), root, rootSectors)) return 0;
  return root;
}

void ReadZoneVolumeIdentity(char letter, char* label, DWORD labelSize, DWORD& serial) {
  const char root[4] = {letter, ':', '\\', 0};
  DWORD maxComponent = 0, flags = 0;
  label[0] = 0;
  if (!GetVolumeInformation(root, label, labelSize, &serial, &maxComponent, &flags, nullptr, 0)) {
    label[0] = 0;
    serial = PackDosDateTime();
  }
}
