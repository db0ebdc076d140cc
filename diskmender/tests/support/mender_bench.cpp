/*
 * Builds a machine from an edited copy of the world file, drives the main dialog through a whole
 * run, and reads the drives back through their device paths. The constructor must finish first,
 * because it installs the machine, its clock and the settings that the other methods rely on. Run
 * gathers its results inside dialog hooks while the window exists, and JudgeDrive collects the
 * sectors that the volume checks need.
 */
#include "diskmender/tests/support/mender_bench.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "diskmender/app_settings.h"
#include "diskmender/disk_device.h"
#include "diskmender/disk_mender_dlg.h"
#include "diskmender/res/resources.h"
#include "emulator/world.h"
#include "platform/machine/emulated_machine.h"
#include "platform/machine/world.h"
#include "platform/ui/app.h"
#include "platform/ui/test_driver.h"
#include "testing/source_root.h"

namespace dmtest {

namespace fs = std::filesystem;

// The reference points into the caller's document, so an assignment through it edits the world
// itself.
nlohmann::json& DamagedDrive(nlohmann::json& world) { return world["hubs"][0]["ports"][1]["drive"]; }

MenderBench::MenderBench(const std::function<void(nlohmann::json&)>& change, double clockSpeed) {
  platform::ui::EnsureApplication();
  RegisterDiskMenderResources();
  const fs::path root = qvtest::SourceRoot();
  fs::copy(root / "install" / "diskmender", folder_.host(), fs::copy_options::recursive);
  fs::create_directories(folder_.host() / "worlds");
  nlohmann::json world;
  std::ifstream(root / "install" / "worlds" / "mender.json") >> world;
  if (change) change(world);
  const fs::path worldPath = folder_.host() / "worlds" / "mender.json";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // LoadWorldFile reads it.
  std::ofstream(worldPath) << world.dump(2);
  scope_ = std::make_unique<platform::ScopedMachine>(platform::LoadWorldFile(worldPath.string()));
  // kHeldClock is 0 and selects the stepped clock; it is never passed on as a speed.
  if (clockSpeed == kHeldClock)
    held_.emplace(scope_->machine().clock());
  else
    scope_->machine().clock().SetSpeed(clockSpeed);
  scope_->machine().SetCurrentDirectoryPath("D:\\");
  g_AppSettings = ReadAppSettingsFrom("D:\\");
  // The letters come.
  scope_->machine().clock().SleepMs(3000);
}

// The settings are global, so they go back to defaults for the next test in the process.
MenderBench::~MenderBench() { g_AppSettings = AppSettings{}; }

WindowRun MenderBench::Run(bool checkBox1005, bool pressDuringRun, int warningAnswer) {
  WindowRun out;
  // Hooks are registered before the dialogs they wait for: DoModal blocks until the window ends,
  // so everything up to the EXIT press has to happen in here.
  platform::ui::WhenDialogShown(IDD_DISKMENDER_DIALOG, [&](CWnd* w) {
    auto* dlg = static_cast<CDiskMenderDlg*>(w);
    platform::ui::TestDriver main(dlg);
    if (checkBox1005) dlg->CheckDlgButton(IDC_RW_TEST, BST_CHECKED);
    platform::ui::WhenDialogShown(IDD_WARNING, [&, dlg](CWnd* warning) {
      ++out.warnings;
      // PostMessage only queues the two commands, so the warning can still be answered first.
      if (pressDuringRun) {
        // Served by the window's loop while the run is active.
        dlg->PostMessage(WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
        dlg->PostMessage(WM_CLOSE, 0, 0);
      }
      platform::ui::TestDriver(warning).Press(warningAnswer);
    });
    main.Press(IDC_START);
    platform::ui::TestDriver::Pump();
    // Results are copied out before EXIT is pressed, while the controls still exist.
    out.log = main.Text(IDC_LOG);
    out.progress = static_cast<CProgressCtrl*>(dlg->GetDlgItem(IDC_PROGRESS))->GetPos();
    out.exitEnabledAfter = main.Enabled(IDC_EXIT);
    out.devicePath = dlg->m_devicePath;
    out.deviceDeleted = dlg->m_pDevice == nullptr;
    out.volumeClosed = dlg->m_hVolume == INVALID_HANDLE_VALUE;
    out.windowOpenAfter = dlg->IsWindowVisible() != FALSE;
    main.Press(IDC_EXIT);
  });
  CDiskMenderDlg dlg;
  dlg.DoModal();
  return out;
}

emu::Drive& MenderBench::DriveOnPort(int port) {
  return *scope_->emulated()->world()->hubs()[0].ports[static_cast<std::size_t>(port)].drive;
}

std::uint32_t MenderBench::ChipIdAt(const std::string& devicePath) {
  HANDLE h = CreateFile(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  CDiskDevice dev;
  // The device gets the address of the local handle, so h must stay in scope while dev is used.
  dev.SetHandlePtr(&h);
  DWORD chip = 0;
  dev.ReadChipId(&chip);
  CloseHandle(h);
  return chip;
}

std::vector<std::uint8_t> MenderBench::SectorAt(const std::string& devicePath, std::uint32_t lba) {
  HANDLE h = CreateFile(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  CDiskDevice dev;
  std::vector<std::uint8_t> s(512);
  // A failed read empties the vector, so callers see the same result as for a path that does not
  // open.
  if (dev.ReadSectors(h, lba, s.data(), 512) != 0) s.clear();
  CloseHandle(h);
  return s;
}

Judged MenderBench::JudgeDrive(const std::string& devicePath) {
  HANDLE h = CreateFile(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << devicePath;
  CDiskDevice dev;
  dev.SetHandlePtr(&h);
  DWORD lastLba = 0;
  EXPECT_EQ(dev.ReadCapacity(&lastLba), 0);
  // Map entries do not move when others are added, so the returned reference stays valid; reading
  // an LBA again refills its entry.
  std::map<std::uint32_t, Sector> store;
  auto read = [&](DWORD lba) -> Sector& {
    Sector& s = store[lba];
    EXPECT_EQ(dev.ReadSectors(h, lba, s.data(), 512), 0) << lba;
    return s;
  };
  const Sector mbr = read(0);
  // The first partition entry starts at 446 and its start LBA lies 8 bytes in, little-endian: 3F
  // 00 00 00 gives 63.
  const DWORD start = mbr[454] | mbr[455] << 8 | mbr[456] << 16 | DWORD(mbr[457]) << 24;
  // A start of zero or past the last sector leaves only sector 0 to be judged.
  if (start != 0 && start <= lastLba) {
    const Sector boot = read(start);
    const DWORD reserved = boot[14] | boot[15] << 8;
    DWORD fat = boot[22] | boot[23] << 8;
    // FAT32 keeps zero in the 16-bit FAT size at 22 and has the 32-bit size at 36.
    if (fat == 0) fat = boot[36] | boot[37] << 8 | boot[38] << 16 | DWORD(boot[39]) << 24;
    const DWORD root = fat && boot[22] ? 32 : boot[13];
    // With 32 reserved sectors, FATs of 247 and a root of 32, 558 sectors are read from start, cut
    // off at the drive's end.
    const DWORD end = std::min<DWORD>(start + reserved + 2 * fat + root, lastLba + 1);
    for (DWORD lba = start; lba < end; ++lba) read(lba);
  }
  CloseHandle(h);
  return JudgeStore(store, std::uint64_t(lastLba) + 1, folder_.host().string());
}

}  // namespace dmtest
