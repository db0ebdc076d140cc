// Edition 1.3's file-copy test on an emulated drive whose volume mkfs.fat made: the test files
// come and go, the volume stays clean, and the skips give 1.3's results.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "emulator/drive.h"
#include "emulator/world.h"
#include "testing/fat_judges/fat_tools.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "production/edition13/finish/rw_test13.h"
#include "testing/emulated_world/world_on_machine.h"

namespace {

using nlohmann::json;

// Runs the file-copy step for port 1 against a FAT16 volume held in an image file on an emulated
// machine. MakeVolume writes the drive's state and image, installs a world around them, waits for
// a drive letter, and ties the port record, configuration and pattern together in ctx. The tests
// then adjust these and compare the step's return value with the port's error code. MakeVolume has
// to come first, since ports is null and ctx has no configuration until it has run.
class FileCopy13Test : public ::testing::Test {
 protected:
  // Runs even when MakeVolume gave up before creating ports, hence the null check.
  void TearDown() override {
    if (ports) ports->CloseAllPorts();
  }
  void MakeVolume(std::uint32_t sectors) {
    folder = scope.stateDir() + "/world/copy";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/state.json") << json{{"capacitySectors", sectors}}.dump();
    shape.fatBits = 16;
    shape.sectors = sectors;
    shape.sectorsPerCluster = 1;
    fattest::MakeImage(Image(), shape);
    json drive = {{"id", "copy"}, {"serial", "QVCOPY1"}, {"flashPart", "QV29F4G08SLA"}};
    json root = {{"hubs", json::array({{{"name", "ROOT"}, {"ports", json::array({{{"drive", drive}}})}}})}};
    std::string error;
    world = qvtest::InstallWorld(scope, root, error);
    ASSERT_TRUE(world) << error;
    // Machine time stepped until the drive has booted and its volume holds a letter.
    auto letter = scope.emulated()->devices()->LetterOf(world->hubs()[0].ports[0].drive);
    // At most 600 steps of 100, so a drive that never gets a letter ends in the assertion below
    // and not in an endless loop.
    for (int step = 0; !letter && step < 600; ++step) {
      scope.machine().clock().Advance(100);
      letter = scope.emulated()->devices()->LetterOf(world->hubs()[0].ports[0].drive);
    }
    ASSERT_TRUE(letter);
    ports = std::make_unique<PORT_TABLE>();
    ports->ResetAll();
    // The step reaches the volume through its letter: letter E gives the path \\.\E:.
    std::snprintf((*ports)[1].szDevicePath, sizeof(*ports)[1].szDevicePath, "\\\\.\\%c:", *letter);
    (*ports)[1].nTransportMode = 1;
    cfg = ::PRODUCTION_CONFIG{};
    cfg.RW_TEST_TYPE = "File Copy";
    ctx.config = &cfg;
    ctx.ports = ports.get();
    ctx.testPattern = pattern.data();
  }
  std::string Image() const { return folder + "/media.img"; }
  std::uint64_t FreeSectors() { return fattest::FsckFreeBytes(fattest::Fsck(Image(), shape).output, 512) / 512; }

  platform::ScopedMachine scope;
  std::string folder;
  fattest::ImageLayout shape;
  std::shared_ptr<emu::World> world;
  std::unique_ptr<PORT_TABLE> ports;
  ::PRODUCTION_CONFIG cfg;
  STEP_CONTEXT ctx;
  // ctx.testPattern points into this buffer, so a test may overwrite the bytes but must not resize
  // it after MakeVolume.
  std::vector<BYTE> pattern = std::vector<BYTE>(4096 * 512, 0x3C);
};

TEST_F(FileCopy13Test, FilesAreWrittenReadBackAndDeleted) {
  MakeVolume(12000);
  const std::uint64_t before = FreeSectors();
  ASSERT_GT(before, 1024u);
  std::mt19937 g(3);
  for (auto& b : pattern) b = static_cast<BYTE>(g());
  EXPECT_EQ(e13::RunFileCopyTest(ctx, 1), 0);
  EXPECT_EQ((*ports)[1].nErrorCode, 0);
  world.reset();
  const auto fsck = fattest::Fsck(Image(), shape);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // With one sector per cluster, even a one-byte file left behind would lower the free count.
  EXPECT_EQ(FreeSectors(), before) << "no test file stays";
}

TEST_F(FileCopy13Test, SkipsAndTurnedOff) {
  MakeVolume(12000);
  // One condition is set at a time and cleared before the next, so each result has a single cause.
  ctx.eraseSelected = true;
  EXPECT_EQ(e13::RunFileCopyTest(ctx, 1), 1);
  ctx.eraseSelected = false;
  cfg.RW_TEST_TYPE = "Quick Test";
  EXPECT_EQ(e13::RunFileCopyTest(ctx, 1), -1);
  cfg.RW_TEST_TYPE = "File Copy";
  ctx.idle = true;
  EXPECT_EQ(e13::RunFileCopyTest(ctx, 1), -1);
  ctx.idle = false;
  (*ports)[1].nErrorCode = 41;
  EXPECT_EQ(e13::RunFileCopyTest(ctx, 1), -2);
  // The skip must not replace the earlier failure's code.
  EXPECT_EQ((*ports)[1].nErrorCode, 41);
}

}  // namespace
