// The CD-ROM image of the parameter-block step on emulated drives: an ISO image made by
// genisoimage is written into the CD-ROM area, taken back out of the drive's store and read by
// isoinfo; the verification against the USB parameter block's CD-ROM unit, and its failure codes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "platform/win/files.h"
#include "testing/production/device/emulated_port.h"
#include "testing/production/run/dialog_access.h"

namespace {

namespace fs = std::filesystem;

// The two chips place the LUN table differently, at 64 for kLayoutB and at 60 for kLayoutC, and
// also take the block at different addresses, so the tests pick both by this id.
constexpr std::uint32_t kLayoutB = 0x31851109;
constexpr std::uint32_t kLayoutC = 0x34170100;
constexpr std::uint32_t kLun0Start = 1024;
constexpr std::uint32_t kLun0Size = 100000;
// The CD-ROM unit starts right behind LUN 0: 1024 + 100000 = 101024, counted in 512-byte sectors.
constexpr std::uint32_t kCdromStart = kLun0Start + kLun0Size;

// A file that cannot be opened gives an empty vector and no error, so callers see it as a size or
// content mismatch.
std::vector<std::uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns what the command printed. The exit status is dropped, so callers add 2>&1 and judge by
// the text, error messages included.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 256> buf;
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    pclose(p);
  }
  return out;
}

bool HaveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// The USB parameter block's LUN part as the drives keep it: tag, LUN count at 59 and 13-byte
// entries (flags, start, size, both big-endian) from 64 (0x31851109) or 60 (0x34170100).
std::vector<std::uint8_t> ParamBlock(std::uint32_t chip, std::uint32_t cdromSize, int cdromEntry = 1) {
  std::vector<std::uint8_t> b(512, 0);
  b[0] = chip == kLayoutB ? 0x06 : 0x05;
  b[1] = chip == kLayoutB ? 0xF9 : 0xFA;
  const std::size_t table = chip == kLayoutB ? 64 : 60;
  // The count covers the entries up to and including the CD-ROM: entry 1 gives 2 LUNs, entry 2
  // gives 3.
  b[59] = static_cast<std::uint8_t>(cdromEntry + 1);
  qv::PutBe32(&b[table + 1], kLun0Start);
  qv::PutBe32(&b[table + 5], kLun0Size);
  // With the CD-ROM in the third place, the second entry becomes an 8-sector unit. Its flag byte
  // stays 0, so the search has to pass over it.
  if (cdromEntry == 2) qv::PutBe32(&b[table + 13 + 1], kLun0Start + kLun0Size), qv::PutBe32(&b[table + 13 + 5], 8);
  std::uint8_t* e = &b[table + 13 * cdromEntry];
  // This flag byte is what makes an entry the CD-ROM unit; the failure cases below clear it to
  // make the unit disappear.
  e[0] = 0x85;
  qv::PutBe32(e + 1, kCdromStart);
  qv::PutBe32(e + 5, cdromSize);
  return b;
}

// The first sector of the image whose second half is not all zero: a short read of it shows.
std::uint32_t DataSector(const std::vector<std::uint8_t>& image) {
  // The index counts from the start of the image, so the caller adds the start of the unit. The
  // choice matters because a read cut after 256 bytes could go unnoticed in a sector whose second
  // half is zero anyway. Without a suitable sector the result is 0.
  for (std::size_t s = 0; s + 512 <= image.size(); s += 512)
    for (std::size_t i = 256; i < 512; ++i)
      if (image[s + i] != 0) return static_cast<std::uint32_t>(s / 512);
  return 0;
}

// Builds a real ISO image once per test, and MakeDrive then provides an emulated drive with a
// dialog whose port 1 is open on it. MakeDrive may be called repeatedly within a test; it replaces
// the drive and the dialog while the image file stays.
class CdromImageTest : public qvtest::EmulatedPort {
 public:
  using EmulatedPort::config;
  using EmulatedPort::drive;
  using EmulatedPort::Fault;
  using EmulatedPort::harness;

