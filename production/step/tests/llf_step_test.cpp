// The low-level format step over its port context alone, without a window: an emulated drive on a
// hub port of an emulated line, identified as the scan identifies it, formatted by the step on a
// held machine clock (every pause of the step moves it, so a job that never ends reaches its
// time-out at once). The drive's own model and the port's codes judge the result.
#include "production/step/llf_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "base/image_header.h"
#include "production/device/port_error_codes.h"
#include "testing/production/device/usb_line.h"
#include "testing/source_root.h"
#include "testing/stepped_clock.h"
#include "testing/temp_folder/working_folder.h"

namespace {

namespace fs = std::filesystem;
using qvtest::json;

struct Platform {
  const char* config;  // the sample configuration of the controller
  const char* chip;
  const char* part;
  bool restarts;  // the step restarts the controller
};
const Platform k1109{"QV4764_SLC_4G", "0x31851109", "QV29F4G08SLA", true};
const Platform k0801{"QV4769_SLC_8G_CDROM", "0x31850801", "QV29F8G08SLB", true};
const Platform k3417{"QV4752_MLC_16G", "0x34170100", "HX27G16G8T2A", false};
void PrintTo(const Platform& p, std::ostream* os) { *os << p.chip; }

constexpr const char* kHub = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

class LlfStepContextTest : public qvtest::UsbLine {
 public:
  void SetUp() override {
    UsbLine::SetUp();
    folder_ = std::make_unique<WorkingFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The sample installation's code bank, flash lists and configurations.
    for (const auto& entry : fs::directory_iterator(qvtest::SourceRoot() + "/install")) {
      const fs::path name = entry.path().filename();
      if (name == "CodeBank" || name == "FlashList" || name.extension() == ".cfg")
        fs::copy(entry.path(), folder_->host() / name, fs::copy_options::recursive);
    }
    folder_->Enter();
    clock_.emplace(scope.machine().clock());
    InitializeCriticalSection(&letterSection_);
  }
  void TearDown() override {
    ports_.CloseAllPorts();
    clock_.reset();
    DeleteCriticalSection(&letterSection_);
    UsbLine::TearDown();
  }

  // The platform's sample configuration and flash lists, and its drive on the line's hub, identified
  // on its tool port as the scan identifies it; then the context of the step.
  void Prepare(const Platform& p, json drive = json::object()) {
    ConfigEnvironment env;
    env.configPath = folder_->windows();
    env.startDirectory = folder_->windows();
    ASSERT_TRUE(ReadConfigFile(config_, p.config, ConfigDialog::Main, env));
    tables_.LoadFlashListIndex(config_.CODEBANK_VER, config_.CONTROLLER_TYPE.str());

    drive["flashPart"] = p.part;
    const json onHub = qvtest::Ports(4, {{1, qvtest::DriveJson("QVLLF1", p.chip, drive)}});
    Load(json::array({qvtest::HubJson(qvtest::kRootHub, -1, 0, qvtest::Ports(4)), qvtest::HubJson(kHub, 0, 1, onHub)}));
    // No letter ever comes: the step's letter wait runs out by its own pauses.
    devices->SetDefaultLetterPlan(platform::LetterPlan{true, 0, {}, false});
    DEVICE_TOOL tool;
    tool.ScanUsbTopology();
    const HUB_ENTRY& hub = g_Topology.table.hubs[1];
    ASSERT_TRUE(IsDriveKind(hub.bKind[0]));
    ASSERT_NE(hub.bToolPort[0], kNoToolPort);
    port_ = hub.bToolPort[0] + 1;
    PORT_RECORD& r = ports_[port_];
    ResetPortRecord(r);
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", hub.szDevicePath[0]);
    r.nTransportMode = hub.nTransportMode[0];
    r.dwChipId = static_cast<DWORD>(std::stoul(p.chip, nullptr, 16));
    ASSERT_TRUE(ports_.OpenPort(port_));
    IdentifyPortFlash(port_, ports_, tables_, config_);
    ASSERT_EQ(r.nErrorCode, 0);
    ASSERT_EQ(r.nFlashMatched, 1);
    const std::string wanted = config_.FLASH_PART_NUMBER.str();
    for (int i = 0; i < tables_.DetailCount(); ++i)
      if (r.nMatchedEntryIndex >= 0 && wanted == tables_.detail[i].partNames[r.nMatchedEntryIndex]) {
        r.nDetailFileIndex = i;
        break;
      }
    ASSERT_GE(r.nDetailFileIndex, 0);

    ctx_.step.config = &config_;
    ctx_.step.ports = &ports_;
    ctx_.step.rwTestLock = &rwTestLock_;
    ctx_.step.stopRequest = &stop_;
    ctx_.step.workingDirectory = folder_->windows();
    ctx_.step.drawProgress = [this](int port, int percent) {
      EXPECT_EQ(port, port_);
      progress_.push_back(percent);
    };
    ctx_.flashTables = &tables_;
    ctx_.runInterleave = &interleave_;
    ctx_.eraseChecked = [this](EraseRadio radio) { return radios_.count(radio) != 0; };
    ctx_.uncheckErase = [this](EraseRadio radio) { radios_.erase(radio); };
    ctx_.message = [this](const char* text) { messages_.push_back(text); };
    ctx_.titledMessage = ctx_.message;
    ctx_.rebootLock = &rebootLock_;
    ctx_.rebootTimers = timers_;
    ctx_.codeBank = codeBank_;
    ctx_.driveLetterSection = &letterSection_;
    ctx_.llfDoneCount = &done_;
    ctx_.runningPortCount = &running_;
    ctx_.configName = p.config;
  }

