// Edition 1.3's finishing steps one after the other, in the worker's order, on drives the
// emulator's own harness low-level formatted: every drive passes, its block names it and its
// volume is clean under fsck.fat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "production/device/handler_protocol.h"
#include "production/device/port_open.h"
#include "testing/production/device/emulated_port.h"
#include "production/edition13/finish/content13.h"
#include "production/edition13/finish/format_step13.h"
#include "production/edition13/finish/port_result13.h"
#include "production/edition13/finish/rw_test13.h"
#include "production/edition13/finish/usb_param_step13.h"
#include "testing/production/format/format_fixture.h"

namespace {

// Takes emulated drives through the finishing steps and judges both the reported results and the
// volumes left behind. A shared STEP_CONTEXT carries the configuration, locks and counters, while
// each port's record carries its sizes and error code from one step to the next. ShowPortResult
// runs after the other steps and turns the record into lamp, route, handler and log output.
// ReadLba fetches sectors through the fixture's current harness, and SaveVolume builds on it to
// give the FAT tools an image file.
class FinishChain13Test : public qvtest::EmulatedPort {
 protected:
  // Sends a SCSI READ(10), opcode 0x28, and expects count * 512 bytes back. The count is 16 bits
  // wide, so longer ranges have to be read in pieces. A failed read is recorded with its sector
  // and the test carries on.
  std::vector<std::uint8_t> ReadLba(std::uint32_t lba, std::uint16_t count) {
    auto reply = harness->In(emu::test::Cdb(0x28, 0, lba, 0, count), std::size_t{count} * 512);
    EXPECT_TRUE(reply.ok()) << lba;
    return reply.data;
  }
  // The volume at `start` into an image of its partition's size (its first `sectors` sectors).
  std::string SaveVolume(std::uint32_t start, std::uint32_t sectors) {
    const auto mbr = ReadLba(start, 1);
    // The first partition entry of an MBR holds its start at byte 454 and its length at byte 458.
    // The start counts from this MBR's own sector, which is why the reads below add `start` to it.
    const std::uint32_t ps = qv::Le32(&mbr[454]), psize = qv::Le32(&mbr[458]);
    const std::string image = dir->path() + "/chain.img";
    const int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    // The file gets the partition's full length although only its beginning is copied; the rest
    // reads as zeros. The tools thus see an image as long as the volume claims to be.
    EXPECT_EQ(::ftruncate(fd, off_t{psize} * 512), 0);
    for (std::uint32_t s = 0; s < std::min(sectors, psize); s += 128) {
      // The last piece is cut to what remains: for 40000 sectors the loop ends with 64 sectors at
      // 39936.
      const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(128, std::min(sectors, psize) - s));
      const auto data = ReadLba(start + ps + s, n);
      EXPECT_EQ(::pwrite(fd, data.data(), data.size(), off_t{s} * 512), static_cast<ssize_t>(data.size()));
    }
    ::close(fd);
    return image;
  }
};

