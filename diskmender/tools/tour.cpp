// The headless tour of ./run.sh diskmender: DiskMender's window on the emulated bench, START pressed
// and the warning confirmed as an operator would, the run waited for; then a picture (QV_SNAPSHOT,
// default DiskMender.png) and a short report: the log, the time taken, and fsck.fat -n and mdir of
// the recovered drive's volume.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "diskmender/disk_device.h"
#include "diskmender/disk_mender_app.h"
#include "diskmender/disk_mender_dlg.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/tour.h"
#include "platform/ui/test_driver.h"
#include "platform/win/threads.h"

namespace {

using platform::ui::TestDriver;

std::string RunTool(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "cannot run: " + command + "\n";
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}


// The partition of the drive behind `devicePath`, as its MBR names it, up to the end of its root
// directory (the rest of a freshly formatted volume is unused), into a sparse file.
bool SavePartition(const std::string& devicePath, const std::string& file) {
  HANDLE h = CreateFile(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CDiskDevice dev;
  dev.SetHandlePtr(&h);
  DWORD lastLba = 0;
  BYTE mbr[512], boot[512];
  bool ok = dev.ReadCapacity(&lastLba) == 0 && dev.ReadSectors(h, 0, mbr, 512) == 0;
  const DWORD start = ok ? qv::Le32(mbr + 454) : 0;
  ok = ok && start != 0 && start <= lastLba && dev.ReadSectors(h, start, boot, 512) == 0;
  if (ok) {
    const DWORD reserved = boot[14] | boot[15] << 8;
    const DWORD fat16 = boot[22] | boot[23] << 8;
    const DWORD fat = fat16 ? fat16 : qv::Le32(boot + 36);
    const DWORD sectors = std::min<DWORD>(reserved + 2 * fat + (fat16 ? 32 : boot[13]), lastLba + 1 - start);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<BYTE> chunk(32 * 512);
    for (DWORD s = 0; ok && s < sectors; s += 32) {
      const DWORD n = std::min<DWORD>(32, sectors - s);
      ok = dev.ReadSectors(h, start + s, chunk.data(), n * 512) == 0;
      out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(n) * 512);
    }
    out.close();
    std::error_code ec;
    std::filesystem::resize_file(file, std::uint64_t(lastLba + 1 - start) * 512, ec);
    ok = ok && !ec;
  }
  CloseHandle(h);
  return ok;
}

// Waits, as an operator would, until a drive of a controller the tool knows, not a CD-ROM,
// answers at its letter; false when none has come within a minute of the machine's clock.
bool WaitForDrive() {
  const DWORD since = GetTickCount();
  do {
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
      const char path[] = {'\\', '\\', '.', '\\', letter, ':', '\0'};
      HANDLE h = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      CDiskDevice dev;
      dev.SetHandlePtr(&h);
      DWORD chip = 0;
      const bool known = dev.ReadChipId(&chip) == 0 && KnownChip(chip);
      CloseHandle(h);
      const char root[] = {letter, ':', '\0'};
      if (known && GetDriveType(root) != DRIVE_CDROM) return true;
    }
    Sleep(100);
  } while (GetTickCount() - since < 60000);
  return false;
}

class CTourApp : public CDiskMenderApp {
 public:
  BOOL InitInstance() override {
    platform::ui::WhenDialogShown(IDD_DISKMENDER_DIALOG,
                                  [this](CWnd* dialog) { Tour(static_cast<CDiskMenderDlg*>(dialog)); });
    return CDiskMenderApp::InitInstance();
  }
  int status = 0;

 private:
  void Tour(CDiskMenderDlg* dlg) {
    TestDriver ui(dlg);
    platform::ui::WhenDialogShown(IDD_WARNING, [](CWnd* warning) { TestDriver(warning).Press(IDOK); });
    if (!WaitForDrive()) {
      std::printf("No drive of the controller platform came\n");
      status = 1;
    }
    const auto started = std::chrono::steady_clock::now();
    const DWORD machineStart = GetTickCount();
    ui.Press(IDC_START);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double machineSeconds = (GetTickCount() - machineStart) / 1000.0;
    const int progress = static_cast<CProgressCtrl*>(dlg->GetDlgItem(IDC_PROGRESS))->GetPos();
    std::string log = ui.Text(IDC_LOG);
    std::printf("--- log ---\n");
    for (char c : log)
      if (c != '\r') std::putchar(c);
    std::printf("-----------\nProgress: %d\n", progress);
    std::printf("Time: %.1f s (%.1f s on the machine's clock)\n", seconds, machineSeconds);
    if (log.find("Please replug pendrive") == std::string::npos) status = 1;

    // The working folder may be read-only: the image goes into a folder of its own.
    std::string scratch = (std::filesystem::temp_directory_path() / "diskmender-tour-XXXXXX").string();
    const bool scratchMade = mkdtemp(scratch.data()) != nullptr;
    const std::string image = scratch + "/recovered-partition.img";
    if (status == 0 && scratchMade && SavePartition(dlg->m_devicePath, image)) {
      std::printf("Drive: %s\n--- fsck.fat -n ---\n%s", dlg->m_devicePath,
                  RunTool("cd '" + scratch + "' && fsck.fat -n recovered-partition.img").c_str());
      std::printf("--- mdir ---\n%s",
                  RunTool("cd '" + scratch + "' && MTOOLS_SKIP_CHECK=1 mdir -i recovered-partition.img ::").c_str());
    } else {
      std::printf("The recovered drive could not be read\n");
      status = 1;
    }
    if (scratchMade) {
      std::error_code ec;
      std::filesystem::remove_all(scratch, ec);
    }
    if (!platform::ui::SaveTourSnapshot(dlg, "DiskMender.png")) status = 1;
    dlg->EndDialog(IDOK);
  }
};

}  // namespace

int main(int argc, char** argv) {
  platform::LoadCurrentMachineOrExit();
  return platform::ui::RunTour<CTourApp>(argc, argv);
}
