/*
 * Presents the drives and hubs of an emulated USB world to a program as Windows devices: openable
 * paths, drive letters and a device tree. RefreshLocked is the centre: it compares each drive's
 * presence and generation with what the last pass saw, registers or drops paths, updates the
 * letters, and calls Rebuild when a text signature of the bus has changed. Nothing here runs on a
 * timer, so a drive due back returns at the first refresh after its time. Methods that change the
 * state take mutex_, and the helpers they call expect it to be held already. Hub indexes match
 * world_->hubs(), while port numbers start at 1.
 */
#include "platform/machine/emulated_devices.h"

#include <cstdio>
#include <functional>
#include <set>

#include "emulator/drive.h"
#include "emulator/world.h"
#include "platform/dev/scsi_device_object.h"
#include "platform/dev/setupapi.h"
#include "platform/machine/installed_driver.h"

namespace platform {

namespace {

// PathFor lowers these for the device paths and Rebuild uses them as they stand for instance ids,
// so both views of one LUN name the same product.
constexpr const char* kDiskProduct = "DISK&VEN_QELVORA&PROD_USB_DRIVE&REV_1.00";
constexpr const char* kCdromProduct = "CDROM&VEN_QELVORA&PROD_USB_CDROM&REV_1.00";

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Keeps the low 16 bits, so there are four digits at most and the buffer suffices: 0xAB gives
// "00AB", 0x1ABCD gives "ABCD".
std::string Hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
  return b;
}

// The number is written in decimal: 0x42 becomes "0066" after the class GUID. Rebuild gives hubs,
// controllers and drives separate ranges, because they share this one class.
std::string DriverKey(int number) {
  char b[8];
  std::snprintf(b, sizeof b, "%04d", number);
  return GuidText(GUID_DEVCLASS_USB) + "\\" + b;
}

// Commands of one open: the drive as it was when the path was opened, on one LUN. After the
// drive left the bus (or came back as a new arrival) the handle is dead, as on Windows.
class BoundTransport : public qv::ScsiTransport {
 public:
  BoundTransport(emu::Drive* drive, std::uint32_t generation, std::uint8_t lun)
      : drive_(drive), generation_(generation), lun_(lun) {}
  // Presence and generation are compared on each command, not just at the open. A handle opened at
  // generation 3 gets NoDevice once the drive is at generation 4, even though a drive is there
  // again.
  qv::ScsiResult Execute(const qv::ScsiRequest& request) override {
    if (!drive_->present() || drive_->generation() != generation_)
      return qv::ScsiResult::TransportFailure(qv::ScsiFailure::NoDevice);
    // The request is const, so a copy carries the LUN of the opened path; whatever LUN the caller
    // filled in is overridden.
    qv::ScsiRequest r = request;
    r.lun = lun_;
    return drive_->Execute(r);
  }

 private:
  emu::Drive* drive_;
  std::uint32_t generation_;
  std::uint8_t lun_;
};

}  // namespace

