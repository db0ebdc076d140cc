// Edition 1.3's low-level format run whole on emulated drives: the patch window, the erase, the LLF
// parts, code swap and FDM blocks, the capacity the drive then reports, and the restart of platform
// 3185 drives one at a time while platform 3417 drives are not restarted; then the finishing steps
// of the worker.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/byte_order.h"
#include "base/image_header.h"
#include "emulator/drive.h"
#include "production/config/atomic_file.h"
#include "emulator/drive_config.h"
#include "platform/ui/test_driver.h"
#include "production/edition13/tests/scan13_fixture.h"
#include "testing/production/run/hung_job_skipper.h"
#include "testing/production/run/label_texts.h"

namespace {

namespace fs = std::filesystem;
using namespace scantest;
using nlohmann::json;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

constexpr const char* kHub1 = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

class LlfRun13Test : public Scan13Test {
 protected:
  void SetUp() override {
    Scan13Test::SetUp();
    // Edition 1.3's index and FDM images beside the sample images, where its code-bank resolution looks.
    fs::copy(folder_->host() / "edition13" / "CodeBank", folder_->host() / "CodeBank",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    std::strcpy(e13::g_ToolSettings13.CBVer, "1.3.0.0");
    FastClock();
  }
  // Two hundred times real time, so that the run's pauses and the drive-letter wait cost little. At
  // that pace default.ini's 20 s limit of the polls and the restart is 0.1 s of real time: a worker
  // that a loaded machine holds back that long times out a job that has ended or a drive that is
  // back. 400 s leaves it two real seconds; a job that never ends is skipped past its time-out
  // instead (HungJobSkipper).
  static constexpr int kLimitSeconds = 400;
  void FastClock() {
    scoped_.machine().clock().SetSpeed(200);
    e13::g_ToolSettings13.LLFTimeOut = kLimitSeconds;
    g_DeviceSettings.nLlfTimeOut = kLimitSeconds;
  }
  void Config(const std::string& type, const std::string& codeBank,
              const std::vector<std::pair<std::string, std::string>>& more = {}) {
    std::string cfg = folder_->Read("QV4764_SLC_4G.cfg");
    cfg = SetTag(cfg, "TAGNAME_CONTROLLER_TYPE", type);
    cfg = SetTag(cfg, "TAGNAME_CODEBANK_VER", codeBank);
    for (const auto& [tag, value] : more)
      cfg = cfg.find("[" + tag + "]") == std::string::npos ? cfg + "[" + tag + "]\r\n" + value + "\r\n\r\n"
                                                           : SetTag(cfg, tag, value);
    folder_->Write("QV4764_SLC_4G.cfg", cfg);
  }
  // The two checksums of a platform 3417 product as python's standard library computes them over the
  // code bank's images: CRC-16/CCITT from 0x4ABA of the code swap with bytes 506-507 as 0xFF, and
  // CRC-32 of the FDM image for pages of 64 (page byte 4 = 6) zero-padded to 26624 bytes. Empty
  // without python3.
  std::vector<std::pair<std::string, std::string>> Checksums3417() {
    const fs::path images = folder_->host() / "CodeBank" / "3417" / "080115B";
    const fs::path script = folder_->host() / "checksums.py";
    std::ofstream(script) << "import binascii, sys, zlib\n"
                             "swap = bytearray(open(sys.argv[1], 'rb').read()); swap[506] = swap[507] = 0xFF\n"
                             "fdm = open(sys.argv[2], 'rb').read()[:26624].ljust(26624, b'\\0')\n"
                             "print(binascii.crc_hqx(bytes(swap), 0x4ABA), zlib.crc32(fdm))\n";
    const std::string cmd = "python3 '" + script.string() + "' '" + (images / "3417_CODESWAP_080115B.bin").string() +
                            "' '" + (images / "3417_FDM_K1_080115B.bin").string() + "' 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char line[128];
      while (std::fgets(line, sizeof line, p) != nullptr) out += line;
      pclose(p);
    }
    std::istringstream in(out);
    std::string swap, fdm;
    if (!(in >> swap >> fdm)) return {};
    return {{"TAGNAME_CODESWAP_CHECK_SUM", swap}, {"TAGNAME_FDM_CHECK_SUM", fdm}};
  }
  // Drives on ports 1.. of one hub; no factory marker blocks unless asked.
  // driver: the host driver the drives bind to, "storage" (transport mode 1) or "maker" (mode 0).
  void Line(const std::string& prefix, const std::vector<std::string>& chips, const std::string& driver) {
    json hub = Hub(kHub1, 1, {});
    for (std::size_t i = 0; i < chips.size(); ++i) {
      const std::string id = prefix + std::to_string(i + 1);
      hub["ports"][i] =
          json{{"drive", Drive("S" + id, chips[i], {{"id", id}, {"factoryMarks", false}, {"driver", driver}})}};
    }
    Load(json::array({hub}));
  }
  static bool RunOnce(e13::TestProductionToolDlg& dlg, TestDriver& d) {
    if (!WaitBetweenPasses(dlg, [&] { return dlg.DrivesFound() > 0; })) return false;
    if (!d.Enabled(IDC_AUTO_LLF) || !d.Press(IDC_AUTO_LLF)) return false;
    return WaitFor([&] { return !dlg.RunThreadActive(); });
  }
};

TEST_F(LlfRun13Test, FormatsEachChipAndRestartsPlatform3185DrivesOneAtATime) {
  struct Case {
    const char* type;
    const char* codeBank;
    std::vector<std::string> chips;
    bool restarts;
  };
  const Case cases[] = {
      {"QV4764", "C070213A_F070213A", {"0x31851109", "0x31850801", "0x31851109"}, true},
      {"QV4752AA", "C080115B_F080115B", {"0x34170100", "0x34170100"}, false},
      {"QV4752BA", "C080115B_F080115B", {"0x34170200", "0x34170200"}, false},
  };
  // The platform 3417 products carry the checksums of the images they are made with.
  const auto checksums = Checksums3417();
  if (checksums.empty()) GTEST_SKIP() << "python3 missing";
  // Each line on the system's storage driver, then on the maker's bulk driver.
  for (int k = 0; k < 2 * static_cast<int>(std::size(cases)); ++k) {
    const char* driver = k < static_cast<int>(std::size(cases)) ? "storage" : "maker";
    const Case& c = cases[k % std::size(cases)];
    SCOPED_TRACE(std::string(c.type) + " on the " + driver + " driver");
    Config(c.type, c.codeBank,
           c.restarts ? std::vector<std::pair<std::string, std::string>>{{"TAGNAME_CODESWAP_CHECK_SUM", "0"},
                                                                          {"TAGNAME_FDM_CHECK_SUM", "0"}}
                      : checksums);
    ResetScanTopology();
    Line(std::string(c.type) + driver[0], c.chips, driver);
    // Every drive going and coming back, in the order the line saw it.
    std::mutex eventsMutex;
    std::vector<std::pair<std::size_t, bool>> events;
    for (std::size_t i = 0; i < c.chips.size(); ++i)
      DriveAt(1, static_cast<int>(i) + 1)->AddListener([&, i](emu::Drive&, bool present) {
        std::lock_guard lock(eventsMutex);
        events.emplace_back(i, present);
      });
    Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(RunOnce(dlg, d));
      for (std::size_t i = 0; i < c.chips.size(); ++i) {
        const int port = static_cast<int>(i) + 1;
        SCOPED_TRACE(port);
        const PORT_RECORD& r = dlg.m_ports[port];
        EXPECT_EQ(r.nErrorCode, 0) << "secondary " << r.nSecondaryCode;
        EXPECT_EQ(r.nLlfCount, 1);
        EXPECT_EQ(r.nTransportMode, std::string(driver) == "maker" ? 0 : 1);
        emu::Drive* drive = DriveAt(1, port);
        // The finishing steps after the format passed too: the parameter-block step configured it.
        EXPECT_TRUE(drive->configured());
        EXPECT_GT(r.dwSectorCount, 0u);
        EXPECT_EQ(drive->capacitySectors(), r.dwSectorCount);
        // READ CAPACITY (last LBA + 1) equals the count of blocks in the parameter sector that the
        // format left on the flash, the first sector of the block at controller memory 134-135,
        // marked "QLO" at bytes 239/241/243 (platform 0x3185) or 227/229/231 (platform 0x3417).
        const std::uint32_t blockSectors = drive->nand().sectorsPerBlock();
        const std::uint32_t isp = std::uint32_t(drive->Memory(134)) << 8 | drive->Memory(135);
        std::vector<std::uint8_t> param(512);
        ASSERT_EQ(drive->nand().Read(std::uint64_t(isp) * blockSectors, 1, param.data()), emu::Nand::Status::Ok);
        const int mark = c.restarts ? 239 : 227;
        EXPECT_EQ(std::string({char(param[mark]), char(param[mark + 2]), char(param[mark + 4])}), "QLO");
        EXPECT_EQ(drive->capacitySectors(), std::uint64_t(qv::Be32(&param[24])) * blockSectors);
      }
    });
    std::lock_guard lock(eventsMutex);
    if (!c.restarts) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    // Each drive went once and came back before the next one went.
    ASSERT_EQ(events.size(), 2 * c.chips.size());
    std::vector<bool> restarted(c.chips.size(), false);
    for (std::size_t e = 0; e < events.size(); e += 2) {
      EXPECT_FALSE(events[e].second);
      EXPECT_TRUE(events[e + 1].second);
      EXPECT_EQ(events[e].first, events[e + 1].first);
      restarted[events[e].first] = true;
    }
    for (bool r : restarted) EXPECT_TRUE(r);
  }
}

