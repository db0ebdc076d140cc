// Edition 1.3's low-level format over its port context, with no dialog: the context is built from a
// configuration record, the run's code bank and the flash lists of a working folder, the drive sits
// on a hub port and is identified as the scan does, and the machine clock is held so that every
// wait of the step (polls, time-outs, the restart) takes exact machine time at once.
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/image_header.h"
#include "production/config/flash_tables.h"
#include "production/config/tool_settings.h"
#include "production/device/controller_restart.h"
#include "production/device/topology.h"
#include "production/edition13/config/code_bank13.h"
#include "production/edition13/config/flash_rule13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/edition13/run/flash_ids13.h"
#include "production/edition13/run/llf13.h"
#include "production/run/app_globals.h"
#include "testing/production/device/usb_line.h"
#include "testing/source_root.h"
#include "testing/stepped_clock.h"
#include "testing/temp_folder/working_folder.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using e13::EraseRadio13;
using emu::EmuImageJob;

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";
constexpr const char* kConfigName = "E13_LINE_4G";
constexpr const char* kToolVersion = "QV47XX_MRX 1.3.0.7";
constexpr const char* kPartName = "QV29F4G08SLA";
constexpr BYTE kLed[7] = {0x32, 0x04, 0x32, 0x32, 0x07, 0x07, 0x00};

bool Platform3417(const std::string& chip) { return chip.rfind("0x3417", 0) == 0; }

class LlfContext13Test : public UsbLine {
 protected:
  void SetUp() override {
    UsbLine::SetUp();
    g_DeviceSettings.checkPolicy = kCheckPolicy13;
    folder_ = std::make_unique<WorkingFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The edition's code bank and flash lists, where its resolution and its list rule look.
    for (const char* sub : {"CodeBank", "FlashList"})
      fs::copy(fs::path(SourceRoot()) / "install" / "edition13" / sub, folder_->host() / sub, fs::copy_options::recursive);
    folder_->Enter();
    e13::g_ToolSettings13 = e13::TOOL_SETTINGS{};
    e13::g_ToolSettings13.TIMEOUT = 7;
    savedName_ = g_CurrentConfigName;
    g_CurrentConfigName = CString(kConfigName);
    std::memcpy(savedVersion_, g_ToolSettings.toolVersion, sizeof savedVersion_);
    SetFixedText(g_ToolSettings.toolVersion, kToolVersion);
    InitializeCriticalSection(&letters_);
    clock_.emplace(scope.machine().clock());
  }
  void TearDown() override {
    if (ports_) ports_->CloseAllPorts();
    for (HANDLE& t : timers_)
      if (t) CloseHandle(t), t = nullptr;
    clock_.reset();
    DeleteCriticalSection(&letters_);
    e13::g_ToolSettings13 = e13::TOOL_SETTINGS{};
    g_CurrentConfigName = savedName_;
    std::memcpy(g_ToolSettings.toolVersion, savedVersion_, sizeof savedVersion_);
    folder_.reset();
    UsbLine::TearDown();
  }

  // The record of a line of the chip's platform, with the values the step reads.
  void Configure(const std::string& chip) {
    cfg_ = e13::PRODUCTION_CONFIG{};
    const bool p3417 = Platform3417(chip);
    cfg_.CONTROLLER_TYPE = p3417 ? "QV4752AA" : "QV4764";
    SetFixedText(cfg_.CODEBANK_VER, p3417 ? "C080115B_F080115B" : "C070213A_F070213A");
    cfg_.FLASH_PART_NUMBER = kPartName;
    cfg_.RSA_LIST = "By Flash Spec.";
    cfg_.INTERLEAVE_ON = "0";
    cfg_.ERASE_ALL = "0";
    cfg_.DISK_TYPE = "Removable";
    SetFixedText(cfg_.MAX_CURRENT, "500");
    std::memcpy(cfg_.ledParams, kLed, sizeof kLed);
  }