  void SetUp() override {
    if (!HaveTool("genisoimage") || !HaveTool("isoinfo")) GTEST_SKIP() << "genisoimage and isoinfo are needed";
    work = std::make_unique<emu::test::TempDir>();
    fs::path content = fs::path(work->path()) / "content";
    fs::create_directories(content);
    std::ofstream(content / "README.TXT") << "CD-ROM unit of the production line\n";
    std::ofstream big(content / "DATA.BIN", std::ios::binary);
    // The i / 251 part shifts the pattern along the file. i * 7 alone repeats every 256 bytes, so
    // sectors would be alike and a misplaced one could not be noticed.
    for (int i = 0; i < 150000; ++i) big.put(static_cast<char>(i * 7 + i / 251));
    // Closing flushes the file; genisoimage reads it right afterwards.
    big.close();
    iso = (fs::path(work->path()) / "unit.iso").string();
    std::string cmd = "genisoimage -quiet -V QVCDROM -o '" + iso + "' '" + content.string() + "' 2>&1";
    // With -quiet and the error output included, an empty result means that genisoimage had
    // nothing to complain about.
    ASSERT_EQ(Shell(cmd), "");
    image = ReadAll(iso);
    // ISO 9660 works in 2048-byte sectors, the drive in 512-byte ones; the remainder of 0 makes
    // the division below exact.
    ASSERT_EQ(image.size() % 2048, 0u);
    sectors = static_cast<std::uint32_t>(image.size() / 512);
  }
  void TearDown() override {
    // The ports are closed and the dialog is gone before the base fixture takes down what they are
    // connected to. The dialog is null when SetUp skipped the test.
    if (dlg) dlg->m_ports.CloseAllPorts();
    dlg.reset();
    EmulatedPort::TearDown();
  }

  // A drive of the chip on port 1 of the tool, its parameter block declaring the CD-ROM unit.
  void MakeDrive(std::uint32_t chip, const std::vector<std::uint8_t>& block) {
    Make(chip, false);
    // Sends the block to the drive itself, at address 16 for kLayoutB and 1 for kLayoutC, because
    // the verification reads it back from there.
    ASSERT_TRUE(harness->Out(emu::test::Cdb(0xD3, 0, chip == kLayoutB ? 16 : 1), block).ok());
    dlg = std::make_unique<TestProductionToolDlg>();
    // The port record is filled by hand since no scan runs here. Its CD-ROM start and size guide
    // the write and must agree with the block, which guides the verification.
    PORT_RECORD& r = dlg->m_ports[1];
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", qvtest::DeviceFixture::kPath);
    r.nTransportMode = 1;
    r.dwChipId = chip;
    r.dwCdromStart = kCdromStart;
    r.dwCdromSize = sectors;
    ASSERT_TRUE(dlg->m_ports.OpenPort(1));
    dlg->m_config.CDROM_IMG = iso.c_str();
    // The configuration keeps the size as text, in 512-byte sectors. If it differs from the unit's
    // size in the block, verification ends with code 103.
    dlg->m_config.CDROM_IMG_SIZE = std::to_string(sectors).c_str();
  }

  bool Verify() {
    // The command object works on the port's own handle, so MakeDrive must have opened the port.
    // The transport mode is the one stored in the port record.
    CVendorCmd cmd(&dlg->m_ports[1].hDevice);
    cmd.SetTransportMode(1);
    return dlg->VerifyCdromImage(1, cmd);
  }
  int Code() { return dlg->m_ports[1].nErrorCode; }

  std::unique_ptr<emu::test::TempDir> work;
  std::unique_ptr<TestProductionToolDlg> dlg;
  std::string iso;
  std::vector<std::uint8_t> image;
  std::uint32_t sectors = 0;
  // Held open across one failure case to block the image; the loop closes it afterwards, and
  // INVALID_HANDLE_VALUE means that none is open.
  HANDLE writer = INVALID_HANDLE_VALUE;
};

TEST_F(CdromImageTest, TheImageLandsInTheCdromUnitAndVerifiesOnBothLayouts) {
  for (std::uint32_t chip : {kLayoutB, kLayoutC}) {
    for (int entry : {1, 2}) {
      SCOPED_TRACE(testing::Message() << std::hex << chip << " entry " << entry);
      // A new drive for each combination, so neither the image nor the trace of the previous one
      // can make a check pass.
      MakeDrive(chip, ParamBlock(chip, sectors, entry));
      ASSERT_TRUE(dlg->WriteCdromImage(1));
      // 64 KiB runs: 128 sectors each, the last one what is left.
      auto writes = Traced(0x2A);
      // Rounded up for the shorter last run: 1000 sectors would take 8 writes, seven of 128 and
      // one of 104.
      ASSERT_EQ(writes.size(), (sectors + 127) / 128);
      for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(qv::Be32(&writes[i].cdb[2]), kCdromStart + 128 * i);
        EXPECT_EQ(qv::Be16(&writes[i].cdb[7]), std::min<std::uint32_t>(128, sectors - 128 * std::uint32_t(i)));
      }
      std::string out = (fs::path(work->path()) / "extracted.iso").string();
      std::string error;
      // The image is taken from the drive's store directly, so the write is judged without relying
      // on the tool's own verification.
      ASSERT_TRUE(drive().ExportCdromLun(out, error)) << error;
      EXPECT_TRUE(ReadAll(out) == image);
      std::string info = Shell("isoinfo -d -i '" + out + "' 2>&1");
      EXPECT_NE(info.find("Volume id: QVCDROM"), std::string::npos) << info;
      std::string listing = Shell("isoinfo -l -i '" + out + "' 2>&1");
      EXPECT_NE(listing.find("DATA.BIN"), std::string::npos) << listing;

      // Clears the trace so that the READ count below covers the verification alone.
      drive().ClearTrace();
      EXPECT_TRUE(Verify());
      EXPECT_EQ(Code(), 0);
      // One READ(10) of one sector per sector of the unit.
      EXPECT_EQ(Traced(0x28).size(), sectors);
    }
  }
}

