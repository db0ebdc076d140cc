// The utility's device object against an emulated maker drive: every command as the drive sees
// it, transfers cut into pieces of 128 sectors, the search by vendor text, the access mode and the
// language offset of each system.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/dev/device_registry.h"
#include "platform/win/files.h"
#include "qelpad/drive_access.h"
#include "qelpad/tests/support/utility_machine.h"

namespace {

using qelpad::test::DriveSetup;
using qelpad::test::UtilityMachine;
using Bytes = std::vector<std::uint8_t>;

// Pads the given leading bytes with zeros to a ten-byte command block, so a row spells out only
// what matters: Cdb10({0x25}) is 0x25 followed by nine zeros. Each int is cut to its low byte. The
// head may hold at most ten values, since the index is not checked.
Bytes Cdb10(std::initializer_list<int> head) {
  Bytes c(10, 0);
  std::size_t i = 0;
  for (int b : head) c[i++] = static_cast<std::uint8_t>(b);
  return c;
}

class DriveAccessTest : public ::testing::Test {
 protected:
  // Initialize has to run before a command is sent, because it picks the access mode. A fatal
  // failure here keeps the test body from running, so each test below can rely on letter D and on
  // pass-through.
  void SetUp() override {
    ASSERT_EQ(m.Letter(), 'D');
    access.Initialize();
    ASSERT_EQ(access.m_accessMode, kAccessPassThrough);
  }
  // Declared before access, so it is destroyed after it: the device object goes away while its
  // emulated machine still exists.
  UtilityMachine m;
  CDriveAccess access;
};

TEST_F(DriveAccessTest, EveryCommandReachesTheDriveAsTheCommandSetSays) {
  struct Row {
    const char* name;
    std::function<int()> call;
    Bytes cdb;
    qv::ScsiDirection direction;
    std::uint32_t length;
    std::uint32_t timeout;
    int result;  // -1: not compared
  };
  BYTE sectors[2 * 512] = {};
  BYTE info[512] = {};
  using D = qv::ScsiDirection;
  // The rows share one open drive and run in this order, because later ones depend on earlier
  // ones. The protect state reads 1 since protection was just switched on, and the write comes
  // before that. Capacity is 65536 - 16384 = 49152 sectors at first and 16384 once the zone is
  // switched.
  const Row rows[] = {
      {"prevent removal", [&] { return access.PreventMediumRemoval(true); }, Cdb10({0x1E, 0, 0, 0, 1}), D::None, 0,
       120, 1},
      {"allow removal", [&] { return access.PreventMediumRemoval(false); }, Cdb10({0x1E}), D::None, 0, 120, 1},
      {"read capacity", [&] { return access.ReadCapacity(); }, Cdb10({0x25}), D::In, 8, 2, 65536 - 16384},
      {"read(10)", [&] { return access.ReadSectors(sectors, 0x0304, 2); },
       Cdb10({0x28, 0, 0, 0, 0x03, 0x04, 0, 0, 2}), D::In, 1024, 2, 1},
      {"write(10)", [&] { return access.WriteSectors(sectors, 0x0304, 2); }, Cdb10({0x2A, 0, 0, 0, 0x03, 0x04, 0, 0, 2}),
       D::Out, 1024, 2, 1},
      {"chip id", [&] { return access.ReadChipId(); }, Cdb10({0xCA}), D::In, 512, 2, 0x3417},
      {"info sector", [&] { return access.ReadInfoSector(info, 1); }, Cdb10({0xD4, 0, 0, 0, 0, 1}), D::In, 512, 2, 1},
      {"write protect on", [&] { return access.SetWriteProtect(true); }, Cdb10({0xD8, 0x0D, 1}), D::None, 0, 2, 1},
      {"write protect state", [&] { return access.ReadWriteProtectState(); }, Cdb10({0xD4, 0, 0, 0, 0, 1}), D::In,
       512, 2, 1},
      {"write protect off", [&] { return access.SetWriteProtect(false); }, Cdb10({0xD8, 0x0D, 0}), D::None, 0, 2, 1},
      {"record read", [&] { return access.ReadLunStatus(); }, Cdb10({0xD8, 0x02}), D::In, 16, 2, 1},
      {"record write", [&] { return access.WriteLunStatus(); }, Cdb10({0xD8, 0x03}), D::Out, 16, 2, 1},
      {"zone total", [&] { return access.ReadZoneTotal(); }, Cdb10({0xD8, 0x09}), D::In, 8, 2, 65536},
      {"zone switch", [&] { return access.SwitchZone(); }, Cdb10({0xD8, 0x04}), D::None, 0, 2, 1},
      {"after the switch", [&] { return access.ReadCapacity(); }, Cdb10({0x25}), D::In, 8, 2, 16384},
      {"D8 0B", [&] { return access.SendD80B(); }, Cdb10({0xD8, 0x0B}), D::None, 0, 2, 1},
      {"zone sizes", [&] { return access.SetZoneSizes(0x0000A000, 0x00006000); }, Cdb10({0xD8, 0x0A}), D::Out, 8, 2,
       1},
  };
  // FindDrive has to succeed before the rows run, as they all talk to the drive it finds. Clearing
  // the trace first keeps the start-up done in SetUp out of the count of INQUIRY commands.
  m.drive().ClearTrace();
  ASSERT_EQ(access.FindDrive(), 1);
  EXPECT_EQ(access.m_driveLetter, 'D');
  auto found = m.drive().trace();
  ASSERT_EQ(found.size(), 1u) << "one INQUIRY finds the drive";
  // 0x24 in byte 4 is the allocation length, 36, and has to agree with the transfer length checked
  // below.
  EXPECT_EQ(found[0].cdb, Cdb10({0x12, 0, 0, 0, 0x24}));
  EXPECT_EQ(found[0].direction, qv::ScsiDirection::In);
  EXPECT_EQ(found[0].length, 36u);
  EXPECT_EQ(found[0].timeoutSeconds, 2u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // With the trace emptied before each call, a size of 1 afterwards proves that the call sent
    // exactly one command, with no probe before it and no retry after it.
    m.drive().ClearTrace();
    const int result = r.call();
    if (r.result >= 0) {
      EXPECT_EQ(result, r.result);
    }
    auto t = m.drive().trace();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].cdb, r.cdb);
    EXPECT_EQ(t[0].direction, r.direction);
    EXPECT_EQ(t[0].length, r.length);
    EXPECT_EQ(t[0].timeoutSeconds, r.timeout);
    // The command block alone could match even if the drive had refused it, so the row also needs
    // a working transport and SCSI status 0, which is GOOD.
    EXPECT_TRUE(t[0].transportOk && t[0].status == 0);
  }
  // The loop compares lengths but not the bytes sent, so the call is repeated to look at them.
  // Both sizes travel with the high byte first: 0x0000A000 becomes 00 00 A0 00, followed by 00 00
  // 60 00. Together they make 65536, the zone total.
  m.drive().ClearTrace();
  ASSERT_EQ(access.SetZoneSizes(0x0000A000, 0x00006000), 1);
  EXPECT_EQ(m.drive().trace()[0].data, (Bytes{0, 0, 0xA0, 0, 0, 0, 0x60, 0}));
  access.CloseDrive();
}

