// Drive letters of the machine's disks: a disk that comes up gets the lowest free letter from D:
// after a set delay, served as "\\.\X:" (device number, volume lock and dismount) and as the
// machine's drive X: (a FAT volume over the disk's sectors, found on first use, so an unformatted
// disk has its letter and no readable file system, as Windows shows it). A plan can make the letter
// flicker or never come.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dev/device_registry.h"
#include "base/scsi_transport.h"
#include "platform/fs/block_device.h"
#include "platform/machine/machine.h"

namespace platform {

struct LetterPlan {
  bool never = false;
  std::int64_t delayMs = 1000;  // from the disk's arrival to its letter
  // Spans [from, to) in ms after the letter first came during which it is gone again.
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
  bool cdrom = false;  // CD-ROM LUNs get letters too (GetDriveType: CD-ROM)
};

// Whether a disk that arrived at arrivedMs shows its letter at nowMs under the plan.
bool LetterShown(const LetterPlan& plan, std::int64_t arrivedMs, std::int64_t nowMs);

// Sectors of one LUN of a drive through READ(10), WRITE(10) and READ CAPACITY(10).
class TransportBlockDevice : public BlockDevice {
 public:
  TransportBlockDevice(std::shared_ptr<qv::ScsiTransport> transport, std::uint64_t sectors)
      : transport_(std::move(transport)), sectors_(sectors) {}
  // Asks the drive for its size; 0 sectors when it does not answer.
  static std::shared_ptr<TransportBlockDevice> Open(std::shared_ptr<qv::ScsiTransport> transport);

  bool ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) override;
  bool WriteSectors(std::uint64_t lba, std::uint32_t count, const void* buffer, DWORD& err) override;
  std::uint64_t SectorCount() const override { return sectors_; }
  // Zone commands change what the drive shows: its size is asked again.
  void Recheck() override;

 private:
  bool Transfer(std::uint64_t lba, std::uint32_t count, std::uint8_t* buffer, bool write, DWORD& err);
  std::shared_ptr<qv::ScsiTransport> transport_;
  std::atomic<std::uint64_t> sectors_;
};

class DriveLetterTable {
 public:
  struct Disk {
    std::string key;  // one arrival of one disk
    ULONG deviceNumber = 0;
    bool shown = false;
    std::shared_ptr<qv::ScsiTransport> transport;  // for the volume's sectors
    bool cdrom = false;
    // Opens the disk's own device object, for the requests a volume passes on.
    std::function<std::shared_ptr<KernelObject>(DWORD access, DWORD share, DWORD flags, DWORD& err)> diskObject;
  };

  DriveLetterTable(Machine& machine, DeviceRegistry& registry) : machine_(machine), registry_(registry) {}
  ~DriveLetterTable();

  // Gives letters to the shown disks and takes them from the others and from disks no longer listed.
  void Update(const std::vector<Disk>& disks);
  std::optional<char> LetterOf(const std::string& key) const;
  // Takes every letter away.
  void Clear();

 private:
  struct Held {
    char letter = 0;
  };
  void Release(const std::string& key);

  Machine& machine_;
  DeviceRegistry& registry_;
  mutable std::mutex mutex_;
  std::map<std::string, Held> held_;
  std::map<std::string, char> remembered_;  // a flickering disk gets its letter back
};

}  // namespace platform
