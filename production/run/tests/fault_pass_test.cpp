// Faults and counterfeit drives on a full sixteen-port production pass: each emulator fault fails
// its own port with its step's code and leaves every other port's result, log lines and drive
// contents as in the pass without it; counterfeit drives against the quick and the percentage
// read/write tests.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "production/run/tests/support/line_pass.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::TestDriver;

// Replaces the value line of a configuration tag (the first line after the tag that is no comment).
void SetTag(std::string& cfg, const std::string& tag, const std::string& value) {
  std::size_t at = cfg.find("[" + tag + "]");
  ASSERT_NE(at, std::string::npos) << tag;
  at = cfg.find('\n', at) + 1;
  while (cfg.compare(at, 2, "//") == 0) at = cfg.find('\n', at) + 1;
  std::size_t end = cfg.find_first_of("\r\n", at);
  cfg.replace(at, end - at, value);
}

// FNV-1a over the data extents of a sparse file, with every occurrence of `mask` blanked.
void HashFile(const fs::path& path, const std::string& mask, std::uint64_t& h) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  auto add = [&h](const void* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 0x100000001b3ull;
  };
  const std::string name = path.filename().string();
  add(name.data(), name.size());
  const off_t size = ::lseek(fd, 0, SEEK_END);
  std::string chunk;
  for (off_t at = ::lseek(fd, 0, SEEK_DATA); at >= 0 && at < size;) {
    off_t hole = ::lseek(fd, at, SEEK_HOLE);
    if (hole < 0) hole = size;
    for (; at < hole;) {
      chunk.resize(static_cast<std::size_t>(std::min<off_t>(hole - at, 1 << 20)));
      const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
      if (n <= 0) break;
      chunk.resize(static_cast<std::size_t>(n));
      if (!mask.empty())
        for (std::size_t m = 0; (m = chunk.find(mask, m)) != std::string::npos; m += mask.size())
          std::fill_n(chunk.begin() + static_cast<std::ptrdiff_t>(m), mask.size(), '*');
      // Runs of zeros hash as where they start, so a region stored as zeros and one left a hole agree.
      add(&at, sizeof at);
      add(chunk.data(), chunk.size());
      at += n;
    }
    at = ::lseek(fd, hole, SEEK_DATA);
  }
  ::close(fd);
}

// What a pass leaves of one port.
struct PortOutcome {
  int code = -1, secondary = -1, lamp = -1;
  std::string tile, log;
  std::uint64_t contents = 0;
  bool operator==(const PortOutcome&) const = default;
};
std::ostream& operator<<(std::ostream& o, const PortOutcome& p) {
  return o << "code " << p.code << "/" << p.secondary << " lamp " << p.lamp << " tile [" << p.tile << "] log ["
           << p.log << "] contents " << std::hex << p.contents << std::dec;
}

// 2026-11-15 09:30 UTC.
constexpr std::int64_t kWallClockUtcMs = 1794735000000;

class FaultPassTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // The drives carry no parameter copy of their own: the user density leaves it unchecked.
    std::string cfg = folder_->Read(kConfig);
    SetTag(cfg, "TAGNAME_CARD_SIZE_MODE", "1");
    folder_->Write(kConfig, cfg);
    g_ToolSettings.OUTPUTLOG = 1;
    scoped_.machine().clock().SetSpeed(60);
    // At sixty times real speed the tool's 20 s LLF limit is a third of a real second, which sixteen
    // drives formatting at once on a loaded machine can overrun. No fault here rests on that limit.
    g_ToolSettings.LLFTimeOut = 600;
    // The restart after the format waits by the device layer's copy of the limit.
    g_DeviceSettings.nLlfTimeOut = g_ToolSettings.LLFTimeOut;
    // The drives keep the time of their pass (the code-swap block's stamp): with the wall clock
    // standing still every pass stamps the same time, so the drives of two passes compare byte for
    // byte. Blanking whatever looked like a time of the pass also blanked the test pattern's random
    // bytes now and then, the more often the longer a loaded machine took over a pass.
    scoped_.machine().clock().SetWallStart(kWallClockUtcMs, true);
    fs::create_directories(folder_->host() / "log");
  }
  void RwTest(const std::string& percent) {
    std::string cfg = folder_->Read(kConfig);
    SetTag(cfg, "TAGNAME_RW_TEST_PERCENT", percent);
    folder_->Write(kConfig, cfg);
  }

  static json Drv(const std::string& id, int port, json faults = nullptr) {
    json d = Drive("S" + std::to_string(port), "0x31851109", {{"id", id}});
    if (!faults.is_null()) d["faults"] = std::move(faults);
    return d;
  }
  // Sixteen drives, ports 1-8 on hub A and 9-16 on hub B; `special` replaces the drive of its ports.
  void Line16(const std::string& tag, std::map<int, json> special) {
    for (int port = 1; port <= 16; ++port)
      if (!special.count(port)) special[port] = Drv(tag + "-" + std::to_string(port), port);
    Line(special);
  }
  // These drives on their ports, on a line seen by a scan that starts afresh.
  void Line(const std::map<int, json>& drives) {
    ResetScanTopology();
    std::memset(PORT_PRESENCE_TEXT, 0, sizeof PORT_PRESENCE_TEXT);
    std::initializer_list<std::pair<int, json>> none{};
    json a = Hub(kHubA, 1, none), b = Hub(kHubB, 2, none);
    ports_.clear();
    for (const auto& [port, d] : drives) {
      (port <= 8 ? a : b)["ports"][(port - 1) % 8] = json{{"drive", d}};
      ports_.push_back(port);
    }
    Load(json::array({a, b}));
  }
  emu::Drive* DriveOn(int port) { return DriveAt(port <= 8 ? 1 : 2, (port - 1) % 8 + 1); }

  // One pass of the line by Auto-LLF; the outcome of every port.
  std::vector<PortOutcome> Pass() {
    for (const auto& e : fs::directory_iterator(folder_->host() / "log")) fs::remove(e.path());
    std::vector<PortOutcome> out(17);
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(WaitFor([&] {
        if (dlg.DrivesFound() != static_cast<int>(ports_.size())) return false;
        for (int port : ports_)
          if (!d.Visible(kPortTileIds[port].field) || dlg.m_ports[port].szDevicePath[0] == 0) return false;
        return true;
      }));
      ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
      ASSERT_TRUE(WaitFor([&] { return !dlg.RunThreadActive(); }));
      for (int port : ports_) {
        PortOutcome& o = out[port];
        o.code = dlg.m_ports[port].nErrorCode;
        o.secondary = dlg.m_ports[port].nSecondaryCode;
        o.lamp = dlg.LampIndex(port);
        o.tile = Field(d, port);
      }
    });
    // Log lines of each port in their order, without the time of day.
    std::string log;
    for (const auto& e : fs::directory_iterator(folder_->host() / "log")) log += ReadHost(e.path());
    std::istringstream lines(log);
    const std::regex form(R"(\d\d:\d\d:\d\d {9}PORT (\d+) (.*)\r?)");
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, form)) out[std::stoi(m[1])].log += m[2].str() + "|";
    }
    for (int port : ports_) {
      // The serial the tool gave the drive depends on the order in which the workers asked for one.
      const std::string info = ReadHost(DriveOn(port)->stateFolder() + "/info/016.bin");
      const std::string serial = info.size() > 34 ? std::string(info.c_str() + 34) : std::string();
      out[port].tile = serial.empty() ? out[port].tile : std::regex_replace(out[port].tile, std::regex(serial), "<sn>");
      std::uint64_t h = 0xcbf29ce484222325ull;
      const fs::path folder = DriveOn(port)->stateFolder();
      for (const char* f : {"media.img", "hidden.img", "nand.img", "state.json"}) HashFile(folder / f, serial, h);
      std::vector<fs::path> infos;
      for (const auto& e : fs::directory_iterator(folder / "info")) infos.push_back(e.path());
      std::sort(infos.begin(), infos.end());
      for (const auto& p : infos) HashFile(p, serial, h);
      out[port].contents = h;
    }
    return out;
  }
  std::vector<int> ports_;
};

