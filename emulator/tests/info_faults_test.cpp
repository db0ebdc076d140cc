// Info-sector read-back faults, the all-ones capacity fault and the trace's view of the USB
// parameter block's passwords.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "emulator/drive_config.h"
#include "emulator/flash_part.h"
#include "emulator/tests/support/drive_fixture.h"

namespace emu::test {
namespace {

// Each drive made in a test gets its own numbered subfolder of one temporary directory, so drives
// of the same test share no state on disk and the folder goes away with the fixture.
class InfoFaultsTest : public ::testing::Test {
 protected:
  TempDir dir;
  int n = 0;
  // The faults argument replaces whatever cfg.faults held, so a test has to pass its faults here;
  // setting them in cfg has no effect.
  std::unique_ptr<DriveHarness> Make(const DriveFaults& faults, DriveConfig cfg = DriveHarness::DefaultConfig()) {
    cfg.faults = faults;
    return std::make_unique<DriveHarness>(cfg, dir.path() + "/d" + std::to_string(n++));
  }
};

TEST_F(InfoFaultsTest, AFlipChangesOneByteOfOneInfoSectorOnRead) {
  DriveFaults f;
  f.flips.push_back({BitFlip::Where::Info, 16, 200, 3});
  auto h = Make(f);
  auto data = Pattern(512, 9);
  ASSERT_TRUE(h->Out(Cdb(0xD3, 0, 16), data).ok());
  ASSERT_TRUE(h->Out(Cdb(0xD3, 0, 2), data).ok());
  auto want = data;
  // The flip names bit 3 of byte 200, and 1 << 3 is 0x08. The expected data differs from the
  // written data in that bit alone.
  want[200] ^= 0x08;
  EXPECT_EQ(h->In(Cdb(0xD4, 0, 16), 512).data, want);
  EXPECT_EQ(h->In(Cdb(0xD4, 0, 2), 512).data, data) << "other sectors read as written";
  EXPECT_EQ(h->In(Cdb(0x28, 0, 16, 0, 1), 512).ok(), true) << "LBA 16 is not info sector 16";
}

TEST_F(InfoFaultsTest, CapacityReadsAllOnes) {
  DriveFaults f;
  f.capacityAllOnes = true;
  auto h = Make(f);
  EXPECT_EQ(h->ReadCapacityLastLba(), 0xFFFFFFFFu);
  // Faults can be changed on a running drive: with the fault cleared the same drive reports its
  // real last LBA, which is one less than its sector count.
  h->drive().SetFaults({});
  EXPECT_EQ(h->ReadCapacityLastLba() + 1, h->drive().capacitySectors());
}

TEST_F(InfoFaultsTest, PasswordsOfTheUsbBlockNeverReachTheTrace) {
  auto cfg = DriveHarness::DefaultConfig(0x31851109);
  cfg.trace = true;
  auto h = Make({}, cfg);
  std::vector<std::uint8_t> block(512, 0);
  block[0] = 0x06, block[1] = 0xF9;
  const std::string pwd0 = "topsecret0000000", pwd1 = "othersecret11111";
  std::copy(pwd0.begin(), pwd0.end(), block.begin() + 129);
  std::copy(pwd1.begin(), pwd1.end(), block.begin() + 177);
  // Byte 145 directly follows the first 16-byte password (129 to 144). A mask one byte too long
  // would overwrite the 'h' and fail the comparison with masked.
  block[145] = 'h';
  ASSERT_TRUE(h->Out(Cdb(0xD3, 0, 16), block).ok());
  // The same bytes go to sector 2, so only the sector number can explain why one write is masked
  // and the other is not.
  ASSERT_TRUE(h->Out(Cdb(0xD3, 0, 2), block).ok());
  EXPECT_EQ(h->In(Cdb(0xD4, 0, 16), 512).data, block) << "the drive keeps what it was given";
  auto t = h->drive().trace();
  ASSERT_EQ(t.size(), 3u);
  auto masked = block;
  std::fill(masked.begin() + 129, masked.begin() + 145, '*');
  std::fill(masked.begin() + 177, masked.begin() + 193, '*');
  EXPECT_EQ(t[0].data, masked);
  EXPECT_EQ(t[1].data, block) << "other info sectors are not the USB block";
  h->drive().Flush();
  std::ifstream in(h->drive().stateFolder() + "/trace.txt");
  std::stringstream text;
  text << in.rdbuf();
  auto hex = [](const std::string& s) {
    std::string out;
    char b[3];
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended into more than
    // two digits; b holds the two digits and the terminator.
    for (unsigned char c : s) std::snprintf(b, sizeof b, "%02X", c), out += b;
    return out;
  };
  const std::string all = text.str();
  // First and last position agree only while the text does not occur twice. A leak from the write
  // to sector 16, or from its read-back, would add a second occurrence beside the one from sector
  // 2.
  EXPECT_EQ(all.find(hex(pwd0)), all.rfind(hex(pwd0))) << "only the write to sector 2 shows it";
  EXPECT_EQ(all.find(hex(pwd1)), all.rfind(hex(pwd1)));
}

TEST_F(InfoFaultsTest, WorldFilesNameTheFaults) {
  nlohmann::json j = {{"id", "d"},
                      {"chipId", "0x31851109"},
                      {"flashPart", "QV29F4G08SLA"},
                      {"faults",
                       {{"flips", {{{"where", "info"}, {"address", 16}, {"byte", 300}, {"bit", 2}}}},
                        {"capacityAllOnes", true}}}};
  DriveConfig out;
  std::string error;
  ASSERT_TRUE(ParseDriveConfig(j, "/drive", BuiltInFlashParts(), out, error)) << error;
  ASSERT_EQ(out.faults.flips.size(), 1u);
  EXPECT_EQ(out.faults.flips[0].where, BitFlip::Where::Info);
  EXPECT_EQ(out.faults.flips[0].address, 16u);
  EXPECT_EQ(out.faults.flips[0].byte, 300);
  EXPECT_EQ(out.faults.flips[0].bit, 2);
  EXPECT_TRUE(out.faults.capacityAllOnes);
  // Only the faults change, so the refusal must come from the unknown place name. The extra pair
  // of braces makes flips an array holding one object.
  j["faults"] = {{"flips", {{{"where", "eeprom"}}}}};
  EXPECT_FALSE(ParseDriveConfig(j, "/drive", BuiltInFlashParts(), out, error));
}

}  // namespace
}  // namespace emu::test
