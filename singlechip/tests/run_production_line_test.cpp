// A whole production pass of the sample working folder over the sample 16-port line, through the
// real steps: identify, LLF by each of the three engines, U block, code swap, write test, format and
// pre-copy. Judged from outside: fsck.fat -n and mdir of every drive's volume, the serial number
// each drive keeps in its U block, its LED and tag, and the counters and log read back from the folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "emulator/drive.h"
#include "emulator/single_chip.h"
#include "emulator/world.h"
#include "testing/fat_judges/fat_tools.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/message_box.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "platform/win/sync.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/res/resources.h"
#include "singlechip/tests/support/sc_line.h"
#include "testing/emulated_world/world_on_machine.h"

namespace {

namespace fs = std::filesystem;
using fattest::ImageLayout;
using fattest::ToolResult;
using platform::ui::TestDriver;

class RunProductionLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fattest::Run("command -v mdir >/dev/null && (command -v fsck.fat || test -x /usr/sbin/fsck.fat || "
                     "test -x /sbin/fsck.fat) >/dev/null")
            .status != 0)
      GTEST_SKIP() << "mtools and dosfstools are needed to judge the volumes";
    RegisterMpToolV1Resources();
    std::ifstream in(QV_SC_WORLD);
    ASSERT_TRUE(in);
    const nlohmann::json doc = nlohmann::json::parse(in);
    std::string error;
    // The drives' flash and bus times pass on the machine's clock, as in the program.
    world = qvtest::InstallWorld(scope, doc, error, true);
    ASSERT_TRUE(world) << error;
    scope.machine().clock().SetSpeed(doc["system"]["clock"]["speed"].get<double>());
    for (int port = 1; port <= 16; ++port) ASSERT_NE(LetterOf(Drive(port)), 0) << port;

    dir = fs::path(tmp.path()) / "line";
    fs::copy(QV_SC_INSTALL, dir, fs::copy_options::recursive);
    char previous[MAX_PATH] = {};
    GetCurrentDirectory(sizeof previous, previous);
    before = previous;
    ASSERT_TRUE(SetCurrentDirectory(dir.string().c_str()));
    std::memcpy(savedWorkingDirectory, g_workingDirectory, sizeof savedWorkingDirectory);
    GetCurrentDirectory(sizeof g_workingDirectory, g_workingDirectory);
  }
  void TearDown() override {
    g_runActive = false;
    if (!before.empty()) SetCurrentDirectory(before.c_str());
    std::memcpy(g_workingDirectory, savedWorkingDirectory, sizeof savedWorkingDirectory);
    g_currentConfigName.clear();
  }
  emu::Drive* Drive(int port) { return world->hubs()[1 + (port - 1) / 8].ports[(port - 1) % 8].drive; }
  char LetterOf(emu::Drive* drive) {
    for (int i = 0; i < 100; ++i) {
      if (auto l = scope.emulated()->devices()->LetterOf(drive)) return *l;
      scope.machine().clock().SleepMs(100);
    }
    return 0;
  }
  std::string Log() {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".LOG") return sctest::Slurp(e.path().string());
    return {};
  }

  platform::ScopedMachine scope;
  std::shared_ptr<emu::World> world;
  fattest::TempDir tmp;
  fs::path dir;
  std::string before;
  char savedWorkingDirectory[256] = {};
};