// Copies the world's layout into hubs_ and drives_ without announcing anything; the first refresh
// does that. With a null world both lists stay empty, and the bounds checks on hubs_ then keep the
// other methods from reading world_.
EmulatedDevices::EmulatedDevices(Machine& machine, emu::World* world)
    : machine_(machine), world_(world), registry_(std::make_shared<DeviceRegistry>()),
      tree_(std::make_shared<UsbDeviceTree>()) {
  letters_ = std::make_unique<DriveLetterTable>(machine_, *registry_);
  if (world_) {
    std::set<std::string> serials;
    const auto& hubs = world_->hubs();
    for (std::size_t h = 0; h < hubs.size(); ++h) {
      HubState hs;
      // Every port starts powered. The entry for port n is power[n - 1].
      hs.power.assign(hubs[h].ports.size(), true);
      hubs_.push_back(hs);
      for (const auto& port : hubs[h].ports) {
        if (!port.drive) continue;
        DriveState d;
        d.drive = port.drive;
        d.hub = static_cast<int>(h);
        d.port = port.number;
        d.index = static_cast<int>(drives_.size());
        std::string serial = UpperAscii(port.drive->config().serial);
        // The serial identifies the drive in paths, instance ids and letter keys, so it must be
        // unique here. An empty or repeated one is replaced by an id made from the position: hub
        // 1, port 2 gives "6&2E5A0001&0&2".
        if (serial.empty() || serials.count(serial)) {
          char b[32];
          std::snprintf(b, sizeof b, "6&%X&0&%d", static_cast<unsigned>(0x2E5A0000 + h), port.number);
          serial = b;
        }
        serials.insert(serial);
        d.serialId = serial;
        const auto& cfg = port.drive->config();
        d.binding = cfg.makerDriver ? DriverBinding::Maker : DriverBinding::Storage;
        // Kept apart from binding, which each arrival decides anew; this is the fallback when no
        // installed service settles the matter.
        d.configured = d.binding;
        for (int lun = 0; lun < 4; ++lun)
          d.lunKinds.push_back(cfg.cdromLuns.count(lun) ? LunKind::Cdrom : LunKind::Disk);
        // One letter setting is enough to give the drive a plan of its own, which then replaces
        // the default plan as a whole. A negative delay leaves the plan's initial delay in place.
        if (cfg.letterDelayMs >= 0 || cfg.letterNever || !cfg.letterGaps.empty() || cfg.letterCdrom) {
          LetterPlan plan;
          plan.never = cfg.letterNever;
          plan.cdrom = cfg.letterCdrom;
          if (cfg.letterDelayMs >= 0) plan.delayMs = cfg.letterDelayMs;
          plan.gaps = cfg.letterGaps;
          d.plan = plan;
        }
        drives_.push_back(d);
      }
    }
  }
  // Both callbacks capture this, and the tree is shared with the machine, so the destructor has to
  // clear them.
  tree_->SetRefresh([this] { Refresh(); });
  tree_->SetClassInstaller([this](const ClassInstallRequest& r, DWORD& err) { return ClassInstall(r, err); });
}

EmulatedDevices::~EmulatedDevices() {
  tree_->SetRefresh(nullptr);
  tree_->SetClassInstaller(nullptr);
}

// The tree and the namespace are connected first, then the refresh fills them, so drives present
// from the start are visible when this returns.
std::shared_ptr<EmulatedDevices> EmulatedDevices::Attach(Machine& machine, emu::World* world) {
  auto devices = std::make_shared<EmulatedDevices>(machine, world);
  AttachDeviceTree(machine, devices->tree_);
  machine.SetDeviceNamespace(devices);
  devices->Refresh();
  return devices;
}

// Refreshes first, so a drive that has just come or gone is judged by its present state. The tree
// gets the first try; its error is dropped, and on failure the caller sees the registry's. The
// lock is released before the open itself.
std::shared_ptr<KernelObject> EmulatedDevices::OpenDevice(const std::string& path, DWORD access, DWORD share,
                                                          DWORD flags, DWORD& err) {
  Refresh();
  DWORD treeErr = ERROR_SUCCESS;
  if (auto object = tree_->OpenDevice(path, access, treeErr)) return object;
  return registry_->OpenDevice(path, access, share, flags, err);
}

// The new arrival follows at the next refresh, where an installed service still takes precedence
// over the binding set here.
void EmulatedDevices::SetDriverBinding(emu::Drive* drive, DriverBinding binding) {
  std::lock_guard lock(mutex_);
  for (auto& d : drives_) {
    if (d.drive != drive) continue;
    d.configured = binding;
    if (d.binding != binding) {
      d.binding = binding;
      Reannounce(d);
    }
  }
}

// The system's storage driver, or any other installed service: the maker's bulk driver is the only
// other driver of a USB drive that this machine runs.
DriverBinding EmulatedDevices::BindingOnArrival(DriveState& d) {
  // USBSTOR is tested before the general case, since it would otherwise count as just another
  // installed service and select the maker's driver. The ids come first because the service is
  // looked up by them.
  auto [vid, pid] = UsbIdsOf(d);
  std::string service = InstalledServiceOf(machine_, vid, pid, d.serialId);
  if (UpperAscii(service) == "USBSTOR") return DriverBinding::Storage;
  if (ServiceInstalled(machine_, service)) return DriverBinding::Maker;
  return d.configured;
}

