// The parameter-block step on an emulated drive. The block the drive holds afterwards is decoded by
// a reader of this test's own, written from the block's field table, and checked in all 512 bytes.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/drive_fixture/drive_fixture.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "production/config/tool_settings.h"
#include "testing/device_fixture/device_fixture.h"
#include "production/run/app_globals.h"
#include "testing/production/run/dialog_access.h"
#include "production/run/res/resources.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using emu::test::Cdb;

// ---- the independent reader ----

enum Layout { A = 0, B = 1, C = 2 };

// One row names a field and gives its place in each of the three layouts. `at` is indexed by the
// Layout value, so its columns must keep the order A, B, C.
struct FieldSpec {
  const char* name;
  int at[3];  // offset in layouts A, B, C; -1 absent
  int width;
};

// Offsets and widths as the block's field table gives them.
const FieldSpec kFields[] = {
    {"tag", {0, 0, 0}, 2},          {"vid", {2, 2, 2}, 2},          {"pid", {4, 4, 4}, 2},
    {"vendor", {6, 6, 6}, 8},       {"product", {77, 14, 43}, 16},  {"revision", {14, 30, 14}, 4},
    {"serial", {18, 34, 18}, 25},   {"diskType", {59, -1, -1}, 1},  {"lunCount", {-1, 59, 59}, 1},
    {"capacity", {60, 60, 99}, 4},  {"lun0", {-1, 64, 60}, 13},     {"lun1", {-1, 77, 73}, 13},
    {"lun2", {-1, 90, 86}, 13},     {"autorunB", {-1, 103, -1}, 2}, {"autorunC", {-1, -1, 103}, 1},
    {"timeout", {120, 120, 120}, 1}, {"hardwareWp", {-1, -1, 121}, 1}, {"maxCurrent", {122, 122, 122}, 1},
    {"led", {123, 123, 123}, 6},    {"pwd0", {-1, 129, 129}, 16},   {"hint0", {-1, 145, 145}, 32},
    {"pwd1", {-1, 177, 177}, 16},   {"hint1", {-1, 193, 193}, 32},  {"result", {300, 300, 300}, 1},
    {"result2", {301, 301, 301}, 1},
};

using Decoded = std::map<std::string, Bytes>;

// Every named field of the layout; `stray` collects bytes outside all fields that are not 0.
Decoded Decode(Layout layout, const Bytes& block, std::vector<int>& stray) {
  // `block` must hold at least 512 bytes: fields are copied by iterator and the stray scan indexes
  // to 511 without a size check.
  Decoded out;
  std::array<bool, 512> named{};
  for (const auto& f : kFields) {
    int at = f.at[layout];
    if (at < 0) continue;
    out[f.name] = Bytes(block.begin() + at, block.begin() + at + f.width);
    // Marking the field's bytes here is what lets the scan below tell them from the gaps. In
    // layout A, `timeout` claims byte 120 and `maxCurrent` byte 122, so a nonzero byte 121 is
    // stray there, while layout C names it `hardwareWp`.
    for (int i = 0; i < f.width; ++i) named[static_cast<std::size_t>(at + i)] = true;
  }
  for (int i = 0; i < 512; ++i)
    if (!named[static_cast<std::size_t>(i)] && block[static_cast<std::size_t>(i)] != 0) stray.push_back(i);
  return out;
}

