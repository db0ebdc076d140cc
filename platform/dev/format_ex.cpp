/*
 * Formats the FAT volume behind a drive letter and reports through the caller's callback. FormatEx
 * has no return value, so Format checks the arguments, runs the formatting with progress calls and
 * hands its result to Done.
 */
#include "platform/dev/format_ex.h"

#include <cstring>
#include <memory>
#include <string>

#include "platform/fs/fat_format.h"
#include "platform/fs/fat_volume.h"
#include "platform/machine/machine.h"

namespace platform {

namespace {

// Keeps the low byte of each character; null gives an empty string.
std::string Narrow(LPCWSTR text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text & 0xFF));
  return out;
}

void Done(PFMIFSCALLBACK callback, bool ok) {
  unsigned char outcome = ok ? 1 : 0;  // BOOLEAN
  if (callback) callback(kFmifsDone, 0, &outcome);
}

bool Format(LPCWSTR root, LPCWSTR fileSystem, LPCWSTR label, DWORD clusterSize, PFMIFSCALLBACK callback) {
  const std::string where = Narrow(root);
  if (where.size() < 2 || where[1] != ':') return false;
  char letter = where[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return false;
  // Null both for a letter without a drive and for a drive that is not a FatVolume.
  auto volume = std::dynamic_pointer_cast<FatVolume>(Machine::Current().Drive(letter));
  if (!volume) return false;
  std::shared_ptr<BlockDevice> disk = volume->Device();
  if (!disk) return false;

  const std::string name = Narrow(fileSystem);
  fat::FormatRequest request;
  if (name == "FAT" || name == "FAT16")
    request.type = fat::FatType::Fat16;
  else if (name == "FAT32")
    request.type = fat::FatType::Fat32;
  else
    return false;  // NTFS is not built
  request.bytesPerCluster = clusterSize;
  // A FAT volume label has room for 11 characters.
  request.label = Narrow(label).substr(0, 11);
  const std::int64_t now = Machine::Current().clock().WallUtcMs();
  request.serial = static_cast<std::uint32_t>(now) * 2654435761u ^ static_cast<std::uint32_t>(now >> 32);

  // The formatter writes to the device beneath the volume, so what the volume cached is dropped
  // before and, whatever the outcome, after.
  volume->DropCaches();
  fat::Layout layout;
  DWORD err = 0;
  const bool ok = fat::FormatDrive(
      *disk, request,
      [&](unsigned percent) {
        DWORD value = percent;
        // Without a callback the answer is to go on.
        return !callback || callback(kFmifsProgress, 0, &value) != FALSE;
      },
      layout, err);
  volume->DropCaches();
  return ok;
}

}  // namespace

void FormatEx(LPCWSTR root, DWORD, LPCWSTR fileSystem, LPCWSTR label, BOOL, DWORD clusterSize,
              PFMIFSCALLBACK callback) {
  // Format runs first as an argument, so the done call comes last, and also after arguments it
  // refuses.
  Done(callback, Format(root, fileSystem, label, clusterSize, callback));
}

}  // namespace platform