TEST_F(CdromImageTest, NoCdromSizeWritesNothingAndAMissingImageFails) {
  MakeDrive(kLayoutB, ParamBlock(kLayoutB, sectors));
  // With size 0 the step succeeds although the image path does not exist: the size is looked at
  // before the file matters. The same path with a real size then fails, without a single write.
  dlg->m_ports[1].dwCdromSize = 0;
  dlg->m_config.CDROM_IMG = "/nonexistent/unit.iso";
  EXPECT_TRUE(dlg->WriteCdromImage(1));
  dlg->m_ports[1].dwCdromSize = sectors;
  EXPECT_FALSE(dlg->WriteCdromImage(1));
  EXPECT_TRUE(Traced(0x2A).empty());
  // The write sets no code itself.
  EXPECT_EQ(Code(), 0);
}

TEST_F(CdromImageTest, AFailingWriteFailsTheStep) {
  MakeDrive(kLayoutC, ParamBlock(kLayoutC, sectors));
  // Lets two writes pass and fails the third. The three traced writes show that the step stops
  // there, neither repeating the command nor going on to the next run.
  Fault(0x2A, 2);
  EXPECT_FALSE(dlg->WriteCdromImage(1));
  EXPECT_EQ(Traced(0x2A).size(), 3u);
  EXPECT_EQ(Code(), 0);
}

TEST_F(CdromImageTest, AnImageWithAnIncompleteLastSectorLeavesItUnwritten) {
  MakeDrive(kLayoutB, ParamBlock(kLayoutB, sectors + 1));
  std::vector<std::uint8_t> longer = image;
  // 300 bytes are less than a sector, so the write succeeds but leaves them out: the sectors
  // written still add up to the size of the original image.
  longer.insert(longer.end(), 300, 0xA5);
  { std::ofstream(iso, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(longer.data()), std::streamsize(longer.size())); }
  ASSERT_TRUE(dlg->WriteCdromImage(1));
  std::uint32_t written = 0;
  for (auto& w : Traced(0x2A)) written += qv::Be16(&w.cdb[7]);
  EXPECT_EQ(written, sectors);
  // The configured size counts the incomplete sector: the image ends before it.
  dlg->m_config.CDROM_IMG_SIZE = std::to_string(sectors + 1).c_str();
  // Block and configuration now agree on one sector more than the image fully holds, so the size
  // check passes and the comparison runs out of image at the last sector.
  EXPECT_FALSE(Verify());
  EXPECT_EQ(Code(), 108);
}

// One failure case: arrange is run after the image was written to the drive and before the
// verification, so it can spoil the drive, the file or the configuration.
struct VerifyFailure {
  const char* name;
  int code;
  std::function<void()> arrange;
};

