// The master boot record as it lands on the drive, compared whole with one written out by hand: the
// boot code and message of the template, the disk signature, the one partition entry and the mark.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "production/format/formatter.h"
#include "testing/production/format/format_fixture.h"

using qvtest::FormatDrive;

namespace {

// Copies the sector to 0000:0600, jumps there, prints the text at 184 through INT 10h/0Eh, calls INT 18h.
constexpr std::uint8_t kBootCode[53] = {
    0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8B, 0xF4, 0x50, 0x07, 0x50, 0x1F, 0xFB, 0xFC, 0xBF, 0x00,
    0x06, 0xB9, 0x00, 0x01, 0xF2, 0xA5, 0xEA, 0x1D, 0x06, 0x00, 0x00, 0xBE, 0xB8, 0x06, 0xAC, 0x3C, 0x00, 0x74,
    0x0E, 0x56, 0xBB, 0x07, 0x00, 0xB4, 0x0E, 0xCD, 0x10, 0x5E, 0xEA, 0x20, 0x06, 0x00, 0x00, 0xCD, 0x18};
constexpr char kMessage[] = "Pen Drive Without Operating System.Remove Pen Drive And Reboot. ";

struct Volume {
  const char* name;
  int type;
  std::uint32_t sectors, unit;
  std::uint32_t partitionStart, partitionSize, heads, spt;
  std::uint8_t partitionType;
};

// The worked examples of the layout, and a FAT16 volume small enough for type 0x04 (30 MB: 4 sectors
// per cluster, alignment 8, reserved 8, FAT size 60, start 8, 15318 clusters; 4 heads, 32 sectors).
const Volume kVolumes[] = {
    {"fat16_1000mb", 1, 2048000, 0, 232, 2047768, 32, 63, 0x06},
    {"fat32_8000mb", 2, 16384000, 0, 24, 16383976, 128, 63, 0x0B},
    {"fat12_16mb_64k", 1, 32768, 65536, 216, 32552, 2, 32, 0x01},
    {"fat16_30mb", 1, 61440, 0, 8, 61432, 4, 32, 0x04},
};
void PrintTo(const Volume& v, std::ostream* os) { *os << v.name; }

// Head, sector (with cylinder bits 8-9 in bits 6-7) and cylinder of a sector in CHS form.
void PutChs(std::uint8_t* at, std::uint32_t sector, std::uint32_t heads, std::uint32_t spt) {
  const std::uint32_t cylinder = sector / (heads * spt);
  at[0] = static_cast<std::uint8_t>(sector % (heads * spt) / spt);
  at[1] = static_cast<std::uint8_t>((sector % spt + 1) | ((cylinder >> 8) & 3) << 6);
  at[2] = static_cast<std::uint8_t>(cylinder & 0xFF);
}

void PutLe32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::array<std::uint8_t, 512> HandWrittenMbr(const Volume& v) {
  std::array<std::uint8_t, 512> mbr{};
  std::memcpy(mbr.data(), kBootCode, sizeof kBootCode);
  std::memcpy(mbr.data() + 184, kMessage, 64);  // its zero at 248 is already there
  const std::uint8_t signature[] = {0x01, 0x02, 0x03, 0x04};
  std::memcpy(mbr.data() + 440, signature, 4);
  mbr[446] = 0x00;  // not active
  PutChs(mbr.data() + 447, v.partitionStart, v.heads, v.spt);
  mbr[450] = v.partitionType;
  PutChs(mbr.data() + 451, v.sectors - 1, v.heads, v.spt);
  PutLe32(mbr.data() + 454, v.partitionStart);
  PutLe32(mbr.data() + 458, v.partitionSize);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

class MbrGolden : public ::testing::TestWithParam<Volume> {};

TEST_P(MbrGolden, EveryByteIsAsWrittenByHand) {
  const Volume& v = GetParam();
  FormatDrive d(v.sectors);
  ASSERT_EQ(d.Format(v.type, v.sectors, v.unit), 1);
  const auto written = d.disk->Read(0, 1);
  ASSERT_EQ(written.size(), 512u);
  const auto golden = HandWrittenMbr(v);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(int(written[i]), int(golden[i])) << "MBR byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Formatter, MbrGolden, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.name); });

// At a start sector the MBR goes there, the same bytes; nothing is written before it.
TEST(MbrGoldenAtStart, TheRecordMovesWithTheStartSector) {
  const Volume& v = kVolumes[0];
  FormatDrive d(v.sectors + 4096);
  ASSERT_EQ(d.Format(v.type, v.sectors, v.unit, "QVDISK", 4096), 1);
  const auto written = d.disk->Read(4096, 1);
  const auto golden = HandWrittenMbr(v);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(int(written[i]), int(golden[i])) << "MBR byte " << i;
  const auto before = d.disk->Read(0, 1);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(int(before[i]), 0) << "sector 0 byte " << i;
}

}  // namespace
