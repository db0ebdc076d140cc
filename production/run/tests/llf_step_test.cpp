// The low-level format step on emulated drives: the dialog scans them as an operator would see
// them, then each port's worker runs RunLlf; the drives' own model judges what they were sent.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <cstring>
#include <functional>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/image_header.h"
#include "platform/ui/test_driver.h"
#include "production/device/topology.h"
#include "production/run/res/resource.h"
#include "testing/production/run/hung_job_skipper.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using emu::EmuImageJob;
using platform::ui::TestDriver;

struct Platform {
  const char* config;  // sample configuration of the controller
  const char* chip;
  const char* part;
};
const Platform k1109{"QV4764_SLC_4G", "0x31851109", "QV29F4G08SLA"};
const Platform k0801{"QV4769_SLC_8G_CDROM", "0x31850801", "QV29F8G08SLB"};
const Platform k3417{"QV4752_MLC_16G", "0x34170100", "HX27G16G8T2A"};
// Parameters print as their names, so that the test names stay the same from build to build.
void PrintTo(const Platform& p, std::ostream* os) { *os << p.chip; }

class LlfStepTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    scoped_.machine().clock().SetSpeed(200);
    // At this speed default.ini's 20 s limit of the polls and the restart is 0.1 s of real time: a
    // worker that a loaded machine holds back that long times out a job that has ended or a drive
    // that is back. 400 s leaves it two real seconds; a job that never ends is skipped past its
    // time-out instead (HungJobSkipper).
    g_ToolSettings.LLFTimeOut = 400;
    g_DeviceSettings.nLlfTimeOut = 400;
  }
  void UseConfig(const char* name) { folder_->Write("current_config.txt", name); }
  void Hubs(const std::vector<json>& drives) {
    std::initializer_list<std::pair<int, json>> none;
    (void)none;
    json hub = Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {});
    for (std::size_t i = 0; i < drives.size(); ++i) hub["ports"][i] = json{{"drive", drives[i]}};
    Load(json::array({hub}));
  }
  // Waits for the scan to identify every drive, pauses it and runs the step on the ports at once,
  // each on its own worker that leaves the run when its step ends.
  // before runs once the scan stands still.
  void Format(TestProductionToolDlg& dlg, TestDriver& d, std::vector<int> ports,
              const std::function<void()>& before = {}) {
    // The scan thread writes the port records: they are read only while it stands still.
    ASSERT_TRUE(WaitFor([&] {
      if (!dlg.PauseScanThread()) return false;
      const bool matched =
          std::all_of(ports.begin(), ports.end(), [&](int p) { return dlg.m_ports[p].nFlashMatched == 1; });
      if (!matched) dlg.ResumeScanThread();
      return matched;
    }));
    if (before) before();
    g_RunFlags.llfDoneCount = 0;
    g_RunFlags.runningPortCount = static_cast<LONG>(ports.size());
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int p : ports)
      workers.emplace_back([&dlg, &done, p] {
        // The worker's first step leaves the port open.
        dlg.m_ports.OpenPort(p);
        dlg.RunLlf(p);
        --g_RunFlags.runningPortCount;
        ++done;
      });
    const bool finished = WaitFor([&] { return done.load() == static_cast<int>(ports.size()); });
    for (auto& w : workers) w.join();
    ASSERT_TRUE(finished);
  }
};

class LlfChipTest : public LlfStepTest, public ::testing::WithParamInterface<Platform> {};

TEST_P(LlfChipTest, FormatsTheDrive) {
  const Platform& p = GetParam();
  UseConfig(p.config);
  Hubs({Drive("S1", p.chip, {{"flashPart", p.part}})});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    Format(dlg, d, {1});
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 0);
    EXPECT_EQ(dlg.m_ports[1].nSecondaryCode, 0);
    emu::Drive* drive = DriveAt(1, 1);
    EXPECT_EQ(dlg.m_ports[1].dwSectorCount, drive->capacitySectors());
    EXPECT_TRUE(drive->layout().valid);
  });
}

INSTANTIATE_TEST_SUITE_P(Chips, LlfChipTest, ::testing::Values(k1109, k0801, k3417),
                         [](const auto& info) { return std::string(info.param.chip + 2); });

