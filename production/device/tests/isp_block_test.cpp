// The ISP block reads against emulated drives: the parameter copy that the emulated low-level
// format leaves passes the verification, and one flipped byte per section gives that section's
// code; the parameter sector, the production mark and the stored part name.
#include "production/device/isp_block.h"

#include "platform/win/files.h"
#include "production/device/firmware_blocks.h"
#include "production/device/port_error_codes.h"
#include "testing/production/device/emulated_port.h"

namespace qvtest {
namespace {

class IspBlockTest : public EmulatedPort {
 protected:
  ISP_VERIFY_SETTINGS Settings() {
    ISP_VERIFY_SETTINGS s;
    s.flashPara = llf->block().data();
    return s;
  }
  std::uint64_t CopySector() {
    return std::uint64_t(drive().layout().ispBlock) * drive().layout().blockSectors + 2;
  }
  void Flip(std::uint64_t sector, int byte) {
    emu::DriveFaults f;
    emu::BitFlip flip;
    flip.where = emu::BitFlip::Where::Flash;
    flip.address = sector;
    flip.byte = static_cast<std::uint16_t>(byte);
    flip.bit = 3;
    f.flips = {flip};
    drive().SetFaults(f);
  }
};

TEST_F(IspBlockTest, PreparePageReadWritesTheEntryAndStopsAtTheFirstFailure) {
  Make(0x31851109, false);
  ASSERT_TRUE(ports->OpenPort(1));
  CVendorCmd cmd(&record().hDevice);
  EXPECT_EQ(PreparePageRead(cmd, true), 0);
  const std::vector<std::pair<int, int>> expected = {{0x9010, 0xFF}, {0x9010, 0xFF}, {0x9010, 0xFF}, {0x9010, 0xFF},
                                                     {0x9013, 0xF7}, {0x9012, 0x1C}, {0x9011, 0xF0}, {0x9010, 0x1C}};
  EXPECT_EQ(RegisterWrites(), expected);
  drive().ClearTrace();
  Fault(0xC1, 1);
  EXPECT_EQ(PreparePageRead(cmd, false), CVendorCmd::kStatusIoFailed);
  EXPECT_EQ(RegisterWrites().size(), 2u);
  HANDLE closed = INVALID_HANDLE_VALUE;
  CVendorCmd none(&closed);
  EXPECT_EQ(PreparePageRead(none, false), CVendorCmd::kStatusPortClosed);
}

TEST_F(IspBlockTest, VerificationAfterAFormatPassesAndAFlippedByteNamesItsSection) {
  const struct {
    int position;
    int code;
  } cases[] = {{0, 71},   {31, 71},  {32, 72},  {50, 73},  {64, 74},  {95, 75},  {127, 76},
               {130, 0},  {144, 77}, {200, 78}, {271, 79}, {275, 80}, {285, 0},  {288, 81},
               {300, 0},  {304, 82}, {335, 82}, {336, 0},  {511, 0}};
  for (std::uint32_t chip : {0x31851109u, 0x34170100u}) {
    Make(chip, true);
    EXPECT_TRUE(VerifyIspBlock(*ports, 1, Settings())) << chip;
    EXPECT_EQ(record().nErrorCode, 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(chip) + " byte " + std::to_string(c.position));
      record().nErrorCode = 0;
      Flip(CopySector(), c.position);
      EXPECT_EQ(VerifyIspBlock(*ports, 1, Settings()), c.code == 0);
      EXPECT_EQ(record().nErrorCode, c.code);
    }
  }
}

TEST_F(IspBlockTest, Platform3417ComparesTheExchangedPositions) {
  Make(0x34170100, true);
  auto s = Settings();
  std::array<std::uint8_t, 512> expected = llf->block();
  s.flashPara = expected.data();
  // The copy holds expected[0] at 25: changing expected[25] alone is seen at position 0.
  expected[25] ^= 0x10;
  EXPECT_FALSE(VerifyIspBlock(*ports, 1, s));
  EXPECT_EQ(record().nErrorCode, 71);
}

TEST_F(IspBlockTest, SkipsAndFailures) {
  Make(0x31851109, true);
  Flip(CopySector(), 40);
  auto s = Settings();
  s.eraseGoodManually = true;
  EXPECT_TRUE(VerifyIspBlock(*ports, 1, s));
  for (int mode : {1, 2, 3}) {
    s = Settings();
    s.cardSizeMode = mode;
    EXPECT_TRUE(VerifyIspBlock(*ports, 1, s)) << mode;
  }
  EXPECT_EQ(record().nErrorCode, 0);
  record().nErrorCode = 5;
  EXPECT_FALSE(VerifyIspBlock(*ports, 1, Settings()));
  EXPECT_EQ(record().nErrorCode, 5);
  // A read that fails is no comparison.
  record().nErrorCode = 0;
  drive().SetFaults({});
  Fault(0xC4, 0);
  EXPECT_FALSE(VerifyIspBlock(*ports, 1, Settings()));
  EXPECT_EQ(record().nErrorCode, ISP_VARIFY_ERROR);
  // So is a port that does not open.
  record().nErrorCode = 0;
  ports->ClosePort(1);
  record().szDevicePath[0] = 0;
  EXPECT_FALSE(VerifyIspBlock(*ports, 1, Settings()));
  EXPECT_EQ(record().nErrorCode, ISP_VARIFY_ERROR);
}

TEST_F(IspBlockTest, MixedFlashComparesWithThePortsOwnBlock) {
  Make(0x31851109, true);
  auto s = Settings();
  std::array<std::uint8_t, 512> other = llf->block();
  other[40] ^= 1;
  s.flashPara = other.data();
  EXPECT_FALSE(VerifyIspBlock(*ports, 1, s));
  record().nErrorCode = 0;
  s.mixedFlash = true;
  EXPECT_TRUE(VerifyIspBlock(*ports, 1, s));
}

TEST_F(IspBlockTest, ParameterSectorGivesTheDataSizeInSectors) {
  for (std::uint32_t chip : {0x31851109u, 0x34170100u}) {
    Make(chip, true);
    DWORD address = 0;
    EXPECT_EQ(ReadParamPage(*ports, 1, &address), 1) << chip;
    EXPECT_EQ(address, drive().layout().dataBlocks * drive().layout().blockSectors);
  }
  // An unformatted drive has no signature: 0 without a code.
  Make(0x31851109, false);
  DWORD address = 7;
  EXPECT_EQ(ReadParamPage(*ports, 1, &address), 0);
  EXPECT_EQ(address, 7u);
  EXPECT_EQ(record().nErrorCode, 0);
  for (auto [op, code] : {std::pair<std::uint8_t, int>{0xC0, DUMPMEM_ERROR}, {0xC4, READ_ABS_ERROR}}) {
    Make(0x31851109, true);
    Fault(op, 0);
    EXPECT_EQ(ReadParamPage(*ports, 1, &address), 0);
    EXPECT_EQ(record().nErrorCode, code);
  }
}

// The readers send their caller's preparation before the page read: by default edition 2.0's patch
// entry, edition 1.3 its four 0xFF writes to 0x9010 alone; the read itself is the same.
TEST_F(IspBlockTest, TheReadersPreparationIsTheCallers) {
  using Writes = std::vector<std::pair<int, int>>;
  const Writes entry = {{0x9013, 0xF7}, {0x9012, 0x1C}, {0x9011, 0xF0}, {0x9010, 0x1C}};
  const Writes clear = {{0x9010, 0xFF}, {0x9010, 0xFF}, {0x9010, 0xFF}, {0x9010, 0xFF}};
  const struct {
    const char* name;
    PagePrepare prepare;  // nullptr: the default
    const Writes& writes;
  } cases[] = {
      {"default", nullptr, entry},
      {"edition 2.0's", PreparePageEntry, entry},
      {"edition 1.3's", ClearPageEntry, clear}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(0x34170100, true);
    DWORD address = 0;
    drive().ClearTrace();
    EXPECT_EQ(c.prepare ? ReadParamPage(*ports, 1, &address, c.prepare) : ReadParamPage(*ports, 1, &address), 1);
    EXPECT_EQ(address, drive().layout().dataBlocks * drive().layout().blockSectors);
    EXPECT_EQ(RegisterWrites(), c.writes);
    ASSERT_EQ(Traced(0xC4).size(), 1u);

    BYTE copy[512];
    drive().ClearTrace();
    EXPECT_EQ(c.prepare ? ReadIspBlock(*ports, 1, copy, c.prepare) : ReadIspBlock(*ports, 1, copy), 1);
    EXPECT_EQ(RegisterWrites(), c.writes);
    ASSERT_EQ(Traced(0xC4).size(), 1u);

    ISP_VERIFY_SETTINGS s = Settings();
    if (c.prepare) s.prepare = c.prepare;
    drive().ClearTrace();
    EXPECT_TRUE(VerifyIspBlock(*ports, 1, s));
    EXPECT_EQ(RegisterWrites(), c.writes);
  }
}

TEST_F(IspBlockTest, ProductionMarkByPlatform) {
  BYTE buffer[512];
  Make(0x31851109, false);
  EXPECT_EQ(CheckProductionMark(*ports, 1, buffer, 6), 0);
  Make(0x31851109, true);
  EXPECT_EQ(CheckProductionMark(*ports, 1, buffer, 6), 1);
  // 3417: the drive answers through the loaded routine once it is formatted and configured.
  Make(0x34170100, true);
  EXPECT_EQ(CheckProductionMark(*ports, 1, buffer, 6), 0);
  std::vector<BYTE> usb(512, 0);
  usb[0] = 0xA5, usb[1] = 0x5A;
  CVendorCmd cmd(&record().hDevice);
  ASSERT_EQ(cmd.WriteInfoSector(1, usb.data()), CVendorCmd::kStatusOk);
  EXPECT_EQ(CheckProductionMark(*ports, 1, buffer, 6), 1);
  for (WORD reg = 0x904C; reg <= 0x904F; ++reg) EXPECT_EQ(drive().Memory(reg), 0xFF) << "entry restored";
  record().dwChipId = 0x12340000;
  EXPECT_EQ(CheckProductionMark(*ports, 1, buffer, 6), 0);
}

TEST_F(IspBlockTest, StoredPartNameIsTheTextAt416OfTheFirstFirmwareBlock) {
  for (std::uint32_t chip : {0x31851109u, 0x34170100u}) {
    Make(chip, true);
    std::vector<BYTE> image(kFdmImageLarge, 0x41);
    std::memcpy(image.data() + 416, "QV29F4G08SLA", 13);
    ASSERT_TRUE(ports->OpenPort(1));
    ASSERT_EQ(WriteFdmAtBlock(record(), drive().layout().fdmBlock1, image.data(), 1), 1);
    EXPECT_EQ(ReadStoredFlashPartName(*ports, 1), "QV29F4G08SLA");
  }
  Make(0x31851109, false);
  EXPECT_EQ(ReadStoredFlashPartName(*ports, 1), "");
  EXPECT_EQ(Traced(0xC4).size(), 1u) << "a record naming block 0 needs no second read ";
}

TEST_F(IspBlockTest, InfoSectorAtAnIndex) {
  Make(0x31851109, false);
  std::vector<BYTE> data(512, 0x77);
  CVendorCmd cmd(&record().hDevice);
  ASSERT_TRUE(ports->OpenPort(1));
  ASSERT_EQ(cmd.WriteInfoSector(5, data.data()), CVendorCmd::kStatusOk);
  BYTE buffer[512];
  EXPECT_EQ(ReadInfoSectorAt(*ports, 1, 5, buffer), 1);
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 512), data);
  auto reads = Traced(0xD4);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].cdb[5], 5);
  EXPECT_EQ(reads[0].cdb[8], 1);
}

}  // namespace
}  // namespace qvtest