void EmulatedDevices::SetLunKinds(emu::Drive* drive, std::vector<LunKind> kinds) {
  std::lock_guard lock(mutex_);
  for (auto& d : drives_)
    if (d.drive == drive) {
      d.lunKinds = kinds;
      Reannounce(d);
    }
}

// A drive that changes how it presents itself arrives again under its new paths.
void EmulatedDevices::Reannounce(DriveState& d) {
  // Clearing seenPresent makes the next refresh take the drive for an arrival: it registers paths
  // again and restarts the letter delay. Clearing the signature forces the tree to be rebuilt, as
  // the LUN kinds are not part of it.
  UnregisterPaths(d);
  d.seenPresent = false;
  signature_.clear();
}

// Leaves the arrival time alone, so a new delay counts from when the drive arrived, not from this
// call.
void EmulatedDevices::SetLetterPlan(emu::Drive* drive, LetterPlan plan) {
  std::lock_guard lock(mutex_);
  for (auto& d : drives_)
    if (d.drive == drive) d.plan = plan;
}

void EmulatedDevices::SetDefaultLetterPlan(LetterPlan plan) {
  std::lock_guard lock(mutex_);
  defaultPlan_ = std::move(plan);
}

void EmulatedDevices::SetHubResetMs(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  hubResetMs_ = ms;
}

// Climbs from the hub to its root: each hub on the way must be connected, and each port that leads
// down to it powered. A hub on port 3 of its parent depends on the parent's power[2].
bool EmulatedDevices::HubReachable(int hub) {
  if (hub < 0 || hub >= static_cast<int>(hubs_.size()) || !hubs_[hub].connected) return false;
  const auto& desc = world_->hubs()[hub];
  if (desc.parentHub < 0) return true;
  return HubReachable(desc.parentHub) && hubs_[desc.parentHub].power[desc.parentPort - 1];
}

bool EmulatedDevices::DriveReachable(const DriveState& d) {
  return hubs_[d.hub].power[d.port - 1] && HubReachable(d.hub);
}

// Run after a hub or port has changed. Drives already pulled are skipped, so they keep their
// return time. The time given is only the earliest return; RefreshLocked also waits for the path
// to be whole again.
void EmulatedDevices::PullUnreachable(std::int64_t returnAtMs) {
  for (auto& d : drives_) {
    if (DriveReachable(d) || d.pulledByUs) continue;
    d.drive->Pull();
    d.pulledByUs = true;
    d.plugAtMs = returnAtMs;
  }
}

// Takes out the drives on this hub and on hubs nested below it at any depth. Their path stays
// reachable, so only the return time holds them off the bus.
void EmulatedDevices::PullBelow(int hub, std::int64_t returnAtMs) {
  std::function<bool(int)> below = [&](int h) {
    if (h == hub) return true;
    int parent = world_->hubs()[h].parentHub;
    return parent >= 0 && below(parent);
  };
  for (auto& d : drives_) {
    if (!below(d.hub)) continue;
    if (!d.pulledByUs) d.drive->Pull();
    d.pulledByUs = true;
    // The later time wins: with a return due at 1500, a second call asking for 1200 leaves it at
    // 1500.
    d.plugAtMs = std::max(d.plugAtMs, returnAtMs);
  }
}

// Disconnecting at 1000 ms pulls the drives with a return time of 1000. Reconnecting at 3000 makes
// them reachable with that time past, so the refresh in this same call plugs them in.
void EmulatedDevices::SetHubConnected(int hubIndex, bool connected) {
  std::lock_guard lock(mutex_);
  if (hubIndex < 0 || hubIndex >= static_cast<int>(hubs_.size())) return;
  hubs_[hubIndex].connected = connected;
  PullUnreachable(machine_.clock().NowMs());
  signature_.clear();
  RefreshLocked();
}

void EmulatedDevices::SetPortPower(int hubIndex, int port, bool on) {
  std::lock_guard lock(mutex_);
  if (hubIndex < 0 || hubIndex >= static_cast<int>(hubs_.size())) return;
  // Ports are numbered from 1, so 0 is refused along with numbers past the last port.
  if (port < 1 || port > static_cast<int>(hubs_[hubIndex].power.size())) return;
  hubs_[hubIndex].power[port - 1] = on;
  PullUnreachable(machine_.clock().NowMs());
  signature_.clear();
  RefreshLocked();
}

