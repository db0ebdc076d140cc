// Edition 1.3's parameter-block step on an emulated drive: golden blocks of the three layouts for a
// pass, a failed port and the CD-ROM variants, decoded by this test's own reader of the layout
// tables, and the serial-number sequence of the S/N modes.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/drive_fixture/drive_fixture.h"
#include "platform/win/time_info.h"
#include "testing/device_fixture/device_fixture.h"
#include "production/edition13/finish/usb_param_step13.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using emu::test::Cdb;

// The values index FieldPlace::at, so their order has to match the offsets there.
enum Layout { A = 0, B = 1, C = 2 };

struct FieldPlace {
  const char* name;
  int at[3];  // offset in layouts A, B, C; -1 absent
  int width;
};

// Written out here apart from the step's own code, so a wrong offset there shows up as a mismatch.
// Layout A has one disk-type byte at 59 and the capacity at 60, where B and C have a LUN count and
// 13-byte LUN entries. Those entries run from 64 in B and from 60 in C, which moves C's capacity
// to 99. The autorun count is two bytes in B and one in C, at the same offset.
const FieldPlace kFields[] = {
    {"tag", {0, 0, 0}, 2},           {"vid", {2, 2, 2}, 2},           {"pid", {4, 4, 4}, 2},
    {"vendor", {6, 6, 6}, 8},        {"product", {77, 14, 43}, 16},   {"revision", {14, 30, 14}, 4},
    {"serial", {18, 34, 18}, 25},    {"diskType", {59, -1, -1}, 1},   {"lunCount", {-1, 59, 59}, 1},
    {"capacity", {60, 60, 99}, 4},   {"lun0", {-1, 64, 60}, 13},      {"lun1", {-1, 77, 73}, 13},
    {"lun2", {-1, 90, 86}, 13},      {"autorunB", {-1, 103, -1}, 2},  {"autorunC", {-1, -1, 103}, 1},
    {"timeout", {120, 120, 120}, 1}, {"hardwareWp", {-1, -1, 121}, 1}, {"maxCurrent", {122, 122, 122}, 1},
    {"led", {123, 123, 123}, 6},     {"pwd0", {-1, 129, 129}, 16},    {"hint0", {-1, 145, 145}, 32},
    {"pwd1", {-1, 177, 177}, 16},    {"hint1", {-1, 193, 193}, 32},
};

using Decoded = std::map<std::string, Bytes>;

