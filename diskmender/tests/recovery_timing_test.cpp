// A real recovery never beats the emulator's shortest time for it: the bench's damaged drive on the
// timing model, recovered through START, takes at least the bound, and every part of the bound is in
// play as the recovery's steps make it.
#include <gtest/gtest.h>

#include <string>

#include "diskmender/tests/support/mender_bench.h"
#include "emulator/recovery_bound.h"
#include "emulator/world.h"
#include "platform/machine/emulated_machine.h"

namespace {

using nlohmann::json;

TEST(RecoveryTiming, ARunNeverBeatsTheEmulatorsBound) {
  dmtest::MenderBench bench([](json& world) {
    dmtest::DamagedDrive(world)["timing"] = {
        {"enabled", true}, {"commandLatencyUs", 125}, {"readMBps", 20}, {"writeMBps", 10}, {"aheadMs", 40}};
  });
  auto* machine = dynamic_cast<platform::EmulatedMachine*>(&platform::Machine::Current());
  ASSERT_TRUE(machine && machine->world());
  emu::TimingTrace& trace = machine->world()->timingTrace();
  trace.Clear();
  trace.SetEnabled(true);
  const dmtest::WindowRun run = bench.Run();
  trace.SetEnabled(false);
  ASSERT_EQ(run.progress, 100) << run.log;

  const emu::RecoveryBound b = emu::ComputeRecoveryBound(trace.Timelines());
  // Platform 0x3185: the erase and two format stages, each 300 ms of code, seen by the erase's first
  // poll after 2 s and each stage's after 1 s. The drive restarted by mode byte 2 is back after 3 s,
  // found at the first look after 5 s, then the 1 s pause. Two ready checks: at the start and after
  // the restart.
  EXPECT_EQ(b.jobs, 3);
  EXPECT_EQ(b.jobsUs, 4'000'000);
  EXPECT_EQ(b.restarts, 1);
  EXPECT_EQ(b.restartsUs, 6'000'000);
  EXPECT_EQ(b.readyChecks, 2);
  EXPECT_EQ(b.readyUs, 1'000'000);
  // The FAT area of the 498 MB volume alone is 11730 + 32 + 2 x 247 + 32 = 12288 sectors at 10 MB/s.
  EXPECT_GT(b.busUs, 600'000);
  EXPECT_EQ(b.boundUs, b.busUs + b.jobsUs + b.restartsUs + b.readyUs);
  EXPECT_GE(b.runUs, b.boundUs) << "bus " << b.busUs;
}

}  // namespace
