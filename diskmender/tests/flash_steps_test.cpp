/*
 * Drives the dialog's flash steps (erase registers, erase, low-level format, firmware load)
 * against an emulated drive and judges them by the commands the drive traced and the flash
 * contents it ends up with. MenderBench builds the drive, the machine clock, a copy of the
 * installation and the dialog, and a test then calls the steps in their working order: register
 * patch, erase, format, firmware load. The layout the format leaves on the drive tells the load
 * where to write. The later tests spoil one input, such as the patch, an image file or a stage's
 * status reply, and expect the step to report failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "base/image_header.h"
#include "diskmender/app_settings.h"
#include "diskmender/code_bank.h"
#include "diskmender/disk_device.h"
#include "diskmender/disk_mender_dlg.h"
#include "testing/temp_folder/working_folder.h"
#include "testing/drive_fixture/drive_fixture.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/app.h"
#include "testing/device_fixture/device_fixture.h"
#include "testing/source_root.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps just the 0xC1 commands, in the order sent. The register address is big-endian in bytes 2
// and 3 and the value is byte 4, so 90 50 5A becomes {0x9050, 0x5A}.
std::vector<std::pair<WORD, BYTE>> RegisterWrites(const std::vector<emu::TraceEntry>& trace) {
  std::vector<std::pair<WORD, BYTE>> out;
  for (const auto& e : trace)
    if (e.cdb[0] == 0xC1) out.emplace_back(static_cast<WORD>(e.cdb[2] << 8 | e.cdb[3]), e.cdb[4]);
  return out;
}

Bytes FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Rounds down, and gives 0 for both 0 and 1. 64 is halved six times before it reaches 1, so the
// result is 6.
int Log2(std::uint32_t v) {
  int n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

// The sample installation in a working folder, one emulated drive of `chip` on a fast machine clock.
class MenderBench {
 public:
  // Must stay a void function called after construction: a failing ASSERT_TRUE leaves it with a
  // plain return, which a constructor or a function with a result does not allow.
  void Make(DWORD chip) {
    platform::ui::EnsureApplication();
    g_AppSettings = AppSettings{};
    harness = std::make_unique<emu::test::DriveHarness>(emu::test::DriveHarness::DefaultConfig(chip), dir.path());
    // The empty deleter leaves ownership with the harness; a normal one would delete a drive that
    // the harness still holds.
    std::shared_ptr<qv::ScsiTransport> borrowed(&harness->drive(), [](qv::ScsiTransport*) {});
    // The fixture's machine is the current one from here on.
    device = std::make_unique<qvtest::DeviceFixture>(borrowed);
    device->Open();
    auto& m = device->scope.machine();
    m.clock().SetSpeed(2000);
    // The drive takes its time and its sleeps from the machine's clock, so its busy periods and
    // the machine's time run at the same speed.
    harness->drive().SetClock([&m] { return m.clock().NowMs(); });
    harness->drive().SetSleep([&m](std::int64_t ms) { m.clock().SleepMs(ms); });
    std::filesystem::copy(std::filesystem::path(qvtest::SourceRoot()) / "install" / "diskmender", folder.host(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    folder.Enter();
    dev.SetHandlePtr(&device->handle);
    dlg.m_pDevice = &dev;
    dlg.m_hVolume = device->handle;
    dlg.m_chipId = chip;
    // Also the name of the CodeBank subfolder from which the tests read, and later remove, image
    // files.
    std::snprintf(dlg.m_codeBankVersion, sizeof dlg.m_codeBankVersion, "070213A");
    ASSERT_TRUE(dlg.LoadCodeBankList());
    // The parameter page of this drive's flash as its low-level format reads it.
    const auto& part = harness->drive().config().part;
    std::memset(dlg.m_flashParamPage, 0, 512);
    // The page stores sizes as powers of two: 4 sectors a page would be stored as 2, and 64 pages
    // a block as 6.
    dlg.m_flashParamPage[2] = static_cast<BYTE>(Log2(part.sectorsPerPage()));
    dlg.m_flashParamPage[4] = static_cast<BYTE>(Log2(part.pagesPerBlock));
    dlg.m_flashParamPage[508] = 0xA5;
    dlg.m_flashParamPage[510] = 'Z';
    dlg.m_flashParamPage[511] = static_cast<BYTE>(harness->drive().config().flashCount);
    harness->drive().SetTracing(true);
  }
  // The dialog is the first member to be destroyed, so it is detached here while the device and
  // handle still exist. The settings are global and would otherwise carry one test's cMode or
  // busyLimit into the next.
  ~MenderBench() {
    dlg.m_pDevice = nullptr;
    dlg.m_hVolume = INVALID_HANDLE_VALUE;
    g_AppSettings = AppSettings{};
  }
  emu::Drive& drive() { return harness->drive(); }

  // Declaration order matters, as members are destroyed in reverse: the dialog goes before the
  // device, and the device before the harness whose drive it borrows.
  emu::test::TempDir dir;
  std::unique_ptr<emu::test::DriveHarness> harness;
  std::unique_ptr<qvtest::DeviceFixture> device;
  WorkingFolder folder{"flash_steps"};
  CDiskDevice dev;
  CDiskMenderDlg dlg;
};

}  // namespace

TEST(FlashSteps, EraseRegisterScriptPerChip) {
  struct Case {
    DWORD chip;
    BYTE rh, rl, ph, pl;
  };
  const std::vector<Case> cases = {
      {0x31850801, 0x46, 0x62, 0x46, 0x24},
      {0x31851109, 0x84, 0xB2, 0x84, 0x70},
      {0x34170100, 0x38, 0xA5, 0x38, 0x9E},
      {0x34170200, 0x3D, 0xA9, 0x3D, 0xA2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip);
    MenderBench f;
    f.Make(c.chip);
    f.dlg.SetupEraseRegisters();
    // Order is part of the check: the table is filled, the routine is written between the two
    // 0x9050 writes, and registers 0x9003 down to 0x9000 come last. rh and rl end the routine,
    // while pl and ph go to 0x9001 and 0x9000.
    std::vector<std::pair<WORD, BYTE>> expected;
    for (WORD r = 0x9000; r <= 0x904F; ++r) expected.emplace_back(r, 0xFF);
    expected.emplace_back(0x9050, 0x5A);
    const BYTE routine[7] = {0xC2, 0x11, 0xC2, 0x36, 0x02, c.rh, c.rl};
    for (int i = 0; i < 7; ++i) expected.emplace_back(static_cast<WORD>(0xFC00 + i), routine[i]);
    expected.emplace_back(0x9050, 0xA5);
    expected.emplace_back(0x9003, 0x00);
    expected.emplace_back(0x9002, 0xFC);
    expected.emplace_back(0x9001, c.pl);
    expected.emplace_back(0x9000, c.ph);
    EXPECT_EQ(RegisterWrites(f.drive().trace()), expected);
  }
  MenderBench other;
  other.Make(0x31851109);
  other.dlg.m_chipId = 0x31859999;  // no patch for other chips: only the table is cleared
  other.dlg.SetupEraseRegisters();
  // 0x9000 to 0x904F is 0x50, or 80, registers, so the exact count leaves no room for a write to
  // 0x9050 or the routine area.
  EXPECT_EQ(RegisterWrites(other.drive().trace()).size(), 80u);
}

TEST(FlashSteps, EraseFormatAndFirmwareLoadOnTheEmulatedDrive) {
  struct Case {
    DWORD chip;
    const char* codeSwap;
    const char* fdm;
    BOOL nop;
    DWORD erasePart, chunk, stages;
  };
  const std::vector<Case> cases = {
      {0x31851109, "3185C_CODESWAP_V1.bin", "3185C_FDM_SLC_V1.bin", FALSE, 8192, 8192, 2},
      {0x34170200, "3417E_CODESWAP_V1.bin", "3417E_FDM_NOP_V1.bin", TRUE, 7168, 7168, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip);
    MenderBench f;
    f.Make(c.chip);
    f.dlg.SetupEraseRegisters();
    // Drops the register writes, so that t[0] below is the erase step's own first command.
    f.drive().ClearTrace();
    ASSERT_TRUE(f.dlg.EraseFlash());
    {
      const auto t = f.drive().trace();
      // Stops the test before the fixed indexes below could run past a short trace.
      ASSERT_GE(t.size(), 7u);
      EXPECT_EQ(t[0].cdb, emu::test::Cdb(0xDF, 0, 1, 0, 1));
      EXPECT_EQ(t[1].cdb[0], 0xDE);
      EXPECT_EQ(t[1].length, c.erasePart);
      EXPECT_EQ(t[2].cdb, emu::test::Cdb(0xDF, 0, 0, 0, 1));
      EXPECT_EQ(t[3].cdb[0], 0xC2);
      EXPECT_EQ(t[4].cdb[0], 0xC6);
      EXPECT_EQ(t.back().cdb, emu::test::Cdb(0xDF, 0, 1, 0, 1));
    }

    f.drive().ClearTrace();
    g_AppSettings.cMode = 4;
    ASSERT_TRUE(f.dlg.RunLowLevelFormat());
    const emu::FormatLayout layout = f.drive().layout();
    ASSERT_TRUE(layout.valid) << "the emulator's format ran";
    {
      const auto t = f.drive().trace();
      int downloads = 0;
      for (const auto& e : t)
        if (e.cdb[0] == 0xDE) {
          ++downloads;
          EXPECT_EQ(e.length, c.chunk);
        }
      EXPECT_EQ(downloads, static_cast<int>(c.stages));
      const auto regs = RegisterWrites(t);
      if (c.stages == 3) {
        EXPECT_EQ(regs, (std::vector<std::pair<WORD, BYTE>>{{0x1533, 1}})) << "C_MODE 4 before the third chunk";
      } else {
        EXPECT_TRUE(regs.empty());
      }
    }

    // Taken straight from the emulator's layout, so the load is tested without ReadLlfParameters
    // having to find these blocks first.
    f.dlg.m_blockSize = layout.blockSectors;
    f.dlg.m_fdmBlock1 = layout.fdmBlock1;
    f.dlg.m_fdmBlock2 = layout.fdmBlock2;
    f.dlg.m_nopFlag = c.nop;
    // 146 consecutive values are all different even though they wrap (index 128 gives 0x00), so a
    // copy shifted by a byte would show.
    for (int i = 0; i < 146; ++i) f.dlg.m_fdmInfo[i] = static_cast<BYTE>(0x80 + i);
    f.drive().ClearTrace();
    ASSERT_TRUE(f.dlg.LoadFdm());
    EXPECT_EQ(f.drive().trace().back().cdb[0], 0xC7);
    EXPECT_TRUE(f.drive().present()) << "C7 with the erase patch in place keeps the drive on the bus";
    EXPECT_EQ(f.dev.TestUnitReady(), 0) << "the controller takes its new firmware";

    // Both FDM blocks hold CODESWAP, the drive's information and the FDM image.
    const bool p3417 = (c.chip >> 16) == 0x3417;
    const Bytes codeSwap = FileBytes(f.folder.host() / "CodeBank" / "070213A" / c.codeSwap);
    const Bytes fdm = FileBytes(f.folder.host() / "CodeBank" / "070213A" / c.fdm);
    // Four head sectors plus the FDM image: 44 leaves 40 sectors for it and 56 leaves 52. The
    // final comparison therefore also fixes the image file's size.
    const DWORD sectors = p3417 ? 56 : 44;
    for (DWORD block : {layout.fdmBlock1, layout.fdmBlock2}) {
      emu::test::Reply r = f.harness->In(emu::test::Cdb(0xC4, 0, block * layout.blockSectors, 0, static_cast<WORD>(sectors)),
                                         sectors * 512);
      ASSERT_TRUE(r.ok());
      // The drive's information replaces part of the CODESWAP image: bytes 352 to 497 on 0x3417
      // and 400 to 487 on the other chip. The rest of the first 1536 bytes must match the file.
      const int infoAt = p3417 ? 352 : 400, infoLen = p3417 ? 146 : 88;
      for (int i = 0; i < 1536; ++i)
        if (i < infoAt || i >= infoAt + infoLen) {
          ASSERT_EQ(r.data[i], codeSwap[i]) << i;
        }
      for (int i = 0; i < infoLen; ++i) {
        // On 0x3417, indexes 129 to 135 (head bytes 481 to 487) carry the code bank version
        // instead of the pattern, so index 130 must be '7'. The 88-byte area of the other chip
        // ends before index 129 and keeps the pattern throughout.
        const BYTE expected = p3417 && i >= 129 && i < 136 ? "070213A"[i - 129] : static_cast<BYTE>(0x80 + i);
        ASSERT_EQ(r.data[infoAt + i], expected) << i;
      }
      for (int i = 1536; i < 2048; ++i) ASSERT_EQ(r.data[i], 0) << i;
      ASSERT_EQ(Bytes(r.data.begin() + 2048, r.data.end()), fdm);
    }
  }
}

TEST(FlashSteps, StepsFailCleanly) {
  MenderBench b;
  b.Make(0x31851109);
  auto& dev = b.dev;
  auto& dlg = b.dlg;
  auto& folder = b.folder;
  auto drive = [&]() -> emu::Drive& { return b.drive(); };
  // Without the erase patch the downloaded code cannot be entered: the drive stays busy.
  g_AppSettings.busyLimit = 20;
  dev.WriteRegister(0x9050, 0x5A);
  // Same addresses and order as the real patch for this chip, but the last two bytes are zero
  // where it has 0x84 and 0xB2.
  const BYTE wrong[7] = {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x00, 0x00};
  for (int i = 0; i < 7; ++i) dev.WriteRegister(static_cast<WORD>(0xFC00 + i), wrong[i]);
  dev.WriteRegister(0x9050, 0xA5);
  for (auto [r, v] : std::vector<std::pair<WORD, BYTE>>{{0x9003, 0}, {0x9002, 0xFC}, {0x9001, 0x70}, {0x9000, 0x84}})
    dev.WriteRegister(r, v);
  EXPECT_FALSE(dlg.EraseFlash()) << "busy past the limit";

  // A missing image fails before anything is sent, the code bank's dismount included.
  drive().ClearTrace();
  // The code bank list was loaded in Make, so a failure now shows that the step looks for the file
  // itself. What is removed is the working folder's copy, not the installation.
  std::filesystem::remove(folder.host() / "CodeBank" / "070213A" / "3185C_LLF_V1.bin");
  EXPECT_FALSE(dlg.RunLowLevelFormat());
  EXPECT_TRUE(drive().trace().empty());
  drive().ClearTrace();
  std::filesystem::remove(folder.host() / "CodeBank" / "070213A" / "3185C_CODESWAP_V1.bin");
  EXPECT_FALSE(dlg.LoadFdm());
  EXPECT_TRUE(drive().trace().empty());
  drive().ClearTrace();
  std::filesystem::remove(folder.host() / "CodeBank" / "070213A" / "3185C_ERASE_V1.bin");
  EXPECT_FALSE(dlg.EraseFlash());
  EXPECT_TRUE(drive().trace().empty());
}

// A format stage has passed when its status reply carries either mark: 'e' in byte 0 or 'g' in byte 1.
// The last stage's code is made to answer with byte 0 unmarked and byte 1 as the case says.
TEST(FlashSteps, FormatStagePassesOnEitherMark) {
  struct Case {
    const char* name;
    BYTE byte1;
    bool passes;
  };
  const Case cases[] = {{"byte 1 'g' alone", 'g', true}, {"neither mark", 0x40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenderBench f;
    f.Make(0x31851109);
    f.dlg.SetupEraseRegisters();
    ASSERT_TRUE(f.dlg.EraseFlash());
    emu::DriveFaults faults;
    emu::JobFault lastStage;
    // This chip formats in two stages, so stage 2 is the last and the stage before it still
    // answers normally.
    lastStage.job = static_cast<std::uint8_t>(emu::EmuImageJob::LlfStage2);
    lastStage.result = c.byte1;
    faults.jobs.push_back(lastStage);
    f.drive().SetFaults(faults);
    EXPECT_EQ(f.dlg.RunLowLevelFormat() != FALSE, c.passes);
  }
}
