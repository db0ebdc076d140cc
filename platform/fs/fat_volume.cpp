/*
 * Serves files and directories on a FAT volume stored on a block device. An operation takes the
 * mutex in Core, mounts the volume if needed and walks the path from the root to the directory
 * that holds the entry. The state of an open file lives in a FileNode shared by its streams, so
 * size and times can run ahead of the disk until WriteBack stores them. Flushing writes directory
 * entries first, then the FAT, then flushes the device. After DropCaches, reads and writes on
 * older streams fail with ERROR_NOT_READY.
 */
#include "platform/fs/fat_volume.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/fs/fat_dir.h"
#include "platform/fs/fat_names.h"
#include "platform/fs/fat_table.h"
#include "platform/fs/fat_time.h"
#include "platform/machine/machine.h"
#include "platform/machine/open_rule.h"

namespace platform {

using namespace fat;

namespace {

constexpr std::uint32_t kSector = BlockDevice::kSectorSize;
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;
constexpr std::uint8_t kSettableAttrs = 0x27;  // read-only, hidden, system, archive

// What is known of an open file, one node for all streams on it. The directory cluster and slot
// say where its short entry lies on disk.
struct FileNode {
  // The mount this node belongs to; CheckNode compares it with the number in Core.
  std::uint64_t generation = 0;
  std::uint32_t dirCluster = 0;
  std::uint32_t slot = 0;
  DirEntry entry;
  // Clusters in file order, so the offset divided by the cluster size is the index. It may be
  // longer than the size needs, never shorter.
  std::vector<std::uint32_t> chain;
  // Set when entry holds changes that its directory slot does not have yet.
  bool dirty = false;
};

// Both slashes separate and empty parts are dropped: "\a//b/" gives "a" and "b". A path of
// separators alone gives no parts, which means the root. The parts point into path and must not
// outlive it.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Lookups ignore trailing dots and spaces, so "a.txt. " finds "a.txt".
std::u16string StripTrailing(std::u16string s) {
  while (!s.empty() && (s.back() == u' ' || s.back() == u'.')) s.pop_back();
  return s;
}

}  // namespace

// The state of a volume, shared by FatVolume and its open files so that a file can outlive the
// volume object. The methods here do not lock; the caller must hold mutex.
struct FatVolume::Core {
  std::mutex mutex;
  std::shared_ptr<BlockDevice> dev;
  FatVolumeOptions options;
  NameCodec codec;
  bool mounted = false;
  // Set by Drop so that the next mount looks at the device afresh.
  bool recheck = false;
  fat::Layout layout;
  std::unique_ptr<FatTable> table;
  // Starts at 1 while a node starts at 0, so a node that was never stamped matches no mount.
  std::uint64_t generation = 1;
  // Nodes by directory cluster and slot. The pointers are weak: the streams own the node, and an
  // expired one stays in the map until LiveNode looks for it or the map is cleared.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::weak_ptr<FileNode>> open;

  Core(std::shared_ptr<BlockDevice> d, FatVolumeOptions o)
      : dev(std::move(d)), options(o), codec(o.codePage) {}

  bool EnsureMounted(DWORD& err) {
    if (mounted) return true;
    // Dropped because the drive was changed underneath: its size may have changed too.
    if (recheck) dev->Recheck();
    recheck = false;
    fat::Layout l;
    // A failure leaves the volume unmounted, so the next call tries again.
    if (!LocateVolume(*dev, l, err)) return false;
    layout = l;
    table = std::make_unique<FatTable>(*dev, layout);
    mounted = true;
    return true;
  }

  // Forgets the mount without writing anything: changes still held in the FAT cache or in nodes
  // are given up. Raising the generation cuts off the streams that still hold nodes.
  void Drop() {
    recheck = true;
    mounted = false;
    table.reset();
    ++generation;
    open.clear();
  }

  // 0 stands for the root of FAT12 and FAT16, which is a fixed run of sectors and has no cluster
  // chain.
  std::uint32_t RootCluster() const { return layout.type == FatType::Fat32 ? layout.rootCluster : 0; }

  const Clock& TimeSource() const { return options.clock ? *options.clock : Machine::Current().clock(); }
  int UtcOffset() const { return TimeSource().UtcOffsetMinutes(); }

  FatStamp Now() const { return FileTimeToStamp(UnixMsToFileTime(TimeSource().WallUtcMs()), UtcOffset()); }
  FatStamp NowWritten() const {
    return FileTimeToWriteStamp(UnixMsToFileTime(TimeSource().WallUtcMs()), UtcOffset());
  }

  // Needs a mounted volume, since table is null otherwise. The device is flushed last so that the
  // entries and FAT sectors written before it are covered.
  bool SyncAll(DWORD& err) {
    for (auto& [key, weak] : open)
      if (auto node = weak.lock(); node && !WriteBack(*node, err)) return false;
    return table->Flush(err) && dev->Flush(err);
  }

  // Loads the directory at cluster (0 or the FAT32 root cluster: the root).
  bool LoadDir(std::uint32_t cluster, Directory& dir, DWORD& err) {
    return dir.Load(*dev, *table, layout, cluster == 0 ? RootCluster() : cluster, err);
  }

