// Emulated single-chip drives for the format engines' tests: a world with the parts below, the
// drives on hub ports, tracing its commands, its handle open, and the test's context over it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/drive.h"
#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"

namespace llftest {

// Parts: LF2G08SLP (2048 blocks of 64 pages of 2048 bytes), LF4G08SLP (4096 such blocks), LF2G08MLC (the same, MLC, two dies
// sharing each block number), LF1G08SLC (1024 blocks), LF256S and LF128S (2048 blocks of 32 and 16 pages of 512 bytes).
nlohmann::json LlfParts();

class LlfLine {
 public:
  // drive: keys over the default drive (chip 0x0502, part LF2G08SLP, its command record kept in memory
  // only: no test reads trace.txt, and writing it out in hex costs more than the scan).
  explicit LlfLine(const nlohmann::json& drive);
  // One such drive per port, ports 1..: eight to a hub.
  explicit LlfLine(const std::vector<nlohmann::json>& drives);
  // Over the drive state an earlier line left in worldDir (empty: a fresh folder of this machine),
  // as the program finds its drives again after a restart.
  LlfLine(const std::vector<nlohmann::json>& drives, const std::string& worldDir);
  ~LlfLine();

  static constexpr std::size_t kPortsPerHub = 8;
  emu::Drive* drive(int port = 1) {
    return world->hubs()[(port - 1) / kPortsPerHub].ports[(port - 1) % kPortsPerHub].drive;
  }
  HANDLE handle(int port = 1) const { return handles_[port - 1]; }
  // READ CAPACITY through the handle: the sector count, or nothing when the drive refuses it.
  std::optional<std::uint64_t> Capacity(int port = 1);

  platform::ScopedMachine scope;
  std::shared_ptr<emu::World> world;

 private:
  std::vector<HANDLE> handles_;
};

}  // namespace llftest
