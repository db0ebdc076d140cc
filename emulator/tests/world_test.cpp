/*
 * Loads JSON worlds and checks the hubs and drives they yield, the messages for malformed ones,
 * and the drives at work. The sample worlds and the flash part list come from install/worlds in
 * the source tree; the other worlds are built in place, many of them around a single drive. A
 * world is loaded onto a temporary state directory, and loading it again onto the same directory
 * must bring back the drives' data. Sectors travel as SCSI requests through Drive::Execute, from
 * one thread or from sixteen at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "emulator/drive.h"
#include "testing/drive_fixture/drive_fixture.h"
#include "emulator/world.h"

namespace emu::test {
namespace {

// QV_SOURCE_DIR wins when it is set. Otherwise the root is found by climbing three levels from
// this source file: the file name, then tests, then emulator. If the compiler was given a relative
// path, the result is relative too and depends on the working directory.
std::string WorldsDir() {
  const char* root = std::getenv("QV_SOURCE_DIR");
  std::filesystem::path base = root ? std::filesystem::path(root)
                                    : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return (base / "install" / "worlds").string();
}

// The drive sits at index 3 of hub 1, behind three empty ports, which is why the expected error
// paths start with /hubs/1/ports/3/drive.
nlohmann::json LineWithDrive(const nlohmann::json& drive) {
  return {{"hubs",
           {{{"name", "root"}, {"ports", 2}},
            {{"parentHub", 0}, {"parentPort", 1}, {"ports", {nullptr, nullptr, nullptr, {{"drive", drive}}}}}}}};
}

TEST(WorldTest, SampleWorldsLoad) {
  TempDir dir;
  std::string error;
  auto empty = World::LoadFile(WorldsDir() + "/empty.json", dir.path(), error);
  ASSERT_TRUE(empty) << error;
  EXPECT_TRUE(empty->drives().empty());
  ASSERT_EQ(empty->hubs().size(), 3u);
  // -1 stands for a hub that hangs on no other hub.
  EXPECT_EQ(empty->hubs()[0].parentHub, -1);
  EXPECT_EQ(empty->hubs()[1].portCount, 8);
  EXPECT_EQ(empty->hubs()[2].parentPort, 2);

  auto line = World::LoadFile(WorldsDir() + "/line16.json", dir.path(), error);
  ASSERT_TRUE(line) << error;
  ASSERT_EQ(line->drives().size(), 16u);
  // One product (a platform 0x3185 controller model) on both chip revisions of that platform.
  int rev1109 = 0, rev0801 = 0;
  for (Drive* d : line->drives()) {
    EXPECT_EQ(d->config().platform(), 0x3185) << d->config().id;
    // A comparison adds 1 or 0, so these two lines count the drives per chip id. Both ids carry
    // the platform in their upper 16 bits: 0x31851109 gives 0x3185.
    rev1109 += d->config().chipId == 0x31851109;
    rev0801 += d->config().chipId == 0x31850801;
  }
  EXPECT_GT(rev1109, 0);
  EXPECT_GT(rev0801, 0);
  EXPECT_EQ(line->hubs()[1].ports[0].drive->config().id, "port01");
  EXPECT_EQ(line->hubs()[2].ports[7].drive->config().id, "port16");
  // Loading alone creates the media file, in a folder named after the drive's id; no command has
  // been sent yet.
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/port16/media.img"));
}

TEST(WorldTest, FlashPartsFileMatchesTheBuiltInParts) {
  std::ifstream in(WorldsDir() + "/flash_parts.json");
  auto root = nlohmann::json::parse(in);
  const auto& builtIn = BuiltInFlashParts();
  // The parts are compared index by index, so the file and the built-in table must have the same
  // length and the same order.
  ASSERT_EQ(root["parts"].size(), builtIn.size());
  for (std::size_t i = 0; i < builtIn.size(); ++i) {
    std::string error;
    auto p = ParseFlashPart(root["parts"][i], "/parts/" + std::to_string(i), error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->name, builtIn[i].name);
    EXPECT_EQ(p->id, builtIn[i].id);
    EXPECT_EQ(p->blocks(), builtIn[i].blocks());
    EXPECT_EQ(p->sectorsPerBlock(), builtIn[i].sectorsPerBlock());
    EXPECT_EQ(p->spareBytes, builtIn[i].spareBytes);
    EXPECT_EQ(p->mlc, builtIn[i].mlc);
    EXPECT_EQ(p->listValues, builtIn[i].listValues);
    // The list values agree with the geometry.
    EXPECT_EQ(1u << p->listValues[7], p->sectorsPerPage());
    EXPECT_EQ(1u << p->listValues[8], p->blocks());
    EXPECT_EQ(1u << p->listValues[9], p->pagesPerBlock);
    // Entry 6 holds the number of 256-block groups less one and has to agree with entry 8, a power
    // of two: 4096 blocks mean 15 and 12, since (15 + 1) * 256 = 1 << 12.
    EXPECT_EQ((p->listValues[6] + 1u) * 256, p->blocks());
  }
}

TEST(WorldTest, MalformedWorldsAreRefusedWithPlaceAndProblem) {
  struct Case {
    const char* name;
    nlohmann::json world;
    // The whole message, compared exactly: the place as a path with indices from zero, a colon,
    // then the problem. A fault in the document itself has an empty path, so that message starts
    // with the colon.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"chip id", LineWithDrive({{"chipId", "0x12345678"}}), "/hubs/1/ports/3/drive/chipId: out of range"},
      {"chip id text", LineWithDrive({{"chipId", "3185x"}}), "/hubs/1/ports/3/drive/chipId: not a number"},
      {"flash part", LineWithDrive({{"flashPart", "NOPE"}}), "/hubs/1/ports/3/drive/flashPart: unknown flash part \"NOPE\""},
      {"bad block", LineWithDrive({{"flashPart", "QV29F4G08SLA"}, {"factoryBad", {4096}}}),
       "/hubs/1/ports/3/drive/factoryBad/0: out of range"},
      {"fault kind", LineWithDrive({{"faults", {{"commands", {{{"opcode", "0xC4"}, {"kind", "boom"}}}}}}}),
       "/hubs/1/ports/3/drive/faults/commands/0/kind: not \"transport\", \"check\" or \"slow\""},
      {"drive id", LineWithDrive({{"id", "../x"}}), "/hubs/1/ports/3/drive/id: not a plain folder name"},
      {"unique id length", LineWithDrive({{"uniqueIds", {{1, 2, 3}}}}),
       "/hubs/1/ports/3/drive/uniqueIds/0: not a unique id of 16 bytes"},
      {"unique id byte", LineWithDrive({{"uniqueIds", {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 256}}}}),
       "/hubs/1/ports/3/drive/uniqueIds/0/15: out of range"},
      {"produced", LineWithDrive({{"produced", 3}}), "/hubs/1/ports/3/drive/produced: not true or false"},
      {"port count", {{"hubs", {{{"ports", 16}}}}}, "/hubs/0/ports: out of range"},
      {"parent later", {{"hubs", {{{"ports", 2}, {"parentHub", 1}}, {{"ports", 2}}}}}, "/hubs/0/parentHub: must name an earlier hub"},
      {"two roots", {{"hubs", {{{"ports", 2}}, {{"ports", 2}}}}},
       "/hubs/1/hostController: that host controller has a root hub already"},
      {"hubs type", {{"hubs", 3}}, "/hubs: not a list of up to 16 hubs"},
      {"not an object", nlohmann::json::array(), ": the world is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string error;
    EXPECT_FALSE(World::Load(c.world, dir.path(), error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(WorldTest, SyntaxErrorNamesTheFileAndPlace) {
  TempDir dir;
  std::string path = dir.path() + "/w.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadFile opens it.
  std::ofstream(path) << "{\"hubs\": [ }";
  std::string error;
  EXPECT_FALSE(World::LoadFile(path, dir.path(), error));
  EXPECT_NE(error.find("w.json: syntax error at byte"), std::string::npos) << error;
}

TEST(WorldTest, KeepsSerialIgnoresMachineKeysAndDrivesKeepTheirData) {
  TempDir dir;
  nlohmann::json world = LineWithDrive({{"id", "a"}, {"chipId", "0x34170100"}, {"flashPart", "HX27G16G8T2A"}});
  world["serial"] = {{"handler", {{"port", "COM3"}}}};
  world["system"] = {{"windows", "XP"}};
  world["stateDir"] = "/somewhere";
  world["drives"] = {{"letters", "DEF"}};
  std::string error;
  auto w = World::Load(world, dir.path(), error);
  ASSERT_TRUE(w) << error;
  EXPECT_EQ(w->serial()["handler"]["port"], "COM3");
  // The top-level "drives" key set above adds nothing here: drives come from the hubs' ports.
  ASSERT_EQ(w->drives().size(), 1u);
  Drive* d = w->drives()[0];
  EXPECT_EQ(d->config().chipId, 0x34170100u);
  std::vector<std::uint8_t> data = Pattern(512, 1);
  qv::ScsiRequest q;
  // WRITE(10) of one sector at LBA 3; the READ(10) after the reload names the same sector.
  auto cdb = Cdb(0x2A, 0, 3, 0, 1);
  q.cdb = cdb;
  q.direction = qv::ScsiDirection::Out;
  q.data = data;
  ASSERT_EQ(d->Execute(q).status, 0);
  // The old world must be gone before the new one opens the same folders; a plain assignment would
  // load the second while the first still lived. The pointer d is not used past this point, and
  // the drive is fetched anew.
  w.reset();
  w = World::Load(world, dir.path(), error);
  ASSERT_TRUE(w) << error;
  std::vector<std::uint8_t> back(512);
  auto rcdb = Cdb(0x28, 0, 3, 0, 1);
  q.cdb = rcdb;
  q.direction = qv::ScsiDirection::In;
  q.data = back;
  ASSERT_EQ(w->drives()[0]->Execute(q).status, 0);
  EXPECT_EQ(back, data);
}

TEST(WorldTest, SixteenDrivesWorkInParallelOnOneBus) {
  TempDir dir;
  std::string error;
  auto line = World::LoadFile(WorldsDir() + "/line16.json", dir.path(), error);
  ASSERT_TRUE(line) << error;
  // Atomic because the listeners count events raised from several worker threads.
  std::atomic<int> events{0};
  for (Drive* d : line->drives()) d->AddListener([&](Drive&, bool) { ++events; });
  std::vector<std::thread> workers;
  // One element per worker, so the threads need no lock; the vector is read after they are joined.
  std::vector<int> failures(16, 0);
  for (int i = 0; i < 16; ++i) {
    workers.emplace_back([&, i] {
      Drive* d = line->drives()[i];
      for (std::uint32_t lba = 0; lba < 64; ++lba) {
        // The seed changes with every step of a drive, so a read from a neighbouring step would
        // not pass for the right one. It reaches at most 15 + 63 = 78 and fits the byte.
        auto data = Pattern(4096, static_cast<std::uint8_t>(i + lba));
        std::vector<std::uint8_t> back(4096);
        // Here lba counts steps of 4096 bytes, or 8 sectors: step 63 covers sectors 504 to 511.
        auto w = Cdb(0x2A, 0, lba * 8, 0, 8), r = Cdb(0x28, 0, lba * 8, 0, 8);
        qv::ScsiRequest q;
        q.cdb = w;
        q.direction = qv::ScsiDirection::Out;
        q.data = data;
        if (d->Execute(q).status != 0) ++failures[i];
        q.cdb = r;
        q.direction = qv::ScsiDirection::In;
        q.data = back;
        if (d->Execute(q).status != 0 || back != data) ++failures[i];
      }
      // Drives 0, 4, 8 and 12 leave and return once their transfers are done. Four drives with two
      // events each make the 8 expected at the end.
      if (i % 4 == 0) d->Pull(), d->Plug();
    });
  }
  // Ticks the world while the workers are transferring, so both run against the same drives at
  // once.
  std::thread ticker([&] {
    for (int k = 0; k < 100; ++k) line->Tick();
  });
  for (auto& t : workers) t.join();
  ticker.join();
  EXPECT_EQ(failures, std::vector<int>(16, 0));
  EXPECT_EQ(events.load(), 8);
}

}  // namespace
}  // namespace emu::test
