// Emulated drives that already went through production, made with the emulator's own harness:
// low-level formatted, firmware written (the caller may stamp its first sector), restarted, with a
// formatted volume's MBR and boot sector and their USB parameter block.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "testing/drive_fixture/drive_fixture.h"
#include "testing/drive_fixture/llf_steps.h"

namespace prepared {

inline void PutText(std::vector<std::uint8_t>& b, std::size_t at, const std::string& text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}

struct ParamFields {
  std::string serial;  // 24 characters; empty: the drive gets no parameter block
  std::uint8_t result = 0, secondary = 0;
};

// The USB parameter block as the parameter-block step leaves it: layout B on 0x31851109, layout C
// on 0x34170100, one LUN over the whole capacity. VID 0x2C5A, PID 0x7D3B, vendor "ACME", product
// "Flash Disk", revision "1.00", 500 mA.
inline std::vector<std::uint8_t> UsbParamBlock(std::uint32_t chipId, const ParamFields& f, std::uint32_t capacity) {
  const bool b = chipId == 0x31851109;
  std::vector<std::uint8_t> block(512, 0);
  block[0] = b ? 0x06 : 0x05, block[1] = b ? 0xF9 : 0xFA;
  qv::PutLe16(&block[2], 0x2C5A);
  qv::PutLe16(&block[4], 0x7D3B);
  PutText(block, 6, "ACME");
  PutText(block, b ? 14 : 43, "Flash Disk");
  PutText(block, b ? 30 : 14, "1.00");
  PutText(block, b ? 34 : 18, f.serial);
  block[59] = 1;
  qv::PutBe32(&block[b ? 60 : 99], capacity);
  qv::PutBe32(&block[(b ? 64 : 60) + 5], capacity);  // LUN0: flags 0, start 0, public size
  block[122] = 250;
  block[300] = f.result, block[301] = f.secondary;
  return block;
}

struct Volume {
  bool fat32 = false;
  // MBR at LBA base, boot sector at base + start.
  std::uint32_t start = 63;
  std::uint32_t sectors = 0;  // partition size
  std::uint16_t reserved = 0, fat16Size = 0;
  std::uint32_t fat32Size = 0;
  std::uint32_t base = 0;
};

// MBR with one partition, and the partition's boot sector.
inline std::vector<std::uint8_t> Mbr(const Volume& v) {
  std::vector<std::uint8_t> s(512, 0);
  s[446] = 0x80, s[450] = v.fat32 ? 0x0C : 0x06;
  qv::PutLe32(&s[454], v.start);
  qv::PutLe32(&s[458], v.sectors);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}
inline std::vector<std::uint8_t> BootSector(const Volume& v) {
  std::vector<std::uint8_t> s(512, 0);
  s[0] = 0xEB, s[1] = v.fat32 ? 0x58 : 0x3C, s[2] = 0x90;
  PutText(s, 3, "MSWIN4.1");
  qv::PutLe16(&s[11], 512);
  s[13] = v.fat32 ? 8 : 32;
  qv::PutLe16(&s[14], v.reserved);
  s[16] = 2;
  qv::PutLe16(&s[17], v.fat32 ? 0 : 512);
  s[21] = 0xF8;
  qv::PutLe16(&s[22], v.fat16Size);
  qv::PutLe32(&s[28], v.start);
  qv::PutLe32(&s[32], v.sectors);
  if (v.fat32) qv::PutLe32(&s[36], v.fat32Size), s[44] = 2;
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

// Takes the drive's state folder (stateDir/world/<id>) through the low-level format, the firmware
// write and a restart, then writes its USB parameter block and a formatted volume's MBR and boot
// sector. `stamp` may change the firmware image before it is written.
inline void PrepareDrive(const std::string& stateDir, const std::string& id, std::uint32_t chipId, std::uint32_t chips,
                         const ParamFields& fields, const Volume& volume, const char* part,
                         const std::function<void(std::vector<std::uint8_t>&)>& stamp = {}) {
  using emu::test::Cdb;
  auto cfg = emu::test::DriveHarness::DefaultConfig(chipId, part);
  cfg.flashCount = chips;
  emu::FillFlashIds(cfg);
  emu::test::DriveHarness h(cfg, stateDir + "/world/" + id);
  emu::test::LlfRun run(h, cfg);
  ASSERT_TRUE(run.Format());
  std::uint64_t capacity = 0;
  ASSERT_TRUE(run.WriteFirmware(true, capacity, stamp));
  ASSERT_TRUE(run.Restart(20000));
  ASSERT_LE(std::uint64_t(volume.base) + volume.start + volume.sectors, capacity);
  ASSERT_TRUE(h.Out(Cdb(0x2A, 0, volume.base, 0, 1), Mbr(volume)).ok());
  ASSERT_TRUE(h.Out(Cdb(0x2A, 0, volume.base + volume.start, 0, 1), BootSector(volume)).ok());
  if (fields.serial.empty()) return;
  const std::uint32_t info = (chipId >> 16) == 0x3417 ? 1 : 16;
  ASSERT_TRUE(h.Out(Cdb(0xD3, 0, info), UsbParamBlock(chipId, fields, static_cast<std::uint32_t>(capacity))).ok());
  ASSERT_TRUE(h.drive().configured());
}

}  // namespace prepared