// Card-size grading on platform 3185: the erase code and LLF part 1 run a second time with the
// graded block; mode 2 takes the larger of the bad-block share and the block's own figure.
TEST_F(LlfStepTest, GradingRunsTheFirstPartAgain) {
  UseConfig(k1109.config);
  Hubs({Drive("S1", k1109.chip, {{"flashPart", k1109.part}, {"factoryBad", json::array({3, 5, 9})}})});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    emu::Drive* drive = DriveAt(1, 1);
    BYTE before[512] = {};
    Format(dlg, d, {1}, [&] {
      dlg.m_config.cardSizeMode = 2;
      std::memcpy(before, dlg.m_ports[1].FlashParamBlock, 512);
      drive->SetTracing(true);
    });
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 0);
    std::vector<int> jobs;
    for (const auto& e : drive->trace())
      if (e.cdb[0] == 0xDE) jobs.push_back(e.data.size() > 0 ? emu::ParseImageHeader(e.data.data(), e.data.size())
                                                                     ->job == EmuImageJob::Erase
                                                             : -1);
    EXPECT_EQ(jobs, (std::vector<int>{1, 0, 1, 0, 0}));
    // Three bad blocks of 4096: 1 per mille rounded up, below the part's own 24.
    const BYTE* block = dlg.m_ports[1].FlashParamBlock;
    EXPECT_EQ(block[6] * 256 + block[7], std::max(1, before[6] * 256 + before[7]));
    EXPECT_EQ(dlg.m_ports[1].dwSectorCount, drive->capacitySectors());
  });
}

// The graded second pass runs Erase None when its condition holds then: Erase Good, checked for the
// first pass, is unchecked by it, so the second pass erases with C6 mode 0, count 0.
TEST_F(LlfStepTest, GradingSecondPassErasesNoneAfterEraseGoodWasUnchecked) {
  UseConfig(k1109.config);
  Hubs({Drive("S1", k1109.chip, {{"flashPart", k1109.part}})});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    emu::Drive* drive = DriveAt(1, 1);
    Format(dlg, d, {1}, [&] {
      dlg.m_config.cardSizeMode = 2;
      dlg.m_config.ERASE_ALL = "0";
      dlg.CheckDlgButton(IDC_ERASE_GOOD, BST_CHECKED);
      drive->SetTracing(true);
    });
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 0);
    std::vector<std::pair<int, int>> erases;  // C6: mode (byte 5), count (bytes 7-8)
    for (const auto& e : drive->trace())
      if (e.cdb[0] == 0xC6) erases.emplace_back(e.cdb[5], e.cdb[7] << 8 | e.cdb[8]);
    EXPECT_EQ(erases, (std::vector<std::pair<int, int>>{{0, 1}, {0, 0}}));
  });
}