// The worker's own points on the label of a drive that passes, in its order: 90 % before the hidden
// area only in the drive series mode of edition 1.3's settings, whatever edition 2.0's would say.
TEST_F(LlfRun13Test, TheLabelShowsTheWorkersPointsAndNinetyOnlyInTheEditionsDriveSeriesMode) {
  Config("QV4764", "C070213A_F070213A", {{"TAGNAME_CODESWAP_CHECK_SUM", "0"}, {"TAGNAME_FDM_CHECK_SUM", "0"}});
  for (BYTE series : {0, 1}) {
    SCOPED_TRACE("OPALIX_SERIES " + std::to_string(series));
    ResetScanTopology();
    Line("S" + std::to_string(series), {"0x31851109"}, "storage");
    e13::g_ToolSettings13.OPALIX_SERIES = series;
    g_ToolSettings.OPALIX_SERIES = series == 0 ? 1 : 0;
    TextRecorder label;
    int code = -1;
    Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(label.SubclassDlgItem(kPortTileIds[1].label, &dlg));
      ASSERT_TRUE(RunOnce(dlg, d));
      code = dlg.m_ports[1].nErrorCode;
      label.UnsubclassWindow();
    });
    g_ToolSettings.OPALIX_SERIES = 0;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(WorkerPointsOf(label.texts), PassingWorkerPoints(series != 0));
  }
}

