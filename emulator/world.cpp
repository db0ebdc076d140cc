/*
 * Builds an emulated production line from JSON, then passes clocks, sleeps and ticks on to its
 * drives. Loading runs from flash parts to host controllers and then hub by hub through ports and
 * drives, because each stage looks things up in the lists filled before it. One bus is made per
 * host controller, and the drives below that controller share it. The first problem ends loading
 * with null and an error text, so a caller gets a complete world or none.
 */
#include "emulator/world.h"

#include <filesystem>
#include <fstream>

#include "emulator/bus.h"
#include "emulator/drive.h"
#include "emulator/json_read.h"

namespace emu {

namespace fs = std::filesystem;

// Defined here, where Drive is a complete type: the header only declares it, and destroying the
// unique_ptr list needs its destructor.
World::~World() = default;

std::vector<Drive*> World::drives() const {
  std::vector<Drive*> out;
  for (const auto& d : drives_) out.push_back(d.get());
  return out;
}

void World::SetClock(std::function<std::int64_t()> nowMs) {
  for (auto& d : drives_) d->SetClock(nowMs);
}

void World::SetSleep(std::function<void(std::int64_t)> sleepMs) {
  for (auto& d : drives_) d->SetSleep(sleepMs);
}

void World::SetBusClock(std::function<std::int64_t()> nowUs, std::function<void(std::int64_t)> sleepUs) {
  for (auto& d : drives_) d->SetBusClock(nowUs, sleepUs);
}

void World::Tick() {
  for (auto& d : drives_) d->Tick();
}

std::unique_ptr<World> World::LoadFile(const std::string& path, const std::string& stateDir, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read";
    return nullptr;
  }
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(in);
  } catch (const nlohmann::json::parse_error& e) {
    error = path + ": syntax error at byte " + std::to_string(e.byte);
    return nullptr;
  }
  return Load(root, stateDir, error);
}