TEST_F(FaultPassTest, EachFaultFailsItsPortWithItsStepsCodeAndLeavesTheOtherFifteenAsWithoutIt) {
  RwTest("0");  // the quick test: small passes
  json badBlocks = json::array();
  for (int b = 1000; b < 1500; ++b) badBlocks.push_back(b);  // 500 of the part's 4096 blocks
  struct Case {
    const char* name;
    int port;
    json faults;
    int code;
    int secondary;  // -1: the drive's own result byte, so neither 0 nor the time-out 99
  };
  const Case cases[] = {
      {"none", 0, nullptr, 0, 0},
      // The erase run's C6 is refused at the transport: the erase fails, 56.
      {"transport failure", 3, {{"commands", json::array({{{"opcode", 0xC6}, {"kind", "transport"}}})}}, 56, 0},
      // The quick test's first write (pass a, LBA 0-127) ends in CHECK CONDITION: a refused write
      // is a failed write, 25/1.
      {"check condition", 16, {{"commands", json::array({{{"opcode", 0x2A}, {"kind", "check"}}})}}, 25, 1},
      // Reading the first LLF part's result outlasts the command's time-out: 61.
      {"slow command", 9,
       {{"commands", json::array({{{"opcode", 0xD0}, {"kind", "slow"}, {"delayMs", 3600000}}})}}, 61, 0},
      // The controller restart after the LLF never brings the drive back: 91, the wait's time-out 99.
      {"never back from restart", 6, {{"neverReturn", true}}, 91, 99},
      // Pulled when the quick test reads LBA 0 back (pass c): a read failed, 25/2.
      {"pulled mid-pass", 12, {{"pullAtOpcode", 0x28}}, 25, 2},
      // More bad blocks than the LLF can spare: the first LLF part reports failure, 86, with the
      // result byte it answered as the secondary code.
      {"bad blocks beyond the spare", 1, {{"badBlocks", badBlocks}}, 86, -1},
      // A bit of LBA 300 reads flipped: the quick test's compare of LBA 0-511 differs, 25/3.
      {"flipped bit", 14, {{"flips", json::array({{{"where", "lba"}, {"address", 300}, {"byte", 100}, {"bit", 3}}})}},
       25, 3},
  };
  std::vector<PortOutcome> baseline;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = "f" + std::to_string(&c - cases);
    std::map<int, json> special;
    if (c.port) special[c.port] = Drv(tag + "-x", c.port, c.faults);
    Line16(tag, special);
    const std::vector<PortOutcome> outcome = Pass();
    if (HasFatalFailure()) return;
    if (baseline.empty()) {
      baseline = outcome;
      for (int port = 1; port <= 16; ++port) {
        EXPECT_EQ(baseline[port].code, 0) << port;
        EXPECT_EQ(baseline[port].lamp, kLampPass) << port;
      }
      continue;
    }
    const PortOutcome& bad = outcome[c.port];
    EXPECT_EQ(bad.code, c.code);
    if (c.secondary >= 0) {
      EXPECT_EQ(bad.secondary, c.secondary);
    } else {
      EXPECT_NE(bad.secondary, 0);
      EXPECT_NE(bad.secondary, 99);
    }
    EXPECT_EQ(bad.lamp, kLampFail);
    EXPECT_EQ(bad.tile.rfind("Error: " + std::to_string(c.code) + " ", 0), 0u) << bad.tile;
    for (int port = 1; port <= 16; ++port) {
      if (port == c.port) continue;
      EXPECT_EQ(outcome[port], baseline[port]) << "port " << port;
    }
  }
}