// A counter file that stops taking writes during a run (a full disk): a drive gets its serial only
// once the next one is in the file, so that no restart hands a serial out twice.
TEST_F(LlfRun13Test, ACounterFileThatFailsMidRunHandsNoSerialOutTwice) {
  Config("QV4764", "C070213A_F070213A", {{"TAGNAME_SN_MODE", "2"}, {"TAGNAME_CODESWAP_CHECK_SUM", "0"}, {"TAGNAME_FDM_CHECK_SUM", "0"}});
  const std::string file = std::string(g_WorkingDirectory) + "\\information.ini";
  // The serials on the line's two 0x31851109 drives: byte 34 of info sector 16.
  auto serials = [&](std::vector<std::string>& into) {
    for (int port : {1, 2}) {
      char info[512] = {};
      std::ifstream(DriveAt(1, port)->stateFolder() + "/info/016.bin", std::ios::binary).read(info, sizeof info);
      if (info[34] != 0) into.emplace_back(info + 34, strnlen(info + 34, 25));
    }
  };
  std::vector<std::string> handedOut;
  ResetScanTopology();
  Line("a", {"0x31851109", "0x31851109"}, "storage");
  // The file takes the start's counts (the first edit, four write points) and nothing after them.
  prodcfg::SetAtomicWriteHook([&](int point) {
    if (point == 4) SetFileAttributes(file.c_str(), FILE_ATTRIBUTE_READONLY);
  });
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    MessageBoxScript boxes({IDOK});
    ASSERT_TRUE(RunOnce(dlg, d));
    prodcfg::SetAtomicWriteHook(nullptr);
    // Reported: the run's counts did not reach the file.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, " update file(information.ini) fail ");
    for (int port : {1, 2}) EXPECT_EQ(dlg.m_ports[port].nErrorCode, 10) << port;
  });
  serials(handedOut);
  // The operator frees the file and starts the program again, on two more drives.
  ASSERT_TRUE(SetFileAttributes(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  SetFileAttributes((file + ".new").c_str(), FILE_ATTRIBUTE_NORMAL);
  e13::ReadToolSettings(g_WorkingDirectory, e13::g_ToolSettings13, e13::g_ConfigLoadOptions);
  std::strcpy(e13::g_ToolSettings13.CBVer, "1.3.0.0");
  FastClock();
  ResetScanTopology();
  Line("b", {"0x31851109", "0x31851109"}, "storage");
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(RunOnce(dlg, d));
    for (int port : {1, 2}) EXPECT_EQ(dlg.m_ports[port].nErrorCode, 0) << port;
  });
  const std::size_t first = handedOut.size();
  serials(handedOut);
  EXPECT_EQ(handedOut.size(), first + 2);
  std::vector<std::string> distinct = handedOut;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << ::testing::PrintToString(handedOut);
}