  // Walks to the directory that holds the last component of path. isRoot: the path names the root.
  bool ResolveParent(std::string_view path, Directory& parent, std::u16string& name, bool& isRoot,
                     std::vector<std::uint32_t>* ancestors, DWORD& err) {
    if (!EnsureMounted(err)) return false;
    auto parts = SplitPath(path);
    isRoot = parts.empty();
    if (!LoadDir(0, parent, err)) return false;
    // The list gets the root and each directory entered on the way, the parent included. Rename
    // uses it to see whether a directory would end up below itself.
    if (ancestors) ancestors->push_back(RootCluster());
    if (isRoot) return true;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const DirEntry* e = parent.Find(StripTrailing(codec.ToUtf16(parts[i])));
      if (!e || !(e->attributes & kAttrDirectory)) {
        err = ERROR_PATH_NOT_FOUND;
        return false;
      }
      // LoadDir takes 0 for the root, so a damaged subdirectory entry would otherwise lead
      // silently back there.
      if (e->firstCluster == 0) {
        err = ERROR_FILE_CORRUPT;
        return false;
      }
      // Copied first, because LoadDir fills parent anew and e was found in it.
      std::uint32_t c = e->firstCluster;
      if (ancestors) ancestors->push_back(c);
      if (!LoadDir(c, parent, err)) return false;
    }
    // The last component is not looked up here, as callers that create something expect it to be
    // missing.
    name = StripTrailing(codec.ToUtf16(parts.back()));
    return true;
  }

  // The entry path names and the directory that holds it; the root has no entry to act on.
  bool ResolveEntry(std::string_view path, Directory& parent, DirEntry& entry, DWORD& err) {
    std::u16string name;
    bool isRoot = false;
    if (!ResolveParent(path, parent, name, isRoot, nullptr, err)) return false;
    const DirEntry* found = isRoot ? nullptr : parent.Find(name);
    if (!found) {
      err = isRoot ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
      return false;
    }
    // The caller gets a copy, which stays usable when parent is changed afterwards.
    entry = *found;
    return true;
  }

  // Answers the node while a stream still holds it, and otherwise null, removing the expired
  // record.
  std::shared_ptr<FileNode> LiveNode(std::uint32_t dirCluster, std::uint32_t slot) {
    auto it = open.find({dirCluster, slot});
    if (it == open.end()) return nullptr;
    auto node = it->second.lock();
    if (!node) open.erase(it);
    return node;
  }

  FileInfo InfoOf(const DirEntry& d, std::uint32_t dirCluster) {
    DirEntry e = d;
    // An open file may have been written without its directory entry being updated yet, so the
    // node's values win.
    if (auto node = LiveNode(dirCluster, d.slot)) {
      e.size = node->entry.size;
      e.attributes = node->entry.attributes;
      e.written = node->entry.written;
      e.created = node->entry.created;
      e.accessDate = node->entry.accessDate;
    }
    FileInfo info;
    info.name = codec.ToAnsi(e.DisplayName());
    if (!e.longName.empty()) info.shortName = ShortNameText(e.shortName);
    // Keeps read-only, hidden, system, directory and archive. An entry with none of them is
    // reported as normal, since Windows does not use 0 for that.
    info.attributes = e.attributes & 0x37;
    if (info.attributes == 0) info.attributes = kAttrNormal;
    info.size = (e.attributes & kAttrDirectory) ? 0 : e.size;
    int off = UtcOffset();
    info.creationTime = StampToFileTime(e.created, off);
    // FAT keeps a date but no time for the last access, so it shows as local midnight.
    info.accessTime = StampToFileTime(FatStamp{e.accessDate, 0, 0}, off);
    info.writeTime = StampToFileTime(e.written, off);
    return info;
  }

  // Finds the device sector that holds a slot. With 32-byte slots, slot 20 is byte 640, in the
  // second sector of the directory. The fixed root is counted straight from its start; other
  // directories go through their chain. Failure is told by err, not by the answer.
  std::uint64_t SlotLba(std::uint32_t dirCluster, std::uint32_t slot, DWORD& err) {
    std::uint32_t byte = slot * kSlotSize;
    if (dirCluster == 0) return layout.volumeStart + layout.rootDirStart + byte / kSector;
    std::vector<std::uint32_t> chain;
    if (!table->ReadChain(dirCluster, chain, err)) return 0;
    std::uint32_t index = byte / layout.bytesPerCluster;
    if (index >= chain.size()) {
      err = ERROR_FILE_CORRUPT;
      return 0;
    }
    return layout.ClusterLba(chain[index]) + (byte % layout.bytesPerCluster) / kSector;
  }