TEST_F(DriveAccessTest, TransfersGoInPiecesOf128Sectors) {
  ASSERT_EQ(access.FindDrive(), 1);
  Bytes data(300 * 512);
  // i * 7 alone repeats every 256 bytes and would make all sectors alike. Adding the sector number
  // makes neighbours differ: sector 0 starts with 0, sector 1 with 1. Each byte of the second
  // piece is 128 away from its counterpart in the first.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
  m.drive().ClearTrace();
  ASSERT_EQ(access.WriteSectors(data.data(), 1000, 300), 1);
  auto t = m.drive().trace();
  ASSERT_EQ(t.size(), 3u);
  // 300 sectors split into 128 + 128 + 44, and each start is the previous start plus the previous
  // count. The addresses stay below 65536, so only bytes 4 and 5 of the command are filled: 1000
  // is 03 E8, 1128 is 04 68 and 1256 is 04 E8.
  const std::uint32_t lbas[] = {1000, 1128, 1256}, counts[] = {128, 128, 44}, offsets[] = {0, 128 * 512, 256 * 512};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].cdb, Cdb10({0x2A, 0, 0, 0, int(lbas[i] >> 8), int(lbas[i] & 0xFF), 0, 0, int(counts[i])}));
    EXPECT_EQ(t[i].length, counts[i] * 512);
    EXPECT_EQ(t[i].data, Bytes(data.begin() + offsets[i], data.begin() + offsets[i] + counts[i] * 512));
  }
  Bytes back(300 * 512, 0);
  m.drive().ClearTrace();
  ASSERT_EQ(access.ReadSectors(back.data(), 1000, 300), 1);
  EXPECT_EQ(m.drive().trace().size(), 3u);
  EXPECT_EQ(back, data);
  m.drive().ClearTrace();
  EXPECT_EQ(access.ReadSectors(back.data(), 1000, 0), 1);
  EXPECT_EQ(access.WriteSectors(back.data(), 1000, 0), 1);
  EXPECT_TRUE(m.drive().trace().empty()) << "count 0 sends nothing";
  // A piece that fails ends the transfer: beyond the zone shown.
  m.drive().ClearTrace();
  // The transfer starts at 48952. The first piece ends at 49080, inside the zone; the second would
  // end at 49208, 56 sectors past 49152, and fails. The trace holds both, the last 44 sectors are
  // never asked for, and the whole call returns 0.
  EXPECT_EQ(access.ReadSectors(back.data(), 49152 - 200, 300), 0);
  EXPECT_EQ(m.drive().trace().size(), 2u);
  access.CloseDrive();
}

