// The firmware-area steps of a recovery run one after the other on each supported revision: the
// register scripts in the drive's trace in order, the erase, the low-level format and the
// firmware load done by the emulated controller, the restart with its return wait, and the
// parameters and firmware head read back from the restarted drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "diskmender/app_settings.h"
#include "diskmender/tests/support/one_drive_world.h"
#include "testing/stepped_clock.h"
#include "testing/temp_folder/working_folder.h"
#include "testing/source_root.h"

namespace {

using Bytes = std::vector<BYTE>;
using Writes = std::vector<std::pair<WORD, BYTE>>;

Bytes FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

int Log2(std::uint32_t v) {
  int n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

constexpr BYTE kOpen = 0x5A, kArm = 0xA5;

Writes ClearedTable() {
  Writes w;
  for (WORD r = 0x9000; r <= 0x904F; ++r) w.emplace_back(r, 0xFF);
  return w;
}

void Append(Writes& to, const Writes& more) { to.insert(to.end(), more.begin(), more.end()); }

struct Revision {
  const char* name;
  DWORD chip;
  WORD erasePatched, eraseResume, restartPatched;  // 0 restart: the reset routine
  BYTE cMode;
  BOOL nop;
  const char* codeSwap;
  const char* fdm;
};

const Revision kRevisions[] = {
    {"3185B", 0x31850801, 0x4624, 0x4662, 0x44F9, 0, TRUE, "3185B_CODESWAP_V1.bin", "3185B_FDM_NOP_V1.bin"},
    {"3185C", 0x31851109, 0x8470, 0x84B2, 0x8361, 4, FALSE, "3185C_CODESWAP_V1.bin", "3185C_FDM_SLC_V1.bin"},
    {"3417A", 0x34170100, 0x389E, 0x38A5, 0x37BD, 4, FALSE, "3417A_CODESWAP_V1.bin", "3417A_FDM_SLC_V1.bin"},
    {"3417E", 0x34170200, 0x3DA2, 0x3DA9, 0, 0, TRUE, "3417E_CODESWAP_V1.bin", "3417E_FDM_NOP_V1.bin"},
};

// The register writes of the whole run in the order the steps make them.
Writes ExpectedScripts(const Revision& r) {
  Writes w = ClearedTable();
  w.emplace_back(0x9050, kOpen);
  const BYTE erase[7] = {0xC2, 0x11, 0xC2, 0x36, 0x02, BYTE(r.eraseResume >> 8), BYTE(r.eraseResume)};
  for (int i = 0; i < 7; ++i) w.emplace_back(WORD(0xFC00 + i), erase[i]);
  Append(w, {{0x9050, kArm}, {0x9003, 0x00}, {0x9002, 0xFC}, {0x9001, BYTE(r.erasePatched)},
             {0x9000, BYTE(r.erasePatched >> 8)}});
  if ((r.chip >> 16) == 0x3417) w.emplace_back(0x1533, r.cMode == 4 ? 1 : 0);  // before the third chunk
  Append(w, ClearedTable());
  w.emplace_back(0x9050, kOpen);
  if (r.restartPatched) {
    Append(w, {{0xFFC0, 0x02}, {0xFFC1, 0x00}, {0xFFC2, 0x00}, {0x9050, kArm}, {0x9013, 0xC0}, {0x9012, 0xFF},
               {0x9011, BYTE(r.restartPatched)}, {0x9010, BYTE(r.restartPatched >> 8)}});
  } else {
    const BYTE reset[25] = {0x90, 0x00, 0x60, 0x74, 0xA0, 0xF0, 0x90, 0xA0, 0x08, 0xE0, 0x44, 0x01, 0xF0,
                            0x90, 0x40, 0x2E, 0x74, 0x02, 0xF0, 0x12, 0x0E, 0xA6, 0x02, 0x05, 0x5C};
    for (int i = 0; i < 25; ++i) w.emplace_back(WORD(0xFF50 + i), reset[i]);
    Append(w, {{0x9050, kArm}, {0x9003, 0x50}, {0x9002, 0xFF}, {0x9001, 0xBC}, {0x9000, 0x3F}});
  }
  return w;
}

// The run's milestones: downloads, the erase start, firmware block writes and the restart command.
std::vector<std::string> Milestones(const std::vector<emu::TraceEntry>& trace) {
  std::vector<std::string> out;
  for (const auto& e : trace) {
    switch (e.cdb[0]) {
      case 0xDE: out.push_back("DE"); break;
      case 0xC6: out.push_back("C6"); break;
      case 0xD1: out.push_back("D1"); break;
      case 0xC3: out.push_back("C3"); break;
      case 0xC7: out.push_back("C7"); break;
      case 0xD8:
        if (e.cdb[1] == 0x10) out.push_back(e.cdb[2] == 0xA0 ? "D8 10 A0" : "D8 10");
        break;
      default: break;
    }
  }
  return out;
}

// The state folder read by the independent Python reader; false when there is no Python to run it.
bool JudgeState(dmtest::OneDriveWorld& w, const Revision& r, const emu::FormatLayout& layout, std::uint32_t pageSize,
                const std::filesystem::path& work, const Bytes& sentPage, const Bytes& originalU) {
  // Asked once: where python3 is a version manager's shim, each start costs half a second.
  static const bool havePython = std::system("python3 --version >/dev/null 2>&1") == 0;
  if (!havePython) return false;
  auto put = [&](const char* name, const Bytes& b) {
    std::ofstream(work / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  };
  put("sent_page.bin", sentPage);
  put("original_u.bin", originalU);
  const auto bank = work / "CodeBank" / "070213A";
  char chip[16];
  std::snprintf(chip, sizeof chip, "%08X", static_cast<unsigned>(r.chip));
  const std::uint64_t capacity = std::uint64_t(layout.dataBlocks) * layout.blockSectors;
  std::ostringstream cmd;
  cmd << "python3 '" << qvtest::SourceRoot() << "/diskmender/tests/judge_run_state.py' '" << w.drive().stateFolder() << "' "
      << chip << ' ' << pageSize << ' ' << layout.blockSectors << ' ' << layout.fdmBlock1 << ' ' << layout.fdmBlock2
      << ' ' << layout.ispBlock << ' ' << capacity << " '" << (bank / r.codeSwap).string() << "' '"
      << (bank / r.fdm).string() << "' '" << (work / "sent_page.bin").string() << "' '"
      << (work / "original_u.bin").string() << "'";
  EXPECT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
  return true;
}

}  // namespace

TEST(WholeRun, EveryRevisionErasesFormatsLoadsAndComesBack) {
  struct Return {
    int delayMs;
    bool ok;
  };
  bool unjudged = false;
  // The return wait starts 5 s after the restart command and gives up 120 s later; the late drive
  // comes back long after that (the limit's edge is the restart test's to judge). The clock stands
  // still but for the steps' own pauses, so their polls and time-outs cost no real time.
  for (const Return back : {Return{30000, true}, Return{600000, false}}) {
    for (const Revision& r : kRevisions) {
      SCOPED_TRACE(testing::Message() << r.name << ", back after " << back.delayMs / 1000 << " s");
      dmtest::OneDriveWorld w(r.chip, back.delayMs, false);
      qvtest::SteppedClock held(w.scope.machine().clock());
      WorkingFolder folder("whole_run");
      std::filesystem::copy(std::filesystem::path(qvtest::SourceRoot()) / "install" / "diskmender", folder.host(),
                            std::filesystem::copy_options::recursive);
      folder.Enter();
      g_AppSettings.cMode = r.cMode;
      auto& dlg = w.dlg;
      ASSERT_TRUE(dlg.FindDevice());
      ASSERT_EQ(dlg.m_chipId, r.chip);
      std::snprintf(dlg.m_codeBankVersion, sizeof dlg.m_codeBankVersion, "070213A");
      ASSERT_TRUE(dlg.LoadCodeBankList());
      const auto& part = w.drive().config().part;
      std::memset(dlg.m_flashParamPage, 0, 512);
      dlg.m_flashParamPage[2] = static_cast<BYTE>(Log2(part.sectorsPerPage()));
      dlg.m_flashParamPage[4] = static_cast<BYTE>(Log2(part.pagesPerBlock));
      dlg.m_flashParamPage[508] = 0xA5;
      dlg.m_flashParamPage[510] = 'Z';
      dlg.m_flashParamPage[511] = static_cast<BYTE>(w.drive().config().flashCount);

      // A page of old data that the erase must clear.
      const DWORD oldSector = 300 * part.sectorsPerBlock();
      BYTE old[512];
      std::memset(old, 0x3C, sizeof old);
      ASSERT_TRUE(w.dev.SendVendorCommand(dlg.m_hVolume, 0xC3, oldSector, 1, 512, old, 0, 0, 0));

      w.drive().SetTracing(true);
      w.drive().ClearTrace();
      const DWORD generation = w.drive().generation();
      dlg.SetupEraseRegisters();
      ASSERT_TRUE(dlg.EraseFlash());
      BYTE page[512];
      ASSERT_TRUE(w.dev.SendVendorCommand(dlg.m_hVolume, 0xC4, oldSector, 1, 512, page, 1, 0, 0));
      EXPECT_EQ(Bytes(page, page + 512), Bytes(512, 0xFF)) << "the emulated controller erased the flash";

      ASSERT_TRUE(dlg.RunLowLevelFormat());
      const emu::FormatLayout layout = w.drive().layout();
      ASSERT_TRUE(layout.valid) << "the emulated controller formatted the flash";
      dlg.m_blockSize = layout.blockSectors;
      dlg.m_fdmBlock1 = layout.fdmBlock1;
      dlg.m_fdmBlock2 = layout.fdmBlock2;
      dlg.m_nopFlag = r.nop;
      BYTE info[146];
      for (int i = 0; i < 146; ++i) info[i] = static_cast<BYTE>(0x80 + i);
      std::memcpy(dlg.m_fdmInfo, info, sizeof info);
      const Bytes sentPage(dlg.m_flashParamPage, dlg.m_flashParamPage + 512);
      ASSERT_TRUE(dlg.LoadFdm());
      EXPECT_TRUE(w.drive().present()) << "the firmware load keeps the drive on the bus";

      // Both firmware blocks hold CODESWAP ahead of the drive's information and the FDM image.
      const bool p3417 = (r.chip >> 16) == 0x3417;
      const DWORD sectors = p3417 ? 56 : 44;
      const Bytes codeSwap = FileBytes(folder.host() / "CodeBank" / "070213A" / r.codeSwap);
      const Bytes fdm = FileBytes(folder.host() / "CodeBank" / "070213A" / r.fdm);
      ASSERT_EQ(fdm.size(), (sectors - 4) * 512u);
      for (DWORD block : {layout.fdmBlock1, layout.fdmBlock2}) {
        Bytes image(sectors * 512);
        ASSERT_TRUE(w.dev.SendVendorCommand(dlg.m_hVolume, 0xC4, block * layout.blockSectors, WORD(sectors),
                                            sectors * 512, image.data(), 1, 0, 0));
        EXPECT_EQ(Bytes(image.begin(), image.begin() + 352), Bytes(codeSwap.begin(), codeSwap.begin() + 352));
        EXPECT_EQ(Bytes(image.begin() + 2048, image.end()), fdm);
      }

      const BOOL back_ok = r.restartPatched ? dlg.RebootDevice() : dlg.RebootDeviceByReset();
      EXPECT_EQ(back_ok != FALSE, back.ok);
      if (back.ok) {
        EXPECT_GT(w.drive().generation(), generation) << "the drive left the bus and came back";
        EXPECT_TRUE(w.drive().present());
        EXPECT_NE(dlg.m_hVolume, INVALID_HANDLE_VALUE);

        // The check after the format reads everything again from the restarted drive.
        dlg.m_blockSize = dlg.m_fdmBlock1 = dlg.m_fdmBlock2 = dlg.m_capacity = 0;
        std::memset(dlg.m_flashParamPage, 0, 512);
        dlg.m_modeByte = 1;
        ASSERT_TRUE(dlg.VerifyAfterLlf());
        EXPECT_EQ(dlg.m_blockSize, layout.blockSectors);
        EXPECT_EQ(dlg.m_fdmBlock1, layout.fdmBlock1);
        EXPECT_EQ(dlg.m_fdmBlock2, layout.fdmBlock2);
        EXPECT_EQ(Bytes(dlg.m_flashParamPage, dlg.m_flashParamPage + 512), sentPage);
        std::memset(dlg.m_fdmInfo, 0, sizeof dlg.m_fdmInfo);
        ASSERT_TRUE(dlg.ReadFirmwareInfo());
        const int infoLen = p3417 ? 146 : 88;
        for (int i = 0; i < infoLen; ++i) {
          const BYTE expected = p3417 && i >= 129 && i < 136 ? "070213A"[i - 129] : info[i];
          ASSERT_EQ(dlg.m_fdmInfo[i], expected) << i;
        }
        if (p3417) {
          EXPECT_STREQ(dlg.m_codeBankVersion, "070213A");
        }

        // The drive's USB parameter block gets the new capacity; then the state folder is judged
        // from outside.
        Bytes original(512);
        for (int i = 0; i < 512; ++i) original[i] = static_cast<BYTE>(i * 3 + 1);
        const BYTE tag[2] = {BYTE(r.chip == 0x31850801 ? 0x03 : p3417 ? 0x05 : 0x06),
                             BYTE(r.chip == 0x31850801 ? 0xFC : p3417 ? 0xFA : 0xF9)};
        original[0] = tag[0], original[1] = tag[1];
        const BYTE index = p3417 ? 1 : 16;
        ASSERT_TRUE(w.dev.SendVendorCommand(dlg.m_hVolume, 0xD3, index, 0, 512, original.data(), 0, 0, 0));
        ASSERT_TRUE(dlg.PrepareUsbParameterBlock());
        ASSERT_TRUE(dlg.WriteUsbParameterBlock(dlg.m_usbParamBlock));
        if (!JudgeState(w, r, layout, part.pageSize, folder.host(), sentPage, original)) unjudged = true;
      }

      const auto trace = w.drive().trace();
      Writes writes;
      for (const auto& e : trace)
        if (e.cdb[0] == 0xC1) writes.emplace_back(static_cast<WORD>(e.cdb[2] << 8 | e.cdb[3]), e.cdb[4]);
      EXPECT_EQ(writes, ExpectedScripts(r));
      std::vector<std::string> milestones = {"DE", "C6", "DE", "DE"};
      if (p3417) milestones.push_back("DE");
      milestones.insert(milestones.end(), {"D1", "C3", "D1", "C3", "C7", r.restartPatched ? "C7" : "D8 10 A0"});
      EXPECT_EQ(Milestones(trace), milestones);
    }
  }
  if (unjudged) GTEST_SKIP() << "python3 is not installed: the state folders were not judged from outside";
}