  // Writes a node's cluster, size, attributes and times into its short entry, keeping the name.
  bool WriteBack(FileNode& node, DWORD& err) {
    if (!node.dirty) return true;
    // SlotLba reports failure through err alone, so a value left from an earlier call would look
    // like a new one.
    err = 0;
    std::uint64_t lba = SlotLba(node.dirCluster, node.slot, err);
    if (err) return false;
    std::uint8_t sector[kSector];
    // The sector also holds other entries, so it is read, changed in place and written back.
    if (!dev->ReadSectors(lba, 1, sector, err)) return false;
    std::uint8_t* e = sector + (node.slot * kSlotSize) % kSector;
    std::uint8_t fresh[32];
    Directory::EncodeShort(fresh, node.entry);
    // Bytes 0 to 10 are the short name and byte 12 its case flags. Both stay as they are on disk,
    // and the rest comes from the node.
    e[11] = fresh[11];
    std::memcpy(e + 13, fresh + 13, 32 - 13);
    if (!dev->WriteSectors(lba, 1, sector, err)) return false;
    node.dirty = false;
    return true;
  }

  // Data I/O on a node's clusters, one device request per run of adjacent clusters.
  bool Io(FileNode& node, std::uint64_t offset, std::uint32_t size, std::uint8_t* buf, bool write, DWORD& err) {
    const std::uint32_t bpc = layout.bytesPerCluster;
    std::uint8_t tmp[kSector];
    while (size > 0) {
      std::uint64_t ci = offset / bpc;
      std::uint32_t within = static_cast<std::uint32_t>(offset % bpc);
      // Writers must extend the chain before calling; data is never placed outside it.
      if (ci >= node.chain.size()) {
        err = ERROR_FILE_CORRUPT;
        return false;
      }
      std::uint32_t first = node.chain[ci];
      // Grows the run while the next cluster follows on the device. With 4096-byte clusters 10,
      // 11, 12, 20 and 14000 bytes at offset 1000, the first run covers three clusters and 11288
      // bytes; the remaining 2712 come from cluster 20 in the next pass.
      std::uint64_t n = 1;
      while (n * bpc - within < size && ci + n < node.chain.size() && node.chain[ci + n] == first + n) ++n;
      std::uint32_t run = static_cast<std::uint32_t>(std::min<std::uint64_t>(n * bpc - within, size));
      std::uint64_t lba = layout.ClusterLba(first) + within / kSector;
      std::uint32_t secOff = within % kSector;
      std::uint32_t left = run;
      std::uint8_t* p = buf;
      // A start inside a sector, or a piece shorter than one, goes through tmp. For a write the
      // sector is read first so that the bytes around the new data survive. Offset 1000 lies 488
      // bytes into its sector, so 24 bytes are handled here.
      if (secOff != 0 || left < kSector) {
        std::uint32_t part = std::min(kSector - secOff, left);
        if (!dev->ReadSectors(lba, 1, tmp, err)) return false;
        if (write) {
          std::memcpy(tmp + secOff, p, part);
          if (!dev->WriteSectors(lba, 1, tmp, err)) return false;
        } else {
          std::memcpy(p, tmp + secOff, part);
        }
        p += part;
        left -= part;
        ++lba;
      }
      // Whole sectors move directly between the device and the caller's buffer.
      std::uint32_t whole = left / kSector;
      if (whole > 0) {
        bool ok = write ? dev->WriteSectors(lba, whole, p, err) : dev->ReadSectors(lba, whole, p, err);
        if (!ok) return false;
        p += std::size_t{whole} * kSector;
        left -= whole * kSector;
        lba += whole;
      }
      // The end of the run fills part of a sector, handled like the start but from its first byte.
      if (left > 0) {
        if (!dev->ReadSectors(lba, 1, tmp, err)) return false;
        if (write) {
          std::memcpy(tmp, p, left);
          if (!dev->WriteSectors(lba, 1, tmp, err)) return false;
        } else {
          std::memcpy(p, tmp, left);
        }
      }
      buf += run;
      offset += run;
      size -= run;
    }
    return true;
  }

  // Makes the chain long enough for bytes and never shortens it: 4097 bytes need two clusters of
  // 4096. The file size is left alone, and the new clusters still hold old data, which the caller
  // has to overwrite.
  bool EnsureClusters(FileNode& node, std::uint64_t bytes, DWORD& err) {
    std::uint64_t need = (bytes + layout.bytesPerCluster - 1) / layout.bytesPerCluster;
    if (need <= node.chain.size()) return true;
    std::vector<std::uint32_t> added;
    std::uint32_t after = node.chain.empty() ? 0 : node.chain.back();
    if (!table->Allocate(static_cast<std::uint32_t>(need - node.chain.size()), after, added, err)) return false;
    // An empty file has no cluster, so its entry must be pointed at the new chain; otherwise
    // Allocate has linked it to the old tail.
    if (node.chain.empty()) node.entry.firstCluster = added.front();
    node.chain.insert(node.chain.end(), added.begin(), added.end());
    node.dirty = true;
    return true;
  }