std::unique_ptr<World> World::Load(const nlohmann::json& root, const std::string& stateDir, std::string& error) {
  if (!root.is_object()) {
    error = ": the world is not a JSON object";
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot call it. An early return below drops
  // the half-built world with its drives.
  std::unique_ptr<World> w(new World());
  // Parts from the file go after the built-in ones, and both must be in the list before the hubs
  // are read, as ParseDriveConfig is handed it.
  w->flashParts_ = BuiltInFlashParts();
  if (auto fp = root.find("flashParts"); fp != root.end()) {
    if (!fp->is_array()) {
      error = "/flashParts: not a list";
      return nullptr;
    }
    for (std::size_t i = 0; i < fp->size(); ++i) {
      auto part = ParseFlashPart((*fp)[i], "/flashParts/" + std::to_string(i), error);
      if (!part) return nullptr;
      w->flashParts_.push_back(*part);
    }
  }
  if (auto s = root.find("serial"); s != root.end()) w->serial_ = *s;

  std::vector<std::shared_ptr<Bus>> buses;
  auto hcs = root.find("hostControllers");
  if (hcs != root.end()) {
    if (!hcs->is_array() || hcs->size() > 8) {
      error = "/hostControllers: not a list of up to 8 host controllers";
      return nullptr;
    }
    for (std::size_t i = 0; i < hcs->size(); ++i) {
      std::string at = "/hostControllers/" + std::to_string(i);
      const auto& h = (*hcs)[i];
      if (!h.is_object()) {
        error = at + ": not an object";
        return nullptr;
      }
      HostControllerSpec controller;
      if (!ReadString(h, "name", at, "QV USB Host Controller " + std::to_string(i), controller.name, error) ||
          !ReadString(h, "rootHubName", at, "USB#ROOT_HUB20#" + std::to_string(i), controller.rootHubName, error))
        return nullptr;
      w->hostControllers_.push_back(controller);
      buses.push_back(std::make_shared<Bus>());
    }
  }
  // A missing or empty list gets one default controller. The hub loop relies on this: size() - 1,
  // its upper limit for an index, would wrap round with no controller.
  if (w->hostControllers_.empty()) {
    w->hostControllers_.push_back({"QV USB Host Controller 0", "USB#ROOT_HUB20#0"});
    buses.push_back(std::make_shared<Bus>());
  }

  auto hubs = root.find("hubs");
  if (hubs != root.end() && (!hubs->is_array() || hubs->size() > 16)) {
    error = "/hubs: not a list of up to 16 hubs";
    return nullptr;
  }
  std::size_t hubCount = hubs == root.end() ? 0 : hubs->size();
  for (std::size_t hi = 0; hi < hubCount; ++hi) {
    std::string at = "/hubs/" + std::to_string(hi);
    const auto& h = (*hubs)[hi];
    if (!h.is_object()) {
      error = at + ": not an object";
      return nullptr;
    }
    HubSpec hub;
    std::uint64_t v = 0;
    if (!ReadString(h, "name", at, "USB#Vid_05e3&Pid_0608#hub" + std::to_string(hi), hub.name, error)) return nullptr;
    if (!ReadUint(h, "hostController", at, 0, w->hostControllers_.size() - 1, 0, v, error)) return nullptr;
    hub.hostController = static_cast<int>(v);
    if (!h.contains("parentHub")) {
      for (const auto& other : w->hubs_)
        if (other.parentHub < 0 && other.hostController == hub.hostController) {
          error = at + "/hostController: that host controller has a root hub already";
          return nullptr;
        }
    } else {
      if (!ReadUint(h, "parentHub", at, 0, hubCount - 1, 0, v, error)) return nullptr;
      // hubs_ holds only the hubs before hi, so this keeps the index valid and rules out cycles:
      // hub 2 may hang on hub 0 or 1, never on itself.
      if (v >= hi) {
        error = at + "/parentHub: must name an earlier hub";
        return nullptr;
      }
      hub.parentHub = static_cast<int>(v);
      // A child hub takes its parent's controller; a hostController written for it is
      // range-checked above but otherwise ignored.
      hub.hostController = w->hubs_[v].hostController;
      if (!ReadUint(h, "parentPort", at, 1, static_cast<std::uint64_t>(w->hubs_[v].portCount), 1, v, error))
        return nullptr;
      hub.parentPort = static_cast<int>(v);
    }
    if (!ReadUint(h, "vendorId", at, 0, 0xFFFF, 0x05E3, v, error)) return nullptr;
    hub.vendorId = static_cast<std::uint16_t>(v);
    if (!ReadUint(h, "productId", at, 0, 0xFFFF, 0x0608, v, error)) return nullptr;
    hub.productId = static_cast<std::uint16_t>(v);
    auto ports = h.find("ports");
    if (ports == h.end()) {
      error = at + "/ports: missing";
      return nullptr;
    }
    if (ports->is_array()) {
      if (ports->empty() || ports->size() > 15) {
        error = at + "/ports: not 1 to 15 ports";
        return nullptr;
      }
      hub.portCount = static_cast<int>(ports->size());
    } else {
      if (!ValueUint(*ports, at + "/ports", 1, 15, v, error)) return nullptr;
      hub.portCount = static_cast<int>(v);
    }
    for (int p = 0; p < hub.portCount; ++p) hub.ports.push_back({p + 1, nullptr});
    if (ports->is_array()) {
      for (int p = 0; p < hub.portCount; ++p) {
        std::string pat = at + "/ports/" + std::to_string(p);
        const auto& port = (*ports)[p];
        if (port.is_null()) continue;
        if (!port.is_object()) {
          error = pat + ": not an object";
          return nullptr;
        }
        auto dj = port.find("drive");
        if (dj == port.end() || dj->is_null()) continue;
        DriveConfig cfg;
        cfg.id = "hub" + std::to_string(hi) + "-port" + std::to_string(p + 1);
        // Stays within 1 to 127: port index 2 of hub 1 gets 1 + 17 = 18, and slot 127 (hub 8, port
        // index 7) starts again at 1.
        cfg.usbAddress = static_cast<std::uint8_t>(1 + (hi * 15 + p) % 127);
        if (!ParseDriveConfig(*dj, pat + "/drive", w->flashParts_, cfg, error)) return nullptr;
        // The id names the drive's state folder and keys its timeline, so two drives with one id
        // would share both.
        for (const auto& other : w->drives_)
          if (other->config().id == cfg.id) {
            error = pat + "/drive/id: \"" + cfg.id + "\" names another drive too";
            return nullptr;
          }
        auto drive = Drive::Create(cfg, (fs::path(stateDir) / cfg.id).string(), error);
        if (!drive) {
          error = pat + "/drive: " + error;
          return nullptr;
        }
        // Needs the final hub.hostController, after a child hub took over its parent's. The trace
        // gets the same index, so the timeline names the bus the drive really uses.
        drive->SetBus(buses[hub.hostController]);
        drive->SetTimingTrace(w->timing_, hub.hostController);
        // The port keeps a plain pointer; moving the unique_ptr into drives_ next leaves the drive
        // at the same address.
        hub.ports[p].drive = drive.get();
        w->drives_.push_back(std::move(drive));
      }
    }
    w->hubs_.push_back(std::move(hub));
  }
  // A child hub occupies its parent's port.
  for (std::size_t hi = 0; hi < w->hubs_.size(); ++hi) {
    const auto& h = w->hubs_[hi];
    if (h.parentHub < 0) continue;
    // parentPort counts from 1 and the list from 0: parentPort 3 looks at ports[2]. The range
    // check at loading keeps the index inside the list.
    if (w->hubs_[h.parentHub].ports[h.parentPort - 1].drive) {
      error = "/hubs/" + std::to_string(hi) + "/parentPort: the port holds a drive";
      return nullptr;
    }
  }
  return w;
}

}  // namespace emu