// The refresh at once shows the tree without the drives. They come back at the first refresh at
// least hubResetMs_ later.
void EmulatedDevices::ResetHub(int hubIndex) {
  std::lock_guard lock(mutex_);
  if (hubIndex < 0 || hubIndex >= static_cast<int>(hubs_.size())) return;
  PullBelow(hubIndex, machine_.clock().NowMs() + hubResetMs_);
  signature_.clear();
  RefreshLocked();
}

// Handles a restart or removal by pulling drives and setting their return time; the next refresh
// carries the change into the paths and the tree. err is written only for a function that is not
// supported.
bool EmulatedDevices::ClassInstall(const ClassInstallRequest& request, DWORD& err) {
  std::lock_guard lock(mutex_);
  std::string id = UpperAscii(request.instanceId);
  std::int64_t back = machine_.clock().NowMs() + hubResetMs_;
  if (request.function == DIF_PROPERTYCHANGE) {
    // A property change restarts the device: a hub re-enumerates everything below it.
    for (std::size_t h = 0; h < hubs_.size(); ++h) {
      // The request names an instance id, but the world knows hubs by name, so the current tree
      // translates one to the other. A hub missing from the tree leaves this empty.
      std::string hubId;
      for (const auto& hub : tree_->Snapshot().hubs)
        if (UpperAscii(hub.name) == UpperAscii(world_->hubs()[h].name)) hubId = UpperAscii(hub.instanceId);
      if (hubId == id) {
        PullBelow(static_cast<int>(h), back);
        signature_.clear();
        return true;
      }
    }
  }
  if (request.function == DIF_PROPERTYCHANGE || request.function == DIF_REMOVE) {
    for (auto& d : drives_) {
      // The serial follows a backslash both in the USB id and in the ids of its LUNs, which add
      // "&0" and so on, so a request for either restarts the whole drive.
      if (id.find("\\" + d.serialId) == std::string::npos) continue;
      if (!d.pulledByUs) d.drive->Pull();
      d.pulledByUs = true;
      // Removal gets a return time too, so the drive comes back after the same delay as a restart.
      d.plugAtMs = back;
      signature_.clear();
      return true;
    }
    // Hubs and host controllers have no removal here; the request is taken as done.
    return true;
  }
  err = ERROR_NOT_SUPPORTED;
  return false;
}

// The ids change only when the drive starts again; reading them means reading its info sector.
std::pair<USHORT, USHORT> EmulatedDevices::UsbIdsOf(DriveState& d) {
  std::uint32_t generation = d.drive->generation();
  // idsKnown marks the first read, which a comparison of generations alone could not tell from an
  // unchanged drive.
  if (!d.idsKnown || d.idsGeneration != generation) {
    auto [vid, pid] = d.drive->usbIds();
    d.ids = {vid, pid};
    d.idsGeneration = generation;
    d.idsKnown = true;
  }
  return d.ids;
}

// Gives the lowest number free across all drives: with 1 and 3 in use the result is 2. Numbers
// return to the pool when a drive's paths are unregistered.
ULONG EmulatedDevices::NextDeviceNumber() {
  std::set<ULONG> used;
  for (const auto& d : drives_)
    for (ULONG n : d.numbers) used.insert(n);
  ULONG n = 1;  // 0 is the system disk
  while (used.count(n)) ++n;
  return n;
}

// Under the maker's driver the drive has a single path, and lun and kind play no part. Under the
// storage driver each LUN has its own, ending in "&0", "&1" before the class GUID. The path
// depends on the binding, so that must be settled first.
std::string EmulatedDevices::PathFor(DriveState& d, int lun, LunKind kind) {
  std::string suffix = d.drive->pathSuffix();
  if (d.binding == DriverBinding::Maker) {
    auto [vid, pid] = UsbIdsOf(d);
    return "\\\\?\\usb#vid_" + Lower(Hex4(vid)) + "&pid_" + Lower(Hex4(pid)) + "#" + Lower(d.serialId) + suffix + "#" +
           GuidText(GUID_DEVINTERFACE_QV_BULK, true);
  }
  const GUID& cls = kind == LunKind::Cdrom ? GUID_DEVINTERFACE_CDROM : GUID_DEVINTERFACE_DISK;
  return "\\\\?\\usbstor#" + Lower(kind == LunKind::Cdrom ? kCdromProduct : kDiskProduct) + "#" + Lower(d.serialId) +
         suffix + "&" + std::to_string(lun) + "#" + GuidText(cls, true);
}

