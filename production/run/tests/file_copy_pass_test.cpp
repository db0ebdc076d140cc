// A production pass whose configuration selects the file-copy test: every drive passes, the test's
// files went through the drive's volume and none is left, and the volume is clean for fsck.fat.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/byte_order.h"
#include "testing/fat_judges/fat_tools.h"
#include "production/run/tests/support/line_pass.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::TestDriver;

void SetTag(std::string& cfg, const std::string& tag, const std::string& value) {
  std::size_t at = cfg.find("[" + tag + "]");
  ASSERT_NE(at, std::string::npos) << tag;
  at = cfg.find('\n', at) + 1;
  while (cfg.compare(at, 2, "//") == 0) at = cfg.find('\n', at) + 1;
  const std::size_t end = cfg.find_first_of("\r\n", at);
  cfg.replace(at, end - at, value);
}

class FileCopyPassTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    std::string cfg = folder_->Read(kConfig);
    // The drives carry no parameter copy of their own: the user density leaves it unchecked.
    SetTag(cfg, "TAGNAME_CARD_SIZE_MODE", "1");
    SetTag(cfg, "TAGNAME_RW_TEST_TYPE", "File Copy");
    SetTag(cfg, "TAGNAME_RW_TEST_PERCENT", "0");
    folder_->Write(kConfig, cfg);
    scoped_.machine().clock().SetSpeed(60);
    // At sixty times real speed the tool's 20 s LLF limit is a third of a real second: too little
    // for drives formatting at once on a loaded machine.
    g_ToolSettings.LLFTimeOut = 600;
    // The restart after the format waits by the device layer's copy of the limit.
    g_DeviceSettings.nLlfTimeOut = g_ToolSettings.LLFTimeOut;
  }

  // Drives on ports 1..n of hub A.
  void LoadLine(int n) {
    json a = Hub(kHubA, 1, {}), b = Hub(kHubB, 2, {});
    for (int port = 1; port <= n; ++port)
      a["ports"][port - 1] = json{{"drive", Drive("FC" + std::to_string(port), "0x31851109", {{"id", "fc" + std::to_string(port)}})}};
    Load(json::array({a, b}));
  }

  std::vector<int> Pass(int n) {
    std::vector<int> codes;
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(WaitFor([&] {
        if (dlg.DrivesFound() != n) return false;
        for (int port = 1; port <= n; ++port)
          if (!d.Visible(kPortTileIds[port].field) || dlg.m_ports[port].szDevicePath[0] == 0) return false;
        return true;
      }));
      ASSERT_EQ(std::string(dlg.m_config.RW_TEST_TYPE.GetString()), "File Copy");
      ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
      ASSERT_TRUE(WaitFor([&] { return !dlg.RunThreadActive(); }));
      for (int port = 1; port <= n; ++port) codes.push_back(dlg.m_ports[port].nErrorCode);
    });
    return codes;
  }
};

// The volume of the drive's LBA store as the formatter's MBR places it (partition entry 1 at 446),
// the MBR being the first sector of a volume that starts at `volumeStart`.
fattest::ImageLayout VolumeOf(const std::string& image, std::uint32_t volumeStart = 0) {
  std::uint8_t mbr[512] = {};
  std::ifstream(image, std::ios::binary).seekg(std::streamoff(volumeStart) * 512).read(reinterpret_cast<char*>(mbr), sizeof mbr);
  fattest::ImageLayout shape;
  shape.partitioned = true;
  shape.partitionStart = volumeStart + qv::Le32(&mbr[446 + 8]);
  shape.sectors = qv::Le32(&mbr[446 + 12]);
  return shape;
}

// The first 4 bytes of an image sector, little-endian.
std::uint64_t SectorNumber(const std::string& image, std::uint64_t sector) {
  std::uint8_t b[4] = {};
  std::ifstream(image, std::ios::binary).seekg(std::streamoff(sector * 512)).read(reinterpret_cast<char*>(b), 4);
  return qv::Le32(b);
}

// The first image sector that starts with `value`, followed by sectors starting with value + 1 ..
// value + count - 1; -1 when there is none.
std::int64_t FindRun(const std::string& image, std::uint32_t value, int count) {
  std::ifstream in(image, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  for (std::uint64_t base = 0;; base += chunk.size() / 512) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i + 512 * count <= got; i += 512) {
      bool run = true;
      for (int k = 0; k < count && run; ++k)
        run = qv::Le32(reinterpret_cast<const std::uint8_t*>(&chunk[i + 512 * k])) == value + std::uint32_t(k);
      if (run) return std::int64_t(base + i / 512);
    }
    if (got < chunk.size()) return -1;
  }
}

