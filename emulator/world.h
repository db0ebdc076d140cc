// A world: the host controllers, hubs, ports and drives of an emulated production line, loaded
// from a world file (JSON). The drives keep their state in a folder per drive below stateDir.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/flash_part.h"
#include "emulator/timing_trace.h"

namespace emu {

class Drive;

struct HostControllerSpec {
  std::string name;         // device name shown for the host controller
  std::string rootHubName;  // name of its root hub
};

struct PortSpec {
  int number = 0;                // 1-based port number on its hub
  Drive* drive = nullptr;        // owned by the World; null when the port is empty
};

struct HubSpec {
  std::string name;
  int hostController = 0;  // index into hostControllers()
  int parentHub = -1;      // index into hubs(); -1 for a root hub
  int parentPort = 0;      // port of the parent hub this hub hangs on
  int portCount = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::vector<PortSpec> ports;  // portCount entries, ports[i].number == i + 1
};

class World {
 public:
  // Returns null and sets error to "place: problem" (place a JSON pointer such as
  // "/hubs/1/ports/3/drive/chipId") when the world is malformed.
  static std::unique_ptr<World> Load(const nlohmann::json& root, const std::string& stateDir, std::string& error);
  static std::unique_ptr<World> LoadFile(const std::string& path, const std::string& stateDir, std::string& error);

  ~World();

  const std::vector<HostControllerSpec>& hostControllers() const { return hostControllers_; }
  const std::vector<HubSpec>& hubs() const { return hubs_; }
  std::vector<Drive*> drives() const;
  // The "serial" section as written; the serial peers interpret it.
  const nlohmann::json& serial() const { return serial_; }
  const std::vector<FlashPart>& flashParts() const { return flashParts_; }

  // Millisecond time source of every drive (restart delays, slow commands, jobs, timing).
  void SetClock(std::function<std::int64_t()> nowMs);
  // How drives wait out slow commands and the timing model (default: the thread sleeps).
  void SetSleep(std::function<void(std::int64_t ms)> sleepMs);
  // The microsecond time source and wait of the drives' bus timing (Drive::SetBusClock).
  void SetBusClock(std::function<std::int64_t()> nowUs, std::function<void(std::int64_t us)> sleepUs);
  // Lets time-driven drive state (restarts coming back, jobs ending) advance and notify listeners.
  void Tick();
  // The record of when each drive was busy, off for switching on and reading after a pass.
  TimingTrace& timingTrace() { return *timing_; }

 private:
  World() = default;
  std::vector<HostControllerSpec> hostControllers_;
  std::vector<HubSpec> hubs_;
  std::vector<std::unique_ptr<Drive>> drives_;
  std::vector<FlashPart> flashParts_;
  nlohmann::json serial_;
  std::shared_ptr<TimingTrace> timing_ = std::make_shared<TimingTrace>();
};

}  // namespace emu