// Pads with zeros or cuts at the width. A text that fills the field has no terminator, as with the
// four characters of revision 1.00.
Bytes Text(const std::string& s, std::size_t width) {
  Bytes b(width, 0);
  std::memcpy(b.data(), s.data(), std::min(width, s.size()));
  return b;
}
// Low byte first: 0x2C5A becomes 5A 2C.
Bytes Le16(unsigned v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
// High byte first, the order of sector counts in the block: 10064 is 0x2750 and becomes 00 00 27
// 50.
Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
// One flag byte and three 32-bit values, 13 bytes in all, the width of the lun fields in kFields.
Bytes Lun(std::uint8_t flags, std::uint32_t start, std::uint32_t pub, std::uint32_t priv) {
  Bytes b{flags};
  for (auto v : {start, pub, priv}) {
    Bytes w = Be32(v);
    b.insert(b.end(), w.begin(), w.end());
  }
  return b;
}

// Every field of the layout equals the expectation (fields left out: all zero), no stray byte.
void ExpectBlock(Layout layout, const Bytes& block, const Decoded& want) {
  ASSERT_EQ(block.size(), 512u);
  std::array<bool, 512> named{};
  for (const auto& f : kFields) {
    const int at = f.at[layout];
    if (at < 0) continue;
    for (int i = 0; i < f.width; ++i) named[static_cast<std::size_t>(at + i)] = true;
    const Bytes got(block.begin() + at, block.begin() + at + f.width);
    auto w = want.find(f.name);
    // A field missing from the expectation has to be zero; this is how the 00 00 tag of a failed
    // port in layouts A and B is checked.
    EXPECT_EQ(got, w == want.end() ? Bytes(static_cast<std::size_t>(f.width), 0) : w->second) << f.name;
  }
  for (std::size_t i = 0; i < 512; ++i) {
    if (!named[i]) {
      EXPECT_EQ(block[i], 0) << "stray byte at " << i;
    }
  }
  // The first loop goes by the layout's fields and would pass over a misspelt name or a field of
  // another layout, so such an expectation would go unchecked without this one.
  for (const auto& [name, bytes] : want) {
    bool known = false;
    for (const auto& f : kFields) known = known || (name == f.name && f.at[layout] >= 0);
    EXPECT_TRUE(known) << name << " is not in the layout";
  }
}

class UsbParamStep13Test : public ::testing::Test {
 protected:
  void TearDown() override {
    if (ports) ports->CloseAllPorts();
  }

  // Builds a fresh drive and port 1 and can be called several times in a test. The old objects go
  // in the reverse order of their dependence: ports, then the device, then the harness that owns
  // the drive. A nonzero recordChip makes the port record name a different chip from the drive's.
  void Make(std::uint32_t chip, std::uint32_t recordChip = 0) {
    if (ports) ports->CloseAllPorts();
    ports.reset();
    device.reset();
    harness.reset();
    dir = std::make_unique<emu::test::TempDir>();
    auto cfg = emu::test::DriveHarness::DefaultConfig(chip);
    harness = std::make_unique<emu::test::DriveHarness>(cfg, dir->path());
    // The deleter does nothing because the harness owns the drive. The device fixture only borrows
    // it and must be gone before the harness is.
    std::shared_ptr<qv::ScsiTransport> borrowed(&harness->drive(), [](qv::ScsiTransport*) {});
    device = std::make_unique<qvtest::DeviceFixture>(borrowed);
    ports = std::make_unique<PORT_TABLE>();
    ports->ResetAll();
    PORT_RECORD& r = (*ports)[1];
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", qvtest::DeviceFixture::kPath);
    r.nTransportMode = 1;
    r.dwChipId = recordChip != 0 ? recordChip : chip;
    r.dwLun0Size = 1000;
    config = ::PRODUCTION_CONFIG{};
    SetFixedText(config.SN_MODE, "0");
    SetFixedText(config.SN, "12345");
    SetFixedText(config.VENDOR_NAME, "ACME");
    SetFixedText(config.PRODUCT_NAME, "Flash Disk");
    SetFixedText(config.PRODUCT_REVISION, "1.0");
    SetFixedText(config.MAX_CURRENT, "500");
    config.vidValue = 0x2C5A, config.pidValue = 0x7D3B;
    // Seven bytes are configured but the block's LED field has six, so the 7 must not turn up in
    // the block, not even as a stray byte.
    const BYTE led[7] = {1, 2, 3, 4, 5, 6, 7};
    std::memcpy(config.ledParams, led, 7);
    config.DISK_TYPE = "Removable", config.DISK_TYPE2 = "Removable";
    config.WP = "0", config.WP2 = "0", config.PRIVATE_WP = "0", config.PRIVATE_WP2 = "0", config.HARDWARE_WP = "0";
    config.CDROM = "0", config.AUTORUN_COUNT = "0", config.AES_KEY_LENGTH = "128", config.FORMAT_TYPE = "Auto";
    config.LUN0_PRIVATE_PWD = "480627", config.LUN0_PRIVATE_PWD_HINT = "480627";
    ctx = STEP_CONTEXT{};
    ctx.config = &config;
    ctx.ports = ports.get();
    // The lock, the last serial and the generator belong to the fixture, and every port that runs
    // with this context shares them.
    ctx.serialLock = &serialLock;
    ctx.lastSerial = &lastSerial;
    ctx.serialRandom = &random;
    ctx.useIni = false;
    ctx.portBlocks = blocks;
    // Stands in for writing the image: it notes the port and returns cdromResult, so most tests
    // need no image file and can still make this part fail.
    ctx.writeCdromImage = [this](int port) {
      cdromCalls.push_back(port);
      return cdromResult;
    };
    cdromCalls.clear();
  }

  PORT_RECORD& record() { return (*ports)[1]; }
  std::uint32_t Capacity() { return static_cast<std::uint32_t>(harness->drive().capacitySectors()); }
  Bytes Info(unsigned index) {
    auto reply = harness->In(Cdb(0xD4, 0, index), 512);
    EXPECT_TRUE(reply.ok());
    return reply.data;
  }
  // The fields that all three layouts hold with the same content. The configured 500 becomes 250
  // in the current byte and revision 1.0 is filled up to 1.00. Tag and capacity are left to the
  // tests because they depend on the layout or the port's state.
  static Decoded Common(const std::string& serial) {
    return {{"vid", Le16(0x2C5A)},         {"pid", Le16(0x7D3B)},     {"vendor", Text("ACME", 8)},
            {"product", Text("Flash Disk", 16)}, {"revision", Text("1.00", 4)}, {"serial", Text(serial, 25)},
            {"maxCurrent", {250}},         {"led", {1, 2, 3, 4, 5, 6}}};
  }

  std::unique_ptr<emu::test::TempDir> dir;
  std::unique_ptr<emu::test::DriveHarness> harness;
  std::unique_ptr<qvtest::DeviceFixture> device;
  std::unique_ptr<PORT_TABLE> ports;
  ::PRODUCTION_CONFIG config;
  CSemaphore serialLock{1, 1};
  CString lastSerial;
  std::mt19937 random{7};
  // One block per port number. Make does not clear it, so a test should read a port's entry only
  // after a step has filled it.
  BYTE blocks[kPortRecordCount][kUsbParamBlockSize] = {};
  STEP_CONTEXT ctx;
  std::vector<int> cdromCalls;
  // Make leaves this alone, so a test that changes it has to set it for each of its cases.
  bool cdromResult = true;
};

// The configured 12345 filled up with zeros on the left to 24 characters; the 25th byte of the
// field stays zero.
constexpr char kSerial12345[] = "000000000000000000012345";

// Layouts A and B, passed and failed: a failed port's block carries tag 00 00 and is still
// written, read back and compared; its code stays the earlier step's.
TEST_F(UsbParamStep13Test, LayoutsAAndBPassAndFail) {
  const struct {
    std::uint32_t chip;
    int earlierCode;
  } cases[] = {{0x31850801, 0}, {0x31850801, 5}, {0x31851109, 0}, {0x31851109, 62}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.chip << " code " << std::dec << k.earlierCode);
    Make(k.chip);
    // More than a byte can hold: only the low byte, F3, reaches the block.
    ctx.timeout = 0x1F3;
    config.DISK_TYPE = "Fixed", config.WP = "1", config.PRIVATE_WP = "1";
    config.CDROM = "1", config.AUTORUN_COUNT = "300";
    config.LUN0_PRIVATE_PWD = "secret", config.LUN0_PRIVATE_PWD_HINT = "the usual";
    PORT_RECORD& r = record();
    r.nErrorCode = k.earlierCode;
    r.dwHiddenSectors = 64;
    // LUN 0 starts after the 64 hidden sectors with 10000 - 2000 = 8000 public ones. LUN 1 starts
    // at 64 + 10000 = 10064 and the CD-ROM at 10064 + 20000 = 30064. Layout A has no place for
    // these entries.
    r.dwLun0Size = 10000, r.dwLun0PrivateSize = 2000;
    r.dwLun1Size = 20000;
    r.dwCdromSize = 600;
    EXPECT_TRUE(e13::WriteUsbParameterBlock(ctx, 1));
    EXPECT_EQ(r.nErrorCode, k.earlierCode);
    Decoded want = Common(kSerial12345);
    want["timeout"] = {0xF3};
    if (k.chip == 0x31850801) {
      if (k.earlierCode == 0) want["tag"] = {0x03, 0xFC};
      want["diskType"] = {0x80};
      // Layout A's capacity leaves out the hidden sectors, and the record's sector count is
      // lowered with it. Layout B states the full capacity and gives the hidden sectors as LUN 0's
      // start.
      want["capacity"] = Be32(Capacity() - 64);
      ExpectBlock(A, Info(16), want);
      EXPECT_EQ(r.dwSectorCount, Capacity() - 64);
      // Layout A holds no CD-ROM entry, so no image is written although a CD-ROM size is set. In
      // layout B it is written even for the port that failed before.
      EXPECT_TRUE(cdromCalls.empty());
    } else {
      if (k.earlierCode == 0) want["tag"] = {0x06, 0xF9};
      want["lunCount"] = {3};
      want["capacity"] = Be32(Capacity());
      // Layout B keeps the private write protect out of the flags.
      want["lun0"] = Lun(0xA0, 64, 8000, 2000);
      want["lun1"] = Lun(0x00, 10064, 20000, 0);
      want["lun2"] = Lun(0x85, 30064, 600, 0);
      // 300 is 0x012C, stored high byte first; layout C keeps just the 2C.
      want["autorunB"] = {0x01, 0x2C};
      want["pwd0"] = Text("secret", 16);
      want["hint0"] = Text("the usual", 32);
      ExpectBlock(B, Info(16), want);
      EXPECT_EQ(cdromCalls, std::vector<int>{1});
    }
    // The copy kept for the port has to match the sector on the drive in all 512 bytes, including
    // the tag of a failed port.
    EXPECT_EQ(Bytes(blocks[1], blocks[1] + 512), Info(UsbParamInfoSector(UsbParamLayoutOf(k.chip)))) << "port copy";
  }
}