// Four drives of both 3185 chips, with one or two flash chips and their own bad blocks, formatted at
// once beside a fifth whose format fails: each ends with the capacity of its flash, the failing
// port holds no one up, and the controllers restart one at a time.
TEST_F(LlfStepTest, FourMixedDrivesAtOnce) {
  UseConfig(k1109.config);
  const json two = {{"flashPart", k1109.part}, {"flashCount", 2}, {"factoryBad", json::array({7, 900})}};
  Hubs({Drive("S1", "0x31851109", {{"flashPart", k1109.part}}), Drive("S2", "0x31850801", two),
        Drive("S3", "0x31851109", two), Drive("S4", "0x31850801", {{"flashPart", k1109.part}}),
        Drive("S5", "0x31851109", {{"flashPart", k1109.part}})});
  std::mutex eventsLock;
  std::vector<std::pair<int, bool>> events;  // drive, present
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    for (int port = 1; port <= 5; ++port)
      DriveAt(1, port)->AddListener([&, port](emu::Drive&, bool present) {
        std::lock_guard<std::mutex> lock(eventsLock);
        events.emplace_back(port, present);
      });
    std::optional<HungJobSkipper> skipper;
    Format(dlg, d, {1, 2, 3, 4, 5}, [&] {
      emu::DriveFaults f;
      f.jobs.push_back({static_cast<std::uint8_t>(EmuImageJob::LlfStage2), true, 0});
      DriveAt(1, 5)->SetFaults(f);
      // The fifth drive's time-out is skipped once the others wait at the run's barrier.
      skipper.emplace(*DriveAt(1, 5), scoped_.machine().clock(), EmuImageJob::LlfStage2,
                      g_ToolSettings.LLFTimeOut * 1000LL, [] { return g_RunFlags.llfDoneCount.load() == 4; });
    });
    for (int port = 1; port <= 4; ++port) {
      SCOPED_TRACE(port);
      emu::Drive* drive = DriveAt(1, port);
      EXPECT_EQ(dlg.m_ports[port].nErrorCode, 0) << "secondary " << dlg.m_ports[port].nSecondaryCode;
      const emu::FormatLayout layout = drive->layout();
      ASSERT_TRUE(layout.valid);
      // The capacity of the flash: its good blocks less the system blocks and the reserve.
      const std::uint64_t flashSectors = std::uint64_t(drive->nand().blocks()) * drive->nand().sectorsPerBlock();
      EXPECT_EQ(dlg.m_ports[port].dwSectorCount, std::uint64_t(layout.dataBlocks) * layout.blockSectors);
      EXPECT_EQ(drive->capacitySectors(), dlg.m_ports[port].dwSectorCount);
      EXPECT_GT(dlg.m_ports[port].dwSectorCount, flashSectors * 9 / 10);
      EXPECT_LT(dlg.m_ports[port].dwSectorCount, flashSectors);
    }
    EXPECT_EQ(dlg.m_ports[2].dwSectorCount, dlg.m_ports[3].dwSectorCount);
    EXPECT_GT(dlg.m_ports[2].dwSectorCount, dlg.m_ports[1].dwSectorCount * 19 / 10);
    EXPECT_EQ(dlg.m_ports[5].nErrorCode, 87) << "secondary " << dlg.m_ports[5].nSecondaryCode;
    EXPECT_EQ(g_RunFlags.llfDoneCount.load(), 4);
  });
  // Every drive went away and came back once, and none went away while another was away.
  std::lock_guard<std::mutex> lock(eventsLock);
  int away = 0, restarts = 0;
  for (const auto& [port, present] : events) {
    if (!present) {
      EXPECT_EQ(away, 0) << "drive " << port << " restarted while another was away";
      away = port;
      ++restarts;
    } else if (away == port) {
      away = 0;
    }
  }
  EXPECT_EQ(restarts, 4);
}

// Chip 0x31850801's default USB parameter block carries the drive's USB address from the hub table,
// read while the scan thread may be rewriting that table. Here another thread rewrites it the way a
// full scan pass does, all through the run: under the topology lock it empties the table and fills
// it in again. The block must still carry the address, and the read must be ordered by that lock
// (ThreadSanitizer reports the read when it is not).
TEST_F(LlfStepTest, TheUsbBlockReadsTheHubTableUnderTheScansLock) {
  UseConfig(k0801.config);
  Hubs({Drive("S1", k0801.chip, {{"flashPart", k0801.part}, {"usbAddress", 0x3A}})});
  std::atomic<bool> rewriting{true};
  std::atomic<int> passes{0};
  std::thread scanner;
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    Format(dlg, d, {1}, [&] {
      scanner = std::thread([&] {
        while (rewriting.load()) {
          {
            std::lock_guard lock(TopologyMutex());
            const HUB_TABLE found = g_Topology.table;
            std::memset(&g_Topology.table, 0, sizeof g_Topology.table);
            std::this_thread::yield();
            g_Topology.table = found;
          }
          ++passes;
          std::this_thread::yield();
        }
      });
    });
    rewriting = false;
    scanner.join();
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 0) << "secondary " << dlg.m_ports[1].nSecondaryCode;
  });
  EXPECT_GT(passes.load(), 0);
  // Info sector 16 as the drive keeps it in its state folder.
  std::ifstream stored(std::filesystem::path(DriveAt(1, 1)->stateFolder()) / "info" / "016.bin", std::ios::binary);
  std::uint8_t block[512] = {};
  ASSERT_TRUE(stored.read(reinterpret_cast<char*>(block), sizeof block));
  EXPECT_EQ(block[0], 0x03);
  EXPECT_EQ(block[1], 0xFC);
  EXPECT_EQ(block[18], '3');
  EXPECT_EQ(block[19], 'A');
}

