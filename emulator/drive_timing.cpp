// What a drive tells the world's record of the pass.
#include "emulator/drive.h"

namespace emu {

void Drive::SetTimingTrace(std::shared_ptr<TimingTrace> trace, int bus) {
  // The trace learns this drive's id, bus and platform before timing_ points to it. A null trace
  // skips this and simply clears timing_.
  if (trace) trace->Describe({config_.id, bus, config_.platform(), !config_.makerDriver, {}, {}, {}, {}});
  std::lock_guard lock(mutex_);
  timing_ = std::move(trace);
}

// Needs timing_ to be set and a command block of at least one byte, as neither is tested here.
void Drive::RecordTiming(const qv::ScsiRequest& r, std::int64_t sentUs, std::int64_t busUs, std::int64_t latencyUs,
                         std::int64_t endUs, std::int64_t flashUs) {
  TimedCommand c;
  c.startUs = sentUs;
  c.endUs = endUs;
  c.busUs = busUs;
  c.flashUs = flashUs;
  c.latencyUs = latencyUs;
  c.opcode = r.cdb[0];
  c.bootSignature = c.opcode == 0x2A && r.data.size() >= 512 && r.data[510] == 0x55 && r.data[511] == 0xAA;
  timing_->Command(config_.id, c);
}

}  // namespace emu