// Layout C on every platform 3417 chip: private write protect in bit 3, the CD-ROM entry first with
// each entry keeping its start, the autorun count's low byte; then the private-area record.
TEST_F(UsbParamStep13Test, LayoutCPutsTheCdromFirstAndWritesThePrivateAreaRecord) {
  const struct {
    std::uint32_t chip;
    DWORD lun1;
  } cases[] = {{0x34170100, 0}, {0x34170200, 20000}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.chip);
    Make(k.chip);
    config.PRIVATE_WP = "1", config.HARDWARE_WP = "1";
    config.CDROM = "1", config.AUTORUN_COUNT = "300";
    config.LUN0_PRIVATE_PWD = "pw0123", config.LUN0_PRIVATE_PWD_HINT = "hint zero";
    PORT_RECORD& r = record();
    r.dwHiddenSectors = 8;
    r.dwLun0Size = 50000, r.dwLun0PrivateSize = 10000;
    r.dwLun1Size = k.lun1;
    r.dwCdromSize = 400;
    ASSERT_TRUE(e13::WriteUsbParameterBlock(ctx, 1));
    EXPECT_EQ(r.nErrorCode, 0);
    Decoded want = Common(kSerial12345);
    want["tag"] = {0x05, 0xFA};
    want["capacity"] = Be32(Capacity());
    want["autorunC"] = {0x2C};
    want["hardwareWp"] = {1};
    want["pwd0"] = Text("pw0123", 16);
    want["hint0"] = Text("hint zero", 32);
    if (k.lun1 == 0) {
      want["lunCount"] = {2};
      // The CD-ROM entry comes first in the table but lies last on the drive: 8 hidden sectors +
      // 50000 of LUN 0 = 50008. With 20000 sectors of LUN 1 before it, the start moves to 70008.
      want["lun0"] = Lun(0x85, 50008, 400, 0);
      want["lun1"] = Lun(0x08, 8, 40000, 10000);
    } else {
      want["lunCount"] = {3};
      want["lun0"] = Lun(0x85, 70008, 400, 0);
      want["lun1"] = Lun(0x08, 8, 40000, 10000);
      want["lun2"] = Lun(0x00, 50008, 20000, 0);
    }
    ExpectBlock(C, Info(1), want);
    EXPECT_EQ(cdromCalls, std::vector<int>{1});

    // The private-area record sits in the sector after the block: hint at 35 to 66, digest at 67
    // to 82, zeros from 163 on. The bytes outside these ranges are not looked at.
    const Bytes rec2 = Info(2);
    EXPECT_EQ(Bytes(rec2.begin() + 35, rec2.begin() + 67), Text("hint zero", 32));
    for (std::size_t i = 163; i < 512; ++i) ASSERT_EQ(rec2[i], 0) << i;
    // The block, the hint and the zeros have been compared by now; only the digest check needs the
    // two tools.
    if (std::system("command -v openssl >/dev/null && command -v md5sum >/dev/null") != 0) GTEST_SKIP() << "no openssl";
    // The digest decrypts, with the zero-padded password as key, to the MD5 of the drive's serial.
    const std::string in = dir->path() + "/digest.bin";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(&rec2[67]), 16);
    // The key is pw0123 in hex, 70 77 30 31 32 33, with 20 zero digits for the remaining 10 bytes
    // of an AES-128 key. The digest is a single 16-byte block, so padding is switched off. printf
    // adds no newline, which would otherwise change the MD5.
    const std::string cmd = "openssl enc -aes-128-ecb -d -nopad -K 707730313233" + std::string(20, '0') + " -in '" +
                            in + "' | od -An -tx1 -v | tr -d ' \\n'; echo; printf %s " + kSerial12345 + " | md5sum";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    const std::size_t n = std::fread(buf, 1, sizeof buf, p);
    pclose(p);
    const std::string out(buf, n);
    // 32 hex digits, the newline from echo and 32 more digits make 65 characters, so the second
    // digest starts at 33.
    ASSERT_GE(out.size(), 65u);
    EXPECT_EQ(out.substr(0, 32), out.substr(33, 32)) << out;
  }
}

