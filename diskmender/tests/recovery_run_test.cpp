// One press of START on the emulated bench: the damaged drive recovered end to end and its volume
// judged by fsck.fat, mtools and sfdisk; one failure per step with its one log line and the
// progress the steps before it made; the mode-byte paths, the update edition and check box 1005.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "diskmender/app_settings.h"
#include "diskmender/disk_device.h"
#include "diskmender/disk_mender_dlg.h"
#include "diskmender/tests/support/mender_bench.h"
#include "platform/ui/app.h"
#include "platform/win/files.h"
#include "testing/source_root.h"

namespace {

using nlohmann::json;

const std::string kErase = "Erase....";
const std::string kLlf = "Erase....OK\r\nLLF......";
const std::string kRebooting = kLlf + "Rebooting Device......";
const std::string kWriteU = kRebooting + "OK\r\nWrite U Block......";
const std::string kFormatting = kWriteU + "OK\r\nFormatting Disk......";
const std::string kAllDone = kFormatting + "OK\r\n*All Done*\r\nPlease replug pendrive\r\n";

TEST(RecoveryRun, DamagedDriveRecoveredByOneButton) {
  if (!dmtest::HaveJudges()) GTEST_SKIP() << "fsck.fat, mtools or sfdisk is not installed";
  dmtest::MenderBench bench({}, dmtest::MenderBench::kHeldClock);
  // The CD-ROM at E: answers the chip id of the platform.
  EXPECT_EQ(GetDriveType("E:"), DRIVE_CDROM);
  EXPECT_EQ(bench.ChipIdAt("\\\\.\\E:"), 0x31851109u);
  const dmtest::WindowRun run = bench.Run();
  EXPECT_EQ(run.log, kAllDone);
  EXPECT_EQ(run.progress, 100);
  EXPECT_TRUE(run.exitEnabledAfter);
  EXPECT_EQ(run.devicePath, "\\\\.\\F:") << "D: is a folder and E: the CD-ROM";

  const dmtest::Judged j = bench.JudgeDrive(run.devicePath);
  EXPECT_EQ(j.fsckStatus, 0) << j.fsck;
  EXPECT_TRUE(j.findings.empty()) << j.fsck;
  EXPECT_NE(j.mdir.find("Volume in drive : is LUN0"), std::string::npos) << j.mdir;
  EXPECT_NE(j.minfo.find("disk label=\"LUN0       \""), std::string::npos) << j.minfo;
  // The low-level format leaves 3991 blocks of 256 sectors: 1021696 sectors, 498 MB: FAT16 with 16
  // sectors a cluster, starts on multiples of 255 (no FAT32 size below 512 MB), d = 32, e = 4096.
  // The first start that passes rule A is 46 x 255 = 11730 with F = (1021696 - 11730 - 32) / 4098 + 1
  // = 247 (2 x 247 + 11730 = 191 x 64); (1009966 - 32 - 494 - 32) / 16 = 63088 clusters.
  EXPECT_EQ(j.start, 11730u) << j.sfdisk;
  EXPECT_EQ(j.size, 1021696u - 11730u) << j.sfdisk;
  EXPECT_EQ(j.type, "6") << j.sfdisk;
  EXPECT_EQ(j.hiddenSectors, 11730u) << j.fsck;
  EXPECT_EQ(j.sectorsTotal, j.size) << j.fsck;
  EXPECT_EQ(j.bitEntries, 16u) << j.fsck;
  EXPECT_EQ(j.dataClusters, 63088u) << j.fsck;
  EXPECT_NE(j.fsck.find("(= 247 sectors)"), std::string::npos) << j.fsck;
}

struct StepFault {
  const char* step;
  std::function<void(json&)> change;
  std::string log;
  int progress;
};

json Fault(std::uint8_t opcode, int skip, int sub = -1) {
  json f = {{"opcode", opcode}, {"skip", skip}, {"count", 0}};
  if (sub >= 0) f["sub"] = sub;
  return f;
}

void AddFault(json& w, const json& f) { dmtest::DamagedDrive(w)["faults"]["commands"].push_back(f); }

TEST(RecoveryRun, OneFailurePerStep) {
  const StepFault cases[] = {
      {"a: no drive of the platform but the CD-ROM",
       [](json& w) { w["hubs"][0]["ports"][1] = nullptr; }, "Device Path not found!\r\n", 0},
      {"b: never ready", [](json& w) { AddFault(w, Fault(0x00, 0)); }, "Device Is Not Ready!\r\n", 0},
      {"c: controller memory unreadable", [](json& w) { AddFault(w, Fault(0xC0, 0)); },
       "LLF Parameter Read Error!\r\n", 0},
      {"d: firmware head unreadable", [](json& w) { AddFault(w, Fault(0xC4, 3)); }, "Retrieve CS Ver Error!\r\n", 0},
      {"e: USB parameter block unreadable", [](json& w) { AddFault(w, Fault(0xD4, 1)); },
       "Retrieve Info from USB U Error!\r\n", 0},
      {"h: erase start refused", [](json& w) { AddFault(w, Fault(0xC6, 0)); }, kErase + "Erase Flash Error!\r\n", 12},
      {"i: format code download refused", [](json& w) { AddFault(w, Fault(0xDE, 1)); },
       kLlf + "LLF Flash Error!\r\n", 25},
      {"j: firmware load refused", [](json& w) { AddFault(w, Fault(0xC3, 0)); }, kLlf + "LOAD FDM Error!\r\n", 37},
      {"k: never back after the restart", [](json& w) { dmtest::DamagedDrive(w)["faults"]["neverReturn"] = true; },
       kRebooting + "Reboot USB Device Error!\r\n", 50},
      {"m: mode byte 0", [](json& w) { dmtest::DamagedDrive(w)["uModeByte"] = 0; },
       kLlf + "OK\r\nVerification after LLF Error!\r\n", 62},
      {"n: parameter block write refused", [](json& w) { AddFault(w, Fault(0xD3, 0)); },
       kWriteU + "Write U Error!\r\n", 75},
      {"o: raw sector write refused", [](json& w) { AddFault(w, Fault(0xD8, 0, 0x08)); },
       kFormatting + "Windows Format Error!\r\n", 87},
      // Pulled from the bus during a step: that step's one line.
      {"h: pulled at the erase start", [](json& w) { dmtest::DamagedDrive(w)["faults"]["pullAtOpcode"] = 0xC6; },
       kErase + "Erase Flash Error!\r\n", 12},
      {"n: pulled at the parameter block write",
       [](json& w) { dmtest::DamagedDrive(w)["faults"]["pullAtOpcode"] = 0xD3; }, kWriteU + "Write U Error!\r\n", 75},
      {"o: the MBR reads back different",
       [](json& w) {
         dmtest::DamagedDrive(w)["faults"]["flips"] = {{{"where", "lba"}, {"address", 0}, {"byte", 200}, {"bit", 3}}};
       },
       kFormatting + "Windows Format Error!\r\n", 87},
      {"o: pulled at the first raw write",
       [](json& w) { dmtest::DamagedDrive(w)["faults"]["pullAtOpcode"] = 0xD8; },
       kFormatting + "Windows Format Error!\r\n", 87},
  };
  for (const StepFault& c : cases) {
    SCOPED_TRACE(c.step);
    dmtest::MenderBench bench(c.change, dmtest::MenderBench::kHeldClock);
    const dmtest::WindowRun run = bench.Run();
    EXPECT_EQ(run.log, c.log);
    EXPECT_EQ(run.progress, c.progress);
    EXPECT_TRUE(run.exitEnabledAfter);
    EXPECT_TRUE(run.deviceDeleted);
    EXPECT_TRUE(run.volumeClosed);
  }
}

TEST(RecoveryRun, StartAndCloseRefusedWhileRunning) {
  dmtest::MenderBench bench({}, dmtest::MenderBench::kHeldClock);
  const dmtest::WindowRun run = bench.Run(false, true);
  EXPECT_EQ(run.warnings, 1) << "no second run was offered";
  EXPECT_TRUE(run.windowOpenAfter);
  EXPECT_EQ(run.log, kAllDone);
  EXPECT_EQ(run.progress, 100);
}

TEST(RecoveryRun, CancelledWarningStartsNothing) {
  dmtest::MenderBench bench;
  const auto before = bench.SectorAt("\\\\.\\F:", 0);
  const dmtest::WindowRun run = bench.Run(false, false, IDCANCEL);
  EXPECT_EQ(run.warnings, 1);
  EXPECT_EQ(run.log, "");
  EXPECT_EQ(run.progress, 0);
  EXPECT_TRUE(run.exitEnabledAfter);
  EXPECT_EQ(bench.SectorAt("\\\\.\\F:", 0), before);
}

TEST(RecoveryRun, MissingCodeBankFailsStepF) {
  dmtest::MenderBench bench({}, dmtest::MenderBench::kHeldClock);
  std::filesystem::remove_all(bench.folder().host() / "CodeBank");
  const dmtest::WindowRun run = bench.Run();
  EXPECT_EQ(run.log, "Get CB Files Error!\r\n");
  EXPECT_EQ(run.progress, 0);
}

TEST(RecoveryRun, EndingsByModeByteChipEditionAndCheckBox) {
  struct Ending {
    const char* name;
    std::function<void(json&)> change;
    bool updateEdition, checkBox;
    std::string log;
    int progress;
  };
  const std::string noRestart = kLlf + "OK\r\nWrite U Block......OK\r\nFormatting Disk......OK\r\n";
  const Ending cases[] = {
      {"mode byte 1 on 0x34170100: no restart, capacity checked",
       [](json& w) {
         dmtest::DamagedDrive(w)["chipId"] = "0x34170100";
         dmtest::DamagedDrive(w)["uModeByte"] = 1;
       },
       false, false, noRestart + "*All Done*\r\nPlease replug pendrive\r\n", 100},
      {"mode byte 2 on 0x34170200: the reset restart",
       [](json& w) { dmtest::DamagedDrive(w)["chipId"] = "0x34170200"; }, false, false, kAllDone, 100},
      {"update edition", {}, true, false, kFormatting + "OK\r\n*Update OK*\r\nPlease replug pendrive\r\n", 100},
      {"check box 1005: twelve steps", {}, false, true, kAllDone, 66},
  };
  for (const Ending& c : cases) {
    SCOPED_TRACE(c.name);
    dmtest::MenderBench bench(c.change, dmtest::MenderBench::kHeldClock);
    g_AppSettings.apType = c.updateEdition ? 1 : 0;
    const dmtest::WindowRun run = bench.Run(c.checkBox);
    EXPECT_EQ(run.log, c.log);
    EXPECT_EQ(run.progress, c.progress);
  }
}

}  // namespace