  // A drive of the chip alone on hub A, found and identified as the scan does, its port open; the
  // run's code bank resolved for it. `port` is its tool port.
  void Plug(const std::string& chip, const std::string& driver, int& port) {
    Configure(chip);
    if (ports_) ports_->CloseAllPorts();
    ports_ = std::make_unique<PORT_TABLE>();
    ResetTopologyState();
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                      HubJson(kHubA, 0, 1,
                              Ports(4, {{1, DriveJson("S" + chip, chip, {{"factoryMarks", false}, {"driver", driver}})}}))}));
    DEVICE_TOOL tool;
    tool.ScanUsbTopology();
    port = 0;
    for (int p = 1; p <= kToolPortCount; ++p)
      if (g_Topology.portMap[p - 1].nPresent) port = p;
    ASSERT_NE(port, 0);
    const PORT_MAP_ENTRY& map = g_Topology.portMap[port - 1];
    const HUB_ENTRY& hub = g_Topology.table.hubs[map.bHubIndex];
    usbAddress_ = hub.bUsbAddress[map.bHubSlot];
    PORT_RECORD& r = (*ports_)[port];
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", hub.szDevicePath[map.bHubSlot]);
    r.nTransportMode = hub.nTransportMode[map.bHubSlot];

    tables_ = std::make_unique<FlashListTables>();
    tables_->rule = std::make_shared<e13::FlashListRule13>();
    tables_->readFlashIds = [](CVendorCmd& cmd, uint8_t (&ids)[40], int& count) { return e13::ReadFlashIds(cmd, ids, count); };
    tables_->LoadFlashListIndex(cfg_.CODEBANK_VER, cfg_.CONTROLLER_TYPE.str());
    ASSERT_TRUE(ports_->OpenPort(port));
    CVendorCmd cmd(&r.hDevice);
    cmd.SetTransportMode(r.nTransportMode);
    ASSERT_EQ(cmd.ReadChipId(&r.dwChipId), CVendorCmd::kStatusOk);
    IdentifyPortFlash(port, *ports_, *tables_, cfg_);
    ASSERT_EQ(r.nFlashMatched, 1);
    for (int f = 0; f < tables_->DetailCount(); ++f)
      if (r.nMatchedEntryIndex >= 0 && tables_->detail[f].partNames[r.nMatchedEntryIndex] == std::string(kPartName))
        r.nDetailFileIndex = f;
    ASSERT_GE(r.nDetailFileIndex, 0);
    r.nErrorCode = 0;

    std::string folder, index;
    ASSERT_TRUE(e13::ResolveCodeBank(r.dwChipId, cfg_.CODEBANK_VER, folder_->windows(), "1.3.0.0", folder, index, bank_));
    drive_ = DriveAt(1, 1);
    drive_->SetTracing(true);
    drive_->ClearTrace();
  }

  e13::LLF_CONTEXT13 Context() {
    e13::LLF_CONTEXT13 ctx;
    ctx.config = &cfg_;
    ctx.config13 = &cfg_;
    ctx.ports = ports_.get();
    ctx.flashTables = tables_.get();
    ctx.codeBank = &bank_;
    ctx.rebootTimers = timers_;
    ctx.rebootLock = &rebootLock_;
    ctx.driveLetterSection = &letters_;
    // Each look at the letters takes a second of the held clock, so the wait for a letter held 11
    // seconds ends.
    ctx.hasDriveLetter = [this](LPCSTR path) {
      ++letterProbes_;
      clock_->Advance(1000);
      return DiskHasDriveLetter(path);
    };
    ctx.operatorMessage = [this](const char* text) { messages_.emplace_back(text); };
    ctx.imageMessage = [this](const std::string& text) { messages_.push_back(text); };
    return ctx;
  }

  std::size_t Traced(std::uint8_t op) {
    std::size_t n = 0;
    for (const emu::TraceEntry& e : drive_->trace()) n += !e.cdb.empty() && e.cdb[0] == op;
    return n;
  }
  // Register writes (0xC1) in order, as register and value.
  std::vector<std::pair<int, int>> RegisterWrites() {
    std::vector<std::pair<int, int>> out;
    for (const emu::TraceEntry& e : drive_->trace())
      if (e.cdb.size() > 4 && e.cdb[0] == 0xC1) out.emplace_back(e.cdb[2] << 8 | e.cdb[3], e.cdb[4]);
    return out;
  }
  // The data of the first command with the opcode the drive took.
  std::vector<std::uint8_t> FirstData(std::uint8_t op) {
    for (const emu::TraceEntry& e : drive_->trace())
      if (!e.cdb.empty() && e.cdb[0] == op) return e.data;
    return {};
  }
  static std::string Text(const std::vector<std::uint8_t>& data, std::size_t at, std::size_t n) {
    if (data.size() < at + n) return {};
    return std::string(reinterpret_cast<const char*>(data.data() + at), strnlen(reinterpret_cast<const char*>(data.data() + at), n));
  }

  std::unique_ptr<WorkingFolder> folder_;
  std::optional<SteppedClock> clock_;
  e13::PRODUCTION_CONFIG cfg_;
  std::unique_ptr<PORT_TABLE> ports_;
  std::unique_ptr<FlashListTables> tables_;
  e13::CodeBankTable bank_{};
  HANDLE timers_[kPortRecordCount] = {};
  CSemaphore rebootLock_{1, 1};
  CRITICAL_SECTION letters_{};
  int letterProbes_ = 0;
  std::vector<std::string> messages_;
  emu::Drive* drive_ = nullptr;
  BYTE usbAddress_ = 0;
  CString savedName_;
  char savedVersion_[sizeof g_ToolSettings.toolVersion] = {};
};