// The hidden erase-mode commands (Ctrl+F5, Ctrl+F4): a warning with OK and Cancel; OK checks the
// command's own radio button alone.
TEST_F(LlfStepTest, EraseModeCommandsAskFirst) {
  Hubs({});
  platform::ui::MessageBoxScript boxes({IDCANCEL, IDOK, IDOK});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    auto checked = [&d](int id) { return d.Check(id) == BST_CHECKED; };
    dlg.CheckDlgButton(IDC_ERASE_ALL, BST_CHECKED);
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ERASE_GOOD, 0), 0);
    EXPECT_FALSE(checked(IDC_ERASE_GOOD));
    EXPECT_TRUE(checked(IDC_ERASE_ALL));
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ERASE_GOOD, 0), 0);
    EXPECT_TRUE(checked(IDC_ERASE_GOOD));
    EXPECT_FALSE(checked(IDC_ERASE_ALL));
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ERASE_GOOD_MANUALLY, 0), 0);
    EXPECT_TRUE(checked(IDC_ERASE_GOOD_MANUALLY));
    EXPECT_FALSE(checked(IDC_ERASE_GOOD));
    EXPECT_FALSE(checked(IDC_ERASE_NONE));
    ASSERT_EQ(boxes.Count(), 3u);
    for (const auto& r : boxes.Records()) {
      EXPECT_EQ(r.text, "Waring Message: Special Mode For Erase Good !!!");
      EXPECT_EQ(r.caption, "Info");
      EXPECT_EQ(r.buttons, static_cast<UINT>(MB_OKCANCEL));
      EXPECT_EQ(r.icon, static_cast<UINT>(MB_ICONINFORMATION));
    }
  });
}

// Erase runs by mode: the C6 starts the drive saw (mode byte 5, flag byte 8), the radio buttons
// afterwards, and whether the LLF ran.
struct EraseCase {
  const char* name;
  int radio;             // checked before the run; 0 none
  const char* eraseAll;  // ERASE_ALL of the configuration
  std::vector<std::pair<int, int>> starts;
  bool llf;
};
void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class LlfEraseTest : public LlfStepTest,
                     public ::testing::WithParamInterface<std::tuple<Platform, EraseCase>> {};

TEST_P(LlfEraseTest, RunsTheChosenErase) {
  const auto& [p, c] = GetParam();
  UseConfig(p.config);
  Hubs({Drive("S1", p.chip, {{"flashPart", p.part}})});
  platform::ui::MessageBoxScript boxes({IDOK});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    emu::Drive* drive = DriveAt(1, 1);
    Format(dlg, d, {1}, [&] {
      if (c.radio) dlg.CheckDlgButton(c.radio, BST_CHECKED);
      dlg.m_config.ERASE_ALL = c.eraseAll;
      drive->SetTracing(true);
    });
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 0);
    std::vector<std::pair<int, int>> starts;
    int downloads = 0;
    for (const auto& e : drive->trace()) {
      if (e.cdb[0] == 0xC6) starts.emplace_back(e.cdb[5], e.cdb[8]);
      if (e.cdb[0] == 0xDE) ++downloads;
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(downloads, c.llf ? ((std::string(p.chip) == "0x34170100") ? 4 : 3) : 1);
    EXPECT_EQ(drive->layout().valid, c.llf);
    if (c.llf) {
      EXPECT_EQ(dlg.m_ports[1].dwSectorCount, drive->capacitySectors());
    } else {
      EXPECT_EQ(dlg.m_ports[1].dwSectorCount, 0u);
      ASSERT_EQ(boxes.Count(), 1u);
      EXPECT_EQ(boxes.Records()[0].text, "Erase Good OK !!!");
    }
    // Erase Good and Erase All are one-run choices; Erase Good Manually stays.
    EXPECT_EQ((d.Check(IDC_ERASE_GOOD_MANUALLY) == BST_CHECKED), c.radio == IDC_ERASE_GOOD_MANUALLY);
    EXPECT_FALSE((d.Check(IDC_ERASE_GOOD) == BST_CHECKED));
    EXPECT_FALSE((d.Check(IDC_ERASE_ALL) == BST_CHECKED));
  });
}

const EraseCase kEraseCases[] = {
    {"None", 0, "0", {{0, 0}}, true},
    {"NoneWithoutEraseAllZero", 0, "", {}, true},
    {"Good", IDC_ERASE_GOOD, "0", {{0, 1}}, true},
    {"All", IDC_ERASE_ALL, "0", {{2, 1}}, true},
    {"EraseAllSetting", 0, "1", {{2, 1}}, true},
    {"GoodManually", IDC_ERASE_GOOD_MANUALLY, "0", {{0, 1}}, false},
};

INSTANTIATE_TEST_SUITE_P(Modes, LlfEraseTest, ::testing::Combine(::testing::Values(k1109, k0801, k3417),
                                                                 ::testing::ValuesIn(kEraseCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).chip + 2) + "_" + std::get<1>(info.param).name;
                         });