// A failed port, or no formatting: the layout fields are reset to one LUN over the whole capacity.
TEST_F(UsbParamStep13Test, LayoutCFailedPortAndUnformattedDrive) {
  for (const bool failed : {true, false}) {
    SCOPED_TRACE(failed ? "failed port" : "FORMAT_TYPE none");
    Make(0x34170100);
    config.CDROM = "1", config.AUTORUN_COUNT = "300";
    // Spelled in capitals here, while the test's trace text has it in lower case.
    if (!failed) config.FORMAT_TYPE = "NONE";
    PORT_RECORD& r = record();
    r.nErrorCode = failed ? 41 : 0;
    r.dwHiddenSectors = 8;
    r.dwLun0Size = 50000, r.dwLun0PrivateSize = 10000, r.dwLun1Size = 20000, r.dwCdromSize = 400;
    ASSERT_TRUE(e13::WriteUsbParameterBlock(ctx, 1));
    EXPECT_EQ(r.nErrorCode, failed ? 41 : 0);
    Decoded want = Common(kSerial12345);
    // Unlike layouts A and B, layout C keeps its tag on a failed port.
    want["tag"] = {0x05, 0xFA};
    want["capacity"] = Be32(Capacity());
    if (failed) {
      want["lunCount"] = {1};
      want["lun0"] = Lun(0x00, 0, Capacity(), 0);
    } else {
      // The CD-ROM size was reset: its entry comes first with size 0.
      want["lunCount"] = {2};
      // The reset LUN 0 fills the drive from 0, so the empty CD-ROM entry starts where LUN 0 ends,
      // at the capacity itself.
      want["lun0"] = Lun(0x85, Capacity(), 0, 0);
      want["lun1"] = Lun(0x00, 0, Capacity(), 0);
      want["autorunC"] = {0x2C};
    }
    ExpectBlock(C, Info(1), want);
    EXPECT_EQ(r.dwLun0Size, Capacity());
    // The layout values are reset in the port record too, not just in the block, so later readers
    // of the record see one LUN over the drive.
    EXPECT_EQ(r.dwLun0PrivateSize + r.dwLun1Size + r.dwLun1PrivateSize + r.dwCdromSize + r.dwHiddenSectors, 0u);
    EXPECT_TRUE(cdromCalls.empty()) << "no CD-ROM area is left for an image";
  }
}