// Every chip the edition handles: the step ends with 1 and no code, the drive then reports the
// capacity the step kept, and what it sent and left is what the edition's format says.
TEST_F(LlfContext13Test, EachChipFormatsAndTheDriveReportsTheCapacityKept) {
  const struct {
    const char* chip;
    const char* driver;  // "storage": transport mode 1, whose drive letter is waited for
    std::size_t parts;   // LLF code parts
    bool restarts;
  } cases[] = {
      {"0x31850801", "storage", 2, true}, {"0x31851109", "storage", 2, true}, {"0x31851109", "maker", 2, true},
      {"0x34170100", "storage", 3, false}, {"0x34170200", "storage", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " on the " + c.driver + " driver");
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(Plug(c.chip, c.driver, port));
    const std::uint32_t generation = drive_->generation();
    letterProbes_ = 0;
    messages_.clear();
    e13::LLF_CONTEXT13 ctx = Context();
    EXPECT_EQ(e13::RunLlf(ctx, port), 1);
    PORT_RECORD& r = (*ports_)[port];
    EXPECT_EQ(r.nErrorCode, 0) << "secondary " << r.nSecondaryCode;
    EXPECT_EQ(r.nLlfCount, 1);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(letterProbes_ > 0, std::string(c.driver) == "storage");

    // The page, kept with the port and as the configuration's, ends A5, second channel, 5A, flash count.
    EXPECT_EQ(r.FlashParamBlock[508], 0xA5);
    EXPECT_EQ(r.FlashParamBlock[509], static_cast<BYTE>(r.nWordMode));
    EXPECT_EQ(r.FlashParamBlock[510], 0x5A);
    EXPECT_EQ(r.FlashParamBlock[511], static_cast<BYTE>(r.nFlashCount));
    EXPECT_EQ(std::memcmp(cfg_.FLASH_PARA, r.FlashParamBlock, 512), 0);

    // The erase code and each LLF part downloaded, each part's result read; a restart on 3185 only.
    EXPECT_EQ(Traced(0xDE), 1 + c.parts);
    EXPECT_EQ(Traced(0xD0), c.parts);
    EXPECT_EQ(drive_->generation() > generation, c.restarts);

    // The drive, restarted or not, answers READ CAPACITY with the capacity the step kept.
    CVendorCmd cmd(&r.hDevice);
    cmd.SetTransportMode(r.nTransportMode);
    DWORD last = 0;
    ASSERT_EQ(cmd.ReadCapacity(&last), CVendorCmd::kStatusOk);
    EXPECT_GT(r.dwSectorCount, 0u);
    EXPECT_EQ(last + 1, r.dwSectorCount);

    // The code swap in the FDM write carries the production stamp.
    const std::vector<std::uint8_t> image = FirstData(0xC3);
    EXPECT_EQ(Text(image, 368, 32), kConfigName);
    EXPECT_EQ(Text(image, 416, 32), kPartName);
    EXPECT_EQ(Text(image, 448, 32), kToolVersion);
    EXPECT_EQ(Text(image, 480, 18), std::string(cfg_.CODEBANK_VER));

    if (std::string(c.chip) == "0x31850801") {
      // The default USB parameter block in info sector 16.
      BYTE block[512] = {};
      ASSERT_EQ(cmd.ReadInfoSector(16, block), CVendorCmd::kStatusOk);
      const BYTE head[6] = {0x03, 0xFC, 0x5A, 0x2C, 0x3B, 0x7D};
      EXPECT_EQ(std::memcmp(block, head, 6), 0);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 6), 7), "QELVORA");
      EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 14), 4), "1.00");
      char address[3];
      std::snprintf(address, sizeof address, "%02X", usbAddress_);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 18), 2), address);
      EXPECT_EQ(block[59], 0x00) << "removable";
      EXPECT_EQ(DWORD(block[60]) << 24 | DWORD(block[61]) << 16 | DWORD(block[62]) << 8 | block[63], r.dwSectorCount);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 77), 9), "USB Drive");
      EXPECT_EQ(block[120], 7) << "TIMEOUT";
      EXPECT_EQ(block[122], 250) << "MAX_CURRENT / 2";
      EXPECT_EQ(std::memcmp(block + 123, kLed, 6), 0);
    }
  }
}