// Pads with zeros to `width` and cuts longer text, with no terminator when the text fills the
// field. Text("ACME", 8) is four letters and four zeros; a 24-digit serial in its 25-byte field
// leaves one zero at the end.
Bytes Text(const std::string& s, std::size_t width) {
  Bytes b(width, 0);
  std::memcpy(b.data(), s.data(), std::min(width, s.size()));
  return b;
}
// Low byte first: 0x2C5A becomes 5A 2C. The vid and pid fields use this order, while the sector
// numbers use Be32.
Bytes Le16(unsigned v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
// One flag byte and three big-endian sector numbers make 1 + 3 * 4 = 13 bytes, the width of the
// lun0 to lun2 rows. A start of 1024 is stored as 00 00 04 00.
Bytes Lun(std::uint8_t flags, std::uint32_t start, std::uint32_t pub, std::uint32_t priv) {
  Bytes b{flags};
  for (auto v : {start, pub, priv}) {
    Bytes w = Be32(v);
    b.insert(b.end(), w.begin(), w.end());
  }
  return b;
}

// Compares every field of the layout: those the expectation leaves out must be all zero.
void ExpectBlock(Layout layout, const Bytes& block, const Decoded& want) {
  // Checks the block from both sides: bytes outside the fields, then fields against the
  // expectation.
  std::vector<int> stray;
  Decoded got = Decode(layout, block, stray);
  EXPECT_TRUE(stray.empty()) << "first stray byte at " << (stray.empty() ? -1 : stray[0]);
  for (const auto& [name, bytes] : got) {
    auto w = want.find(name);
    // A field missing from `want` is compared with zeros, so a test need only list what it expects
    // to be set and still notices a value written where none belongs.
    Bytes expected = w == want.end() ? Bytes(bytes.size(), 0) : w->second;
    EXPECT_EQ(bytes, expected) << name;
  }
  // The loop above walks only the layout's own fields, so an expectation under a misspelt name, or
  // for a field this layout lacks, would otherwise go unnoticed.
  for (const auto& [name, bytes] : want) EXPECT_TRUE(got.count(name)) << name << " is not in the layout";
}

// ---- the fixture ----

class UsbParamStepTest : public ::testing::Test {
 protected:
  // The tests' loops also call this by hand, after TearDown, to start each case from clean
  // globals. It builds no drive or dialog; Make does that.
  void SetUp() override {
    platform::ui::EnsureApplication();
    RegisterProductionToolResources();
    g_ToolSettings = TOOL_SETTINGS{};
    g_ToolSettings.UseIni = 0;
    // The step returns TRUE without writing when runFinished is 1, so the flag has to be cleared
    // for the write tests.
    g_RunFlags.runFinished = 0;
  }
  void TearDown() override {
    // `dlg` is null after a loop that ended with TearDown and SetUp, because the framework then
    // calls TearDown once more. Ports are closed and the dialog dropped first, then the device
    // that borrows the drive, and the harness that owns the drive last.
    if (dlg) dlg->m_ports.CloseAllPorts();
    dlg.reset();
    device.reset();
    harness.reset();
    g_RunFlags.runFinished = 1;
    g_ToolSettings = TOOL_SETTINGS{};
  }

  // Builds a drive with the given chip and a dialog whose port 1 points at it. Call it after SetUp
  // and before `record()` or `Info()`, which use what it creates. A `sectors` of 0 keeps the
  // default capacity.
  void Make(std::uint32_t chip, std::uint64_t sectors = 0) {
    dir = std::make_unique<emu::test::TempDir>();
    config = emu::test::DriveHarness::DefaultConfig(chip);
    if (sectors) config.capacitySectors = sectors;
    harness = std::make_unique<emu::test::DriveHarness>(config, dir->path());
    // The empty deleter makes this a borrowed pointer: the harness keeps ownership of the drive
    // and must outlive `device`.
    std::shared_ptr<qv::ScsiTransport> borrowed(&harness->drive(), [](qv::ScsiTransport*) {});
    device = std::make_unique<qvtest::DeviceFixture>(borrowed);
    dlg = std::make_unique<TestProductionToolDlg>();
    dlg->m_ports.ResetAll();
    PORT_RECORD& r = dlg->m_ports[1];
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", qvtest::DeviceFixture::kPath);
    r.nTransportMode = 1;
    r.dwChipId = chip;
    PRODUCTION_CONFIG& c = dlg->m_config;
    SetFixedText(c.SN_MODE, "0");
    SetFixedText(c.SN, "12345");
    SetFixedText(c.VENDOR_NAME, "ACME");
    SetFixedText(c.PRODUCT_NAME, "Flash Disk");
    // Three characters for a four-byte field: the block is expected to hold "1.00", filled up with
    // a '0' character and not a zero byte.
    SetFixedText(c.PRODUCT_REVISION, "1.0");
    SetFixedText(c.MAX_CURRENT, "500");
    c.vidValue = 0x2C5A, c.pidValue = 0x7D3B;
    // Seven values are configured but the block's `led` field is six bytes wide, so the expected
    // block ends at 6.
    const BYTE led[7] = {1, 2, 3, 4, 5, 6, 7};
    std::memcpy(c.ledParams, led, 7);
    c.DISK_TYPE = "Removable", c.DISK_TYPE2 = "Removable";
    c.WP = "0", c.WP2 = "0", c.PRIVATE_WP = "0", c.PRIVATE_WP2 = "0", c.HARDWARE_WP = "0";
    c.CDROM = "0", c.CDROM_CMP = "0", c.AUTORUN_COUNT = "0", c.AES_KEY_LENGTH = "128";
    // Both passwords are set by default, yet pwd1 and hint1 must stay zero in a block whose LUN1
    // has no private area; the layout B test relies on this.
    c.LUN0_PRIVATE_PWD = "480627", c.LUN0_PRIVATE_PWD_HINT = "480627";
    c.LUN1_PRIVATE_PWD = "480627", c.LUN1_PRIVATE_PWD_HINT = "480627";
    // A LUN0 size of 0 makes the step fail with code 10, so the default must be nonzero.
    r.dwLun0Size = 1000;
  }

  PORT_RECORD& record() { return dlg->m_ports[1]; }
  std::uint32_t Capacity() { return static_cast<std::uint32_t>(harness->drive().capacitySectors()); }
  // An info sector as the drive answers it, read past the program.
  Bytes Info(unsigned index) {
    // Reads 512 bytes with opcode D4 straight from the drive, so the checks do not depend on the
    // code under test.
    auto reply = harness->In(Cdb(0xD4, 0, index), 512);
    EXPECT_TRUE(reply.ok());
    return reply.data;
  }
  void Fault(const emu::DriveFaults& f) { harness->drive().SetFaults(f); }
  // A CD-ROM image of `sectors` patterned sectors for the port's CD-ROM area at `start`.
  void CdromImage(std::uint32_t start, std::uint32_t sectors) {
    const std::string path = dir->path() + "/unit.iso";
    std::ofstream out(path, std::ios::binary);
    // i * 7 repeats every 256 bytes, so without the added sector number all sectors would be
    // alike. With it, byte 0 is 0 and byte 512 is 3584 + 1, which is 1 in its low eight bits.
    for (std::uint32_t i = 0; i < sectors * 512; ++i) out.put(static_cast<char>(i * 7 + i / 512));
    dlg->m_config.CDROM_IMG = path.c_str();
    dlg->m_config.CDROM_IMG_SIZE = std::to_string(sectors).c_str();
    dlg->m_config.CDROM_CMP = "1";
    record().dwCdromStart = start;
    record().dwCdromSize = sectors;
  }
  // The fields that all three layouts carry with the values Make configures; each test adds its
  // own or replaces some. A current of 500 is expected as 250, since USB states it in units of 2
  // mA.
  static Decoded Common(const std::string& serial24) {
    return {{"vid", Le16(0x2C5A)}, {"pid", Le16(0x7D3B)}, {"vendor", Text("ACME", 8)}, {"product", Text("Flash Disk", 16)},
            {"revision", Text("1.00", 4)}, {"serial", Text(serial24, 25)}, {"maxCurrent", {250}},
            {"led", {1, 2, 3, 4, 5, 6}}};
  }

  // Declared in order of dependence: members are destroyed in reverse, so the dialog goes first
  // and the folder under the drive last. TearDown resets them in the same order.
  std::unique_ptr<emu::test::TempDir> dir;
  emu::DriveConfig config;
  std::unique_ptr<emu::test::DriveHarness> harness;
  std::unique_ptr<qvtest::DeviceFixture> device;
  std::unique_ptr<TestProductionToolDlg> dlg;
};

TEST_F(UsbParamStepTest, LayoutAFixedDiskWithHiddenSectorsAndTheQV4764TimeOutRule) {
  Make(0x31850801);
  // In this setup the timeout field must stay 0, which is why `want` leaves it out. The layout B
  // test uses the same setting with no controller type or code bank and expects its low byte, F3.
  g_ToolSettings.TIMEOUT = 0x1F3;
  PRODUCTION_CONFIG& c = dlg->m_config;
  c.DISK_TYPE = "Fixed";
  c.CONTROLLER_TYPE = "QV4764";
  SetFixedText(c.CODEBANK_VER, "C070213A_F070213A");
  // Layout A has no LUN entries to hold a start sector, so the hidden sectors come off the
  // capacity instead. In layouts B and C the capacity is the whole drive and the hidden count is
  // the start of lun0.
  record().dwHiddenSectors = 64;
  ASSERT_EQ(dlg->WriteUsbParameterBlock(1), TRUE);
  EXPECT_EQ(record().nErrorCode, 0);
  Decoded want = Common("000000000000000000012345");
  want["tag"] = {0x03, 0xFC};
  want["diskType"] = {0x80};
  want["capacity"] = Be32(Capacity() - 64);
  ExpectBlock(A, Info(16), want);
  EXPECT_EQ(record().dwSectorCount, Capacity() - 64);
  EXPECT_EQ(harness->drive().usbSerial(), "000000000000000000012345") << "the drive presents the new serial";
}

// A 524288-sector drive with HIDDEN 1024, formatted and then given its block as a run does: the
// capacity field is 524288 - 1024 = 523264, 00 07 FC 00.
TEST_F(UsbParamStepTest, LayoutACapacityLeavesOutTheHiddenAreaTheFormatStepLaidOut) {
  Make(0x31850801, 524288);
  PRODUCTION_CONFIG& c = dlg->m_config;
  c.HIDDEN = "1024";
  c.FORMAT_TYPE = "Auto";
  c.LABEL = "ONE";
  record().dwSectorCount = 524288;
  DEVICE_TOOL tool;
  // The format step must come first: the test never sets the record's hidden sectors itself, only
  // the HIDDEN text, and the block's capacity depends on what formatting made of it.
  ASSERT_EQ(dlg->FormatPortDisk(1, tool), 0);
  ASSERT_EQ(dlg->WriteUsbParameterBlock(1), TRUE);
  EXPECT_EQ(record().nErrorCode, 0);
  const Bytes info = Info(16);
  ASSERT_GE(info.size(), 64u);
  EXPECT_EQ(Bytes(info.begin() + 60, info.begin() + 64), (Bytes{0x00, 0x07, 0xFC, 0x00}));
  EXPECT_EQ(record().dwSectorCount, 523264u);
}

TEST_F(UsbParamStepTest, LayoutBWithLun0Lun1AndCdrom) {
  Make(0x31851109);
  g_ToolSettings.TIMEOUT = 0x1F3;
  PRODUCTION_CONFIG& c = dlg->m_config;
  SetFixedText(c.SN, "ABCDE123456789012345678901234");  // 29 characters, the field's most: the last 24 are kept
  SetFixedText(c.PRODUCT_REVISION, "");
  // Fixed and write-protected together are expected as flag byte A0 in lun0. LUN1 keeps the
  // defaults, Removable and unprotected, and gets 00.
  c.DISK_TYPE = "Fixed", c.WP = "1";
  // 300 is 0x012C. Layout B stores both bytes, high byte first; layout C has one byte for the
  // count and keeps only 2C.
  c.CDROM = "1", c.AUTORUN_COUNT = "300";
  c.LUN0_PRIVATE_PWD = "secret", c.LUN0_PRIVATE_PWD_HINT = "the usual";
  PORT_RECORD& r = record();
  r.dwHiddenSectors = 1024;
  // A LUN's size includes its private part, so lun0 has 10000 - 2000 = 8000 public sectors. The
  // areas follow one another: LUN0 starts at 1024, LUN1 at 1024 + 10000 = 11024 and the CD-ROM at
  // 11024 + 20000 = 31024.
  r.dwLun0Size = 10000, r.dwLun0PrivateSize = 2000;
  r.dwLun1Size = 20000, r.dwLun1PrivateSize = 0;
  CdromImage(31024, 600);
  harness->drive().SetTracing(true);
  ASSERT_EQ(dlg->WriteUsbParameterBlock(1), TRUE);
  EXPECT_EQ(r.nErrorCode, 0);
  Decoded want = Common("123456789012345678901234");
  want["tag"] = {0x06, 0xF9};
  want["revision"] = Text("0000", 4);
  want["lunCount"] = {3};
  want["capacity"] = Be32(Capacity());
  want["lun0"] = Lun(0xA0, 1024, 8000, 2000);
  want["lun1"] = Lun(0x00, 11024, 20000, 0);
  want["lun2"] = Lun(0x85, 31024, 600, 0);
  want["autorunB"] = {0x01, 0x2C};
  want["timeout"] = {0xF3};
  want["pwd0"] = Text("secret", 16);
  want["hint0"] = Text("the usual", 32);
  ExpectBlock(B, Info(16), want);
  EXPECT_EQ(r.nLun0Flag, 1);
  EXPECT_EQ(r.nLun1Flag, 0);
  EXPECT_EQ(r.dwSectorCount, Capacity());
  // The remembered text is the full 29 characters, although the block has room for only the last
  // 24.
  EXPECT_EQ(std::string(dlg->m_lastSerialText.GetString()), "ABCDE123456789012345678901234");
  // The trace of the write keeps no password in the clear.
  ASSERT_FALSE(harness->drive().trace().empty());
  for (const auto& e : harness->drive().trace()) {
    // Built from the whole byte range, so zero bytes in the data do not end the search early.
    std::string data(e.data.begin(), e.data.end());
    EXPECT_EQ(data.find("secret"), std::string::npos);
  }
}

TEST_F(UsbParamStepTest, LayoutCWithLun0AndCdromAndThePrivateAreaRecord) {
  Make(0x34170100);
  PRODUCTION_CONFIG& c = dlg->m_config;
  c.PRIVATE_WP = "1", c.HARDWARE_WP = "1";
  c.CDROM = "1", c.AUTORUN_COUNT = "300";
  c.LUN0_PRIVATE_PWD = "pw0123", c.LUN0_PRIVATE_PWD_HINT = "hint zero";
  // No LUN1 is configured, so this password must not reach the block. The key length of 192 does
  // not change the digest either, which is decrypted with AES-128 below.
  c.LUN1_PRIVATE_PWD = "never", c.AES_KEY_LENGTH = "192";
  PORT_RECORD& r = record();
  r.dwHiddenSectors = 8;
  r.dwLun0Size = 50000, r.dwLun0PrivateSize = 10000;
  // 8 hidden sectors and 50000 of LUN0 put the CD-ROM at 50008. With no LUN1 it takes the second
  // entry, lun1, and the LUN count is 2.
  CdromImage(50008, 400);
  ASSERT_EQ(dlg->WriteUsbParameterBlock(1), TRUE);
  EXPECT_EQ(r.nErrorCode, 0);
  Decoded want = Common("000000000000000000012345");
  want["tag"] = {0x05, 0xFA};
  want["lunCount"] = {2};
  want["capacity"] = Be32(Capacity());
  want["lun0"] = Lun(0x10, 8, 40000, 10000);
  want["lun1"] = Lun(0x85, 50008, 400, 0);
  want["autorunC"] = {0x2C};
  want["hardwareWp"] = {1};
  want["pwd0"] = Text("pw0123", 16);
  want["hint0"] = Text("hint zero", 32);
  ExpectBlock(C, Info(1), want);

  // Layout C has a second record in sector 2: it opens with the block's tag, holds LUN0's password
  // hint at 35 and a 16-byte digest at 67, and is zero from 163 on.
  const Bytes record2 = Info(2);
  EXPECT_EQ(record2[0], 0x05);
  EXPECT_EQ(record2[1], 0xFA);
  EXPECT_EQ(record2[2], 0x08);
  EXPECT_EQ(Bytes(record2.begin() + 35, record2.begin() + 67), Text("hint zero", 32));
  for (std::size_t i = 163; i < 512; ++i) ASSERT_EQ(record2[i], 0) << i;
  // openssl and md5sum judge the digest field.
  std::string have;
  // The skip comes after the block and record checks, so a machine without these tools still runs
  // them.
  if (std::system("command -v openssl >/dev/null && command -v md5sum >/dev/null") != 0) GTEST_SKIP() << "no openssl";
  const std::string in = dir->path() + "/digest.bin";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // openssl opens it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(&record2[67]), 16);
  // The key is "pw0123" in hex, 70 77 30 31 32 33, and ten zero bytes to make 16. Decrypting the
  // single block must give the MD5 of the 24-digit serial; `printf %s` adds no newline that would
  // change the hash.
  const std::string cmd = "openssl enc -aes-128-ecb -d -nopad -K 707730313233" + std::string(20, '0') + " -in '" + in +
                          "' | od -An -tx1 -v | tr -d ' \\n'; echo; printf %s 000000000000000000012345 | md5sum";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  std::size_t n = std::fread(buf, 1, sizeof buf, p);
  pclose(p);
  const std::string out(buf, n);
  // The decrypted digest is 32 hex digits and a newline, so md5sum's digits start at 33 and end
  // before 65. The size check keeps both substr calls in range.
  ASSERT_GE(out.size(), 66u);
  EXPECT_EQ(out.substr(0, 32), out.substr(33, 32)) << out;
}

// The info-sector writes as the drive receives them: opcode D3, the sector in byte 5, transfer count
// 0 in bytes 7-8, 512 bytes out.
TEST_F(UsbParamStepTest, InfoSectorWritesCarryTheirSectorAndNoTransferCount) {
  const struct {
    std::uint32_t chip;
    std::vector<int> sectors;
  } cases[] = {{0x31850801, {16}}, {0x31851109, {16}}, {0x34170100, {1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    Make(c.chip);
    // The 3417 chip also writes the private-area record, so two sectors are expected for it and
    // one for the others.
    dlg->m_config.LUN0_PRIVATE_PWD = "pw0123";
    harness->drive().SetTracing(true);
    ASSERT_EQ(dlg->WriteUsbParameterBlock(1), TRUE);
    std::vector<int> sectors;
    for (const auto& e : harness->drive().trace()) {
      if (e.cdb.empty() || e.cdb[0] != 0xD3) continue;
      ASSERT_GE(e.cdb.size(), 10u);
      sectors.push_back(e.cdb[5]);
      EXPECT_EQ(e.cdb[7], 0);
      EXPECT_EQ(e.cdb[8], 0);
      EXPECT_EQ(e.cdb[2] | e.cdb[3] | e.cdb[4], 0);
      EXPECT_EQ(e.length, 512u);
    }
    // Comparing the lists checks number and order too: a repeated write, or sector 2 before sector
    // 1, would fail.
    EXPECT_EQ(sectors, c.sectors);
    // Each case needs a new drive and clean globals, which the framework gives only once per test.
    TearDown();
    SetUp();
  }
}

TEST_F(UsbParamStepTest, InjectedFaultsGiveTheirCodes) {
  const struct {
    const char* name;
    std::function<void(emu::DriveFaults&)> fault;
    int code;
    // Whether the drive holds the new block after the failure. Read-back faults strike after the
    // write, so the block is there; a capacity fault stops the step before it.
    bool blockWritten;
  } cases[] = {
      {"the write fails", [](emu::DriveFaults& f) { f.commands.push_back({.opcode = 0xD3}); }, 10, false},
      {"the read-back fails",
       [](emu::DriveFaults& f) { f.commands.push_back({.opcode = 0xD4, .kind = emu::CommandFault::Kind::Transport}); },
       14, true},
      {"one byte reads back different",
       [](emu::DriveFaults& f) { f.flips.push_back({emu::BitFlip::Where::Info, 16, 200, 3}); }, 92, true},
      {"READ CAPACITY fails", [](emu::DriveFaults& f) { f.commands.push_back({.opcode = 0x25}); }, 84, false},
      {"last LBA FFFFFFFF", [](emu::DriveFaults& f) { f.capacityAllOnes = true; }, 85, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(0x31851109);
    emu::DriveFaults f;
    c.fault(f);
    Fault(f);
    EXPECT_EQ(dlg->WriteUsbParameterBlock(1), FALSE);
    EXPECT_EQ(record().nErrorCode, c.code);
    // Faults are cleared before the check because `Info` reads with D4 too, the very command one
    // of the cases makes fail.
    Fault({});
    // 06 is the first tag byte of layout B. An unwritten info sector reads as zeros, so this byte
    // alone shows whether the block arrived.
    EXPECT_EQ(Info(16)[0] == 0x06, c.blockWritten);
    EXPECT_EQ(std::string(dlg->m_config.SN), "12345") << "mode 0 keeps the serial";
    TearDown();
    SetUp();
  }
}

TEST_F(UsbParamStepTest, AFailedCdromImageWriteGivesCode30AfterTheBlock) {
  Make(0x31851109);
  dlg->m_config.CDROM = "1";
  // Nothing creates this file in the temporary folder, so the image cannot be read.
  dlg->m_config.CDROM_IMG = (dir->path() + "/missing.iso").c_str();
  record().dwCdromSize = 16;
  EXPECT_EQ(dlg->WriteUsbParameterBlock(1), FALSE);
  EXPECT_EQ(record().nErrorCode, 30);
  EXPECT_EQ(Info(16)[0], 0x06) << "the block stays written";
}

TEST_F(UsbParamStepTest, StepsThatDoNothing) {
  const struct {
    const char* name;
    // Runs after Make, since Make builds the dialog and fills the configuration that the case
    // changes.
    std::function<void(TestProductionToolDlg&)> set;
    // Only an earlier error gives FALSE, and its code 45 must be kept; the other two cases count
    // as success with nothing done.
    int result;
    int code;
  } cases[] = {
      {"an earlier code", [](TestProductionToolDlg& d) { d.m_ports[1].nErrorCode = 45; }, FALSE, 45},
      {"pre-scan only", [](TestProductionToolDlg& d) { d.m_config.preScanOnlyValue = 1; }, TRUE, 0},
      {"no run going on", [](TestProductionToolDlg&) { g_RunFlags.runFinished = 1; }, TRUE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(0x31851109);
    c.set(*dlg);
    EXPECT_EQ(dlg->WriteUsbParameterBlock(1), c.result);
    EXPECT_EQ(record().nErrorCode, c.code);
    EXPECT_EQ(Info(16), Bytes(512, 0)) << "nothing written";
    TearDown();
    SetUp();
  }
}

TEST_F(UsbParamStepTest, UnknownChipsAndEmptyLun0FailWithoutAWrite) {
  for (std::uint32_t chip : {0x34170200u, 0x31851109u}) {
    SCOPED_TRACE(chip);
    Make(chip);
    record().dwLun0Size = 0;
    EXPECT_EQ(dlg->WriteUsbParameterBlock(1), FALSE);
    EXPECT_EQ(record().nErrorCode, 10);
    // The 3417 chips keep their block in sector 1, the 3185 chip here in sector 16.
    EXPECT_EQ(Info(chip == 0x34170200u ? 1 : 16), Bytes(512, 0));
    TearDown();
    SetUp();
  }
}

// Successive drives on port 1 (ports 3 and 7 occupied too) receive these serials.
TEST_F(UsbParamStepTest, DriveSerialsPerMode) {
  const std::string base = std::string(20, '0');
  const struct {
    const char* mode;
    std::vector<std::string> serials;
  } cases[] = {
      {"0", {base + "0005", base + "0005", base + "0005"}},
      {"2", {base + "0005", base + "0006", base + "0007"}},
      {"3", {base + "0005", base + "0008", base + "000B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Make(0x31851109);
    SetFixedText(dlg->m_config.SN_MODE, c.mode);
    SetFixedText(dlg->m_config.SN, "5");
    // A device path is all these ports get, and it is enough to count them as occupied. Mode 3
    // then steps by three ports, in hexadecimal: 5, 8, B.
    for (int p : {3, 7}) std::snprintf(dlg->m_ports[p].szDevicePath, 32, "\\\\?\\usb#other%d", p);
    // One emulated drive takes the block three times, standing for three drives in a row. Nothing
    // is reset in between, so the advanced serial carries over.
    for (const auto& serial : c.serials) {
      ASSERT_EQ(dlg->WriteUsbParameterBlock(1), TRUE);
      const Bytes b = Info(16);
      EXPECT_EQ(std::string(b.begin() + 34, b.begin() + 58), serial);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(UsbParamStepTest, RandomModeGivesDrivesOfOneSecondDifferentSerials) {
  Make(0x31851109);
  SetFixedText(dlg->m_config.SN_MODE, "1");
  // Both writes fall in the same second of this clock, so a serial made from the seconds alone
  // would repeat.
  device->scope.machine().clock().SetWallStart(1'800'000'000'000, true);
  ASSERT_EQ(dlg->WriteUsbParameterBlock(1), TRUE);
  const Bytes first = Info(16);
  ASSERT_EQ(dlg->WriteUsbParameterBlock(1), TRUE);
  const Bytes second = Info(16);
  EXPECT_NE(std::string(first.begin() + 34, first.begin() + 58), std::string(second.begin() + 34, second.begin() + 58));
}

TEST_F(UsbParamStepTest, StationModeTakesTheStationSerialOnlyInOddYears) {
  const struct {
    std::int64_t utcMs;
    // The second serial ends in 030527, the date as month, day and year, and 102030456, the time
    // to the millisecond. The year comes last, so it decides whether the date number is odd:
    // 061526 is even and leaves the field zero.
    std::string serial;  // empty: the field stays zero
  } cases[] = {
      // 2026-06-15 08:05:09.007 UTC: date part 061526 is even.
      {1781510709007, ""},
      // 2027-03-05 10:20:30.456 UTC.
      {1804242030456, "120000000030527102030456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    Make(0x34170100);
    g_ToolSettings.KTXSpecial = 1;
    auto& clock = device->scope.machine().clock();
    // With no offset, local time equals UTC and the expected digits hold on any machine.
    clock.SetUtcOffsetMinutes(0);
    clock.SetWallStart(c.utcMs, true);
    ASSERT_EQ(dlg->WriteUsbParameterBlock(1), TRUE);
    const Bytes b = Info(1);
    EXPECT_EQ(Bytes(b.begin() + 18, b.begin() + 43), Text(c.serial, 25));
    EXPECT_EQ(std::string(dlg->m_config.SN), "12345") << "the configured serial does not advance";
    EXPECT_EQ(std::string(dlg->m_lastSerialText.GetString()), "");
    TearDown();
    SetUp();
  }
}

}  // namespace

namespace {

// The date, computer-name and production-line options rewrite the configured serial text first.
TEST_F(UsbParamStepTest, SerialTextOptions) {
  const struct {
    const char* name;
    BYTE date, pcName, useIni;
    const char* computerName;
    const char* line;
    // The options overwrite the text in place and keep its length. The date replaces the first 8
    // characters and the line the first 3, so "12345" becomes "77745". An 11-character computer
    // name gives its last 3 characters, then 14 digits of date and time, and the final 4 stay.
    std::string serial, after;
  } cases[] = {
      {"date", 1, 0, 0, "666", "", "ABCDEFGHWXYZ", "20270305WXYZ"},
      {"11-character computer name", 0, 1, 0, "PC-LINE-XYZ", "", "ABCDEFGHIJKLMNOPQRSTU", "XYZ20270305102030RSTU"},
      {"4-character computer name", 0, 1, 0, "HOST", "", "ABCDEFGHIJKLMNOPQRSTU", "000D20270305102030STU"},
      {"production line", 0, 0, 1, "666", "777", "12345", "77745"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(0x31851109);
    g_ToolSettings.DATEAPPSN = c.date, g_ToolSettings.PCNAMEAPPSN = c.pcName, g_ToolSettings.UseIni = c.useIni;
    dlg->m_computerName = c.computerName;
    SetFixedText(dlg->m_config.LINE, c.line);
    SetFixedText(dlg->m_config.SN, c.serial.c_str());
    auto& clock = device->scope.machine().clock();
    clock.SetUtcOffsetMinutes(0);
    clock.SetWallStart(1804242030456, true);  // 2027-03-05 10:20:30.456 UTC
    ASSERT_EQ(dlg->WriteUsbParameterBlock(1), TRUE);
    EXPECT_EQ(std::string(dlg->m_config.SN), c.after);
    const Bytes b = Info(16);
    // The drive gets the rewritten text, filled with zeros on the left to 24 digits: "77745"
    // follows 19 zeros.
    EXPECT_EQ(std::string(b.begin() + 34, b.begin() + 58), std::string(24 - c.after.size(), '0') + c.after);
    TearDown();
    SetUp();
  }
}

}  // namespace

namespace {

// Sixteen port workers take their serials at the same time, as a sixteen-port line does. The serial
// each drive holds afterwards is read from the drive itself.
class SixteenPortSerialTest : public ::testing::Test {
 protected:
  static constexpr int kPorts = 16;
  void SetUp() override {
    platform::ui::EnsureApplication();
    RegisterProductionToolResources();
    g_ToolSettings = TOOL_SETTINGS{};
    g_ToolSettings.UseIni = 0;
    g_RunFlags.runFinished = 0;
    dir = std::make_unique<emu::test::TempDir>();
    device = std::make_unique<qvtest::DeviceFixture>();
    dlg = std::make_unique<TestProductionToolDlg>();
    dlg->m_ports.ResetAll();
    for (int port = 1; port <= kPorts; ++port) {
      const std::string folder = dir->path() + "/drive" + std::to_string(port);
      std::filesystem::create_directories(folder);
      // The reference is used only within this pass, as later growth of the vector moves its
      // elements. The drives themselves stay put behind their unique_ptr, so the borrowed pointers
      // below remain valid.
      auto& h = harnesses.emplace_back(
          std::make_unique<emu::test::DriveHarness>(emu::test::DriveHarness::DefaultConfig(0x31851109), folder));
      std::shared_ptr<qv::ScsiTransport> drive(&h->drive(), [](qv::ScsiTransport*) {});
      char path[96];
      // The number makes each path unique, 0101 for port 1 to 0116 for port 16. The registry and
      // the port record must hold the same text, or the port would not find its drive.
      std::snprintf(path, sizeof path, "\\\\?\\usb#vid_2c5a&pid_7d3b#qv%04d#{b9e8b13d-0b86-4f61-9f76-8a9cfc34bd70}",
                    100 + port);
      device->registry->Add(path, [drive](DWORD access, DWORD, DWORD, DWORD&) {
        return std::make_shared<platform::ScsiDeviceObject>(drive, access);
      });
      PORT_RECORD& r = dlg->m_ports[port];
      std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", path);
      r.nTransportMode = 1;
      r.dwChipId = 0x31851109;
      r.dwLun0Size = 1000;
    }
    PRODUCTION_CONFIG& c = dlg->m_config;
    SetFixedText(c.VENDOR_NAME, "ACME");
    SetFixedText(c.PRODUCT_NAME, "Flash Disk");
    SetFixedText(c.MAX_CURRENT, "500");
    c.DISK_TYPE = "Removable", c.DISK_TYPE2 = "Removable";
    c.WP = "0", c.WP2 = "0", c.PRIVATE_WP = "0", c.PRIVATE_WP2 = "0", c.HARDWARE_WP = "0";
    c.CDROM = "0", c.CDROM_CMP = "0", c.AUTORUN_COUNT = "0", c.AES_KEY_LENGTH = "128";
  }
  // The device's registry holds borrowed pointers to the drives, so it must go before the
  // harnesses that own them.
  void TearDown() override {
    dlg->m_ports.CloseAllPorts();
    dlg.reset();
    device.reset();
    harnesses.clear();
    g_RunFlags.runFinished = 1;
    g_ToolSettings = TOOL_SETTINGS{};
  }

  // Every port's step at once; false when a worker does not come back.
  bool RunAllPorts() {
    // A starting gate: each worker adds itself and spins until all sixteen have arrived, so the
    // steps overlap and really compete for the shared serial.
    std::atomic<int> ready{0};
    std::vector<std::future<int>> workers;
    // launch::async is required. A deferred task would never start here, since the polling below
    // does not run it, and the gate would stay shut.
    for (int port = 1; port <= kPorts; ++port)
      workers.push_back(std::async(std::launch::async, [&, port] {
        ready.fetch_add(1);
        while (ready.load() < kPorts) std::this_thread::yield();
        return dlg->WriteUsbParameterBlock(port);
      }));
    // The workers' window calls run on this thread: it pumps while it waits.
    const bool back = platform::ui::TestDriver::PumpUntil(
        [&] {
          // A zero wait only asks for the state, so the pump is never blocked while workers need
          // this thread.
          for (auto& w : workers)
            if (w.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
          return true;
        },
        60000);
    // A future from std::async waits for its thread when destroyed, so returning normally would
    // hang as well; quick_exit ends the process without running those destructors.
    if (!back) {
      ADD_FAILURE() << "a port worker hangs";
      std::quick_exit(1);  // its thread cannot be joined
    }
    bool all = true;
    // `get` stands left of `&&` so that each future is collected even after one port has failed.
    for (auto& w : workers) all = w.get() == TRUE && all;
    return all;
  }
  std::string DriveSerial(int port) {
    auto reply = harnesses[static_cast<std::size_t>(port - 1)]->In(Cdb(0xD4, 0, 16), 512);
    EXPECT_TRUE(reply.ok());
    return std::string(reply.data.begin() + 34, reply.data.begin() + 58);
  }

  std::unique_ptr<emu::test::TempDir> dir;
  std::vector<std::unique_ptr<emu::test::DriveHarness>> harnesses;
  std::unique_ptr<qvtest::DeviceFixture> device;
  std::unique_ptr<TestProductionToolDlg> dlg;
};

// 24 hexadecimal digits of a value, the serial field's form.
std::string Serial24(unsigned long long v) {
  // Upper-case hexadecimal, as the serials on the drives are compared as text. 24 digits and the
  // terminator fit in 32 characters.
  char text[32];
  std::snprintf(text, sizeof text, "%024llX", v);
  return text;
}

TEST_F(SixteenPortSerialTest, EveryDriveGetsItsOwnSerialInTheModesSequence) {
  // Mode 2: successive drives get S, S+1, S+2...; mode 3: each drive advances the serial by the
  // number of occupied ports.
  const struct {
    const char* mode;
    unsigned long long step;
  } cases[] = {{"2", 1}, {"3", kPorts}};
  constexpr int kRounds = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode);
    SetFixedText(dlg->m_config.SN_MODE, c.mode);
    unsigned long long start = 0x3A0000;
    SetFixedText(dlg->m_config.SN, Serial24(start).c_str());
    // Rounds continue one sequence without a reset, so a serial lost or used twice in one round
    // also spoils the next.
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(RunAllPorts());
      std::set<std::string> got, want;
      // Which port gets which serial depends on thread timing, so sets are compared. A duplicate
      // would leave fewer than 16 entries and fail.
      for (int port = 1; port <= kPorts; ++port) got.insert(DriveSerial(port));
      // From 3A0000, mode 2 expects up to 3A000F; mode 3 goes in steps of 16, so 3A0000, 3A0010
      // and on to 3A00F0.
      for (int i = 0; i < kPorts; ++i) want.insert(Serial24(start + c.step * static_cast<unsigned>(i)));
      ASSERT_EQ(got, want);
      start += c.step * kPorts;
      // After a round the configuration must hold the next free serial: 3A0010 in mode 2 and
      // 3A0100 in mode 3 after the first.
      ASSERT_EQ(std::string(dlg->m_config.SN), Serial24(start));
    }
  }
}

}  // namespace