TEST_F(RunProductionLine, EachEngineFormatsItsDriveAndEveryVolumeIsClean) {
  const std::string config = (dir / "QV4736AB_SLC_128M.cfg").string();
  ASSERT_EQ(sctest::ConfigValue(config, "[TAGNAME_PASS]"), "0");
  ASSERT_EQ(sctest::ConfigValue(config, "[TAGNAME_SN]"), "QV4736000000000000000001");
  CMpToolV1Dlg dlg;
  platform::ui::WhenDialogShown(102, [&](CWnd* shown) {
    TestDriver d(shown);
    // Without Auto Scan: the scan ends before the run.
    d.Press(1123);
    EXPECT_TRUE(TestDriver::PumpUntil(
        [&] { return !dlg.autoScanThread || WaitForSingleObject(dlg.autoScanThread, 0) == WAIT_OBJECT_0; }, 20000));
    ASSERT_TRUE(d.Enabled(1023)) << "Auto-LLF with the sample configuration loaded";
    const int ended = dlg.runThreadsEnded;
    d.Press(1023);
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return dlg.runThreadsEnded > ended; }, 600000));

    std::set<std::string> serials;
    for (int port = 1; port <= 16; ++port) {
      SCOPED_TRACE("port " + std::to_string(port));
      emu::Drive* drive = Drive(port);
      // The size the drive itself reports once formatted.
      const std::uint64_t sectors = drive->capacitySectors();
      EXPECT_EQ(dlg.TileStateOf(port), CMpToolV1Dlg::kTilePass);
      EXPECT_NE(d.Text(OverlayId(port)).find("Size: " + std::to_string(sectors * 512 / 1048576) + " MB"),
                std::string::npos)
          << d.Text(OverlayId(port));
      EXPECT_EQ(drive->singleChip()->ledLevel(), 100);
      EXPECT_EQ(drive->singleChip()->Memory(0x1D5), 0xFF) << "without Auto Scan the tag is cleared";
      // The serial number the drive keeps in its U block (info sector 1, bytes 18-42), as stored.
      const std::string uBlock = sctest::Slurp(drive->stateFolder() + "/info/001.bin");
      ASSERT_EQ(uBlock.size(), 512u);
      const std::string serial(uBlock.c_str() + 18, strnlen(uBlock.c_str() + 18, 25));
      EXPECT_EQ(serial.size(), 24u) << serial;
      serials.insert(serial);

      // The volume as fsck.fat and mtools see it: the whole LBA store, a FAT volume from sector 0.
      const std::string image = tmp / ("port" + std::to_string(port) + ".img");
      fs::copy_file(drive->stateFolder() + "/media.img", image, fs::copy_options::overwrite_existing);
      fs::resize_file(image, sectors * 512);
      ImageLayout shape;
      shape.sectors = static_cast<std::uint32_t>(sectors);
      ToolResult fsck = fattest::Fsck(image, shape);
      EXPECT_EQ(fsck.status, 0) << fsck.output;
      ToolResult listing = fattest::Mtools("mdir", image, shape, "-b ::");
      EXPECT_EQ(listing.status, 0) << listing.output;
      EXPECT_FALSE(listing.output.empty()) << "the pre-copy folder's files are listed";
      fs::remove(image);
    }
    EXPECT_EQ(serials.size(), 16u) << "every drive keeps its own serial number";
    EXPECT_EQ(serials.count("QV4736000000000000000001"), 1u);
    EXPECT_EQ(serials.count("QV4736000000000000000016"), 1u);
    EXPECT_EQ(sctest::ConfigValue(config, "[TAGNAME_PASS]"), "16");
    EXPECT_EQ(sctest::ConfigValue(config, "[TAGNAME_FAIL]"), "0");
    EXPECT_EQ(sctest::ConfigValue(config, "[TAGNAME_SN]"), "QV4736000000000000000017") << "the next serial text";
    const std::string log = Log();
    EXPECT_EQ(log.rfind("<<< ----- >>> : ", 0), 0u) << "the start line first";
    EXPECT_NE(log.find("Start" + std::string(104, '-') + "\r\n"), std::string::npos);
    for (int port = 1; port <= 16; ++port)
      EXPECT_NE(log.find("<<< USB " + std::to_string(port) + " >>> : Global error code is 0\r\n"), std::string::npos)
          << port;
    const std::size_t endLine = log.rfind("<<< ----- >>> : ");
    EXPECT_NE(endLine, 0u) << "an end line besides the start line";
    EXPECT_GT(endLine, log.rfind("Global error code is")) << "the end line after every port's block";
    EXPECT_FALSE(d.Text(1141).empty()) << "end time shown";
    dlg.EndDialog(IDABORT);
  });
  dlg.DoModal();
}

}  // namespace