  // Fills from up to but not including to, in pieces of at most 64 KiB. The clusters must already
  // be there.
  bool ZeroRange(FileNode& node, std::uint64_t from, std::uint64_t to, DWORD& err) {
    static const std::vector<std::uint8_t> zeros(64 * 1024, 0);
    while (from < to) {
      auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(to - from, zeros.size()));
      // The cast is harmless because Io reads from the buffer when writing and does not change it.
      if (!Io(node, from, n, const_cast<std::uint8_t*>(zeros.data()), true, err)) return false;
      from += n;
    }
    return true;
  }

  // Changes the size and marks the file as written, even when the size stays the same. The new
  // size is stored after the clusters have been dealt with, so a failure on the way leaves the old
  // size in the node.
  bool Resize(FileNode& node, std::uint64_t size, DWORD& err) {
    if (size > kMaxFileSize) {
      err = ERROR_DISK_FULL;
      return false;
    }
    std::uint64_t old = node.entry.size;
    if (size < old) {
      // Shrinking 10000 bytes to 5000 with 4096-byte clusters keeps two. The second becomes the
      // end of the chain and the third is freed with whatever follows it.
      std::uint64_t keep = (size + layout.bytesPerCluster - 1) / layout.bytesPerCluster;
      if (keep < node.chain.size()) {
        std::uint32_t cut = node.chain[keep];
        if (keep == 0) {
          // No cluster is left to carry an end mark; the entry itself lets go of the chain.
          node.entry.firstCluster = 0;
        } else if (!table->Set(node.chain[keep - 1], table->EndOfChain(), err)) {
          return false;
        }
        node.chain.resize(keep);
        if (!table->FreeChain(cut, err)) return false;
      }
    } else if (size > old) {
      // Zeroing starts at the old size, not at the first new cluster, because the rest of the last
      // old cluster can hold leftovers that would become visible.
      if (!EnsureClusters(node, size, err) || !ZeroRange(node, old, size, err)) return false;
    }
    node.entry.size = static_cast<std::uint32_t>(size);
    node.entry.written = NowWritten();
    node.entry.attributes |= kAttrArchive;
    node.dirty = true;
    return true;
  }

  // Must come before any use of table or the chain: after Drop the table is gone, and a new mount
  // may give the clusters to other files.
  bool CheckNode(const FileNode& node, DWORD& err) const {
    if (node.generation != generation) {
      err = ERROR_NOT_READY;
      return false;
    }
    return true;
  }

  // The node of an existing file entry, shared by every stream open on it.
  std::shared_ptr<FileNode> NodeFor(std::uint32_t dirCluster, const DirEntry& e, DWORD& err) {
    // A second open must share the node, since its size and chain can be newer than the entry in
    // the directory.
    if (auto node = LiveNode(dirCluster, e.slot)) return node;
    auto node = std::make_shared<FileNode>();
    node->generation = generation;
    node->dirCluster = dirCluster;
    node->slot = e.slot;
    node->entry = e;
    if (e.firstCluster != 0) {
      if (!table->ReadChain(e.firstCluster, node->chain, err)) return nullptr;
    }
    // A size beyond the clusters is refused at open, so a read within the size finds a cluster for
    // each offset.
    if (std::uint64_t{node->chain.size()} * layout.bytesPerCluster < e.size) {
      err = ERROR_FILE_CORRUPT;
      return nullptr;
    }
    // Entered into the map after the checks, so a damaged file leaves no record.
    open[{dirCluster, e.slot}] = node;
    return node;
  }
};

namespace {

// One open stream. Size, times and chain belong to the shared node, so a change through one stream
// is seen by the others; the right to write belongs to the stream.
class FatFile : public FileStream {
 public:
  FatFile(std::shared_ptr<FatVolume::Core> core, std::shared_ptr<FileNode> node, bool write)
      : core_(std::move(core)), node_(std::move(node)), write_(write) {}

  // Writes pending changes when the stream closes; an error has nowhere to go and is dropped.
  // Flush takes the mutex, which is not recursive, so a stream must not be destroyed while it is
  // held.
  ~FatFile() override {
    DWORD err;
    Flush(err);
  }

  bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t size, std::uint32_t& done, DWORD& err) override {
    std::lock_guard lock(core_->mutex);
    done = 0;
    if (!core_->CheckNode(*node_, err)) return false;
    std::uint64_t fileSize = node_->entry.size;
    // Reading at or past the end succeeds with done at 0.
    if (offset >= fileSize || size == 0) return true;
    // Cut at the end of the file: 200 bytes asked at offset 900 of a 1000-byte file give 100.
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, fileSize - offset));
    if (!core_->Io(*node_, offset, n, static_cast<std::uint8_t*>(buffer), false, err)) return false;
    done = n;
    return true;
  }

  bool WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t size, std::uint32_t& done,
               DWORD& err) override {
    std::lock_guard lock(core_->mutex);
    done = 0;
    if (!core_->CheckNode(*node_, err)) return false;
    if (!write_) {
      err = ERROR_ACCESS_DENIED;
      return false;
    }
    // An empty write changes nothing, neither the size nor the write time.
    if (size == 0) return true;
    std::uint64_t end = offset + size;
    // The directory entry has 32 bits for the size, which sets this limit.
    if (end > kMaxFileSize) {
      err = ERROR_DISK_FULL;
      return false;
    }
    FileNode& node = *node_;
    // Clusters come first, then data, and the size last. If the disk is full or a write fails, the
    // size does not grow over bytes that were not written.
    if (!core_->EnsureClusters(node, end, err)) return false;
    // A write past the end leaves a gap that must read as zeros: with size 100 and offset 5000,
    // bytes 100 to 4999 are cleared.
    if (offset > node.entry.size && !core_->ZeroRange(node, node.entry.size, offset, err)) return false;
    auto* p = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer));
    if (!core_->Io(node, offset, size, p, true, err)) return false;
    if (end > node.entry.size) node.entry.size = static_cast<std::uint32_t>(end);
    node.entry.written = core_->NowWritten();
    node.entry.attributes |= kAttrArchive;
    node.dirty = true;
    done = size;
    return true;
  }

  std::uint64_t Size() override {
    std::lock_guard lock(core_->mutex);
    return node_->entry.size;
  }

  bool SetSize(std::uint64_t size, DWORD& err) override {
    std::lock_guard lock(core_->mutex);
    if (!core_->CheckNode(*node_, err)) return false;
    if (!write_) {
      err = ERROR_ACCESS_DENIED;
      return false;
    }
    return core_->Resize(*node_, size, err);
  }

  // Stores this file's entry, but the FAT and device flushes also take along what other files have
  // changed.
  bool Flush(DWORD& err) override {
    std::lock_guard lock(core_->mutex);
    if (!core_->CheckNode(*node_, err)) return false;
    return core_->WriteBack(*node_, err) && core_->table->Flush(err) && core_->dev->Flush(err);
  }

  bool GetTimes(FILETIME* creation, FILETIME* access, FILETIME* write) override {
    std::lock_guard lock(core_->mutex);
    int off = core_->UtcOffset();
    const DirEntry& e = node_->entry;
    if (creation) *creation = StampToFileTime(e.created, off);
    if (access) *access = StampToFileTime(FatStamp{e.accessDate, 0, 0}, off);
    if (write) *write = StampToFileTime(e.written, off);
    return true;
  }

  bool SetTimes(const FILETIME* creation, const FILETIME* access, const FILETIME* write, DWORD& err) override {
    std::lock_guard lock(core_->mutex);
    if (!core_->CheckNode(*node_, err)) return false;
    if (!write_) {
      err = ERROR_ACCESS_DENIED;
      return false;
    }
    int off = core_->UtcOffset();
    DirEntry& e = node_->entry;
    // A null pointer leaves that time as it was.
    if (creation) e.created = FileTimeToStamp(*creation, off);
    // The time of day is lost, as the entry has room for the access date alone.
    if (access) e.accessDate = FileTimeToStamp(*access, off).date;
    if (write) {
      e.written = FileTimeToWriteStamp(*write, off);
    }
    node_->dirty = true;
    return true;
  }

 private:
  std::shared_ptr<FatVolume::Core> core_;
  std::shared_ptr<FileNode> node_;
  bool write_;
};

}  // namespace

// Core's constructor just stores its arguments; the first call that runs EnsureMounted reads the
// volume.
std::shared_ptr<FatVolume> FatVolume::Create(std::shared_ptr<BlockDevice> device, FatVolumeOptions options) {
  return std::shared_ptr<FatVolume>(new FatVolume(std::make_shared<Core>(std::move(device), options)));
}

FatVolume::~FatVolume() {
  std::lock_guard lock(core_->mutex);
  DWORD err;
  // Without a mount there is no table and nothing to write. Files still open keep Core alive and
  // can go on after this.
  if (core_->mounted) core_->SyncAll(err);
}

bool FatVolume::Mount(DWORD& err) {
  std::lock_guard lock(core_->mutex);
  return core_->EnsureMounted(err);
}

bool FatVolume::Layout(fat::Layout& layout, DWORD& err) {
  std::lock_guard lock(core_->mutex);
  if (!core_->EnsureMounted(err)) return false;
  layout = core_->layout;
  return true;
}

bool FatVolume::Flush(DWORD& err) {
  std::lock_guard lock(core_->mutex);
  err = 0;
  // An unmounted volume has nothing pending, which counts as success.
  return !core_->mounted || core_->SyncAll(err);
}

std::shared_ptr<BlockDevice> FatVolume::Device() const { return core_->dev; }

std::size_t FatVolume::OpenFileCount() const {
  std::lock_guard lock(core_->mutex);
  std::size_t n = 0;
  // Counts open files rather than streams: two streams on one file share a node. Expired records
  // are passed over.
  for (auto& [key, weak] : core_->open) n += weak.expired() ? 0 : 1;
  return n;
}

void FatVolume::DropCaches() {
  std::lock_guard lock(core_->mutex);
  core_->Drop();
}

UINT FatVolume::DriveType() const { return core_->options.driveType; }

