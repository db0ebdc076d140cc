// Helpers for driving an emulated drive through its transport interface in tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "emulator/drive.h"
#include "emulator/patch_guard.h"
#include "testing/temp_folder/temp_folder.h"

namespace emu::test {

// A fresh folder below the temporary directory, removed with everything in it at the end of the scope.
using TempDir = qvtest::TempFolder;

struct Reply {
  qv::ScsiResult result;
  std::vector<std::uint8_t> data;
  bool ok() const { return result.transportOk && result.status == 0; }
};

// A 10-byte vendor block: opcode, sub, 32-bit address, extra, 16-bit count.
std::vector<std::uint8_t> Cdb(std::uint8_t op, std::uint8_t sub = 0, std::uint32_t address = 0, std::uint8_t extra = 0,
                              std::uint16_t count = 0);

class DriveHarness {
 public:
  explicit DriveHarness(DriveConfig config, const std::string& folder);
  static DriveConfig DefaultConfig(std::uint32_t chipId = 0x31851109, const std::string& part = "QV29F4G08SLA");

  Drive& drive() { return *drive_; }
  void Reopen();  // a new process on the same state folder
  void Advance(std::int64_t ms) { now_ += ms; }
  std::int64_t now() const { return now_; }

  Reply In(const std::vector<std::uint8_t>& cdb, std::size_t length, std::uint32_t timeout = 6);
  Reply Out(const std::vector<std::uint8_t>& cdb, const std::vector<std::uint8_t>& data, std::uint32_t timeout = 6);
  Reply None(const std::vector<std::uint8_t>& cdb, std::uint32_t timeout = 6);
  bool Reg(std::uint16_t reg, std::uint8_t value) {
    return None(Cdb(0xC1, 0, (std::uint32_t(reg) << 16) | (std::uint32_t(value) << 8))).ok();
  }
  std::vector<std::uint8_t> Mem(std::uint16_t address) { return In(Cdb(0xC0, 0, std::uint32_t(address) << 16), 512).data; }
  std::uint32_t ReadCapacityLastLba();

 private:
  void Attach();
  DriveConfig config_;
  std::string folder_;
  std::int64_t now_ = 1000;
  std::unique_ptr<Drive> drive_;
};

std::vector<std::uint8_t> Pattern(std::size_t bytes, std::uint8_t seed);

}  // namespace emu::test