// One injected failure per row; every code the step sets.
struct FailureCase {
  const char* name;
  const Platform* platform;
  std::function<void(TestProductionToolDlg&, emu::Drive&, const std::filesystem::path&)> inject;
  int code;
  int secondary;  // -1: not looked at
  json drive = json::object();  // more of the drive's description
  std::optional<EmuImageJob> hangs = std::nullopt;  // the job whose poll only its time-out ends
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

emu::CommandFault TransportFault(std::uint8_t op, std::uint32_t skip) {
  emu::CommandFault f;
  f.opcode = op;
  f.skip = skip;
  f.kind = emu::CommandFault::Kind::Transport;
  return f;
}

auto Command(std::uint8_t op, std::uint32_t skip) {
  return [op, skip](TestProductionToolDlg&, emu::Drive& drive, const std::filesystem::path&) {
    emu::DriveFaults f;
    f.commands.push_back(TransportFault(op, skip));
    drive.SetFaults(f);
  };
}
auto Job(EmuImageJob job, bool hang) {
  return [job, hang](TestProductionToolDlg&, emu::Drive& drive, const std::filesystem::path&) {
    emu::DriveFaults f;
    f.jobs.push_back({static_cast<std::uint8_t>(job), hang, 0x40});
    drive.SetFaults(f);
  };
}
// The job ends at once with the given byte 1 in its result sector (byte 0 stays 0).
auto JobResult(EmuImageJob job, std::uint8_t result) {
  return [job, result](TestProductionToolDlg&, emu::Drive& drive, const std::filesystem::path&) {
    emu::DriveFaults f;
    f.jobs.push_back({static_cast<std::uint8_t>(job), false, result});
    drive.SetFaults(f);
  };
}
auto Missing(const char* image) {
  return [image](TestProductionToolDlg&, emu::Drive&, const std::filesystem::path& folder) {
    std::filesystem::remove(folder / image);
  };
}
// One byte of an image of the working folder's code bank changed.
auto Corrupt(const char* image, std::streamoff at) {
  return [image, at](TestProductionToolDlg&, emu::Drive&, const std::filesystem::path& folder) {
    std::fstream f(folder / image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at);
    char b = 0;
    f.get(b);
    f.seekp(at);
    f.put(static_cast<char>(b ^ 0x5A));
  };
}
// Flash address 0 reads back with its "QELVORA" tag broken; optionally the n-th D1 fails.
auto Untagged(int failingD1) {
  return [failingD1](TestProductionToolDlg&, emu::Drive& drive, const std::filesystem::path&) {
    emu::DriveFaults f;
    emu::BitFlip flip;
    flip.where = emu::BitFlip::Where::Flash;
    flip.address = 0;
    flip.byte = 239;
    flip.bit = 0;
    f.flips.push_back(flip);
    if (failingD1 >= 0) f.commands.push_back(TransportFault(0xD1, static_cast<std::uint32_t>(failingD1)));
    drive.SetFaults(f);
  };
}
auto Nothing() { return [](TestProductionToolDlg&, emu::Drive&, const std::filesystem::path&) {}; }
auto Config(std::function<void(PRODUCTION_CONFIG&)> change) {
  return [change](TestProductionToolDlg& dlg, emu::Drive&, const std::filesystem::path&) { change(dlg.m_config); };
}

class LlfFailureTest : public LlfStepTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LlfFailureTest, SetsTheCode) {
  const FailureCase& c = GetParam();
  UseConfig(c.platform->config);
  json extra = c.drive;
  extra["flashPart"] = c.platform->part;
  Hubs({Drive("S1", c.platform->chip, extra)});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    std::optional<HungJobSkipper> skipper;
    Format(dlg, d, {1}, [&] {
      c.inject(dlg, *DriveAt(1, 1), folder_->host());
      if (c.hangs)
        skipper.emplace(*DriveAt(1, 1), scoped_.machine().clock(), *c.hangs, g_ToolSettings.LLFTimeOut * 1000LL);
    });
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, c.code);
    if (c.secondary >= 0) {
      EXPECT_EQ(dlg.m_ports[1].nSecondaryCode, c.secondary);
    }
  });
}