TEST_F(UsbParamStep13Test, FailuresGiveTheirCodes) {
  const struct {
    const char* name;
    // recordChip replaces the chip in the port record only; 0x31850901 has no layout, which gives
    // 83.
    std::uint32_t chip, recordChip;
    std::function<void(emu::DriveFaults&)> fault;
    // Codes 83 to 85 arise before anything is written. Code 10 covers both 0xD3 writes of layout
    // C: skipping one lets the block through and fails the private-area record. The flip is in
    // Info sector 16, the one layout B's block is read back from, and gives 92.
    int code;
    bool cdromFails;
  } cases[] = {
      {"chip without a layout", 0x31851109, 0x31850901, {}, 83, false},
      {"READ CAPACITY fails", 0x31851109, 0, [](emu::DriveFaults& f) { f.commands.push_back({.opcode = 0x25}); }, 84,
       false},
      {"last LBA FFFFFFFF", 0x31851109, 0, [](emu::DriveFaults& f) { f.capacityAllOnes = true; }, 85, false},
      {"the write fails", 0x31851109, 0, [](emu::DriveFaults& f) { f.commands.push_back({.opcode = 0xD3}); }, 10,
       false},
      {"the read-back fails", 0x31851109, 0,
       [](emu::DriveFaults& f) { f.commands.push_back({.opcode = 0xD4, .kind = emu::CommandFault::Kind::Transport}); },
       14, false},
      {"the read-back differs", 0x31851109, 0,
       [](emu::DriveFaults& f) { f.flips.push_back({emu::BitFlip::Where::Info, 16, 200, 3}); }, 92, false},
      {"the CD-ROM image fails", 0x31851109, 0, {}, 30, true},
      {"the private-area record write fails", 0x34170100, 0,
       [](emu::DriveFaults& f) { f.commands.push_back({.opcode = 0xD3, .skip = 1}); }, 10, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Make(k.chip, k.recordChip);
    config.CDROM = "1";
    // Without a CD-ROM size there would be no area for an image, and the case with code 30 would
    // not get as far as the image.
    record().dwCdromSize = 100;
    cdromResult = !k.cdromFails;
    harness->drive().SetTracing(true);
    // Cases without a drive fault leave the function empty, and calling an empty std::function
    // throws.
    if (k.fault) {
      emu::DriveFaults f;
      k.fault(f);
      harness->drive().SetFaults(f);
    }
    EXPECT_FALSE(e13::WriteUsbParameterBlock(ctx, 1));
    EXPECT_EQ(record().nErrorCode, k.code);
    harness->drive().SetFaults({});
    // For these codes the trace must hold no 0xD3 at all: the step has to stop before it changes
    // the drive.
    if (k.code == 83 || k.code == 84 || k.code == 85) {
      for (const auto& e : harness->drive().trace()) EXPECT_NE(e.cdb.at(0), 0xD3) << "nothing is written";
    }
  }
}

// The serial fields of two drives in a row, and the configuration's serial text afterwards.
TEST_F(UsbParamStep13Test, SerialSequenceByMode) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char date[9];
  std::snprintf(date, sizeof date, "20%02u%02u%02u", now.wYear % 100u, now.wMonth % 100u, now.wDay % 100u);
  const std::string z21(21, '0');
  const struct {
    const char* name;
    std::uint32_t chip;
    const char* mode;
    const char* serial;
    bool dateAppSn, useIni;
    const char* line;
    int station;  // -1 not station mode; else getSN's result
    // In mode 2 the configuration ends up holding the next serial, so after ABC and ABD it is ABE;
    // counting is hexadecimal, as 1F9 to 1FA shows. The date replaces the first eight characters,
    // so 123456789012 keeps just 9012, and the line text LNE turns 12345 into LNE45. A station
    // serial leaves the configured one untouched even in mode 2.
    std::string first, second, after;
    const char* drive = "";  // the serial the port's serial text holds from the drive's old block
  } cases[] = {
      {"fixed", 0x31851109, "0", "ABC", false, false, "", -1, z21 + "ABC", z21 + "ABC", "ABC"},
      {"increase", 0x31851109, "2", "ABC", false, false, "", -1, z21 + "ABC", z21 + "ABD", z21 + "ABE"},
      {"increase over F and 9", 0x31850801, "2", "1F9", false, false, "", -1, z21 + "1F9", z21 + "1FA", z21 + "1FB"},
      {"reserve on 3185", 0x31851109, "3", "ABC", false, false, "", -1, z21 + "ABC", z21 + "ABC", "ABC"},
      {"reserve on 3417", 0x34170100, "3", "ABC", false, false, "", -1, "ABC", "ABC", z21 + "ABD"},
      // The drive already holds a serial: it is kept as it stands, and the configured one stays.
      {"reserve the drive's serial on 3417", 0x34170100, "3", "ABC", false, false, "", -1, "OLD42", "OLD42", "ABC",
       "OLD42"},
      {"date prefix", 0x31851109, "0", "123456789012", true, false, "", -1, "000000000000" + std::string(date) + "9012",
       "000000000000" + std::string(date) + "9012", std::string(date) + "9012"},
      {"line prefix", 0x31851109, "0", "12345", false, true, "LNE", -1, "0000000000000000000LNE45",
       "0000000000000000000LNE45", "LNE45"},
      {"short line prefix", 0x31851109, "0", "12345", false, true, "7", -1, std::string(23, '0') + "7",
       std::string(23, '0') + "7", "7"},
      {"station without a serial", 0x31851109, "2", "ABC", false, false, "", 0, "", "", "ABC"},
      {"station serial", 0x31851109, "2", "ABC", false, false, "", 1, std::string(20, '0') + "S123",
       std::string(20, '0') + "S123", "ABC"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Make(k.chip);
    SetFixedText(config.SN_MODE, k.mode);
    SetFixedText(config.SN, k.serial);
    SetFixedText(config.LINE, k.line);
    ctx.dateAppSn = k.dateAppSn;
    ctx.useIni = k.useIni;
    ctx.stationMode = k.station >= 0;
    // Fills the buffer whatever it returns, so the case with result 0 shows that the text is
    // ignored and the serial field stays empty.
    ctx.stationSerial = [&k](char* buffer) {
      std::snprintf(buffer, 25, "%s", "S123");
      return k.station;
    };
    // Has to follow Make, which resets the port table.
    std::snprintf(record().szSerialNumber, sizeof record().szSerialNumber, "%s", k.drive);
    // Layout B has the serial at 34; A and C have it at 18.
    const int serialAt = k.chip == 0x31851109 ? 34 : 18;
    const unsigned sector = (k.chip >> 16) == 0x3417 ? 1 : 16;
    std::string got[2];
    // The second drive is a second run on the same port, so whatever the first run left in the
    // record and the configuration carries over.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(e13::WriteUsbParameterBlock(ctx, 1));
      const Bytes b = Info(sector);
      EXPECT_EQ(b[static_cast<std::size_t>(serialAt) + 24], 0);
      got[i].assign(reinterpret_cast<const char*>(b.data()) + serialAt, strnlen(reinterpret_cast<const char*>(b.data()) + serialAt, 25));
      // All 25 bytes of the field: the text, then zeros (no serial at all: 25 zero bytes).
      EXPECT_EQ(Bytes(b.begin() + serialAt, b.begin() + serialAt + 25), Text(i == 0 ? k.first : k.second, 25))
          << "drive " << i + 1;
    }
    EXPECT_EQ(got[0], k.first);
    EXPECT_EQ(got[1], k.second);
    EXPECT_EQ(std::string(config.SN), k.after);
    if (*k.drive != '\0') {
      EXPECT_EQ(std::string(record().szSerialNumber), k.drive) << "the port keeps the drive's serial";
    }
  }
}

