// Tool port 1 on an emulated drive, optionally low-level formatted first by the emulator's own
// format harness; the drive then runs on the machine's clock and records its commands.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "testing/drive_fixture/llf_steps.h"
#include "production/device/port_record.h"
#include "testing/device_fixture/device_fixture.h"

namespace qvtest {

class EmulatedPort : public ::testing::Test {
 protected:
  void TearDown() override {
    if (ports) ports->CloseAllPorts();
  }

  // A drive of the chip; `adjust` changes its configuration before it is made.
  void Make(std::uint32_t chip, bool format, const std::function<void(emu::DriveConfig&)>& adjust = {}) {
    // A new drive in a new folder each time.
    if (ports) ports->CloseAllPorts();
    ports.reset();
    device.reset();
    llf.reset();
    harness.reset();
    dir = std::make_unique<emu::test::TempDir>();
    config = emu::test::DriveHarness::DefaultConfig(chip);
    if (adjust) adjust(config);
    harness = std::make_unique<emu::test::DriveHarness>(config, dir->path());
    llf = std::make_unique<emu::test::LlfRun>(*harness, config);
    if (format) {
      ASSERT_TRUE(llf->Format());
    }
    // Borrowed: the harness keeps the drive.
    std::shared_ptr<qv::ScsiTransport> borrowed(&harness->drive(), [](qv::ScsiTransport*) {});
    device = std::make_unique<DeviceFixture>(borrowed);
    platform::Machine* m = &device->scope.machine();
    m->clock().SetSpeed(2000);
    harness->drive().SetClock([m] { return m->clock().NowMs(); });
    harness->drive().SetSleep([m](std::int64_t ms) { m->clock().SleepMs(ms); });
    ports = std::make_unique<PORT_TABLE>();
    PORT_RECORD& r = (*ports)[1];
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", DeviceFixture::kPath);
    r.nTransportMode = 1;
    r.dwChipId = chip;
    r.nWordMode = 0;
    std::memcpy(r.FlashParamBlock, llf->block().data(), 512);
    drive().SetTracing(true);
  }

  // A drive of one plain part of this shape, its chips answering C8 in slots 0 onwards, without
  // the factory defect-table marks; then port 1 opened.
  void MakeFlash(std::uint32_t pageSize, std::uint32_t pages, std::uint32_t blocks,
                 const std::set<std::uint32_t>& bad, std::uint32_t chips = 1) {
    Make(0x31851109, false, [&](emu::DriveConfig& c) {
      c.part.pageSize = pageSize;
      c.part.pagesPerBlock = pages;
      c.part.blocksPerDie = blocks;
      c.part.dies = 1;
      c.flashCount = chips;
      c.factoryMarks = false;
      c.factoryBad = bad;
      emu::FillFlashIds(c);
      for (std::uint32_t i = 0; i < chips && i < 8; ++i)
        for (int k = 0; k < 5; ++k) c.flashIds[i * 5 + k] = c.part.id[k];
    });
    ASSERT_TRUE(ports->OpenPort(1));
  }

  emu::Drive& drive() { return harness->drive(); }
  PORT_RECORD& record() { return (*ports)[1]; }
  std::uint32_t blockSectors() const { return llf->blockSectors(); }
  std::uint64_t PageOf(std::uint64_t sector) { return sector / drive().nand().sectorsPerPage(); }

  std::vector<std::uint8_t> Flash(std::uint64_t sector, std::uint32_t count) {
    std::vector<std::uint8_t> out(std::size_t(count) * 512);
    EXPECT_EQ(drive().nand().Read(sector, count, out.data()), emu::Nand::Status::Ok);
    return out;
  }
  std::vector<std::uint8_t> Spare(std::uint64_t page) {
    std::vector<std::uint8_t> out(emu::Nand::kSpareRecordSize);
    drive().nand().ReadSpare(page, out.data());
    return out;
  }
  // Rewrites the flash record at flash address 0 with big-endian 32-bit entries changed.
  void RewriteRecord(const std::vector<std::pair<int, std::uint32_t>>& entries) {
    auto rec = Flash(0, 1);
    auto spare = Spare(0);
    for (auto [at, value] : entries) qv::PutBe32(rec.data() + at, value);
    ASSERT_EQ(drive().nand().Erase(0), emu::Nand::Status::Ok);
    ASSERT_EQ(drive().nand().Program(0, 1, rec.data(), spare.data()), emu::Nand::Status::Ok);
  }
  // Commands of the trace with the opcode (and sub-code).
  std::vector<emu::TraceEntry> Traced(std::uint8_t op, int sub = -1) {
    std::vector<emu::TraceEntry> out;
    for (auto& e : drive().trace())
      if (!e.cdb.empty() && e.cdb[0] == op && (sub < 0 || (e.cdb.size() > 1 && e.cdb[1] == sub))) out.push_back(e);
    return out;
  }
  // Register writes (C1) in order, as register and value.
  std::vector<std::pair<int, int>> RegisterWrites() {
    std::vector<std::pair<int, int>> out;
    for (auto& e : Traced(0xC1)) out.emplace_back(e.cdb[2] << 8 | e.cdb[3], e.cdb[4]);
    return out;
  }
  void Fault(std::uint8_t op, std::uint32_t skip, std::uint32_t count = 1) {
    emu::DriveFaults f = config.faults;
    emu::CommandFault c;
    c.opcode = op;
    c.skip = skip;
    c.kind = emu::CommandFault::Kind::Transport;
    c.count = count;
    f.commands.push_back(c);
    config.faults = f;
    drive().SetFaults(f);
  }

  std::unique_ptr<emu::test::TempDir> dir;
  emu::DriveConfig config;
  std::unique_ptr<emu::test::DriveHarness> harness;
  std::unique_ptr<emu::test::LlfRun> llf;
  std::unique_ptr<DeviceFixture> device;
  std::unique_ptr<PORT_TABLE> ports;
};

}  // namespace qvtest
