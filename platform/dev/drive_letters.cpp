/*
 * Gives disks their drive letters and serves the sectors behind them. DriveLetterTable::Update
 * compares the listed disks with the letters held, releases first and then assigns. For each new
 * letter it builds one TransportBlockDevice, shared by the FAT volume and the volume device,
 * mounts the volume and registers the path. Sector reads and writes become SCSI commands in
 * TransportBlockDevice::Transfer.
 */
#include "platform/dev/drive_letters.h"

#include <algorithm>

#include "base/byte_order.h"
#include "platform/dev/scsi_device_object.h"
#include "platform/dev/volume_device.h"
#include "platform/fs/fat_volume.h"

namespace platform {

// Gaps count from the first showing, not from arrival. With delayMs 1000 and a gap [500, 800), a
// disk that arrived at 0 shows its letter from 1000, loses it from 1500 to 1799 and has it again
// from 1800.
bool LetterShown(const LetterPlan& plan, std::int64_t arrivedMs, std::int64_t nowMs) {
  if (plan.never) return false;
  std::int64_t since = nowMs - arrivedMs - plan.delayMs;
  if (since < 0) return false;
  for (const auto& [from, to] : plan.gaps)
    if (since >= from && since < to) return false;
  return true;
}

namespace {

// The drive's size by READ CAPACITY; 0 when it does not answer.
std::uint64_t AskSectors(qv::ScsiTransport& transport) {
  std::uint8_t cdb[10] = {0x25};
  std::uint8_t answer[8] = {};
  qv::ScsiRequest r;
  r.cdb = cdb;
  r.direction = qv::ScsiDirection::In;
  r.data = answer;
  r.timeoutSeconds = 6;
  qv::ScsiResult result = transport.Execute(r);
  std::uint64_t sectors = 0;
  if (result.transportOk && result.status == 0 && result.transferred >= 8) {
    // The drive reports its last LBA, so the count is one more. The sum is made in 64 bits,
    // because a last LBA of 0xFFFFFFFF would wrap to 0 in 32.
    std::uint32_t last = qv::Be32(answer);
    if (last != 0x55555555u) sectors = std::uint64_t{last} + 1;
  }
  return sectors;
}

}  // namespace

std::shared_ptr<TransportBlockDevice> TransportBlockDevice::Open(std::shared_ptr<qv::ScsiTransport> transport) {
  // Asked before the transport is moved into the new object.
  const std::uint64_t sectors = AskSectors(*transport);
  return std::make_shared<TransportBlockDevice>(std::move(transport), sectors);
}

void TransportBlockDevice::Recheck() {
  // A drive that does not answer gives 0, and the size known so far is kept.
  if (const std::uint64_t sectors = AskSectors(*transport_)) sectors_ = sectors;
}

// Sends the range in pieces of at most 128 sectors, so 300 go as 128, 128 and 44. A failure stops
// at once, and the pieces before it have already been transferred.
bool TransportBlockDevice::Transfer(std::uint64_t lba, std::uint32_t count, std::uint8_t* buffer, bool write,
                                    DWORD& err) {
  if (!InRange(lba, count, err)) return false;
  constexpr std::uint32_t kChunk = 128;
  while (count > 0) {
    std::uint32_t n = std::min(count, kChunk);
    std::uint8_t cdb[10] = {static_cast<std::uint8_t>(write ? 0x2A : 0x28)};
    // AskSectors finds at most 2^32 sectors, so an LBA inside such a size fits this 32-bit field.
    qv::PutBe32(cdb + 2, static_cast<std::uint32_t>(lba));
    qv::PutBe16(cdb + 7, static_cast<std::uint16_t>(n));
    qv::ScsiRequest r;
    r.cdb = cdb;
    r.direction = write ? qv::ScsiDirection::Out : qv::ScsiDirection::In;
    r.data = std::span<std::uint8_t>(buffer, std::size_t{n} * kSectorSize);
    r.timeoutSeconds = 20;
    qv::ScsiResult result = transport_->Execute(r);
    if (!result.transportOk) {
      err = result.failure == qv::ScsiFailure::NoDevice ? ERROR_DEVICE_NOT_CONNECTED : ERROR_IO_DEVICE;
      return false;
    }
    if (result.status != 0) {
      // The sense key is the low half of byte 2. Key 2 is not ready and 7 is write protection;
      // others, or sense data too short to hold a key, give a general write or read error.
      std::uint8_t key = result.senseLength > 2 ? (result.sense[2] & 0x0F) : 0;
      err = key == 0x02 ? ERROR_NOT_READY : key == 0x07 ? ERROR_WRITE_PROTECT : write ? ERROR_WRITE_FAULT : ERROR_CRC;
      return false;
    }
    lba += n;
    count -= n;
    buffer += std::size_t{n} * kSectorSize;
  }
  err = ERROR_SUCCESS;
  return true;
}

bool TransportBlockDevice::ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) {
  return Transfer(lba, count, static_cast<std::uint8_t*>(buffer), false, err);
}