  emu::Drive& Drive() { return *DriveAt(1, 1); }
  PORT_RECORD& Record() { return ports_[port_]; }
  // Failures to meet.
  void RemoveImage(const char* path) { ASSERT_TRUE(fs::remove(folder_->host() / path)) << path; }
  // The downloaded code of the job never ends: the drive answers its READ CAPACITY with "UUUU".
  void Hang(emu::EmuImageJob job) {
    emu::DriveFaults f;
    f.jobs.push_back({static_cast<std::uint8_t>(job), true, 0});
    Drive().SetFaults(f);
  }
  void CapacityAllOnes() {
    emu::DriveFaults f;
    f.capacityAllOnes = true;
    Drive().SetFaults(f);
  }
  void Check(EraseRadio radio) { radios_.insert(radio); }

  // The step ended holding nothing: its timer closed and both locks free.
  void ExpectReleased() {
    EXPECT_EQ(timers_[port_], nullptr);
    EXPECT_TRUE(rebootLock_.Lock(0));
    rebootLock_.Unlock();
    EXPECT_TRUE(rwTestLock_.Lock(0));
    rwTestLock_.Unlock();
  }

  std::optional<qvtest::SteppedClock> clock_;
  std::unique_ptr<WorkingFolder> folder_;
  PRODUCTION_CONFIG config_;
  FlashListTables tables_;
  PORT_TABLE ports_;
  int port_ = 0;
  LLF_CONTEXT ctx_;
  CString interleave_{"0"};
  std::set<EraseRadio> radios_;
  std::vector<std::string> messages_;
  std::vector<int> progress_;
  CSemaphore rebootLock_{1, 1};
  CSemaphore rwTestLock_{1, 1};
  std::atomic<int> stop_{0};
  HANDLE timers_[kPortRecordCount] = {};
  prodcfg::CodeBankLookup codeBank_[kPortRecordCount];
  CRITICAL_SECTION letterSection_{};
  std::atomic<LONG> done_{0};
  std::atomic<LONG> running_{1};
};

class LlfStepPlatformTest : public LlfStepContextTest, public ::testing::WithParamInterface<Platform> {};

// Each platform's drive formats: no code, the capacity the flash parameter page gives is the one the
// drive reports afterwards, the progress steps in their order, the restart only on platform 3185,
// and the port passes the run's barrier.
TEST_P(LlfStepPlatformTest, FormatsTheDrive) {
  const Platform& p = GetParam();
  Prepare(p);
  const std::uint32_t generation = Drive().generation();
  RunLlf(ctx_, port_);
  EXPECT_EQ(Record().nErrorCode, 0) << "secondary " << Record().nSecondaryCode;
  EXPECT_EQ(Record().nSecondaryCode, 0);
  EXPECT_TRUE(Drive().layout().valid);
  EXPECT_NE(Record().dwSectorCount, 0u);
  EXPECT_EQ(Record().dwSectorCount, Drive().capacitySectors());
  EXPECT_EQ(progress_, (std::vector<int>{18, 22, 25, 28, 33, 35, 37, 40, 43, 46, 50, 53, 55, 57, 59}));
  EXPECT_EQ(Drive().generation() > generation, p.restarts);
  EXPECT_EQ(done_.load(), 1);
  EXPECT_TRUE(messages_.empty());
  ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Chips, LlfStepPlatformTest, ::testing::Values(k1109, k0801, k3417),
                         [](const auto& info) { return std::string(info.param.chip + 2); });

// The erase radios: each erase starts its code with its own mode and flag; Erase Good and Erase All
// are unchecked by the run that erases, Erase Good Manually stays checked and ends the step after its
// erase with its message, capacity 0, no format and no count at the barrier.
struct RadioCase {
  const char* name;
  EraseRadio radio;
  std::pair<int, int> start;  // C6: mode (byte 5), flag (byte 8)
  bool stays, formats;
};
void PrintTo(const RadioCase& c, std::ostream* os) { *os << c.name; }

class LlfStepRadioTest : public LlfStepContextTest, public ::testing::WithParamInterface<RadioCase> {};

TEST_P(LlfStepRadioTest, RunsTheCheckedErase) {
  const RadioCase& c = GetParam();
  Prepare(k1109);
  radios_.insert(c.radio);
  Record().dwSectorCount = 12345;  // left by an earlier step
  Drive().SetTracing(true);
  RunLlf(ctx_, port_);
  EXPECT_EQ(Record().nErrorCode, 0) << "secondary " << Record().nSecondaryCode;
  std::vector<std::pair<int, int>> starts;
  for (const auto& e : Drive().trace())
    if (e.cdb.size() > 8 && e.cdb[0] == 0xC6) starts.emplace_back(e.cdb[5], e.cdb[8]);
  EXPECT_EQ(starts, (std::vector<std::pair<int, int>>{c.start}));
  EXPECT_EQ(radios_.count(c.radio) != 0, c.stays);
  EXPECT_EQ(Drive().layout().valid, c.formats);
  if (c.formats) {
    EXPECT_EQ(Record().dwSectorCount, Drive().capacitySectors());
    EXPECT_TRUE(messages_.empty());
  } else {
    EXPECT_EQ(Record().dwSectorCount, 0u);
    EXPECT_EQ(messages_, (std::vector<std::string>{"Erase Good OK !!!"}));
  }
  EXPECT_EQ(done_.load(), c.formats ? 1 : 0);
  ExpectReleased();
}

const RadioCase kRadios[] = {
    {"Good", EraseRadio::Good, {0, 1}, false, true},
    {"All", EraseRadio::All, {2, 1}, false, true},
    {"GoodManually", EraseRadio::GoodManually, {0, 1}, true, false},
};
INSTANTIATE_TEST_SUITE_P(Radios, LlfStepRadioTest, ::testing::ValuesIn(kRadios),
                         [](const auto& info) { return std::string(info.param.name); });

// One failure per row, with the code and secondary code the port gets; a port that failed does not
// count at the barrier.
struct FailureCase {
  const char* name;
  const Platform* platform;
  std::function<void(LlfStepContextTest&)> inject;
  int code;
  int secondary;  // -1: not looked at
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LlfStepFailureTest : public LlfStepContextTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LlfStepFailureTest, SetsTheCode) {
  const FailureCase& c = GetParam();
  Prepare(*c.platform);
  c.inject(*this);
  RunLlf(ctx_, port_);
  EXPECT_EQ(Record().nErrorCode, c.code) << "secondary " << Record().nSecondaryCode;
  if (c.secondary >= 0) {
    EXPECT_EQ(Record().nSecondaryCode, c.secondary);
  }
  EXPECT_EQ(done_.load(), 0);
  ExpectReleased();
}

using T = LlfStepContextTest;
const FailureCase kFailures[] = {
    {"NoEraseImage", &k1109, [](T& t) { t.RemoveImage("CodeBank/3185/070213A/3185C_ERASE_070213A.bin"); },
     CAN_NOT_FIND_FILE, 1},
    {"NoLlfImage", &k3417, [](T& t) { t.RemoveImage("CodeBank/3417/080115B/3417_LLF_080115B.bin"); },
     CAN_NOT_FIND_FILE, 2},
    {"NoCodeSwapImage", &k0801, [](T& t) { t.RemoveImage("CodeBank/3185/071102B/3185B_CODESWAP_071102B.bin"); },
     CAN_NOT_FIND_FILE, 3},
    {"NoFdmImage", &k1109, [](T& t) { t.RemoveImage("CodeBank/3185/070213A/3185C_FDM_SLC_070213A.bin"); },
     CAN_NOT_FIND_FILE, 4},
    // Erase None (no radio, ERASE_ALL "0") on platform 3185 holds the R/W-test lock while it polls.
    {"EraseNoneNeverEnds", &k1109, [](T& t) { t.Hang(emu::EmuImageJob::Erase); }, 56, TIME_OUT},
    {"EraseAllNeverEnds", &k3417,
     [](T& t) {
       t.Check(EraseRadio::All);
       t.Hang(emu::EmuImageJob::Erase);
     },
     8, TIME_OUT},
    {"EraseGoodNeverEnds", &k0801,
     [](T& t) {
       t.Check(EraseRadio::Good);
       t.Hang(emu::EmuImageJob::Erase);
     },
     56, TIME_OUT},
    {"Llf1NeverEnds", &k0801, [](T& t) { t.Hang(emu::EmuImageJob::LlfStage1); }, 86, TIME_OUT},
    {"Llf2NeverEnds", &k1109, [](T& t) { t.Hang(emu::EmuImageJob::LlfStage2); }, 87, TIME_OUT},
    {"Llf3NeverEnds", &k3417, [](T& t) { t.Hang(emu::EmuImageJob::LlfStage3); }, 96, TIME_OUT},
    // The drive reports a capacity other than its flash parameter page's, after the restart on
    // platform 3185 and without one on 3417.
    {"CapacityDiffersAfterTheRestart", &k1109, [](T& t) { t.CapacityAllOnes(); }, CAPACITY_ERROR, -1},
    {"CapacityDiffersWithoutARestart", &k3417, [](T& t) { t.CapacityAllOnes(); }, CAPACITY_ERROR, -1},
};

INSTANTIATE_TEST_SUITE_P(Injected, LlfStepFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