const FailureCase kFailures[] = {
    {"FlashPartDiffers", &k1109, Config([](PRODUCTION_CONFIG& c) { c.FLASH_PART_NUMBER = "QV29F8G08SLB"; }), 2, -1},
    {"InterleaveBelowConfig", &k1109, Config([](PRODUCTION_CONFIG& c) { c.INTERLEAVE_ON = "2"; }), 47, -1},
    {"EraseAllStartFails", &k1109,
     [](TestProductionToolDlg& dlg, emu::Drive& drive, const std::filesystem::path& f) {
       Config([](PRODUCTION_CONFIG& c) { c.ERASE_ALL = "1"; })(dlg, drive, f);
       Command(0xC6, 0)(dlg, drive, f);
     },
     8, -1},
    {"EraseAllNeverEnds", &k1109,
     [](TestProductionToolDlg& dlg, emu::Drive& drive, const std::filesystem::path& f) {
       Config([](PRODUCTION_CONFIG& c) { c.ERASE_ALL = "1"; })(dlg, drive, f);
       Job(EmuImageJob::Erase, true)(dlg, drive, f);
     },
     8, 99, {}, EmuImageJob::Erase},
    {"DefaultUsbBlockWriteFails", &k0801, Command(0xD3, 0), 10, -1},
    {"CodeSwapReadBackDiffers", &k1109, Corrupt("CodeBank/3185/070213A/3185C_CODESWAP_070213A.bin", 100), 16, -1},
    {"C7Fails", &k1109, Command(0xC7, 0), 28, -1},
    {"NoMarkedBlock", &k1109, Nothing(), 44, 1, {{"factoryMarks", false}}},
    {"MountAfterEraseCodeFails", &k1109, Command(0xDF, 1), 51, -1},
    {"DismountFails", &k1109, Command(0xDF, 0), 52, -1},
    {"EraseStartFails", &k1109, Command(0xC6, 0), 56, -1},
    {"EraseNeverEnds", &k1109, Job(EmuImageJob::Erase, true), 56, 99, {}, EmuImageJob::Erase},
    // The busy marker is read from the capacity bytes: a drive whose last LBA holds 0x55 keeps the
    // poll waiting until its time-out.
    {"CapacityHoldsTheBusyMarker", &k1109, Nothing(), 56, 99, {{"capacity", 0x155501}}, EmuImageJob::Erase},
    {"EraseCheckReadFails", &k1109, Command(0xC4, 0), 56, -1},
    {"EraseCodeDownloadFails", &k1109, Command(0xDE, 0), 58, -1},
    {"Llf1DownloadFails", &k1109, Command(0xDE, 1), 59, -1},
    {"Llf2DownloadFails", &k1109, Command(0xDE, 2), 60, -1},
    {"ResultReadFails", &k1109, Command(0xD0, 0), 61, -1},
    {"ReadCapacityFailsInPoll", &k1109, Command(0x25, 0), 84, 0},
    {"ParameterPageUnreadable", &k1109, Command(0xC0, 0), 85, -1},
    {"Llf1NeverEnds", &k1109, Job(EmuImageJob::LlfStage1, true), 86, 99, {}, EmuImageJob::LlfStage1},
    {"Llf1BadResult", &k1109, Job(EmuImageJob::LlfStage1, false), 86, 0x40},
    // Byte 1 alone being "g" is a good result: the run goes on past the result check.
    {"Llf1ResultGoodByByteOneAlone", &k1109, JobResult(EmuImageJob::LlfStage1, 0x67), 0, -1},
    // The parameters that start a part's format code (the third and fourth C2: the marker probe and
    // the erase's come first) do not arrive: the part fails at once, not by the poll's time-out (99).
    {"Llf1ParametersNotSent", &k1109, Command(0xC2, 2), 86, 0},
    {"Llf2ParametersNotSent", &k0801, Command(0xC2, 3), 87, 0},
    // Platform 3417 does not judge the first part's result: only the unsent parameters stop it there.
    {"UnjudgedLlf1ParametersNotSent", &k3417, Command(0xC2, 2), 86, 0},
    {"Llf2NeverEnds", &k3417, Job(EmuImageJob::LlfStage2, true), 87, 99, {}, EmuImageJob::LlfStage2},
    {"Llf2BadResult", &k0801, Job(EmuImageJob::LlfStage2, false), 87, 0x40},
    {"FlashPageUnreadable", &k1109, Command(0xC4, 1), 88, -1},
    {"FdmWriteFails", &k1109, Command(0xD1, 0), 89, -1},
    {"SecondFdmWriteFails", &k1109, Command(0xD1, 1), 89, -1},
    // A parameter page without its tag: the FDM blocks come from the block controller memory names.
    {"UntaggedPageTakesTheListedBlock", &k1109, Untagged(-1), 0, 0},
    {"UntaggedSecondFdmWriteFails", &k1109, Untagged(1), 54, -1},
    {"RestartNeverReturns", &k1109,
     [](TestProductionToolDlg&, emu::Drive& drive, const std::filesystem::path&) {
       emu::DriveFaults f;
       f.neverReturn = true;
       drive.SetFaults(f);
       // Nothing races a drive that never comes back: its restart keeps default.ini's limit.
       g_DeviceSettings.nLlfTimeOut = 20;
     },
     91, -1},
    {"NoEraseImage", &k1109, Missing("CodeBank/3185/070213A/3185C_ERASE_070213A.bin"), 94, 1},
    {"NoLlfImage", &k3417, Missing("CodeBank/3417/080115B/3417_LLF_080115B.bin"), 94, 2},
    {"NoCodeSwapImage", &k0801, Missing("CodeBank/3185/071102B/3185B_CODESWAP_071102B.bin"), 94, 3},
    {"NoFdmImage", &k1109, Missing("CodeBank/3185/070213A/3185C_FDM_SLC_070213A.bin"), 94, 4},
    {"Llf3NeverEnds", &k3417, Job(EmuImageJob::LlfStage3, true), 96, 99, {}, EmuImageJob::LlfStage3},
    {"Llf3BadResult", &k3417, Job(EmuImageJob::LlfStage3, false), 96, 0x40},
    {"Llf3DownloadFails", &k3417, Command(0xDE, 3), 97, -1},
};