// The result of CheckDrive means "something changed", not "a drive is there". Called with false it
// gives 1 when a drive appears, called with true it gives 1 when the drive has gone, and otherwise
// 0. It also keeps m_driveLetter up to date, back to 0 after the removal.
TEST_F(DriveAccessTest, CheckDriveSeesTheLetterGoWithoutAskingTheDrive) {
  EXPECT_EQ(access.CheckDrive(false), 1) << "a drive appeared";
  EXPECT_EQ(access.m_driveLetter, 'D');
  m.drive().ClearTrace();
  EXPECT_EQ(access.CheckDrive(true), 0);
  m.drive().Pull();
  m.devices().Refresh();  // the system notices the removal
  EXPECT_EQ(access.CheckDrive(true), 1);
  EXPECT_EQ(access.m_driveLetter, 0);
  // The trace was last cleared before the first CheckDrive(true), so this covers the check with
  // the drive present as well as the one that noticed the removal.
  EXPECT_TRUE(m.drive().trace().empty());
  EXPECT_EQ(access.CheckDrive(false), 0);
  EXPECT_EQ(access.FindDrive(), 0);
  EXPECT_EQ(access.ReadCapacity(), 0) << "no drive open";
}

// A disk that answers INQUIRY with a chosen peripheral type and vendor text.
class InquiryDisk : public qv::ScsiTransport {
 public:
  InquiryDisk(std::uint8_t type, const char* vendor) : type_(type), vendor_(vendor) {}
  qv::ScsiResult Execute(const qv::ScsiRequest& r) override {
    // Refuses everything but INQUIRY with sense key 5, code 0x20 (illegal request, invalid
    // command), so a search that needed another command would not find this disk. The empty test
    // comes first because cdb[0] is read after it.
    if (r.cdb.empty() || r.cdb[0] != 0x12) return qv::ScsiResult::CheckCondition(0x05, 0x20, 0x00);
    // Byte 0 carries the peripheral type and 0x80 marks the medium as removable. The text starts
    // at offset 8 over spaces and may run past the 8-byte vendor field: "QELVORA USB" fills it
    // with "QELVORA " and puts "USB" into the product field.
    std::uint8_t d[36] = {type_, 0x80};
    std::memset(d + 8, ' ', 28);
    std::memcpy(d + 8, vendor_.data(), std::min<std::size_t>(vendor_.size(), 28));
    // The answer is cut to the caller's buffer, and the reported length is what was really copied.
    std::size_t n = std::min(r.data.size(), sizeof d);
    std::memcpy(r.data.data(), d, n);
    return qv::ScsiResult::Good(static_cast<std::uint32_t>(n));
  }

 private:
  std::uint8_t type_;
  std::string vendor_;
};