bool TransportBlockDevice::WriteSectors(std::uint64_t lba, std::uint32_t count, const void* buffer, DWORD& err) {
  return Transfer(lba, count, static_cast<std::uint8_t*>(const_cast<void*>(buffer)), true, err);
}

// Clear uses machine_ and registry_, so both must outlive the table.
DriveLetterTable::~DriveLetterTable() { Clear(); }

static std::string VolumePath(char letter) { return std::string("\\\\.\\") + letter + ":"; }

// The caller holds mutex_, which cannot be locked twice. The entry in remembered_ stays, so the
// disk can get its letter back.
void DriveLetterTable::Release(const std::string& key) {
  auto it = held_.find(key);
  if (it == held_.end()) return;
  machine_.UnmountDrive(it->second.letter);
  registry_.Remove(VolumePath(it->second.letter));
  // Has to come last: Clear passes a reference to the key inside this very entry, and it dangles
  // after the erase.
  held_.erase(it);
}

void DriveLetterTable::Update(const std::vector<Disk>& disks) {
  std::lock_guard lock(mutex_);
  // Collected first, because Release erases from held_ and would break the loop over it.
  std::vector<std::string> drop;
  for (auto& [key, held] : held_) {
    auto it = std::find_if(disks.begin(), disks.end(), [&](const Disk& d) { return d.key == key; });
    if (it == disks.end() || !it->shown) drop.push_back(key);
  }
  // Releasing before assigning lets a new disk take a letter freed in the same call.
  for (const auto& key : drop) Release(key);
  for (const auto& disk : disks) {
    if (!disk.shown || held_.count(disk.key)) continue;
    auto taken = [&](char c) {
      if (machine_.Drive(c)) return true;
      for (auto& [k, h] : held_)
        if (h.letter == c) return true;
      return false;
    };
    char letter = 0;
    // The old letter is preferred but not reserved: if another drive took it meanwhile, the search
    // from D: decides.
    if (auto r = remembered_.find(disk.key); r != remembered_.end() && !taken(r->second)) letter = r->second;
    for (char c = 'D'; !letter && c <= 'Z'; ++c)
      if (!taken(c)) letter = c;
    // The disk is not entered in held_, so the next Update tries again.
    if (!letter) continue;  // no letter left, as on Windows
    VolumeDeviceConfig cfg;
    auto blocks = TransportBlockDevice::Open(disk.transport);
    FatVolumeOptions options;
    options.codePage = machine_.facts().ansiCodePage;
    options.clock = &machine_.clock();
    if (disk.cdrom) options.driveType = 5;  // GetDriveType: CD-ROM
    cfg.fs = FatVolume::Create(blocks, options);
    // The last field is the partition number: 1 for the volume.
    cfg.number = STORAGE_DEVICE_NUMBER{disk.cdrom ? FILE_DEVICE_CD_ROM : FILE_DEVICE_DISK, disk.deviceNumber, 1};
    cfg.disk = blocks;
    cfg.removable = true;
    cfg.diskObject = disk.diskObject;
    machine_.MountDrive(letter, cfg.fs);
    registry_.Add(VolumePath(letter), MakeVolumeDeviceFactory(cfg));
    held_[disk.key].letter = letter;
    remembered_[disk.key] = letter;
  }
}

// A disk whose letter is hidden at the moment has none here, even if one is remembered.
std::optional<char> DriveLetterTable::LetterOf(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(key);
  if (it == held_.end()) return std::nullopt;
  return it->second.letter;
}

void DriveLetterTable::Clear() {
  std::lock_guard lock(mutex_);
  while (!held_.empty()) Release(held_.begin()->first);
}

}  // namespace platform
