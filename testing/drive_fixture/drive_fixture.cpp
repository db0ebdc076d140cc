/*
 * Drives an emulated drive directly through Execute, with no real waiting. DriveHarness owns the
 * drive and a millisecond counter that serves as its clock. In, Out and None turn a command block
 * into a request and return the result together with the data buffer.
 */
#include "testing/drive_fixture/drive_fixture.h"

#include <cstdlib>

namespace emu::test {

// Multi-byte fields go high byte first: address 0x12345 becomes 00 01 23 45, count 8 becomes 00
// 08.
std::vector<std::uint8_t> Cdb(std::uint8_t op, std::uint8_t sub, std::uint32_t address, std::uint8_t extra,
                              std::uint16_t count) {
  return {op,
          sub,
          static_cast<std::uint8_t>(address >> 24),
          static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address),
          extra,
          static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count),
          0};
}

DriveConfig DriveHarness::DefaultConfig(std::uint32_t chipId, const std::string& part) {
  DriveConfig c;
  c.id = "drive";
  c.chipId = chipId;
  // The part must name an entry of BuiltInFlashParts(), as the lookup result is dereferenced at
  // once.
  c.part = *FindFlashPart(BuiltInFlashParts(), part);
  FillFlashIds(c);
  c.restartDelayMs = 1500;
  c.jobMs = 300;
  return c;
}

DriveHarness::DriveHarness(DriveConfig config, const std::string& folder) : config_(std::move(config)), folder_(folder) {
  Attach();
}

void DriveHarness::Attach() {
  std::string error;
  drive_ = Drive::Create(config_, folder_, error);
  if (!drive_) throw std::runtime_error(error);
  // Both callbacks hold this, so the harness must stay at its address while the drive lives.
  // Sleeping just advances now_.
  drive_->SetClock([this] { return now_; });
  drive_->SetSleep([this](std::int64_t ms) { now_ += ms; });
}

void DriveHarness::Reopen() {
  // Destroys the old drive before the new one opens the same folder; now_ runs on.
  drive_.reset();
  Attach();
}

Reply DriveHarness::In(const std::vector<std::uint8_t>& cdb, std::size_t length, std::uint32_t timeout) {
  Reply r;
  // The filler makes bytes the drive left untouched stand out. The buffer keeps its full length
  // even when the command fails.
  r.data.assign(length, 0xEE);
  qv::ScsiRequest q;
  q.cdb = cdb;
  q.direction = length ? qv::ScsiDirection::In : qv::ScsiDirection::None;
  q.data = r.data;
  q.timeoutSeconds = timeout;
  r.result = drive_->Execute(q);
  return r;
}

Reply DriveHarness::Out(const std::vector<std::uint8_t>& cdb, const std::vector<std::uint8_t>& data,
                        std::uint32_t timeout) {
  Reply r;
  r.data = data;
  qv::ScsiRequest q;
  q.cdb = cdb;
  q.direction = qv::ScsiDirection::Out;
  q.data = r.data;
  q.timeoutSeconds = timeout;
  r.result = drive_->Execute(q);
  return r;
}

Reply DriveHarness::None(const std::vector<std::uint8_t>& cdb, std::uint32_t timeout) { return In(cdb, 0, timeout); }

std::uint32_t DriveHarness::ReadCapacityLastLba() {
  Reply r = In(Cdb(0x25), 8);
  // The expectation does not stop the test; after a failure the value below may be mere filler.
  EXPECT_TRUE(r.ok());
  return (std::uint32_t(r.data[0]) << 24) | (std::uint32_t(r.data[1]) << 16) | (std::uint32_t(r.data[2]) << 8) |
         r.data[3];
}

std::vector<std::uint8_t> Pattern(std::size_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> v(bytes);
  // Adding 1 keeps seed 0 from giving state 0, on which the shifts would stay stuck. Equal seeds
  // repeat the same bytes.
  std::uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return v;
}

}  // namespace emu::test