TEST_F(CdromImageTest, EachVerificationFailureGivesItsCode) {
  CdromImageTest& t = *this;
  // Takes an absolute drive address. Like the other helpers that set faults, it starts from a copy
  // of the configured faults, so SetFaults gets those plus this one fault.
  const auto flip = [&t](std::uint64_t lba) {
    return [&t, lba] {
      emu::DriveFaults f = t.config.faults;
      f.flips.push_back({emu::BitFlip::Where::Lba, lba, 100, 3});
      t.drive().SetFaults(f);
    };
  };
  // Cuts the answer to one command after the given number of bytes. The sector case names an
  // address; the parameter-block case passes -1. There 40 bytes end before the LUN count at 59 and
  // the table at 60, so no CD-ROM entry is found.
  const auto shortRead = [&t](std::uint8_t op, std::int64_t lba, std::uint16_t bytes) {
    return [&t, op, lba, bytes] {
      emu::DriveFaults f = t.config.faults;
      f.shortTransfers.push_back({op, -1, lba, bytes});
      t.drive().SetFaults(f);
    };
  };
  // The skip count lets that many commands through at normal speed first, so the delay strikes in
  // the middle of the verification.
  const auto slow = [&t](std::uint8_t op, std::uint32_t skip, std::int64_t ms) {
    return [&t, op, skip, ms] {
      emu::DriveFaults f = t.config.faults;
      emu::CommandFault c;
      c.opcode = op, c.skip = skip, c.kind = emu::CommandFault::Kind::Slow, c.delayMs = ms;
      f.commands.push_back(c);
      t.drive().SetFaults(f);
    };
  };
  // Sends a changed parameter block over the valid one. The change is captured by value because
  // the returned function runs long after this call has ended.
  const auto block = [&t](std::function<void(std::vector<std::uint8_t>&)> change) {
    return [&t, change] {
      auto b = ParamBlock(kLayoutC, t.sectors);
      change(b);
      ASSERT_TRUE(t.harness->Out(emu::test::Cdb(0xD3, 0, 1), b).ok());
    };
  };
  const std::vector<VerifyFailure> cases = {
      {"parameter block unreadable", 14, [&t] { t.Fault(0xD4, 0); }},
      {"tag without its complement", 102, block([](auto& b) { b[1] = 0xF0; })},
      {"configured size differs", 103,
       [&t] { t.dlg->m_config.CDROM_IMG_SIZE = std::to_string(t.sectors - 4).c_str(); }},
      {"image file missing", 104, [&t] { t.dlg->m_config.CDROM_IMG = "/nonexistent/unit.iso"; }},
      {"no CD-ROM entry", 105, block([](auto& b) { b[73] = 0x00; })},
      {"CD-ROM entry beyond the LUN count", 105, block([](auto& b) { b[59] = 1; })},
      {"CD-ROM entry only in a fourth descriptor", 105,
       block([](auto& b) {
         // Claims four LUNs and puts the flag into the fourth entry, at 60 + 3 * 13 = 99. The
         // expected code 105 shows that the search stops after three entries, whatever the count
         // says.
         b[59] = 4;
         b[73] = 0x00;
         b[60 + 3 * 13] = 0x85;
       })},
      {"parameter block read stops short of the LUN table", 105, shortRead(0xD4, -1, 40)},
      {"image held open by a writer", 106,
       [&t] {
         // The file exists, so this is kept apart from the missing image, code 104. The holder
         // itself shares both reading and writing, so its sharing mode is not what turns the tool
         // away.
         t.writer = CreateFile(t.iso.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(t.writer, INVALID_HANDLE_VALUE);
       }},
      {"sector read fails", 107, [&t] { t.Fault(0x28, 17); }},
      {"sector read outlasts its time-out", 107, slow(0x28, 5, 3600 * 1000)},
      {"image shorter than the unit", 108,
       [&t] { fs::resize_file(t.iso, std::uintmax_t(t.sectors - 1) * 512); }},
      {"flipped byte in one sector", 109, flip(kCdromStart + 33)},
      {"short sector read", 109, shortRead(0x28, kCdromStart + DataSector(image), 256)},
  };
  // The order matters: new drive, good write, then the damage, then the verification. The write
  // has to succeed first so that the code comes from the arranged failure and not from an empty
  // unit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDrive(kLayoutC, ParamBlock(kLayoutC, sectors));
    ASSERT_TRUE(dlg->WriteCdromImage(1));
    c.arrange();
    EXPECT_FALSE(Verify());
    EXPECT_EQ(Code(), c.code);
    // Closed before the image file is rewritten below, so the next case does not meet an open
    // writer.
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer), writer = INVALID_HANDLE_VALUE;
    // The next case starts from the same image.
    std::ofstream(iso, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(image.data()),
                                                                  std::streamsize(image.size()));
  }
}

TEST_F(CdromImageTest, ImageBytesBehindTheConfiguredSizeAreNotCompared) {
  MakeDrive(kLayoutB, ParamBlock(kLayoutB, sectors));
  ASSERT_TRUE(dlg->WriteCdromImage(1));
  // Appended after the write, these bytes lie behind the configured size. Unlike a file that is
  // too short, one that is too long still verifies.
  std::ofstream(iso, std::ios::binary | std::ios::app) << std::string(4096, 'x');
  EXPECT_TRUE(Verify());
  EXPECT_EQ(Code(), 0);
}

TEST_F(CdromImageTest, ASlowDriveWithinItsTimeOutStillVerifies) {
  MakeDrive(kLayoutB, ParamBlock(kLayoutB, sectors));
  ASSERT_TRUE(dlg->WriteCdromImage(1));
  emu::DriveFaults f = config.faults;
  emu::CommandFault c;
  // Half a second per READ stays within the command's time-out, in contrast to the one-hour delay
  // among the failure cases, which gives code 107.
  c.opcode = 0x28, c.count = 0, c.kind = emu::CommandFault::Kind::Slow, c.delayMs = 500;
  f.commands.push_back(c);
  drive().SetFaults(f);
  EXPECT_TRUE(Verify());
  EXPECT_EQ(Code(), 0);
}

}  // namespace