// Stops new opens by these paths and frees the device numbers. Handles already open are not
// touched here; they check the drive's generation themselves.
void EmulatedDevices::UnregisterPaths(DriveState& d) {
  for (const auto& p : d.registered) registry_->Remove(p);
  d.registered.clear();
  d.numbers.clear();
}

void EmulatedDevices::RegisterPaths(DriveState& d) {
  UnregisterPaths(d);
  emu::Drive* drive = d.drive;
  std::uint32_t generation = drive->generation();
  // A storage drive that reports no LUN still gets one path.
  int luns = d.binding == DriverBinding::Maker ? 1 : std::max(1, drive->lunCount());
  for (int lun = 0; lun < luns; ++lun) {
    LunKind kind = lun < static_cast<int>(d.lunKinds.size()) ? d.lunKinds[lun] : LunKind::Disk;
    std::string path = PathFor(d, lun, kind);
    std::optional<STORAGE_DEVICE_NUMBER> number;
    if (d.binding == DriverBinding::Storage) {
      ULONG n = NextDeviceNumber();
      // Stored before the next LUN asks, since NextDeviceNumber sees only what the drives hold.
      // Under the maker's driver the list stays empty.
      d.numbers.push_back(n);
      // A disk reports partition 0, the whole device; a CD-ROM reports 0xFFFFFFFF, as it has no
      // partitions.
      number = STORAGE_DEVICE_NUMBER{kind == LunKind::Cdrom ? FILE_DEVICE_CD_ROM : FILE_DEVICE_DISK, n,
                                     kind == LunKind::Cdrom ? 0xFFFFFFFFu : 0u};
    }
    auto lunByte = static_cast<std::uint8_t>(lun);
    // The opener keeps the generation of this arrival and checks it again, because the drive may
    // have left since the last refresh. A path from an earlier arrival then fails as not found.
    registry_->Add(path, [drive, generation, lunByte, number](DWORD access, DWORD, DWORD,
                                                              DWORD& err) -> std::shared_ptr<KernelObject> {
      if (!drive->present() || drive->generation() != generation) {
        err = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
      return std::make_shared<ScsiDeviceObject>(std::make_shared<BoundTransport>(drive, generation, lunByte), access,
                                                number);
    });
    d.registered.push_back(path);
  }
}

void EmulatedDevices::Refresh() {
  std::lock_guard lock(mutex_);
  RefreshLocked();
}

// One pass over the bus, with mutex_ held. inRefresh_ turns a nested call into a no-op, so the
// lists are not changed while the pass walks them.
void EmulatedDevices::RefreshLocked() {
  if (inRefresh_ || !world_) return;
  inRefresh_ = true;
  std::int64_t now = machine_.clock().NowMs();
  world_->Tick();
  // Collects the facts that call for a new tree. Two reachable hubs and a present drive of
  // generation 2, empty suffix, ids 1234 and 5678, one LUN and the storage driver give
  // "HHP2123456781S;".
  std::string signature;
  for (std::size_t h = 0; h < hubs_.size(); ++h) signature += HubReachable(static_cast<int>(h)) ? 'H' : 'h';
  std::vector<DriveLetterTable::Disk> disks;
  for (auto& d : drives_) {
    // Done before presence is read, so a returning drive is registered in this same pass.
    if (d.pulledByUs && DriveReachable(d) && now >= d.plugAtMs) {
      d.pulledByUs = false;
      d.drive->Plug();
    }
    bool present = d.drive->present();
    std::uint32_t generation = d.drive->generation();
    // The generation also catches a drive that left and came back between two refreshes, when it
    // looks present both times. The binding is chosen before RegisterPaths, which builds the paths
    // from it.
    if (present && (!d.seenPresent || generation != d.seenGeneration)) {
      d.arrivedMs = now;
      d.binding = BindingOnArrival(d);
      RegisterPaths(d);
    } else if (!present && d.seenPresent) {
      UnregisterPaths(d);
    }
    d.seenPresent = present;
    d.seenGeneration = generation;
    auto [vid, pid] = UsbIdsOf(d);
    signature += (present ? "P" : "p") + std::to_string(generation) + d.drive->pathSuffix() + Hex4(vid) + Hex4(pid) +
                 std::to_string(d.drive->lunCount()) + (d.binding == DriverBinding::Maker ? "M" : "S") + ";";
    // Only the storage driver gives letters; a drive under the maker's driver has paths but no
    // volume.
    if (!present || d.binding != DriverBinding::Storage) continue;
    const LetterPlan& plan = d.plan ? *d.plan : defaultPlan_;
    bool shown = LetterShown(plan, d.arrivedMs, now);
    for (std::size_t lun = 0; lun < d.registered.size() && lun < d.numbers.size(); ++lun) {
      LunKind kind = lun < d.lunKinds.size() ? d.lunKinds[lun] : LunKind::Disk;
      // Disks qualify under any plan, CD-ROM LUNs only when the plan says so.
      if (kind != LunKind::Disk && !(kind == LunKind::Cdrom && plan.cdrom)) continue;
      DriveLetterTable::Disk disk;
      disk.cdrom = kind == LunKind::Cdrom;
      // The generation makes each arrival a new disk to the letter table. LetterOf builds the same
      // key, such as "ABC123#2#0", so the two must change together.
      disk.key = d.serialId + "#" + std::to_string(generation) + "#" + std::to_string(lun);
      disk.deviceNumber = d.numbers[lun];
      // A disk whose letter is not due is still listed, marked as not shown, so the table knows of
      // it during the delay and the gaps.
      disk.shown = shown;
      disk.transport = std::make_shared<BoundTransport>(d.drive, generation, static_cast<std::uint8_t>(lun));
      std::string path = d.registered[lun];
      std::shared_ptr<DeviceRegistry> registry = registry_;
      // Captures the registry and the path by value, so the opener does not depend on this object
      // or on the loop's variables.
      disk.diskObject = [registry, path](DWORD access, DWORD share, DWORD flags, DWORD& err) {
        return registry->OpenDevice(path, access, share, flags, err);
      };
      disks.push_back(std::move(disk));
    }
  }
  // Runs on every pass, unlike Rebuild, because letters appear and vanish with time while the bus
  // stays the same.
  letters_->Update(disks);
  if (signature != signature_) {
    signature_ = signature;
    Rebuild();
  }
  inRefresh_ = false;
}

// Builds a complete new snapshot from the world and from what RefreshLocked has just recorded in
// drives_, then swaps it in whole. It must therefore run after the drive loop.
void EmulatedDevices::Rebuild() {
  DeviceTreeSnapshot snap;
  const auto& hcs = world_->hostControllers();
  const auto& hubs = world_->hubs();
  // Ids and key numbers are made for all hubs beforehand, since a node refers to its parent by id.
  // A root hub on controller 1 gets "USB\ROOT_HUB20\4&2A1B3C01&0".
  std::vector<std::string> hubIds(hubs.size());
  std::vector<int> hubNodeNumber(hubs.size());
  int keyNumber = 0;
  for (std::size_t h = 0; h < hubs.size(); ++h) {
    char b[64];
    if (hubs[h].parentHub < 0)
      std::snprintf(b, sizeof b, "USB\\ROOT_HUB20\\4&%X&0", static_cast<unsigned>(0x2A1B3C00 + hubs[h].hostController));
    else
      std::snprintf(b, sizeof b, "USB\\VID_%04X&PID_%04X\\5&%X&0&%d", hubs[h].vendorId, hubs[h].productId,
                    static_cast<unsigned>(0x1F2E3D00 + hubs[h].parentHub), hubs[h].parentPort);
    hubIds[h] = b;
    hubNodeNumber[h] = keyNumber++;
  }
  std::map<const emu::Drive*, DriveState*> byDrive;
  for (auto& d : drives_) byDrive[d.drive] = &d;

  // Walks one hub's ports and goes down into child hubs, so a parent's node is listed before those
  // below it.
  std::function<void(int)> walkHub = [&](int h) {
    const auto& desc = hubs[h];
    UsbHubInfo hub;
    hub.name = desc.name;
    hub.instanceId = hubIds[h];
    hub.root = desc.parentHub < 0;
    hub.ports.resize(desc.ports.size());
    // An index, not a reference: the recursive call appends to snap.hubs, which may move its
    // elements.
    std::size_t hubSlot = snap.hubs.size();
    snap.hubs.push_back(hub);
    for (std::size_t p = 0; p < desc.ports.size(); ++p) {
      UsbPortInfo port;
      int child = -1;
      // parentPort counts from 1 and p from 0, hence the + 1.
      for (std::size_t c = 0; c < hubs.size(); ++c)
        if (hubs[c].parentHub == h && hubs[c].parentPort == static_cast<int>(p + 1)) child = static_cast<int>(c);
      // A child hub that is cut off is left out along with everything below it, and its port stays
      // unconnected.
      if (child >= 0 && HubReachable(child) && hubs_[h].power[p]) {
        const auto& cs = hubs[child];
        port.connected = true;
        port.isHub = true;
        port.childHubName = cs.name;
        // The string indexes after the version name entry 1 as the product and leave maker and
        // serial at 0, in step with strings[1] below.
        port.descriptor = {18, 1, 0x0200, 9, 0, 1, 64, cs.vendorId, cs.productId, 0x0100, 0, 1, 0, 1};
        port.address = static_cast<USHORT>(1 + child);
        port.driverKey = DriverKey(hubNodeNumber[child]);
        port.strings[1] = u"USB 2.0 Hub";
        DevNodeInfo node;
        node.instanceId = hubIds[child];
        node.parentId = hubIds[h];
        node.driverKey = port.driverKey;
        node.classGuid = GUID_DEVCLASS_USB;
        node.status = kStatusExternalHub;
        node.interfaces.push_back({GUID_DEVINTERFACE_USB_HUB, "\\\\?\\" + cs.name});
        snap.nodes.push_back(node);
        snap.hubs[hubSlot].ports[p] = port;
        walkHub(child);
        continue;
      }
      emu::Drive* drive = desc.ports[p].drive;
      DriveState* d = drive ? byDrive[drive] : nullptr;
      // Uses the presence recorded by the current pass, so the tree agrees with the registered
      // paths.
      if (d && d->seenPresent) {
        auto [vid, pid] = UsbIdsOf(*d);
        const std::string& serial = drive->config().serial;
        port.connected = true;
        // Indexes 1, 2 and 3 point to the strings set below. Without a configured serial the last
        // is 0 and strings[3] stays unset; the generated id then appears only in the instance id.
        port.descriptor = {18, 1, 0x0200, 0, 0, 0, 64, vid, pid, 0x0100, 1, 2,
                           static_cast<UCHAR>(serial.empty() ? 0 : 3), 1};
        port.address = drive->config().usbAddress;
        // Drives count from 64, controllers from 32 and hubs from 0, so the keys stay distinct for
        // up to 32 hubs and 32 controllers.
        port.driverKey = DriverKey(0x40 + d->index);
        port.strings[1] = u"QELVORA";
        port.strings[2] = u"USB Drive";
        if (!serial.empty()) port.strings[3] = Utf16OfAscii(serial);
        DevNodeInfo node;
        node.instanceId = "USB\\VID_" + Hex4(vid) + "&PID_" + Hex4(pid) + "\\" + d->serialId;
        node.parentId = hubIds[h];
        node.driverKey = port.driverKey;
        node.classGuid = GUID_DEVCLASS_USB;
        node.status = kStatusUsbDevice;
        if (d->binding == DriverBinding::Maker && !d->registered.empty())
          node.interfaces.push_back({GUID_DEVINTERFACE_QV_BULK, d->registered[0]});
        std::string usbId = node.instanceId;
        snap.nodes.push_back(node);
        if (d->binding == DriverBinding::Storage) {
          // Each registered path becomes a child of the USB node, in LUN order, so the position in
          // registered is the LUN.
          for (std::size_t lun = 0; lun < d->registered.size(); ++lun) {
            LunKind kind = lun < d->lunKinds.size() ? d->lunKinds[lun] : LunKind::Disk;
            DevNodeInfo child;
            child.instanceId = std::string("USBSTOR\\") + (kind == LunKind::Cdrom ? kCdromProduct : kDiskProduct) +
                               "\\" + d->serialId + "&" + std::to_string(lun);
            child.parentId = usbId;
            child.classGuid = kind == LunKind::Cdrom ? GUID_DEVCLASS_CDROM : GUID_DEVCLASS_DISKDRIVE;
            child.status = kStatusStorageLun;
            char key[80];
            // Each drive has a block of eight numbers: drive 2, LUN 1 gives 2 * 8 + 1 = "0017".
            // The blocks stay apart as long as no drive has more than eight LUNs.
            std::snprintf(key, sizeof key, "%s\\%04d", GuidText(child.classGuid).c_str(),
                          static_cast<int>(d->index * 8 + lun));
            child.driverKey = key;
            child.interfaces.push_back(
                {kind == LunKind::Cdrom ? GUID_DEVINTERFACE_CDROM : GUID_DEVINTERFACE_DISK, d->registered[lun]});
            snap.nodes.push_back(child);
          }
        }
      }
      snap.hubs[hubSlot].ports[p] = port;
    }
  };

  // The instance id and the interface path carry the same number, E8 for the first controller and
  // E9 for the second, in upper and lower case.
  for (std::size_t i = 0; i < hcs.size(); ++i) {
    char id[96], path[160];
    std::snprintf(id, sizeof id, "PCI\\VEN_8086&DEV_293C&SUBSYS_00000000&REV_00\\3&11583659&0&%02zX", 0xE8 + i);
    std::snprintf(path, sizeof path, "\\\\?\\pci#ven_8086&dev_293c&subsys_00000000&rev_00#3&11583659&0&%02zx#%s",
                  0xE8 + i, GuidText(GUID_DEVINTERFACE_USB_HOST_CONTROLLER, true).c_str());
    int root = -1;
    for (std::size_t h = 0; h < hubs.size(); ++h)
      if (hubs[h].parentHub < 0 && hubs[h].hostController == static_cast<int>(i)) root = static_cast<int>(h);
    UsbHostControllerInfo hc;
    hc.interfacePath = path;
    hc.instanceId = id;
    // A controller without a root hub in the world is still listed, under the hub name from its
    // own description.
    hc.rootHubName = root >= 0 ? hubs[root].name : hcs[i].rootHubName;
    snap.hostControllers.push_back(hc);
    DevNodeInfo node;
    node.instanceId = id;
    node.classGuid = GUID_DEVCLASS_USB;
    node.status = kStatusRootHub;
    node.driverKey = DriverKey(static_cast<int>(0x20 + i));
    node.interfaces.push_back({GUID_DEVINTERFACE_USB_HOST_CONTROLLER, path});
    snap.nodes.push_back(node);
    // With the root hub disconnected, the controller's node stays and nothing below it is listed.
    if (root >= 0 && HubReachable(root)) {
      DevNodeInfo rootNode;
      rootNode.instanceId = hubIds[root];
      rootNode.parentId = id;
      rootNode.classGuid = GUID_DEVCLASS_USB;
      rootNode.status = kStatusRootHub;
      rootNode.driverKey = DriverKey(hubNodeNumber[root]);
      rootNode.interfaces.push_back({GUID_DEVINTERFACE_USB_HUB, "\\\\?\\" + hubs[root].name});
      snap.nodes.push_back(rootNode);
      walkHub(root);
    }
  }
  tree_->Replace(std::move(snap));
}

// Refreshes first, so the answer is current. The result is empty for a drive that is absent and
// for a LUN without a path, such as LUN 1 under the maker's driver.
std::string EmulatedDevices::InterfacePathOf(emu::Drive* drive, int lun) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  for (auto& d : drives_)
    if (d.drive == drive && d.seenPresent && lun < static_cast<int>(d.registered.size())) return d.registered[lun];
  return {};
}

// Asks for LUN 0 only, under the key of the present arrival; a drive that is absent has no letter.
std::optional<char> EmulatedDevices::LetterOf(emu::Drive* drive) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  for (auto& d : drives_)
    if (d.drive == drive && d.seenPresent)
      return letters_->LetterOf(d.serialId + "#" + std::to_string(d.seenGeneration) + "#0");
  return std::nullopt;
}

}  // namespace platform