// Counterfeit drives against the read/write test's two forms. The quick test writes LBA 0-511 (a)
// and the last 512 sectors (b), reads both back in that order (c, d) and writes the tail again; the
// percentage test writes LBA 0 to n - 1 (n: 10 % of the capacity, down to a multiple of 8), reads
// them back and, when they differ, writes and compares once more. Data differing fails the port
// with 25/3. Every sector written carries its own LBA, so a sector that lands on another one is
// seen wherever the test reads that other one back. The later steps (format, pre-copy, parameter
// block) write near the start of the drive and never read the rest back.
TEST_F(FaultPassTest, CounterfeitDrivesFailWhereTheReadWriteTestReadsWhatWasLostOrOverwritten) {
  // What a genuine drive of the part reports after the low-level format.
  Line({{1, Drv("probe", 1)}});
  ASSERT_EQ(Pass()[1].code, 0);
  const std::uint64_t capacity = DriveOn(1)->capacitySectors();
  const std::uint64_t blockSectors = DriveOn(1)->layout().blockSectors;
  ASSERT_GT(capacity, 100000u);
  ASSERT_GT(blockSectors, 0u);
  const std::uint64_t n = capacity * 10 / 100 / 8 * 8;
  const std::uint64_t tail = capacity - 512;
  // Where the percentage test ends against where each counterfeit goes wrong.
  ASSERT_GT(n, 32768u);
  ASSERT_LT(n, capacity / 2);
  ASSERT_GT(n, (256 - 4) * blockSectors);
  ASSERT_LT(n, (2048 - 4) * blockSectors);
  // The tail of a drive that wraps at 32768 sectors lands inside the store's first 32768, apart from
  // LBA 0-511, so the quick test reads back at c and d just what it wrote.
  ASSERT_GE(tail % 32768, 512u);
  ASSERT_LE(tail % 32768 + 512, 32768u);
  // A fake flash of 2048 or 256 blocks folds the tail's block onto a data block past LBA 0-511.
  for (std::uint64_t real : {2048u, 256u}) {
    const std::uint64_t folded = (4 + tail / blockSectors) % real;
    ASSERT_GE(folded, 4 + 512 / blockSectors + 1) << real;
    const std::uint64_t blocks = (capacity - 1) / blockSectors - tail / blockSectors;
    ASSERT_EQ((4 + (capacity - 1) / blockSectors) % real, folded + blocks) << "the tail spans a fold";
  }

  struct Case {
    const char* name;
    json faults;
    int quick;       // code under the quick test (secondary 3 whenever 25)
    int percentage;  // under the percentage test
  };
  const Case cases[] = {
      {"genuine", nullptr, 0, 0},
      // Wraps just before its tail: b lands on LBA 0-511, so c reads the tail's sectors there. The
      // percentage test stays below the wrap.
      {"wraps 512 sectors before its end", {{"realCapacity", tail}}, 25, 0},
      // Wraps at 16 MB: the quick test reads its tail back from where it wrapped to and passes; the
      // percentage test writes past 16 MB over its own first sectors.
      {"wraps at 16 MB", {{"realCapacity", 32768}}, 0, 25},
      // Loses what goes past half its capacity: d reads zeros; the percentage test stays below.
      {"loses writes past half its capacity", {{"realCapacity", capacity / 2}, {"fakeWraps", false}}, 25, 0},
      {"loses writes past 16 MB", {{"realCapacity", 32768}, {"fakeWraps", false}}, 25, 25},
      // Half the part's flash: the tail folds onto data sectors the quick test never reads, and the
      // first 10 % lie on real flash: this counterfeit passes both.
      {"flash of 2048 of 4096 blocks", {{"realFlashBlocks", 2048}}, 0, 0},
      // A sixteenth of it: the sectors from block 252 of the store on fold onto the system blocks and
      // are lost, inside the percentage test's range.
      {"flash of 256 of 4096 blocks", {{"realFlashBlocks", 256}}, 0, 25},
  };
  for (const char* percent : {"0", "10"}) {
    SCOPED_TRACE(std::string("RW_TEST_PERCENT ") + percent);
    RwTest(percent);
    std::map<int, json> drives;
    for (const Case& c : cases) {
      const int port = 2 + static_cast<int>(&c - cases);
      drives[port] = Drv(std::string("c") + percent + "-" + std::to_string(port), port, c.faults);
    }
    Line(drives);
    const std::vector<PortOutcome> outcome = Pass();
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const PortOutcome& o = outcome[2 + (&c - cases)];
      const int want = *percent == '0' ? c.quick : c.percentage;
      EXPECT_EQ(o.code, want);
      EXPECT_EQ(o.secondary, want ? 3 : 0);
      EXPECT_EQ(o.lamp, want ? kLampFail : kLampPass);
    }
  }
}

}  // namespace