TEST_F(FinishChain13Test, EveryStepInTheWorkersOrderLeavesAPassedDrive) {
  for (const char* tool : {"fsck.fat", "mdir"})
    if (!qvtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  std::vector<BYTE> pattern(4096 * 512);
  std::mt19937 g(11);
  for (auto& b : pattern) b = static_cast<BYTE>(g());
  for (const std::uint32_t chip : {0x31850801u, 0x31851109u, 0x34170100u}) {
    SCOPED_TRACE(chip);
    Make(chip, true);
    ASSERT_TRUE(ports->OpenPort(1));
    record().dwSectorCount = static_cast<DWORD>(drive().capacitySectors());
    ::PRODUCTION_CONFIG cfg{};
    SetFixedText(cfg.SN_MODE, "2");
    SetFixedText(cfg.SN, "QV0001");
    SetFixedText(cfg.VENDOR_NAME, "ACME");
    SetFixedText(cfg.PRODUCT_NAME, "Flash Disk");
    SetFixedText(cfg.PRODUCT_REVISION, "1.00");
    SetFixedText(cfg.MAX_CURRENT, "500");
    SetFixedText(cfg.FAIL, "0");
    cfg.passCount = 0, cfg.failCount = 0;
    cfg.RW_TEST_TYPE = "Quick Test", cfg.RW_TEST_PERCENT = "0";
    cfg.FORMAT_TYPE = "Auto", cfg.FORMAT_TYPE2 = "Auto", cfg.LABEL = "LINE13", cfg.LABEL2 = "SECOND";
    cfg.HIDDEN = "0", cfg.LUN0 = "70", cfg.LUN0_PRIVATE = "0", cfg.LUN1_PRIVATE = "0";
    cfg.CDROM = "0", cfg.CDROM_IMG_SIZE = "0", cfg.PRECOPY = "1";
    cfg.DISK_TYPE = "Removable", cfg.DISK_TYPE2 = "Removable", cfg.WP = "0", cfg.WP2 = "0";
    cfg.PRIVATE_WP = "0", cfg.PRIVATE_WP2 = "0", cfg.HARDWARE_WP = "0", cfg.AUTORUN_COUNT = "0";
    cfg.AES_KEY_LENGTH = "128", cfg.LUN0_PRIVATE_PWD = "480627", cfg.LUN0_PRIVATE_PWD_HINT = "480627";
    const std::filesystem::path tree = std::filesystem::path(dir->path()) / "tree";
    std::filesystem::create_directories(tree / "docs");
    std::ofstream(tree / "readme.txt") << "edition 1.3\n";
    // 5000 bytes need ten sectors, so the copy has to deal with a file longer than one sector as
    // well as with a subfolder.
    std::ofstream(tree / "docs" / "manual.txt") << std::string(5000, 'm');
    cfg.LUN0_PRECOPY_PATH = tree.string().c_str();

    CSemaphore serialLock{1, 1}, rwLock{1, 1};
    CString lastSerial;
    std::mt19937 random{1};
    std::atomic<int> stop{0};
    std::atomic<DWORD> counts[256] = {};
    STEP_CONTEXT ctx;
    ctx.config = &cfg;
    ctx.ports = ports.get();
    ctx.serialLock = &serialLock;
    ctx.lastSerial = &lastSerial;
    ctx.serialRandom = &random;
    ctx.useIni = false;
    ctx.stopRequest = &stop;
    ctx.rwTestLock = &rwLock;
    ctx.testPattern = pattern.data();
    ctx.codeCounts = counts;
    // The route record and handler text live outside the fixture and keep their content between
    // loop passes. Without clearing them, the second chip's exact comparison with " 00" would also
    // see the first chip's group.
    StationRouteRecord().clear();
    ClearHandlerCodeText();

    // Success is not one common value: this check gives 1, the parameter block gives true, and the
    // read/write, format and pre-copy steps give 0.
    EXPECT_EQ(e13::VerifyIspBlock(ctx, 1, llf->block().data()), 1);
    EXPECT_EQ(e13::RunRwTest(ctx, 1), 0);
    DEVICE_TOOL tool;
    EXPECT_EQ(e13::FormatPortDisk(ctx, 1, tool), 0);
    EXPECT_EQ(e13::RunPreCopy(ctx, 1), 0);
    EXPECT_EQ(e13::RunFileCopyTest(ctx, 1), -1) << "not a file-copy configuration";
    EXPECT_TRUE(e13::WriteUsbParameterBlock(ctx, 1));
    // Stops here on any recorded error, because the expectations below describe a passed port
    // only.
    ASSERT_EQ(record().nErrorCode, 0);
    // Besides returning the view, this call extends the handler text and raises cfg.passCount, so
    // it is made once per port.
    const e13::PORT_RESULT_VIEW v = e13::ShowPortResult(ctx, 1);
    // Serials are 24 characters long: the six of QV0001 after 18 zeros.
    const std::string serial = std::string(18, '0') + "QV0001";
    EXPECT_EQ(v.lamp, e13::kLampPass13);
    EXPECT_EQ(v.routeEntry, "Dut 1," + serial + ",P,0;");
    EXPECT_EQ(HandlerCodeText(), " 00");
    EXPECT_EQ(v.logLine, serial + ",1,P");
    EXPECT_EQ(cfg.passCount, 1);

    const auto fsck = qvtest::RunTool("fsck.fat -n " + SaveVolume(0, 40000));
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    // The -/ option makes mdir descend into folders, so finding manual.txt shows that docs was
    // copied too. This must come before LUN 1's volume is saved, which overwrites the same
    // chain.img.
    const auto mdir = qvtest::RunTool("mdir -/ -b -i " + dir->path() + "/chain.img ::");
    EXPECT_NE(mdir.output.find("manual.txt"), std::string::npos) << mdir.output;
    // LUN0 is 70, which leaves LUN 1 a share of the drive. The excluded chip is formatted as a
    // single volume and has no second one to check.
    if (chip != 0x31850801) {
      EXPECT_GT(record().dwLun1Size, 0u);
      EXPECT_EQ(qvtest::RunTool("fsck.fat -n " + SaveVolume(record().dwLun1Start, 40000)).exitCode, 0) << "LUN 1's volume";
    }
  }
}

// Four ports' workers at once, each through the steps after the low-level format, then the run's
// results one port after the other: distinct consecutive serials, one route entry and one
// handler group per port, clean volumes.
TEST_F(FinishChain13Test, FourWorkersSideBySide) {
  for (const char* tool : {"fsck.fat"})
    if (!qvtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Make(0x31851109, false);
  std::vector<std::unique_ptr<emu::test::TempDir>> dirs;
  std::vector<std::unique_ptr<emu::test::DriveHarness>> drives;
  // Entry port - 1 is that port's drive. Entry 0 is the fixture's own harness and the others are
  // owned by `drives`, so these pointers are plain references without ownership.
  std::vector<emu::test::DriveHarness*> all = {harness.get()};
  for (int port = 2; port <= 4; ++port) {
    dirs.push_back(std::make_unique<emu::test::TempDir>());
    drives.push_back(std::make_unique<emu::test::DriveHarness>(
        emu::test::DriveHarness::DefaultConfig(port == 3 ? 0x34170100 : 0x31851109), dirs.back()->path()));
    all.push_back(drives.back().get());
    const std::string path = "\\\\?\\usb#vid_2c5a&pid_7d3b#qv100" + std::to_string(port) + "#{b9e8b13d}";
    // The harness owns its drive, so this shared_ptr gets a deleter that does nothing; the default
    // one would delete an object it does not own.
    device->registry->AddScsiDevice(path, std::shared_ptr<qv::ScsiTransport>(&drives.back()->drive(),
                                                                             [](qv::ScsiTransport*) {}));
    PORT_RECORD& r = (*ports)[port];
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", path.c_str());
    r.nTransportMode = 1;
    r.dwChipId = port == 3 ? 0x34170100 : 0x31851109;
  }
  for (int port = 1; port <= 4; ++port)
    (*ports)[port].dwSectorCount = static_cast<DWORD>(all[static_cast<std::size_t>(port - 1)]->drive().capacitySectors());
  std::vector<BYTE> pattern(4096 * 512, 0xA5);
  ::PRODUCTION_CONFIG cfg{};
  SetFixedText(cfg.SN_MODE, "2");
  SetFixedText(cfg.SN, "QV0001");
  SetFixedText(cfg.FAIL, "0");
  cfg.passCount = 0, cfg.failCount = 0;
  cfg.RW_TEST_TYPE = "Quick Test", cfg.RW_TEST_PERCENT = "1";
  cfg.FORMAT_TYPE = "Auto", cfg.FORMAT_TYPE2 = "Auto", cfg.LABEL = "SIDE", cfg.LABEL2 = "BYSIDE";
  cfg.HIDDEN = "0", cfg.LUN0 = "100", cfg.LUN0_PRIVATE = "0", cfg.LUN1_PRIVATE = "0";
  cfg.CDROM = "0", cfg.CDROM_IMG_SIZE = "0", cfg.PRECOPY = "0", cfg.AES_KEY_LENGTH = "128";
  // A count of one out of one lets a single worker at a time hold each semaphore, whichever port
  // it serves.
  CSemaphore serialLock{1, 1}, rwLock{1, 1};
  CString lastSerial;
  std::mt19937 random{1};
  std::atomic<int> stop{0};
  STEP_CONTEXT ctx;
  ctx.config = &cfg;
  ctx.ports = ports.get();
  ctx.serialLock = &serialLock;
  ctx.lastSerial = &lastSerial;
  ctx.serialRandom = &random;
  ctx.useIni = false;
  ctx.stopRequest = &stop;
  ctx.rwTestLock = &rwLock;
  ctx.testPattern = pattern.data();
  std::vector<std::thread> workers;
  // The port number is captured by value because the loop goes on changing it, while ctx is shared
  // by reference. The workers check nothing themselves: failures stay in their records' nErrorCode
  // and are looked at after the join.
  for (int port = 1; port <= 4; ++port)
    workers.emplace_back([&ctx, port] {
      DEVICE_TOOL tool;
      e13::RunRwTest(ctx, port);
      e13::FormatPortDisk(ctx, port, tool);
      e13::RunPreCopy(ctx, port);
      e13::WriteUsbParameterBlock(ctx, port);
    });
  // The records may be read only once all workers are done with them, and ctx must outlive the
  // threads that refer to it.
  for (auto& w : workers) w.join();
  StationRouteRecord().clear();
  ClearHandlerCodeText();
  // Which port takes which number depends on thread timing, so the serials are compared as a set.
  // Two ports with the same serial would leave fewer than four entries and fail the comparison.
  std::set<std::string> serials;
  for (int port = 1; port <= 4; ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ((*ports)[port].nErrorCode, 0);
    const e13::PORT_RESULT_VIEW v = e13::ShowPortResult(ctx, port);
    EXPECT_EQ(v.lamp, e13::kLampPass13);
    // The log line starts with the 24-character serial, followed by the port and the verdict.
    serials.insert(v.logLine.substr(0, 24));
  }
  const std::string z18(18, '0');
  EXPECT_EQ(serials, (std::set<std::string>{z18 + "QV0001", z18 + "QV0002", z18 + "QV0003", z18 + "QV0004"}));
  EXPECT_EQ(HandlerCodeText(), " 00 00 00 00");
  EXPECT_EQ(std::count(StationRouteRecord().begin(), StationRouteRecord().end(), ';'), 4);
  EXPECT_EQ(cfg.passCount, 4);
  for (std::size_t i = 1; i < all.size(); ++i) {
    // ReadLba goes through `harness`, so each port's drive is swapped in for the check and back
    // out afterwards. With i = 1 this is drives[0], port 2. After the loop `harness` is port 1's
    // again, as the last check needs.
    harness.swap(drives[i - 1]);
    const auto fsck = qvtest::RunTool("fsck.fat -n " + SaveVolume(0, 40000));
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    harness.swap(drives[i - 1]);
  }
  EXPECT_EQ(qvtest::RunTool("fsck.fat -n " + SaveVolume(0, 40000)).exitCode, 0);
}

}  // namespace