// One drive per case, failing or ending where the case makes it, with the code and secondary code
// the port then keeps.
TEST_F(LlfContext13Test, FailuresLeaveTheirCodes) {
  using Arrange = std::function<void(e13::LLF_CONTEXT13&, PORT_RECORD&)>;
  const std::string missing = folder_->windows() + "\\CodeBank\\missing.bin";
  auto job = [this](EmuImageJob which, bool hang, std::uint8_t result = 0x40) {
    emu::DriveFaults f;
    f.jobs.push_back({static_cast<std::uint8_t>(which), hang, result});
    drive_->SetFaults(f);
  };
  const struct {
    const char* name;
    const char* chip;
    Arrange arrange;
    int code, secondary;          // secondary -1: not looked at
    bool timed = false;           // ends by LLFTimeOut (20 s)
    const char* message = nullptr;
    std::function<void()> after = nullptr;
  } cases[] = {
      {"no erase image", "0x31851109", [&](auto&, auto&) { SetFixedText(bank_[5].data(), bank_[5].size(), missing.c_str()); },
       94, 1},
      {"no LLF image", "0x34170200", [&](auto&, auto&) { SetFixedText(bank_[6].data(), bank_[6].size(), missing.c_str()); },
       94, 2},
      {"no code-swap image", "0x31850801",
       [&](auto&, auto&) { SetFixedText(bank_[4].data(), bank_[4].size(), missing.c_str()); }, 94, 3, false,
       "don't exist"},
      // The patch window was cleared (0xFF to 0x9000-0x904F), but no routine went to 0xFC00.
      {"a chip without code-bank entries", "0x31851109", [](auto&, PORT_RECORD& r) { r.dwChipId = 0x31860000; }, 94, 1,
       false, nullptr,
       [&] {
         std::set<int> cleared;
         for (const auto& [reg, value] : RegisterWrites()) {
           EXPECT_FALSE(reg >= 0xFC00 && reg <= 0xFC06) << std::hex << reg;
           if (reg >= 0x9000 && reg <= 0x904F && value == 0xFF) cleared.insert(reg);
         }
         EXPECT_EQ(cleared.size(), 80u);
       }},
      {"an erase good that never ends", "0x31851109", [&](auto&, auto&) { job(EmuImageJob::Erase, true); }, 56, 99, true},
      {"an erase all that never ends", "0x34170100",
       [&](auto&, auto&) {
         cfg_.ERASE_ALL = "1";
         job(EmuImageJob::Erase, true);
       },
       8, 99, true},
      {"no erase radio", "0x31851109", [](e13::LLF_CONTEXT13& ctx, auto&) { ctx.erase = EraseRadio13::Unchecked; }, 56, 8},
      {"Erase None with ERASE_ALL neither 0 nor 1", "0x31851109", [&](auto&, auto&) { cfg_.ERASE_ALL = "2"; }, 56, 8},
      {"a first LLF part that never ends", "0x31851109", [&](auto&, auto&) { job(EmuImageJob::LlfStage1Bare, true); }, 86, 99,
       true},
      {"a third LLF part that fails", "0x34170100", [&](auto&, auto&) { job(EmuImageJob::LlfStage3, false, 0x42); }, 96,
       0x42},
      {"a drive that never comes back", "0x31850801",
       [&](auto&, auto&) {
         emu::DriveFaults f;
         f.neverReturn = true;
         drive_->SetFaults(f);
       },
       91, -1},
      {"flash not matched", "0x31851109", [](auto&, PORT_RECORD& r) { r.nFlashMatched = 0; }, 2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(Plug(c.chip, "maker", port));
    messages_.clear();
    e13::LLF_CONTEXT13 ctx = Context();
    PORT_RECORD& r = (*ports_)[port];
    c.arrange(ctx, r);
    const std::int64_t start = clock_->NowMs();
    EXPECT_NE(e13::RunLlf(ctx, port), 1);
    EXPECT_EQ(r.nErrorCode, c.code) << "secondary " << r.nSecondaryCode;
    if (c.secondary >= 0) {
      EXPECT_EQ(r.nSecondaryCode, c.secondary);
    }
    EXPECT_EQ(r.nLlfCount, 0);
    if (c.timed) {
      EXPECT_GE(clock_->NowMs() - start, 20000);
    }
    if (c.message) {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0], missing + " " + c.message);
    } else {
      EXPECT_TRUE(messages_.empty());
    }
    if (c.after) c.after();
    // The restart's lock is free again.
    EXPECT_TRUE(rebootLock_.Lock(0));
    rebootLock_.Unlock();
  }
}

