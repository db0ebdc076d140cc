#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/drive_config.h"
#include "emulator/flash_part.h"
#include "testing/drive_fixture/drive_fixture.h"

namespace emu::test {
namespace {

class FaultsTest : public ::testing::Test {
 protected:
  TempDir dir;
  int n = 0;
  std::unique_ptr<DriveHarness> Make(const DriveFaults& faults, DriveConfig cfg = DriveHarness::DefaultConfig()) {
    cfg.faults = faults;
    return std::make_unique<DriveHarness>(cfg, dir.path() + "/d" + std::to_string(n++));
  }
  // A drive of the timing model: 125 us latency per command, writes at 1 byte per microsecond.
  std::unique_ptr<DriveHarness> MakeTimed(std::int64_t aheadMs) {
    auto cfg = DriveHarness::DefaultConfig();
    cfg.timing.enabled = true;
    cfg.timing.commandLatencyUs = 125;
    cfg.timing.writeMBps = 1;
    cfg.timing.aheadMs = aheadMs;
    return Make({}, cfg);
  }
};

// 0x2A: WRITE(10) of 4096 bytes; 0x00: TEST UNIT READY.
void Send(DriveHarness& d, std::uint8_t opcode) {
  if (opcode == 0x2A)
    EXPECT_TRUE(d.Out(Cdb(0x2A, 0, 0, 0, 8), Pattern(4096, 1)).ok());
  else
    d.None(Cdb(0x00));
}

TEST_F(FaultsTest, CommandFaultsFireByOpcodeSubCodeAndCount) {
  struct Case {
    const char* name;
    CommandFault fault;
    std::vector<std::uint8_t> cdb;
    std::vector<int> expected;  // per attempt: 0 good, 1 transport failure, 2 check condition
  };
  CommandFault transport{0xCA, -1, 0, 1, CommandFault::Kind::Transport};
  CommandFault checkSecond{0xCA, -1, 1, 2, CommandFault::Kind::CheckCondition};
  CommandFault always{0xD4, -1, 0, 0, CommandFault::Kind::CheckCondition};
  CommandFault sub{0xD8, 0x02, 0, 1, CommandFault::Kind::CheckCondition};
  CommandFault otherSub{0xD8, 0x07, 0, 1, CommandFault::Kind::CheckCondition};
  const std::vector<Case> cases = {
      {"first CA fails at transport", transport, Cdb(0xCA), {1, 0, 0}},
      {"second and third CA check", checkSecond, Cdb(0xCA), {0, 2, 2, 0}},
      {"every D4 checks", always, Cdb(0xD4, 0, 2, 0, 1), {2, 2, 2}},
      {"D8 02 by sub-code", sub, Cdb(0xD8, 0x02), {2, 0}},
      {"other sub-code untouched", otherSub, Cdb(0xD8, 0x02), {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriveFaults f;
    f.commands.push_back(c.fault);
    auto h = Make(f);
    for (int want : c.expected) {
      Reply r = h->In(c.cdb, 512);
      int got = !r.result.transportOk ? 1 : r.result.status == 2 ? 2 : 0;
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(FaultsTest, SlowCommandTakesItsTimeAndTimesOutPastTheLimit) {
  DriveFaults f;
  f.commands.push_back({0x28, -1, 0, 0, CommandFault::Kind::Slow, 3, 0x11, 0, 4000});
  auto h = Make(f);
  std::int64_t t0 = h->now();
  EXPECT_TRUE(h->In(Cdb(0x28, 0, 0, 0, 1), 512, 6).ok());
  EXPECT_EQ(h->now() - t0, 4000);
  t0 = h->now();
  EXPECT_FALSE(h->In(Cdb(0x28, 0, 0, 0, 1), 512, 2).result.transportOk);
  EXPECT_EQ(h->now() - t0, 2000);
}

TEST_F(FaultsTest, DriveIsPulledAtTheConfiguredPoint) {
  DriveFaults byOpcode;
  byOpcode.pullAtOpcode = 0xC6;
  auto h = Make(byOpcode);
  bool gone = false;
  h->drive().AddListener([&](Drive&, bool present) { gone = !present; });
  EXPECT_TRUE(h->In(Cdb(0xCA), 512).ok());
  EXPECT_FALSE(h->None(Cdb(0xC6)).result.transportOk);
  EXPECT_TRUE(gone);
  h->Advance(100000);
  EXPECT_FALSE(h->drive().present());

  DriveFaults byCount;
  byCount.pullAfterCommands = 2;
  auto g = Make(byCount);
  EXPECT_TRUE(g->In(Cdb(0xCA), 512).ok());
  EXPECT_TRUE(g->In(Cdb(0xCA), 512).ok());
  EXPECT_FALSE(g->In(Cdb(0xCA), 512).result.transportOk);
  EXPECT_FALSE(g->drive().present());
}

TEST_F(FaultsTest, BadBlocksFailEraseAndProgram) {
  DriveFaults f;
  f.badBlocks = {40};
  auto h = Make(f);
  EXPECT_EQ(h->None(Cdb(0xC5, 0, 40)).result.status, 2);
  EXPECT_EQ(h->Out(Cdb(0xC3, 0, 40 * 256, 6, 4), Pattern(2048, 1)).result.status, 2);
  EXPECT_TRUE(h->None(Cdb(0xC5, 0, 41)).ok());
  // A block that turns bad while the drive runs.
  DriveFaults later;
  later.badBlocks = {41};
  h->drive().SetFaults(later);
  EXPECT_EQ(h->None(Cdb(0xC5, 0, 41)).result.status, 2);
}

TEST_F(FaultsTest, FlippedBitsOnReadAndTheEccFlag) {
  DriveFaults f;
  f.flips.push_back({BitFlip::Where::Lba, 10, 3, 0});
  f.flips.push_back({BitFlip::Where::Flash, 256 * 8 + 1, 511, 7});
  auto h = Make(f);
  auto data = Pattern(1024, 5);
  ASSERT_TRUE(h->Out(Cdb(0x2A, 0, 9, 0, 2), data).ok());
  auto back = h->In(Cdb(0x28, 0, 9, 0, 2), 1024).data;
  auto want = data;
  want[512 + 3] ^= 1;
  EXPECT_EQ(back, want);
  EXPECT_EQ(h->Mem(0x7000)[14] & 0x11, 0x11);
  h->In(Cdb(0x28, 0, 0, 0, 1), 512);
  EXPECT_EQ(h->Mem(0x7000)[14] & 0x11, 0);
  auto page = h->In(Cdb(0xC4, 0, 256 * 8, 0, 4), 2048).data;
  EXPECT_EQ(page[512 + 511], 0x7F);
  EXPECT_EQ(h->Mem(0x7000)[14] & 0x11, 0x11);
}

TEST_F(FaultsTest, FakeCapacityWrapsOrLosesWrites) {
  for (bool wraps : {true, false}) {
    SCOPED_TRACE(wraps ? "wraps" : "lost");
    DriveFaults f;
    f.realSectors = 1000;
    f.fakeWraps = wraps;
    auto h = Make(f);
    auto low = Pattern(512, 1), high = Pattern(512, 2);
    ASSERT_TRUE(h->Out(Cdb(0x2A, 0, 5, 0, 1), low).ok());
    ASSERT_TRUE(h->Out(Cdb(0x2A, 0, 1005, 0, 1), high).ok());  // reported as written
    auto back = h->In(Cdb(0x28, 0, 5, 0, 1), 512).data;
    EXPECT_EQ(back, wraps ? high : low);
    auto far = h->In(Cdb(0x28, 0, 1005, 0, 1), 512).data;
    EXPECT_EQ(far, wraps ? high : std::vector<std::uint8_t>(512, 0));
  }
}

TEST_F(FaultsTest, TraceRecordsEveryCommandInOrder) {
  // With traceFile off the record stays in memory only: no trace.txt.
  for (bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "with trace.txt" : "in memory only");
    auto cfg = DriveHarness::DefaultConfig();
    cfg.trace = true;
    cfg.traceFile = toFile;
    auto h = Make({}, cfg);
    auto data = Pattern(512, 3);
    h->In(Cdb(0xCA), 512);
    h->Out(Cdb(0x2A, 0, 1, 0, 1), data);
    h->None(Cdb(0xC9));
    auto t = h->drive().trace();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].cdb[0], 0xCA);
    EXPECT_EQ(t[0].direction, qv::ScsiDirection::In);
    EXPECT_EQ(t[0].length, 512u);
    EXPECT_TRUE(t[0].data.empty());
    EXPECT_EQ(t[1].cdb[0], 0x2A);
    EXPECT_EQ(t[1].data, data);
    EXPECT_EQ(t[2].status, 2);
    h->drive().Flush();
    const std::string file = h->drive().stateFolder() + "/trace.txt";
    EXPECT_EQ(std::filesystem::exists(file), toFile);
    std::ifstream in(file);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(lines, toFile ? 3 : 0);
  }
}

TEST_F(FaultsTest, TimingModelSharesOneBusPerHostController) {
  auto cfg = DriveHarness::DefaultConfig();
  cfg.timing.enabled = true;
  cfg.timing.commandLatencyUs = 1000;
  cfg.timing.writeMBps = 1;  // 1 byte per microsecond
  auto a = Make({}, cfg);
  auto b = Make({}, cfg);
  auto bus = std::make_shared<Bus>();
  a->drive().SetBus(bus);
  b->drive().SetBus(bus);
  std::int64_t t0 = a->now();
  ASSERT_TRUE(a->Out(Cdb(0x2A, 0, 0, 0, 8), Pattern(4096, 1)).ok());
  EXPECT_EQ(a->now() - t0, 6);  // 1 ms latency + 4096 us, rounded up
  // b's clock stands where a's transfer began: it waits for the bus first.
  std::int64_t s0 = b->now();
  ASSERT_TRUE(b->Out(Cdb(0x2A, 0, 0, 0, 8), Pattern(4096, 1)).ok());
  EXPECT_GE(b->now() - s0, 10);
  // Off by default: no time passes.
  auto c = Make({});
  std::int64_t c0 = c->now();
  c->Out(Cdb(0x2A, 0, 0, 0, 8), Pattern(4096, 1));
  EXPECT_EQ(c->now(), c0);
}

// Given a microsecond clock, a drive waits out exactly what it owes the bus: a short command costs
// its 125 us, not a whole millisecond, and a drive allowed ahead keeps half that lead. The host's
// clock here moves only by the drive's waits.
TEST_F(FaultsTest, TimingModelWaitsToTheMicrosecondOnAMicrosecondClock) {
  struct Case {
    const char* name;
    std::int64_t aheadMs;
    std::uint8_t opcode;  // 0x00 TEST UNIT READY, 0x2A WRITE(10) of 4096 bytes
    std::size_t commands;
    std::vector<std::int64_t> sleepsUs;
  } cases[] = {
      // 125 us latency each.
      {"short commands, no lead", 0, 0x00, 8, {125, 125, 125, 125, 125, 125, 125, 125}},
      // 125 us + 4096 bytes at 1 byte/us.
      {"writes, no lead", 0, 0x2A, 3, {4221, 4221, 4221}},
      // 10 ms lead: two writes end 8442 us ahead (within it); the third would end 12663 us ahead, so
      // the drive waits until it is 5 ms ahead; from then on every second write passes the lead again
      // and waits out the bus time of two (8442 us).
      {"writes, 10 ms lead", 10, 0x2A, 7, {12663 - 5000, 8442, 8442}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = MakeTimed(c.aheadMs);
    d->drive().SetBus(std::make_shared<Bus>());
    std::int64_t nowUs = 5'000'123;
    std::vector<std::int64_t> sleeps;
    d->drive().SetBusClock([&] { return nowUs; },
                           [&](std::int64_t us) {
                             sleeps.push_back(us);
                             nowUs += us;
                           });
    const std::int64_t msBefore = d->now();
    for (std::size_t i = 0; i < c.commands; ++i) Send(*d, c.opcode);
    EXPECT_EQ(sleeps, c.sleepsUs);
    EXPECT_EQ(d->now(), msBefore) << "no whole-millisecond sleep beside the fine one";
  }
}

// A USB 2.0 host controller puts the packets of different devices into the same microframes: while
// one drive works out its answer (its 125 us latency) the bus carries the others' packets, and only
// a transfer's bytes take bus time. One drive still answers one command after another. The clock
// stands still here, so the waits show when each drive would have answered.
TEST_F(FaultsTest, DrivesOnOneBusShareOnlyTheirBytes) {
  struct Step {
    int drive;            // 0 or 1
    std::int64_t sentUs;  // after the common start
    std::uint8_t opcode;  // 0x00 TEST UNIT READY, 0x2A WRITE(10) of 4096 bytes at 1 byte/us
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::int64_t> waitsUs;  // per step: from its sending to its answer
  };
  const Case cases[] = {
      {"short commands of two drives at once", {{0, 0, 0x00}, {1, 0, 0x00}}, {125, 125}},
      // The second drive's bytes follow the first's: 125 us latency each, 4096 us of bytes each.
      {"writes of two drives at once", {{0, 0, 0x2A}, {1, 0, 0x2A}}, {4221, 125 + 4096 + 4096}},
      {"a short command beside another drive's write", {{0, 0, 0x2A}, {1, 0, 0x00}}, {4221, 125}},
      // The first drive's bytes hold the bus from 1125 us to 5221 us; the second's take what is left
      // around them: 125 to 1125, then 5221 on.
      {"bytes around those booked before them", {{0, 1000, 0x2A}, {1, 0, 0x2A}}, {4221, 5221 + 3096}},
      // One drive's commands follow one another: the second waits for the first's answer.
      {"two commands of one drive", {{0, 0, 0x00}, {0, 0, 0x00}}, {125, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bus = std::make_shared<Bus>();
    const std::int64_t startUs = 7'000'000;
    std::int64_t nowUs = startUs;
    std::vector<std::int64_t> waits;
    std::unique_ptr<DriveHarness> drives[2] = {MakeTimed(0), MakeTimed(0)};
    for (auto& d : drives) {
      d->drive().SetBus(bus);
      d->drive().SetBusClock([&] { return nowUs; }, [&](std::int64_t us) { waits.push_back(us); });
    }
    for (const Step& s : c.steps) {
      nowUs = startUs + s.sentUs;
      Send(*drives[s.drive], s.opcode);
    }
    EXPECT_EQ(waits, c.waitsUs);
  }
}

// Info-sector read-back faults, the all-ones capacity and the USB block's passwords in the trace.
TEST_F(FaultsTest, AFlipChangesOneByteOfOneInfoSectorOnRead) {
  DriveFaults f;
  f.flips.push_back({BitFlip::Where::Info, 16, 200, 3});
  auto h = Make(f);
  auto data = Pattern(512, 9);
  ASSERT_TRUE(h->Out(Cdb(0xD3, 0, 16), data).ok());
  ASSERT_TRUE(h->Out(Cdb(0xD3, 0, 2), data).ok());
  auto want = data;
  want[200] ^= 0x08;
  EXPECT_EQ(h->In(Cdb(0xD4, 0, 16), 512).data, want);
  EXPECT_EQ(h->In(Cdb(0xD4, 0, 2), 512).data, data) << "other sectors read as written";
  EXPECT_EQ(h->In(Cdb(0x28, 0, 16, 0, 1), 512).ok(), true) << "LBA 16 is not info sector 16";
}

TEST_F(FaultsTest, CapacityReadsAllOnes) {
  DriveFaults f;
  f.capacityAllOnes = true;
  auto h = Make(f);
  EXPECT_EQ(h->ReadCapacityLastLba(), 0xFFFFFFFFu);
  h->drive().SetFaults({});
  EXPECT_EQ(h->ReadCapacityLastLba() + 1, h->drive().capacitySectors());
}

TEST_F(FaultsTest, PasswordsOfTheUsbBlockNeverReachTheTrace) {
  auto cfg = DriveHarness::DefaultConfig(0x31851109);
  cfg.trace = true;
  auto h = Make({}, cfg);
  std::vector<std::uint8_t> block(512, 0);
  block[0] = 0x06, block[1] = 0xF9;
  const std::string pwd0 = "topsecret0000000", pwd1 = "othersecret11111";
  std::copy(pwd0.begin(), pwd0.end(), block.begin() + 129);
  std::copy(pwd1.begin(), pwd1.end(), block.begin() + 177);
  block[145] = 'h';
  ASSERT_TRUE(h->Out(Cdb(0xD3, 0, 16), block).ok());
  ASSERT_TRUE(h->Out(Cdb(0xD3, 0, 2), block).ok());
  EXPECT_EQ(h->In(Cdb(0xD4, 0, 16), 512).data, block) << "the drive keeps what it was given";
  auto t = h->drive().trace();
  ASSERT_EQ(t.size(), 3u);
  auto masked = block;
  std::fill(masked.begin() + 129, masked.begin() + 145, '*');
  std::fill(masked.begin() + 177, masked.begin() + 193, '*');
  EXPECT_EQ(t[0].data, masked);
  EXPECT_EQ(t[1].data, block) << "other info sectors are not the USB block";
  h->drive().Flush();
  std::ifstream in(h->drive().stateFolder() + "/trace.txt");
  std::stringstream text;
  text << in.rdbuf();
  auto hex = [](const std::string& s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) std::snprintf(b, sizeof b, "%02X", c), out += b;
    return out;
  };
  const std::string all = text.str();
  EXPECT_EQ(all.find(hex(pwd0)), all.rfind(hex(pwd0))) << "only the write to sector 2 shows it";
  EXPECT_EQ(all.find(hex(pwd1)), all.rfind(hex(pwd1)));
}

TEST_F(FaultsTest, WorldFilesNameTheFaults) {
  nlohmann::json j = {{"id", "d"},
                      {"chipId", "0x31851109"},
                      {"flashPart", "QV29F4G08SLA"},
                      {"faults",
                       {{"flips", {{{"where", "info"}, {"address", 16}, {"byte", 300}, {"bit", 2}}}},
                        {"capacityAllOnes", true}}}};
  DriveConfig out;
  std::string error;
  ASSERT_TRUE(ParseDriveConfig(j, "/drive", BuiltInFlashParts(), out, error)) << error;
  ASSERT_EQ(out.faults.flips.size(), 1u);
  EXPECT_EQ(out.faults.flips[0].where, BitFlip::Where::Info);
  EXPECT_EQ(out.faults.flips[0].address, 16u);
  EXPECT_EQ(out.faults.flips[0].byte, 300);
  EXPECT_EQ(out.faults.flips[0].bit, 2);
  EXPECT_TRUE(out.faults.capacityAllOnes);
  j["faults"] = {{"flips", {{{"where", "eeprom"}}}}};
  EXPECT_FALSE(ParseDriveConfig(j, "/drive", BuiltInFlashParts(), out, error));
}

}  // namespace
}  // namespace emu::test