// PlanOpen decides from the disposition, the access asked for and the attributes of an existing
// entry; the code after it carries the decision out. An existing file is opened through its shared
// node and perhaps truncated, a missing one is created empty.
std::unique_ptr<FileStream> FatVolume::Open(std::string_view path, bool write, DWORD disposition, DWORD attributes,
                                            bool& created, DWORD& err) {
  std::lock_guard lock(core_->mutex);
  Core& c = *core_;
  created = false;
  if (!ValidDisposition(disposition)) {
    err = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  Directory parent;
  std::u16string name;
  bool isRoot = false;
  if (!c.ResolveParent(path, parent, name, isRoot, nullptr, err)) return nullptr;
  if (isRoot) {
    err = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  std::uint32_t dirCluster = parent.Cluster();
  const DirEntry* found = parent.Find(name);
  const OpenPlan plan =
      PlanOpen(disposition, write, attributes, found ? std::optional<DWORD>(found->attributes) : std::nullopt);
  if (plan.error) {
    err = plan.error;
    return nullptr;
  }
  std::shared_ptr<FileNode> node;
  if (found) {
    DirEntry e = *found;
    node = c.NodeFor(dirCluster, e, err);
    if (!node) return nullptr;
    // Truncating works on the shared node, so other streams on the file see it empty at once. The
    // entry and the FAT are written immediately and do not wait for the stream to close.
    if (plan.truncate) {
      if (!c.Resize(*node, 0, err)) return nullptr;
      if (plan.replaceAttributes)
        node->entry.attributes = static_cast<std::uint8_t>((attributes & kSettableAttrs) | kAttrArchive);
      if (!c.WriteBack(*node, err) || !c.table->Flush(err)) return nullptr;
    }
  } else {
    // Checked just for a new file; an existing one has already been found by the name as given.
    if (DWORD bad = NormalizeNewName(name)) {
      err = bad;
      return nullptr;
    }
    DirEntry e;
    e.attributes = static_cast<std::uint8_t>((attributes & kSettableAttrs) | kAttrArchive);
    // One stamp for both, so a new file's creation and write times agree.
    e.created = e.written = c.Now();
    e.accessDate = e.written.date;
    std::uint8_t raw[32];
    Directory::EncodeShort(raw, e);
    std::uint32_t slot = 0;
    if (!parent.Add(name, raw, UINT32_MAX, slot, err)) return nullptr;
    if (!c.table->Flush(err)) return nullptr;
    // The entry is fetched back by its slot because e was built without a name, while the one in
    // parent has it.
    const DirEntry* added = nullptr;
    for (const auto& d : parent.Entries())
      if (d.slot == slot) added = &d;
    if (!added) {
      err = ERROR_FILE_CORRUPT;
      return nullptr;
    }
    node = c.NodeFor(dirCluster, *added, err);
    if (!node) return nullptr;
    created = true;
  }
  err = 0;
  return std::make_unique<FatFile>(core_, node, write);
}

bool FatVolume::Stat(std::string_view path, FileInfo& info, DWORD& err) {
  std::lock_guard lock(core_->mutex);
  Directory parent;
  std::u16string name;
  bool isRoot = false;
  if (!core_->ResolveParent(path, parent, name, isRoot, nullptr, err)) return false;
  if (isRoot) {
    // The root has no entry on the volume, so there are no name, size or times to report.
    info = FileInfo{};
    info.attributes = kAttrDirectory;
    return true;
  }
  const DirEntry* e = parent.Find(name);
  if (!e) {
    err = ERROR_FILE_NOT_FOUND;
    return false;
  }
  info = core_->InfoOf(*e, parent.Cluster());
  return true;
}

bool FatVolume::List(std::string_view dir, std::vector<FileInfo>& entries, DWORD& err) {
  std::lock_guard lock(core_->mutex);
  Directory parent, target;
  std::u16string name;
  bool isRoot = false;
  if (!core_->ResolveParent(dir, parent, name, isRoot, nullptr, err)) return false;
  if (isRoot) {
    target = std::move(parent);
  } else {
    const DirEntry* e = parent.Find(name);
    if (!e || !(e->attributes & kAttrDirectory)) {
      // A file in the place of a directory and a missing name get different errors.
      err = e ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
      return false;
    }
    // Cluster 0 would make LoadDir list the root under this name.
    if (e->firstCluster == 0) {
      err = ERROR_FILE_CORRUPT;
      return false;
    }
    if (!core_->LoadDir(e->firstCluster, target, err)) return false;
  }
  // Cleared after the directory has loaded, so a failure leaves the caller's list untouched.
  entries.clear();
  for (const auto& d : target.Entries())
    if (!d.dot) entries.push_back(core_->InfoOf(d, target.Cluster()));
  return true;
}

// Allocates a cluster, fills it with the "." and ".." entries and then adds the name to the
// parent.
bool FatVolume::MakeDirectory(std::string_view path, DWORD& err) {
  std::lock_guard lock(core_->mutex);
  Core& c = *core_;
  Directory parent;
  std::u16string name;
  bool isRoot = false;
  if (!c.ResolveParent(path, parent, name, isRoot, nullptr, err)) return false;
  if (isRoot || parent.Find(name)) {
    err = ERROR_ALREADY_EXISTS;
    return false;
  }
  if (DWORD bad = NormalizeNewName(name)) {
    err = bad;
    return false;
  }
  std::vector<std::uint32_t> added;
  if (!c.table->Allocate(1, 0, added, err)) return false;
  std::uint32_t cluster = added[0];
  DirEntry self;
  self.attributes = kAttrDirectory;
  self.created = self.written = c.Now();
  self.accessDate = self.written.date;
  self.firstCluster = cluster;
  self.shortName.fill(' ');
  self.shortName[0] = '.';
  // The whole cluster is zeroed, since a slot starting with 0 marks the end of a directory and old
  // data would show up as entries.
  std::vector<std::uint8_t> bytes(c.layout.bytesPerCluster, 0);
  Directory::EncodeShort(bytes.data(), self);
  DirEntry up = self;
  up.shortName[1] = '.';
  // FAT stores 0 in ".." when the parent is the root, on FAT32 too, where the root has a cluster
  // number of its own.
  up.firstCluster = parent.Cluster() == c.RootCluster() ? 0 : parent.Cluster();
  Directory::EncodeShort(bytes.data() + kSlotSize, up);
  std::uint8_t raw[32];
  Directory::EncodeShort(raw, self);
  std::uint32_t slot = 0;
  DWORD ignored;
  // The contents are on the device before an entry points to them. If either step fails, the
  // cluster is given back.
  if (!c.dev->WriteSectors(c.layout.ClusterLba(cluster), c.layout.sectorsPerCluster, bytes.data(), err) ||
      !parent.Add(name, raw, UINT32_MAX, slot, err)) {
    // Errors while undoing go to a separate variable, so the caller sees the one that caused it.
    c.table->Set(cluster, 0, ignored);
    c.table->Flush(ignored);
    return false;
  }
  return c.table->Flush(err) && c.dev->Flush(err);
}

bool FatVolume::RemoveDirectory(std::string_view path, DWORD& err) {
  std::lock_guard lock(core_->mutex);
  Core& c = *core_;
  Directory parent;
  DirEntry e;
  if (!c.ResolveEntry(path, parent, e, err)) return false;
  if (!(e.attributes & kAttrDirectory)) {
    err = ERROR_DIRECTORY;
    return false;
  }
  if (e.attributes & kAttrReadOnly) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  if (e.firstCluster == 0) {
    err = ERROR_FILE_CORRUPT;
    return false;
  }
  Directory dir;
  if (!c.LoadDir(e.firstCluster, dir, err)) return false;
  // "." and ".." do not count; anything else makes the directory non-empty.
  for (const auto& d : dir.Entries())
    if (!d.dot) {
      err = ERROR_DIR_NOT_EMPTY;
      return false;
    }
  // The entry goes before the clusters are freed, so a failure between the two never leaves a name
  // pointing at free space.
  return parent.Remove(e, err) && c.table->FreeChain(e.firstCluster, err) && c.table->Flush(err) &&
         c.dev->Flush(err);
}

bool FatVolume::RemoveFile(std::string_view path, DWORD& err) {
  std::lock_guard lock(core_->mutex);
  Core& c = *core_;
  Directory parent;
  DirEntry e;
  if (!c.ResolveEntry(path, parent, e, err)) return false;
  if (e.attributes & (kAttrDirectory | kAttrReadOnly)) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  // An open stream would later write its node back into this slot, which may belong to another
  // file by then.
  if (c.LiveNode(parent.Cluster(), e.slot)) {
    err = ERROR_SHARING_VIOLATION;
    return false;
  }
  std::vector<std::uint32_t> chain;
  // Read just to see that the chain is sound: a broken one stops the call while the entry is still
  // there.
  if (e.firstCluster != 0 && !c.table->ReadChain(e.firstCluster, chain, err)) return false;
  return parent.Remove(e, err) && c.table->FreeChain(e.firstCluster, err) && c.table->Flush(err) &&
         c.dev->Flush(err);
}

// Adds an entry under the new name pointing to the same clusters, then removes the old one; file
// data is not moved. It never replaces an existing target.
bool FatVolume::Rename(std::string_view from, std::string_view to, DWORD& err) {
  std::lock_guard lock(core_->mutex);
  Core& c = *core_;
  Directory srcDir, dstDir;
  std::u16string dstName;
  bool dstRoot = false;
  std::vector<std::uint32_t> dstAncestors;
  DirEntry src;
  if (!c.ResolveEntry(from, srcDir, src, err)) return false;
  if (!c.ResolveParent(to, dstDir, dstName, dstRoot, &dstAncestors, err)) return false;
  if (dstRoot) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  if (DWORD bad = NormalizeNewName(dstName)) {
    err = bad;
    return false;
  }
  bool sameDir = srcDir.Cluster() == dstDir.Cluster();
  // Finding the source itself is allowed, so "readme.txt" can become "README.TXT" in the same
  // directory.
  if (const DirEntry* existing = dstDir.Find(dstName); existing && !(sameDir && existing->slot == src.slot)) {
    err = ERROR_ALREADY_EXISTS;
    return false;
  }
  bool isDir = src.attributes & kAttrDirectory;
  // Moving /a to /a/b/c passes the root, a and b on the way; a is the source, so it is refused.
  // Otherwise the tree below it would be cut off from the root.
  if (isDir)
    for (std::uint32_t a : dstAncestors)
      if (a == src.firstCluster) {
        err = ERROR_ACCESS_DENIED;  // into itself
        return false;
      }
  auto node = c.LiveNode(srcDir.Cluster(), src.slot);
  DirEntry moved = src;
  if (node) {
    // The new entry is built from the node, as src can lack a size or time that was not written
    // yet.
    if (!c.WriteBack(*node, err)) return false;
    moved = node->entry;
  }
  std::uint8_t raw[32];
  Directory::EncodeShort(raw, moved);
  std::uint32_t slot = 0;
  if (!dstDir.Add(dstName, raw, sameDir ? src.slot : UINT32_MAX, slot, err)) return false;
  // Same directory: the entry set to delete is still where it was found.
  Directory& holder = sameDir ? dstDir : srcDir;
  // In the same directory srcDir was loaded before the new entry was added, so the removal goes
  // through dstDir, which knows about it.
  if (!holder.Remove(src, err)) return false;
  // A directory that moves to another parent must have its ".." pointed there, again with 0 for
  // the root. Within the same parent it is still right.
  if (isDir && !sameDir && src.firstCluster != 0) {
    Directory moving;
    if (!c.LoadDir(src.firstCluster, moving, err)) return false;
    for (const auto& d : moving.Entries())
      if (d.dot && d.shortName[1] == '.') {
        DirEntry up = d;
        up.firstCluster = dstDir.Cluster() == c.RootCluster() ? 0 : dstDir.Cluster();
        std::uint8_t upRaw[32];
        Directory::EncodeShort(upRaw, up);
        if (!moving.WriteSlot(d.slot, upRaw, err)) return false;
      }
  }
  // Streams stay open across the rename. Their node is filed under the new place, so that
  // WriteBack writes to the new slot and later opens find the same node.
  if (node) {
    c.open.erase({srcDir.Cluster(), src.slot});
    node->dirCluster = dstDir.Cluster();
    node->slot = slot;
    c.open[{dstDir.Cluster(), slot}] = node;
  }
  return c.table->Flush(err) && c.dev->Flush(err);
}

bool FatVolume::SetAttributes(std::string_view path, DWORD attributes, DWORD& err) {
  std::lock_guard lock(core_->mutex);
  Core& c = *core_;
  Directory parent;
  DirEntry e;
  if (!c.ResolveEntry(path, parent, e, err)) return false;
  // The directory bit comes from the entry, so a caller can neither turn a file into a directory
  // nor the reverse.
  auto value = static_cast<std::uint8_t>((attributes & kSettableAttrs) | (e.attributes & kAttrDirectory));
  // For an open file the node must change too, or its next WriteBack would restore the old
  // attributes.
  if (auto node = c.LiveNode(parent.Cluster(), e.slot)) {
    node->entry.attributes = value;
    node->dirty = true;
    return c.WriteBack(*node, err) && c.dev->Flush(err);
  }
  std::uint8_t raw[32];
  // Patching byte 11 of the stored slot leaves the name, times, size and cluster exactly as they
  // were.
  std::memcpy(raw, parent.Slot(e.slot), 32);
  raw[11] = value;
  return parent.WriteSlot(e.slot, raw, err) && c.dev->Flush(err);
}

bool FatVolume::FreeSpace(std::uint64_t& freeBytes, std::uint64_t& totalBytes, std::uint32_t& bytesPerCluster,
                          DWORD& err) {
  std::lock_guard lock(core_->mutex);
  Core& c = *core_;
  if (!c.EnsureMounted(err)) return false;
  std::uint32_t freeClusters = 0;
  // This can read the whole FAT when the free count is not known yet; later calls use the kept
  // count.
  if (!c.table->FreeClusters(freeClusters, err)) return false;
  bytesPerCluster = c.layout.bytesPerCluster;
  // Widened before multiplying, since a volume's size in bytes can exceed 32 bits.
  freeBytes = std::uint64_t{freeClusters} * bytesPerCluster;
  totalBytes = std::uint64_t{c.layout.clusterCount} * bytesPerCluster;
  return true;
}

bool FatVolume::VolumeInformation(std::string& label, DWORD& serial, std::string& fileSystemName,
                                  DWORD& maxComponentLength, DWORD& flags, DWORD& err) {
  std::lock_guard lock(core_->mutex);
  Core& c = *core_;
  if (!c.EnsureMounted(err)) return false;
  Directory root;
  if (!c.LoadDir(0, root, err)) return false;
  // A label entry in the root directory takes precedence; the one in the boot sector is the
  // fallback, with its padding removed.
  if (!root.Label(label)) {
    label.assign(reinterpret_cast<const char*>(c.layout.bootLabel.data()), 11);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
    // Formatters store this text when no label was given, so it is reported as an empty one.
    if (label == "NO NAME") label.clear();
  }
  serial = c.layout.serial;
  // FAT12 and FAT16 share one name, as Windows reports them.
  fileSystemName = c.layout.type == FatType::Fat32 ? "FAT32" : "FAT";
  maxComponentLength = 255;
  flags = 0x00000006;  // FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK
  return true;
}

}  // namespace platform