namespace {

// A second drive of the platform (a 0x34170100, told apart by its chip id) with its volume intact.
void AddIntactDrive(json& w, int letterDelayMs) {
  w["hubs"][0]["ports"][2]["drive"] = {{"id", "intact"},        {"chipId", "0x34170100"},
                                       {"flashPart", "QV29F4G08SLA"}, {"produced", true},
                                       {"serial", "QVIN00000001"}, {"letter", {{"delayMs", letterDelayMs}}}};
}

std::string LetterOfChip(dmtest::MenderBench& bench, std::uint32_t chip) {
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    const std::string path = std::string("\\\\.\\") + letter + ":";
    if (GetDriveType((std::string(1, letter) + ":").c_str()) != DRIVE_CDROM && bench.ChipIdAt(path) == chip)
      return path;
  }
  return {};
}

// What a recovery writes on a drive: its USB parameter block (info sector 1 on this platform), its MBR
// and its volume up to the end of the root directory.
std::vector<std::uint8_t> WrittenArea(dmtest::MenderBench& bench, const std::string& path) {
  std::vector<std::uint8_t> out;
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  CDiskDevice dev;
  dev.SetHandlePtr(&h);
  BYTE block[512] = {};
  const bool blockRead = dev.ReadInfoSector(1, block) == 0;
  CloseHandle(h);
  if (!blockRead) return out;
  out.assign(block, block + 512);
  const auto mbr = bench.SectorAt(path, 0);
  if (mbr.size() != 512) return {};
  out.insert(out.end(), mbr.begin(), mbr.end());
  const std::uint32_t start = mbr[454] | mbr[455] << 8 | mbr[456] << 16 | std::uint32_t(mbr[457]) << 24;
  const auto boot = bench.SectorAt(path, start);
  if (boot.size() != 512) return {};
  const std::uint32_t reserved = boot[14] | boot[15] << 8, fat = boot[22] | boot[23] << 8;
  for (std::uint32_t lba = start; lba < start + reserved + 2 * fat + 32; ++lba) {
    const auto s = bench.SectorAt(path, lba);
    if (s.size() != 512) return {};
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

}  // namespace

TEST(RecoveryRun, AnotherDriveOfThePlatformIsNeverWritten) {
  // Both drives there at START: the run cannot tell which one the operator means and touches neither.
  dmtest::MenderBench both([](json& w) { AddIntactDrive(w, 500); }, dmtest::MenderBench::kHeldClock);
  const std::string intact = LetterOfChip(both, 0x34170100);
  ASSERT_FALSE(intact.empty());
  const auto before = WrittenArea(both, intact);
  ASSERT_GT(before.size(), 1024u);
  const auto damagedMbr = both.SectorAt("\\\\.\\F:", 0);
  const dmtest::WindowRun refused = both.Run();
  EXPECT_EQ(refused.log, "More than one drive found! Leave only the drive to recover.\r\n");
  EXPECT_EQ(refused.progress, 0);
  EXPECT_TRUE(refused.volumeClosed);
  EXPECT_EQ(WrittenArea(both, intact), before);
  EXPECT_EQ(both.SectorAt("\\\\.\\F:", 0), damagedMbr);

  // The intact drive comes while the damaged one is being recovered, and is there before the damaged
  // one is back from its restart: the return wait takes only the drive that left.
  dmtest::MenderBench later(
      [](json& w) {
        AddIntactDrive(w, 7000);
        dmtest::DamagedDrive(w)["restartDelayMs"] = 6000;
      },
      dmtest::MenderBench::kHeldClock);
  EXPECT_TRUE(LetterOfChip(later, 0x34170100).empty()) << "not there yet at START";
  const dmtest::WindowRun run = later.Run();
  EXPECT_EQ(run.log, kAllDone);
  EXPECT_EQ(later.ChipIdAt(run.devicePath), 0x31851109u);
  const std::string intactLater = LetterOfChip(later, 0x34170100);
  ASSERT_FALSE(intactLater.empty());
  EXPECT_EQ(WrittenArea(later, intactLater), before);
  if (dmtest::HaveJudges()) {
    const dmtest::Judged j = later.JudgeDrive(run.devicePath);
    EXPECT_EQ(j.fsckStatus, 0) << j.fsck;
    EXPECT_EQ(j.dataClusters, 63088u) << j.fsck;
  }
}

TEST(RecoveryRun, ParameterBlockTakesTheCapacityTheLowLevelFormatLeft) {
  // Forty blocks have gone bad since the drive was produced: the low-level format leaves fewer
  // sectors than the block read before the erase gives.
  dmtest::MenderBench bench({}, dmtest::MenderBench::kHeldClock);
  emu::DriveFaults grown;
  for (std::uint32_t b = 1000; b < 1040; ++b) grown.badBlocks.insert(b);
  bench.DriveOnPort(1).SetFaults(grown);
  const dmtest::WindowRun run = bench.Run();
  ASSERT_EQ(run.log, kAllDone);
  HANDLE h = CreateFile(run.devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CDiskDevice dev;
  dev.SetHandlePtr(&h);
  DWORD lastLba = 0;
  BYTE block[512] = {};
  EXPECT_EQ(dev.ReadCapacity(&lastLba), 0);
  EXPECT_EQ(dev.ReadInfoSector(16, block), 0);
  CloseHandle(h);
  // Fewer than the 3991 blocks of 256 sectors a whole flash leaves.
  EXPECT_LT(lastLba + 1, 1021696u);
  const auto be32 = [&](int at) {
    return std::uint32_t(block[at]) << 24 | block[at + 1] << 16 | block[at + 2] << 8 | block[at + 3];
  };
  EXPECT_EQ(be32(60), lastLba + 1);
  EXPECT_EQ(be32(69), lastLba + 1);
}

TEST(RecoveryRun, LayoutIsWorkedOutBeforeTheErase) {
  platform::ui::EnsureApplication();
  g_AppSettings = AppSettings{};
  struct Case {
    DWORD capacity;
    bool layout;
  };
  const Case cases[] = {
      {1021696, true},     // the bench's drive
      {4086784, true},     // 1995 MB: the first start of rule A leaves its FAT one entry short
      {0x3FFFFF, false},   // just below 2048 MB as FAT16: more clusters than FAT16 holds
      {81920000, true},    // 40000 MB: no start lines up, the FAT is padded until one does
      {0, false},
  };
  for (const Case& c : cases) {
    CDiskMenderDlg dlg;
    dlg.m_capacity = c.capacity;
    EXPECT_EQ(dlg.CapacityHasLayout() != FALSE, c.layout) << c.capacity;
  }
}

TEST(RecoveryRun, OlderRevisionRecoveredOnItsBench) {
  if (!dmtest::HaveJudges()) GTEST_SKIP() << "fsck.fat, mtools or sfdisk is not installed";
  dmtest::MenderBench bench([](json& w) {
    std::ifstream(std::filesystem::path(qvtest::SourceRoot()) / "install" / "worlds" / "mender_3185b.json") >> w;
  }, dmtest::MenderBench::kHeldClock);
  ASSERT_EQ(bench.ChipIdAt("\\\\.\\F:"), 0x31850801u);
  const dmtest::WindowRun run = bench.Run();
  EXPECT_EQ(run.log, kAllDone);
  EXPECT_EQ(run.progress, 100);
  const dmtest::Judged j = bench.JudgeDrive(run.devicePath);
  EXPECT_EQ(j.fsckStatus, 0) << j.fsck;
  EXPECT_TRUE(j.findings.empty()) << j.fsck;
  EXPECT_NE(j.mdir.find("Volume in drive : is LUN0"), std::string::npos) << j.mdir;
  // The same part as the bench's other drive: 1021696 sectors, FAT16 from sector 11730.
  EXPECT_EQ(j.start, 11730u) << j.sfdisk;
  EXPECT_EQ(j.dataClusters, 63088u) << j.fsck;
}