// A 0x34170100 drive of four chips on one channel has block ratio 4 (4 / (0 + 1)): both blocks its
// flash record names get the second combined image, and the record's unused entries (0xFFFFFFFF)
// add none. Expected values worked out by hand from the list entry, the record and the image files.
TEST_F(LlfRun13Test, RatioFourDriveGetsTheSecondImageInTheBlocksItsRecordNames) {
  Config("QV4752AA", "C080115B_F080115B");
  Load(json::array({Hub(kHub1, 1, {{1, Drive("S4r1", "0x34170100", {{"id", "r4"}, {"factoryMarks", false},
                                                                      {"flashCount", 4}})}})}));
  emu::Drive* drive = DriveAt(1, 1);
  drive->SetTracing(true);
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(RunOnce(dlg, d));
    const PORT_RECORD& r = dlg.m_ports[1];
    ASSERT_EQ(r.nErrorCode, 0) << "secondary " << r.nSecondaryCode;
    EXPECT_EQ(r.nFlashCount, 4);
    EXPECT_EQ(r.nWordMode, 0);
    EXPECT_EQ(r.nBlockRatio, 4);
    // QV29F4G08SLA's values 7, 9, 24, 26, 27 (02 06 00 00 00): 2^2 sectors a page, 2^6 pages a block,
    // no interleave factor: 256 sectors a block.
    const BYTE* page = r.FlashParamBlock;
    ASSERT_EQ(page[2], 2);
    ASSERT_EQ(page[4], 6);
    ASSERT_EQ(page[19] | page[21] | page[22], 0);
    constexpr std::uint32_t kBlockSectors = 256;

    // The flash record the drive keeps at flash address 0.
    std::vector<std::uint8_t> rec(512);
    ASSERT_EQ(drive->nand().Read(0, 1, rec.data()), emu::Nand::Status::Ok);
    const std::uint32_t first = qv::Be32(&rec[184]), second = qv::Be32(&rec[200]);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    for (int at : {188, 192, 196, 204, 208, 212}) EXPECT_EQ(qv::Be32(&rec[at]), 0xFFFFFFFFu) << at;

    // The second image from the files: code swap (stamped) and FDM image kind 1 (page byte 4 is 6).
    auto file = [&](const char* name) {
      std::ifstream in(folder_->host() / "CodeBank" / "3417" / "080115B" / name, std::ios::binary);
      return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<std::uint8_t> swap = file("3417_CODESWAP_080115B.bin"), fdm = file("3417_FDM_K1_080115B.bin");
    ASSERT_EQ(swap.size(), 2048u);
    ASSERT_EQ(fdm.size(), 26624u);
    std::vector<std::uint8_t> expected(28672, 0);
    for (std::size_t at : {0, 4096}) {
      std::copy(swap.begin(), swap.end(), expected.begin() + at);
      std::copy(fdm.begin(), fdm.begin() + 2048, expected.begin() + at + 2048);
    }
    std::copy(fdm.begin() + 6144, fdm.end(), expected.begin() + 8192);
    auto outsideStamp = [](std::size_t i) { return i % 4096 < 368 || i % 4096 >= 498 || i >= 8192; };

    // Each named block got the 56-sector write of that image, and nothing else was written as FDM.
    std::vector<std::uint32_t> written;
    for (const emu::TraceEntry& e : drive->trace()) {
      if (e.cdb.empty() || e.cdb[0] != 0xC3) continue;
      written.push_back(qv::Be32(&e.cdb[2]));
      EXPECT_EQ(e.cdb[6], 7);
      EXPECT_EQ(qv::Be16(&e.cdb[7]), 56);
      EXPECT_EQ(e.data.size(), 28672u);
    }
    EXPECT_EQ(written, (std::vector<std::uint32_t>{first * kBlockSectors, second * kBlockSectors}));
    for (std::uint32_t block : {first, second}) {
      SCOPED_TRACE(block);
      std::vector<std::uint8_t> got(28672);
      ASSERT_EQ(drive->nand().Read(std::uint64_t(block) * kBlockSectors, 56, got.data()), emu::Nand::Status::Ok);
      std::size_t differ = 0;
      for (std::size_t i = 0; i < got.size(); ++i)
        if (outsideStamp(i) && got[i] != expected[i]) ++differ;
      EXPECT_EQ(differ, 0u);
      // Both copies of the code swap carry the same stamp.
      EXPECT_TRUE(std::equal(got.begin() + 368, got.begin() + 498, got.begin() + 4096 + 368));
    }

    // READ CAPACITY (last LBA + 1) equals the parameter sector's count of blocks times the block size;
    // the sector is the first of the block at controller memory 134-135.
    const std::uint32_t isp = std::uint32_t(drive->Memory(134)) << 8 | drive->Memory(135);
    std::vector<std::uint8_t> param(512);
    ASSERT_EQ(drive->nand().Read(std::uint64_t(isp) * kBlockSectors, 1, param.data()), emu::Nand::Status::Ok);
    EXPECT_EQ(std::string({char(param[227]), char(param[229]), char(param[231])}), "QLO");
    const std::uint64_t capacity = std::uint64_t(qv::Be32(&param[24])) * kBlockSectors;
    EXPECT_EQ(r.dwSectorCount, capacity);
    EXPECT_EQ(drive->capacitySectors(), capacity);
  });
}