// A port with a code keeps it, and the step returns 1 before anything is sent. After the erase alone
// of "Erase Good" or "Erase All" the step returns 1, the drive has no capacity and the operator is told.
TEST_F(LlfContext13Test, EarlierCodesAndEraseOnlyRuns) {
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(Plug("0x31851109", "maker", port));
  PORT_RECORD& r = (*ports_)[port];
  e13::LLF_CONTEXT13 ctx = Context();
  r.nErrorCode = 45;
  EXPECT_EQ(e13::RunLlf(ctx, port), 1);
  EXPECT_EQ(r.nErrorCode, 45);
  EXPECT_TRUE(drive_->trace().empty());

  const struct {
    EraseRadio13 radio;
    const char* message;
  } erases[] = {{EraseRadio13::Good, "Erase Good OK !!!"}, {EraseRadio13::All, "Erase All OK !!!"}};
  for (const auto& e : erases) {
    SCOPED_TRACE(e.message);
    ASSERT_NO_FATAL_FAILURE(Plug("0x34170100", "maker", port));
    messages_.clear();
    e13::LLF_CONTEXT13 eraseOnly = Context();
    eraseOnly.erase = e.radio;
    (*ports_)[port].dwSectorCount = 1234;
    EXPECT_EQ(e13::RunLlf(eraseOnly, port), 1);
    EXPECT_EQ((*ports_)[port].nErrorCode, 0);
    EXPECT_EQ((*ports_)[port].dwSectorCount, 0u);
    EXPECT_EQ((*ports_)[port].nLlfCount, 0);
    EXPECT_EQ(messages_, std::vector<std::string>{e.message});
    // The erase code alone was downloaded.
    EXPECT_EQ(Traced(0xDE), 1u);
  }
}

}  // namespace
}  // namespace qvtest