// Mode '1': one generator for the run, so every drive's serial differs; each drive gets the text
// the call before left in the configuration.
TEST_F(UsbParamStep13Test, RandomSerialsDoNotRepeat) {
  Make(0x31851109);
  SetFixedText(config.SN_MODE, "1");
  std::vector<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string before = config.SN;
    ASSERT_TRUE(e13::WriteUsbParameterBlock(ctx, 1));
    const Bytes b = Info(16);
    const std::string got(reinterpret_cast<const char*>(b.data()) + 34, 24);
    // The first drive gets the configured 12345, zero-filled. From then on each drive gets the
    // text generated by the call before it, so the generator's output shows one drive later.
    EXPECT_EQ(got, i == 0 ? std::string(19, '0') + "12345" : before);
    EXPECT_EQ(std::string(record().szSerialNumber), std::string(config.SN));
    for (const auto& s : seen) EXPECT_NE(s, got);
    seen.push_back(got);
  }
}

// Without a stand-in the block step writes the configured image into the CD-ROM area itself.
TEST_F(UsbParamStep13Test, CdromImageGoesIntoTheArea) {
  Make(0x31851109);
  ctx.writeCdromImage = nullptr;
  config.CDROM = "1";
  const std::string iso = dir->path() + "/unit.iso";
  {
    // The inner scope closes the stream, so the whole image is on disk before the step opens it.
    std::ofstream out(iso, std::ios::binary);
    for (int i = 0; i < 3 * 512; ++i) out.put(static_cast<char>(i * 13 + 1));
  }
  config.CDROM_IMG = iso.c_str();
  PORT_RECORD& r = record();
  // The image is exactly three sectors, the size of the area, which begins right after LUN 0's
  // 20000 sectors.
  r.dwLun0Size = 20000, r.dwCdromStart = 20000, r.dwCdromSize = 3;
  ASSERT_TRUE(e13::WriteUsbParameterBlock(ctx, 1));
  const Bytes b = Info(16);
  // Without a LUN 1 the CD-ROM takes the second entry, at bytes 77 to 89 of layout B.
  EXPECT_EQ(Bytes(b.begin() + 77, b.begin() + 90), Lun(0x85, 20000, 3, 0));
  const auto area = harness->In(Cdb(0x28, 0, 20000, 0, 3), 3 * 512);
  ASSERT_TRUE(area.ok());
  std::ifstream in(iso, std::ios::binary);
  const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(area.data, image);
  // An image that cannot be opened fails the step with the same code as a failed image write in
  // FailuresGiveTheirCodes.
  config.CDROM_IMG = (dir->path() + "/missing.iso").c_str();
  record().nErrorCode = 0;
  EXPECT_FALSE(e13::WriteUsbParameterBlock(ctx, 1));
  EXPECT_EQ(record().nErrorCode, 30);
}

