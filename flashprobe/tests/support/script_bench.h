// A produced drive of 1,024 blocks of 64 pages of 4 sectors on slot 1, after Get Info, with the
// script box, the Execution button and the drive's command trace at hand.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "flashprobe/tests/support/bench.h"

namespace fptest {

class ScriptBench : public Bench {
 protected:
  // The small part: the first flash id of the lists' QV29F4G08SLA, 1,024 blocks, one plane.
  static json SmallPart();
  // A produced drive of the small part on slot 1 (chip 0x31850801 unless given), Get Info done.
  void OpenDrive(json extra = json::object(), const std::string& chip = "0x31850801",
                 const std::string& defaultIni = "[OTHERS]\r\nFANormal=0\r\nUNIQUEID=0\r\n");
  // Sets the script box and presses Execution; the info box afterwards.
  std::string Run(const std::string& script);
  emu::Drive* Drive() { return DriveAt(1, 1); }
  std::vector<emu::TraceEntry> Sent(std::initializer_list<int> opcodes);
  TEST_DEVICE_RECORD& Record() { return Page().m_devices[1]; }
  // Rewrites the block-status table that follows the parameter block's first page (1,024 entries).
  void WriteStatusTable(const std::map<int, std::array<std::uint8_t, 2>>& entries);
};

// One script line as "Add" writes it.
std::string Line(const std::string& function, const std::string& pattern, bool logical, int lba, int block, int page,
                 int partition, const std::string& range, const std::string& value, bool bypass = false,
                 bool ecc = false);

std::uint32_t Be32At(const std::vector<std::uint8_t>& cdb, int at);
std::uint16_t Be16At(const std::vector<std::uint8_t>& cdb, int at);

}  // namespace fptest
