// The sample single-chip line install/worlds/singlechip16.json: it loads, and its 16 drives cover
// what a production line of this tool meets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/drive.h"
#include "emulator/world.h"

namespace {

// Engine type by revision and page size: QV4736AA (chip 0x0210) with large pages formats with type
// 0; QV4736AB (0x0502) with large pages type 1, with 512-byte pages type 2.
int EngineOf(std::uint32_t chipId, std::uint32_t pageSize) {
  // -1 marks a pair without an engine, chip 0x0210 with 512-byte pages. It would enter the set of
  // engines and fail the comparison with {0, 1, 2}.
  if (chipId == 0x0210) return pageSize == 512 ? -1 : 0;
  return pageSize == 512 ? 2 : 1;
}

TEST(SingleChipLineWorld, LoadsAndCoversTheThreeEnginesBothCellTypesAndBadBlocks) {
  const std::string path = QV_SC_WORLD;
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const nlohmann::json doc = nlohmann::json::parse(in);
  EXPECT_EQ(doc["system"]["clock"]["speed"], 20) << "the timing model at 20 times real time";

  std::string error;
  // The process id keeps test processes that run at the same time from sharing a state folder.
  const std::string state = ::testing::TempDir() + "/sc_line_world_" + std::to_string(::getpid());
  auto world = emu::World::Load(doc, state, error);
  ASSERT_TRUE(world) << error;
  ASSERT_EQ(world->hostControllers().size(), 1u);
  ASSERT_EQ(world->hubs().size(), 3u) << "the root hub and two 8-port hubs";
  std::set<int> engines;
  std::set<std::string> cells, serials;
  int drives = 0, factoryBad = 0, grown = 0;
  // Index 0 is the root hub, so the loop starts at 1; the two hubs behind it give 2 x 8 = 16
  // drives.
  for (std::size_t h = 1; h < world->hubs().size(); ++h) {
    const emu::HubSpec& hub = world->hubs()[h];
    EXPECT_EQ(hub.parentHub, 0);
    ASSERT_EQ(hub.portCount, 8);
    for (const auto& port : hub.ports) {
      ASSERT_NE(port.drive, nullptr) << "hub " << h << " port " << port.number;
      const emu::DriveConfig& c = port.drive->config();
      ++drives;
      engines.insert(EngineOf(c.chipId, c.part.pageSize));
      cells.insert(c.part.mlc ? "MLC" : "SLC");
      serials.insert(c.serial);
      // The cast makes the product 64 bits wide, and the shift applies after the multiplications.
      // For example, 1024 blocks x 1 chip x 64 pages x 2048 bytes is 134217728, and >> 20 turns
      // that into 128 MB.
      const std::uint64_t mb = std::uint64_t(c.part.blocks()) * c.flashCount * c.part.pagesPerBlock * c.part.pageSize >> 20;
      EXPECT_GE(mb, 16u) << c.id;
      EXPECT_LE(mb, 256u) << c.id << ": tens of MB keep a pass short";
      EXPECT_TRUE(c.timing.enabled) << c.id;
      // Adds 1 for a drive whose list is not empty, so this counts drives and not bad blocks.
      factoryBad += !c.factoryBad.empty();
      grown += !c.singleChip.grownDefects.empty();
    }
  }
  EXPECT_EQ(drives, 16);
  EXPECT_EQ(engines, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(cells, (std::set<std::string>{"MLC", "SLC"}));
  // The set drops duplicates, so two drives sharing a serial would leave fewer than 16.
  EXPECT_EQ(serials.size(), 16u);
  EXPECT_GE(factoryBad, 2);
  EXPECT_GE(grown, 2);
  // The world is destroyed before its state folder is deleted, so it cannot still be using the
  // files there.
  world.reset();
  std::filesystem::remove_all(state);
}

}  // namespace
