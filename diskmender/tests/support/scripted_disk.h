// A drive for the parameter tests whose memory, flash sectors and info sectors a test sets byte by
// byte, answering C0, C4, C8, CA, D3, D4 and READ CAPACITY as the controller's command set defines
// them, and READ(10) and the raw sector write D8 08 over a sparse sector store; any opcode in
// `failing` answers CHECK CONDITION.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/scsi_transport.h"

namespace dmtest {

using Sector = std::array<std::uint8_t, 512>;

class ScriptedDisk : public qv::ScsiTransport {
 public:
  qv::ScsiResult Execute(const qv::ScsiRequest& r) override;

  Sector& Memory(std::uint16_t address) { return memory[address]; }
  Sector& Flash(std::uint32_t sector) { return flash[sector]; }
  Sector& Info(std::uint8_t index) { return info[index]; }
  std::vector<std::vector<std::uint8_t>> Cdbs() {
    std::lock_guard lock(mutex);
    return cdbs;
  }

  std::map<std::uint16_t, Sector> memory;
  std::map<std::uint32_t, Sector> flash;
  std::map<std::uint8_t, Sector> info;
  std::map<std::uint32_t, Sector> store;  // LBA store; absent sectors read as zeros
  std::set<std::uint32_t> readFlipped;    // LBAs whose READ(10) answers one byte changed
  Sector flashIds{};
  std::uint32_t lastLba = 0;
  std::uint32_t chipId = 0;
  std::set<std::uint8_t> failing;
  int infoWritesToCorrupt = 0;  // the next D3 writes store one byte changed

 private:
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> cdbs;
};

}  // namespace dmtest