TEST(DriveAccessSearch, OnlyTheMakersVendorTextOnADiskIsFound) {
  struct Case {
    std::uint8_t type;
    const char* vendor;
    bool found;
  };
  // The text has to start with the seven capital letters, and what follows them does not matter.
  // Lower case, a missing letter or a letter in front is refused, and so is type 5, an optical
  // drive, even with the right text.
  const Case cases[] = {
      {0, "QELVORA", true},     {0, "QELVORAX", true},  {0, "QELVORA USB", true}, {0, "qelvora", false},
      {0, "QelVora", false},    {0, "QELVOR", false},   {5, "QELVORA", false},    {0, "XQELVORA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vendor + std::string(" type ") + std::to_string(c.type));
    // The machine's own drive is left out, so a hit can come only from the disk added at G.
    UtilityMachine m(DriveSetup{.present = false});
    m.devices().registry().AddScsiDevice("\\\\.\\G:", std::make_shared<InquiryDisk>(c.type, c.vendor));
    CDriveAccess access;
    access.Initialize();
    EXPECT_EQ(access.FindDrive(), c.found ? 1 : 0);
    EXPECT_EQ(access.m_driveLetter, c.found ? 'G' : 0);
  }
}

TEST(DriveAccessStart, AccessModeAndLanguageOffsetFollowTheSystem) {
  struct Case {
    const char* name;
    DWORD platformId, major, minor;
    LANGID language;
    BYTE mode;
    int offset;
  };
  // The whole language id decides, not just its primary language: 0x0404, 0x0804 and 0x0C04 are
  // all Chinese, yet give 500, 2000 and 0. The system counts too, since Japanese gives 1000 on XP
  // but 0 on 98. A language without an offset of its own, such as Dutch, gives 0.
  const Case cases[] = {
      {"XP English", 2, 5, 1, 0x0409, kAccessPassThrough, 0},
      {"XP Japanese", 2, 5, 1, 0x0411, kAccessPassThrough, 1000},
      {"98 Japanese", 1, 4, 10, 0x0411, kAccessAspi, 0},
      {"95", 1, 4, 0, 0x0409, kAccessAspi, 0},
      {"ME German", 1, 4, 90, 0x0407, kAccessAspi, 4500},
      {"9x other minor", 1, 4, 20, 0x0409, kAccessNone, 0},
      {"NT4", 2, 4, 0, 0x0409, kAccessNone, 0},
      {"2000 Taiwan", 2, 5, 0, 0x0404, kAccessPassThrough, 500},
      {"2000 PRC", 2, 5, 0, 0x0804, kAccessPassThrough, 2000},
      {"Hong Kong", 2, 5, 1, 0x0C04, kAccessPassThrough, 0},
      {"Korean", 2, 5, 1, 0x0412, kAccessPassThrough, 1500},
      {"Spanish", 2, 5, 1, 0x0C0A, kAccessPassThrough, 2500},
      {"Portuguese", 2, 5, 1, 0x0416, kAccessPassThrough, 3000},
      {"Italian", 2, 5, 1, 0x0410, kAccessPassThrough, 3500},
      {"French", 2, 5, 1, 0x040C, kAccessPassThrough, 4000},
      {"Russian", 2, 5, 1, 0x0419, kAccessPassThrough, 5000},
      {"Dutch", 2, 5, 1, 0x0413, kAccessPassThrough, 0},
      {"Vista", 2, 6, 0, 0x0409, kAccessPassThrough, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityMachine m;
    // The facts are copied, changed and put back before Initialize, which derives both the access
    // mode and the offset from them.
    auto facts = m.machine().facts();
    facts.platformId = c.platformId;
    facts.majorVersion = c.major;
    facts.minorVersion = c.minor;
    facts.systemLanguage = c.language;
    m.machine().SetFacts(facts);
    CDriveAccess access;
    access.Initialize();
    EXPECT_EQ(access.m_accessMode, c.mode);
    EXPECT_EQ(access.m_uiLanguageOffset, c.offset);
    // Pass-through and ASPI find the drive; NT 4 and unknown versions never do.
    EXPECT_EQ(access.FindDrive(), c.mode != kAccessNone ? 1 : 0);
    access.CloseDrive();
  }
}

}  // namespace