INSTANTIATE_TEST_SUITE_P(Injected, LlfFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A register write (vendor 0xC1) the drive does not take ends the step at once with the code of the
// command it prepares; the drive sees no code download or erase start after it. `skip` counts the
// step's writes in order: 80 clears of 0x9000-0x904F, the guard, seven routine bytes, the guard, the
// entry 0x9003-0x9000, the page-read entry 0x9013-0x9010, then 0x402E on chip 0x31851109.
struct WriteFailureCase {
  const char* name;
  const Platform* platform;
  std::uint32_t skip;
  int reg;  // the register of the write that fails
  int code;
};
void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class LlfWriteFailureTest : public LlfStepTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(LlfWriteFailureTest, EndsTheStepWithoutWaiting) {
  const WriteFailureCase& c = GetParam();
  UseConfig(c.platform->config);
  Hubs({Drive("S1", c.platform->chip, {{"flashPart", c.platform->part}})});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    emu::Drive* drive = DriveAt(1, 1);
    Format(dlg, d, {1}, [&] {
      Command(0xC1, c.skip)(dlg, *drive, folder_->host());
      drive->SetTracing(true);
    });
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, c.code) << "secondary " << dlg.m_ports[1].nSecondaryCode;
    const auto trace = drive->trace();
    const auto failed = std::find_if(trace.begin(), trace.end(), [](const auto& e) { return !e.transportOk; });
    ASSERT_NE(failed, trace.end());
    EXPECT_EQ(failed->cdb[0], 0xC1);
    EXPECT_EQ(failed->cdb[2] << 8 | failed->cdb[3], c.reg);
    EXPECT_EQ(std::count_if(failed, trace.end(), [](const auto& e) { return e.cdb[0] == 0xC6; }), 0);
    EXPECT_EQ(std::count_if(failed, trace.end(), [](const auto& e) { return e.cdb[0] == 0xDE; }), 0);
    EXPECT_FALSE(drive->layout().valid);
  });
}

const WriteFailureCase kWriteFailures[] = {
    {"FirstPatchClear", &k1109, 0, 0x9000, 52},
    {"LastPatchClear", &k3417, 79, 0x904F, 52},
    {"GuardUnlock", &k0801, 80, 0x9050, 52},
    {"RoutineByte", &k0801, 83, 0xFC02, 52},
    {"GuardLock", &k3417, 88, 0x9050, 52},
    {"PatchEntry", &k1109, 92, 0x9000, 52},
    {"PageReadEntry", &k3417, 93, 0x9013, 52},
    {"EraseCodeRegister", &k1109, 97, 0x402E, 51},
};

INSTANTIATE_TEST_SUITE_P(Injected, LlfWriteFailureTest, ::testing::ValuesIn(kWriteFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