// Four ports' workers at once in mode '2': the serial lock hands out consecutive serials, each once.
TEST_F(UsbParamStep13Test, ConcurrentWorkersGetDistinctConsecutiveSerials) {
  Make(0x31851109);
  SetFixedText(config.SN_MODE, "2");
  SetFixedText(config.SN, "ABC");
  std::vector<std::unique_ptr<emu::test::TempDir>> dirs;
  std::vector<std::unique_ptr<emu::test::DriveHarness>> drives;
  // Port 1 comes from Make; the other three each get a directory, a drive and a device path of
  // their own, so the workers meet only in the shared context and configuration.
  for (int port = 2; port <= 4; ++port) {
    dirs.push_back(std::make_unique<emu::test::TempDir>());
    drives.push_back(std::make_unique<emu::test::DriveHarness>(emu::test::DriveHarness::DefaultConfig(0x31851109),
                                                               dirs.back()->path()));
    const std::string path = "\\\\?\\usb#vid_2c5a&pid_7d3b#qv000" + std::to_string(port) + "#{b9e8b13d}";
    device->registry->AddScsiDevice(path, std::shared_ptr<qv::ScsiTransport>(&drives.back()->drive(),
                                                                             [](qv::ScsiTransport*) {}));
    PORT_RECORD& r = (*ports)[port];
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", path.c_str());
    r.nTransportMode = 1;
    r.dwChipId = 0x31851109;
    r.dwLun0Size = 1000;
  }
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int port = 1; port <= 4; ++port)
    workers.emplace_back([&, port] {
      // Counted in an atomic and checked after the join, so the workers themselves make no test
      // assertions.
      if (!e13::WriteUsbParameterBlock(ctx, port)) ++failures;
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  // Which port gets which serial depends on the scheduling, so only the set is compared. A serial
  // given out twice would leave it with fewer than four entries.
  std::set<std::string> serials;
  auto serialOf = [](const Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()) + 34, 24); };
  serials.insert(serialOf(Info(16)));
  for (auto& d : drives) {
    auto reply = d->In(Cdb(0xD4, 0, 16), 512);
    ASSERT_TRUE(reply.ok());
    serials.insert(serialOf(reply.data));
  }
  const std::string z21(21, '0');
  EXPECT_EQ(serials, (std::set<std::string>{z21 + "ABC", z21 + "ABD", z21 + "ABE", z21 + "ABF"}));
  // Four steps on from ABC: after ABF the last digit carries over to AC0.
  EXPECT_EQ(std::string(config.SN), z21 + "AC0");
}

TEST_F(UsbParamStep13Test, SkippedStepsWriteNothingAndKeepTheSerial) {
  // 0 is a pre-scan run, 1 an erase run and 2 an idle one. Each counts as success, sends the drive
  // no command and uses up no serial, although mode 2 would otherwise advance it.
  for (const int why : {0, 1, 2}) {
    Make(0x31851109);
    SetFixedText(config.SN_MODE, "2");
    if (why == 0) config.preScanOnlyValue = 1;
    if (why == 1) ctx.eraseSelected = true;
    if (why == 2) ctx.idle = true;
    harness->drive().SetTracing(true);
    EXPECT_TRUE(e13::WriteUsbParameterBlock(ctx, 1));
    EXPECT_TRUE(harness->drive().trace().empty());
    EXPECT_EQ(std::string(config.SN), "12345");
  }
}

}  // namespace