// One drive per case, each failing (or ending) where the case makes it.
TEST_F(LlfRun13Test, EachFailureGivesItsCode) {
  using emu::EmuImageJob;
  const fs::path bank = folder_->host() / "CodeBank";
  const std::string images3185 = (bank / "3185" / "070213A").string() + "/3185B_";
  const std::string images3417 = (bank / "3417" / "080115B").string() + "/3417_";
  constexpr const char* k3185 = "0x31851109";
  constexpr const char* k3417 = "0x34170100";
  struct Case {
    const char* name;
    json faults;                // the drive's command faults
    std::vector<emu::JobFault> jobs;
    bool neverReturn = false;
    bool marks = false;
    const char* missing = nullptr;  // image removed from the code bank
    int radio = IDC_ERASE_NONE;     // 0: none checked
    int code = 0, secondary = -1;
    const char* box = nullptr;      // the message the run shows
    const char* chip = k3185;
    std::function<void(emu::DriveFaults&)> more = nullptr;  // further drive faults (in place of `faults`)
    std::vector<std::pair<std::string, std::string>> tags = {};  // configuration values
    const char* part = nullptr;     // the drive's flash part, when not the configuration's
    bool swapFdmKinds = false;      // the two FDM images of platform 3417 trade places
    json drive = json::object();    // further drive settings
  };
  auto transport = [](int opcode, int skip) {
    return json{{"commands", json::array({{{"opcode", opcode}, {"skip", skip}, {"kind", "transport"}}})}};
  };
  auto hang = [](EmuImageJob job) { return std::vector<emu::JobFault>{{static_cast<std::uint8_t>(job), true, 0x40}}; };
  const Case cases[] = {
      {"marker blocks", {}, {}, false, true, nullptr, IDC_ERASE_NONE, 44, 1},
      {"no erase image", {}, {}, false, false, "ERASE_070213A.bin", IDC_ERASE_NONE, 94, 1},
      {"no LLF image", {}, {}, false, false, "LLF_070213A.bin", IDC_ERASE_NONE, 94, 2},
      {"no code-swap image", {}, {}, false, false, "CODESWAP_070213A.bin", IDC_ERASE_NONE, 94, 3},
      {"no FDM image", {}, {}, false, false, "FDM_SLC_070213A.hex", IDC_ERASE_NONE, 94, 4},
      {"no erase radio", {}, {}, false, false, nullptr, 0, 56, 8},
      {"erase all fails", transport(0xC6, 0), {}, false, false, nullptr, IDC_ERASE_ALL, 8},
      // The first C2 is the marked-block check's copy, whose result is not looked at; the second sends
      // the page before the erase.
      {"page before the erase", transport(0xC2, 1), {}, false, false, nullptr, IDC_ERASE_NONE, 56, 1},
      {"erase code download", transport(0xDE, 0), {}, false, false, nullptr, IDC_ERASE_NONE, 58},
      {"first LLF download", transport(0xDE, 1), {}, false, false, nullptr, IDC_ERASE_NONE, 59},
      {"second LLF download", transport(0xDE, 2), {}, false, false, nullptr, IDC_ERASE_NONE, 60},
      {"third LLF download", transport(0xDE, 3), {}, false, false, nullptr, IDC_ERASE_NONE, 97, -1, nullptr, k3417},
      {"dismount", transport(0xDF, 0), {}, false, false, nullptr, IDC_ERASE_NONE, 52},
      {"mount", transport(0xDF, 1), {}, false, false, nullptr, IDC_ERASE_NONE, 51},
      {"LLF result", transport(0xD0, 0), {}, false, false, nullptr, IDC_ERASE_NONE, 61},
      {"commit", transport(0xC7, 0), {}, false, false, nullptr, IDC_ERASE_NONE, 28},
      {"first part fails", {}, {{static_cast<std::uint8_t>(EmuImageJob::LlfStage1), false, 0x40}}, false, false,
       nullptr, IDC_ERASE_NONE, 86, 0x40},
      {"first part never ends", {}, hang(EmuImageJob::LlfStage1), false, false, nullptr, IDC_ERASE_NONE, 86, 99},
      {"second part never ends", {}, hang(EmuImageJob::LlfStage2), false, false, nullptr, IDC_ERASE_NONE, 87, 99},
      {"second part fails", {}, {{static_cast<std::uint8_t>(EmuImageJob::LlfStage2), false, 0x41}}, false, false,
       nullptr, IDC_ERASE_NONE, 87, 0x41},
      {"third part fails", {}, {{static_cast<std::uint8_t>(EmuImageJob::LlfStage3), false, 0x42}}, false, false,
       nullptr, IDC_ERASE_NONE, 96, 0x42, nullptr, k3417},
      {"third part never ends", {}, hang(EmuImageJob::LlfStage3), false, false, nullptr, IDC_ERASE_NONE, 96, 99,
       nullptr, k3417},
      {"no return after the restart", {}, {}, true, false, nullptr, IDC_ERASE_NONE, 91},
      {"erase all only", {}, {}, false, false, nullptr, IDC_ERASE_ALL, 0, 0, "Erase All OK !!!"},
      {"erase good only", {}, {}, false, false, nullptr, IDC_ERASE_GOOD, 0, 0, "Erase Good OK !!!"},
      {"flash not matched", {}, {}, false, false, nullptr, IDC_ERASE_NONE, 2, -1, nullptr, k3185, nullptr, {},
       "QS29F1G08SLC"},
      // Only the first 1024 bytes of the code swap's read-back arrive; the rest keeps the buffer's zeros.
      {"code swap read back short", {}, {}, false, false, nullptr, IDC_ERASE_NONE, 16, -1, nullptr, k3185,
       [](emu::DriveFaults& f) { f.shortTransfers.push_back({0xC4, -1, -1, 1024}); }},
      {"FDM checksum", {}, {}, false, false, nullptr, IDC_ERASE_NONE, 28, 1, nullptr, k3185, nullptr,
       {{"TAGNAME_FDM_CHECK_SUM", "1"}}},
      {"FDM kind", {}, {}, false, false, nullptr, IDC_ERASE_NONE, 28, 2, nullptr, k3417, nullptr, {}, nullptr, true},
      {"code-swap checksum", {}, {}, false, false, nullptr, IDC_ERASE_NONE, 89, 1, nullptr, k3417, nullptr,
       {{"TAGNAME_CODESWAP_CHECK_SUM", "1"}}},
      {"first FDM block", transport(0xC3, 0), {}, false, false, nullptr, IDC_ERASE_NONE, 89},
      // The flash record's maker tag reads wrong: the blocks come from the list the controller names.
      {"second FDM block from the list", {}, {}, false, false, nullptr, IDC_ERASE_NONE, 54, -1, nullptr, k3185,
       [](emu::DriveFaults& f) {
         f.flips.push_back({emu::BitFlip::Where::Flash, 0, 239, 0});
         f.commands.push_back({0xC3, -1, 1, 1, emu::CommandFault::Kind::Transport});
       }},
      // The run's code bank names a version its index does not list: the port never starts its format.
      {"code bank not in the index", {}, {}, false, false, nullptr, IDC_ERASE_NONE, 94, 5, nullptr, k3185, nullptr,
       {{"TAGNAME_CODEBANK_VER", "C999999Z_F999999Z"}}},
      // 4K pages (value 7 of the part's entry is 3) with flash on the second channel: refused on 3185.
      {"4K pages in dual mode", {}, {}, false, false, nullptr, IDC_ERASE_NONE, 98, -1,
       "DO NOT SUPPORT 4K PAGE DUAL MODE !!!", k3185, nullptr,
       {{"TAGNAME_FLASH_PART_NUMBER", "QV29G16G08MLA"}, {"TAGNAME_FLASH_BYTE_WORD", "1"}}, "QV29G16G08MLA", false,
       {{"flashIds", {{0xEC, 0xD5, 0x14, 0xB6, 0x74}, {0xEC, 0xD5, 0x14, 0xB6, 0x74}}}}},
      // After the restart the drive reports a size other than its parameter page's.
      {"capacity after the restart", {}, {}, false, false, nullptr, IDC_ERASE_NONE, 85, -1, nullptr, k3185,
       [](emu::DriveFaults& f) { f.capacityAllOnes = true; }},
  };
  const std::string k1 = images3417 + "FDM_K1_080115B.bin", k2 = images3417 + "FDM_K2_080115B.bin";
  auto swapKinds = [&] {
    fs::rename(k1, k1 + ".t");
    fs::rename(k2, k1);
    fs::rename(k1 + ".t", k2);
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool p3417 = std::string(c.chip) == k3417;
    const std::string cfg = folder_->Read("QV4764_SLC_4G.cfg");
    Config(p3417 ? "QV4752AA" : "QV4764", p3417 ? "C080115B_F080115B" : "C070213A_F070213A", c.tags);
    ResetScanTopology();
    const std::string id = "e" + std::to_string(++n);
    json extra = {{"id", id}, {"factoryMarks", c.marks}};
    if (c.part) extra["flashPart"] = c.part;
    for (auto& [k, v] : c.drive.items()) extra[k] = v;
    json drive = Drive("S" + id, c.chip, extra);
    if (!c.faults.is_null()) drive["faults"] = c.faults;
    Load(json::array({Hub(kHub1, 1, {{1, drive}})}));
    if (!c.jobs.empty() || c.neverReturn || c.more) {
      emu::DriveFaults f;
      f.jobs = c.jobs;
      f.neverReturn = c.neverReturn;
      if (c.more) c.more(f);
      DriveAt(1, 1)->SetFaults(f);
    }
    const std::string removed = c.missing ? (p3417 ? images3417 : images3185) + c.missing : std::string();
    if (c.missing) fs::rename(removed, removed + ".away");
    if (c.swapFdmKinds) swapKinds();
    // A drive that never comes back has nothing to race: its restart keeps default.ini's limit.
    g_DeviceSettings.nLlfTimeOut = c.neverReturn ? 20 : kLimitSeconds;
    std::optional<HungJobSkipper> skipper;
    for (const emu::JobFault& j : c.jobs)
      if (j.hang)
        skipper.emplace(*DriveAt(1, 1), scoped_.machine().clock(), static_cast<EmuImageJob>(j.job),
                        e13::g_ToolSettings13.LLFTimeOut * 1000LL);
    MessageBoxScript boxes({IDOK});
    Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(WaitBetweenPasses(dlg, [&] { return dlg.DrivesFound() == 1; }));
      for (int id : {IDC_ERASE_NONE, IDC_ERASE_GOOD, IDC_ERASE_ALL, IDC_ERASE_GOOD_MANUALLY})
        dlg.CheckDlgButton(id, id == c.radio ? BST_CHECKED : BST_UNCHECKED);
      ASSERT_TRUE(RunOnce(dlg, d));
      const PORT_RECORD& r = dlg.m_ports[1];
      EXPECT_EQ(r.nErrorCode, c.code) << "secondary " << r.nSecondaryCode;
      if (c.secondary >= 0) {
        EXPECT_EQ(r.nSecondaryCode, c.secondary);
      }
      EXPECT_EQ(r.nLlfCount, 0);
      if (c.box) {
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Records()[0].text, c.box);
        // An erase-only run leaves the drive without a capacity.
        if (c.code == 0) {
          EXPECT_EQ(r.dwSectorCount, 0u);
        }
      }
    });
    if (c.missing) fs::rename(removed + ".away", removed);
    if (c.swapFdmKinds) swapKinds();
    folder_->Write("QV4764_SLC_4G.cfg", cfg);
  }
}

}  // namespace