TEST_F(FileCopyPassTest, EveryDrivePassesAndItsVolumeIsCleanWithNoTestFileLeft) {
  constexpr int kDrives = 2;
  LoadLine(kDrives);
  // The file-copy test writes through the file system: its writes are WRITE(10) of the volume's
  // data clusters after the format.
  const std::vector<int> codes = Pass(kDrives);
  if (HasFatalFailure()) return;
  EXPECT_EQ(codes, std::vector<int>(kDrives, 0));
  std::vector<std::string> images;
  for (int port = 1; port <= kDrives; ++port) images.push_back(DriveAt(1, port)->stateFolder() + "/media.img");
  world_.reset();
  for (const std::string& image : images) {
    SCOPED_TRACE(image);
    const fattest::ImageLayout shape = VolumeOf(image);
    ASSERT_GT(shape.sectors, 0u);
    const auto fsck = fattest::Fsck(image, shape);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const auto dir = fattest::Mtools("mdir", image, shape, "-b -/ ::");
    EXPECT_EQ(dir.output.find("MYFILE"), std::string::npos) << dir.output;
    // Deleting a file leaves its clusters' data: the test's n sectors (the free space less 1024)
    // lie in a row in the fresh volume, each starting with its test sector number 0 .. n - 1.
    std::uint8_t boot[512] = {};
    std::ifstream(image, std::ios::binary)
        .seekg(std::streamoff(shape.partitionStart) * 512)
        .read(reinterpret_cast<char*>(boot), sizeof boot);
    const std::uint64_t freeBytes = fattest::FsckFreeBytes(fsck.output, std::uint32_t(boot[13]) * qv::Le16(&boot[11]));
    ASSERT_NE(freeBytes, UINT64_MAX) << fsck.output;
    const std::uint64_t n = freeBytes / 512 - 1024;
    ASSERT_GT(n, 100000u);
    const std::int64_t first = FindRun(image, 1, 3);
    ASSERT_GE(first, 0) << "no sector of the test pattern on the drive";
    for (std::uint64_t s : {std::uint64_t{2}, n / 2, n - 1})
      EXPECT_EQ(SectorNumber(image, std::uint64_t(first) - 1 + s), s) << "test sector " << s;
    EXPECT_NE(SectorNumber(image, std::uint64_t(first) - 1 + n), n);
  }
}

// Two-LUN drives whose LUN 0 starts after a hidden area: until the parameter block step gives the
// drive its LUN table, the host sees the raw sectors from 0 (the read/write test's pattern, no
// volume). There is no room to test in, so the copy test writes nothing, and every drive passes with
// its formatted volumes intact.
TEST_F(FileCopyPassTest, TwoLunDrivesWithAHiddenAreaPass) {
  for (const char* hidden : {"8", "1024"}) {
    SCOPED_TRACE(std::string("HIDDEN ") + hidden);
    std::string cfg = folder_->Read(kConfig);
    SetTag(cfg, "TAGNAME_HIDDEN", hidden);
    SetTag(cfg, "TAGNAME_LUN0", "50");
    SetTag(cfg, "TAGNAME_LUN1", "50");
    folder_->Write(kConfig, cfg);
    ResetScanTopology();
    std::memset(PORT_PRESENCE_TEXT, 0, sizeof PORT_PRESENCE_TEXT);
    json a = Hub(kHubA, 1, {{1, Drive(std::string("HD") + hidden, "0x31851109", {{"id", std::string("hd") + hidden}})}});
    Load(json::array({a, Hub(kHubB, 2, {})}));
    const std::vector<int> codes = Pass(1);
    if (HasFatalFailure()) return;
    EXPECT_EQ(codes, std::vector<int>{0});
    const std::string image = DriveAt(1, 1)->stateFolder() + "/media.img";
    world_.reset();
    const fattest::ImageLayout shape = VolumeOf(image, static_cast<std::uint32_t>(std::stoul(hidden)));
    ASSERT_GT(shape.sectors, 0u);
    const auto fsck = fattest::Fsck(image, shape);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const auto dir = fattest::Mtools("mdir", image, shape, "-b -/ ::");
    EXPECT_EQ(dir.output.find("MYFILE"), std::string::npos) << dir.output;
  }
}

}  // namespace
