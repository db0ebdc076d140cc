// A produced drive damaged as its world says, seen through its commands: its MBR and the volume's
// first sectors overwritten, its USB parameter block's capacity and mode byte changed, its firmware
// still starting (the drive answers TEST UNIT READY).
#include <gtest/gtest.h>

#include <string>

#include "testing/drive_fixture/drive_fixture.h"

namespace emu::test {
namespace {

// Reads a big-endian 32-bit value; the caller must make sure that at + 3 lies inside the buffer.
// The casts keep a high byte of 0x80 or more from being shifted into the sign of an int.
std::uint32_t Be32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(DamagedDrive, VolumeAndParameterBlockAsTheWorldSays) {
  TempDir dir;
  struct Case {
    const char* name;
    bool mbr, fat, capacity;
    // -1 leaves the byte alone, and the test then expects 1; other values must show up in the
    // block as given.
    int mode;
  };
  const Case cases[] = {
      {"undamaged", false, false, false, -1},
      {"everything", true, true, true, 2},
      {"mode byte only", false, false, false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = DriveHarness::DefaultConfig(0x31851109, "QV29F4G08SLA");
    cfg.produced = true;
    cfg.damage.mbr = c.mbr, cfg.damage.fat = c.fat, cfg.damage.uBlockCapacity = c.capacity;
    cfg.damage.uModeByte = c.mode;
    DriveHarness h(cfg, dir.path() + "/d" + std::to_string(n++));
    EXPECT_TRUE(h.None(Cdb(0x00)).ok()) << "ready";
    const std::uint32_t sectors = h.ReadCapacityLastLba() + 1;
    const auto mbr = h.In(Cdb(0x28, 0, 0, 0, 1), 512).data;
    // Compared with !c.mbr, so it works both ways: an undamaged drive must show the signature and
    // partition type 0x0C, a damaged one must lack at least one of them.
    EXPECT_EQ(mbr[510] == 0x55 && mbr[511] == 0xAA && mbr[450] == 0x0C, !c.mbr);
    const auto boot = h.In(Cdb(0x28, 0, 63, 0, 1), 512).data;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[82]), 5) == "FAT32" && boot[510] == 0x55, !c.fat);
    const auto usb = h.In(Cdb(0xD4, 0, 16), 512).data;
    EXPECT_EQ(usb[0], 0x06);
    EXPECT_EQ(usb[1], 0xF9);
    EXPECT_EQ(usb[59], c.mode < 0 ? 1 : c.mode);
    // Both copies of the capacity, at bytes 60 and 69, are held against the sector count from READ
    // CAPACITY, and must differ from it when damaged.
    EXPECT_EQ(Be32At(usb, 60) == sectors, !c.capacity);
    EXPECT_EQ(Be32At(usb, 69) == sectors, !c.capacity);
  }
}

// Covers an unknown damage name, a string where a list belongs, and 256, one more than a byte
// holds.
TEST(DamagedDrive, WorldKeysAreChecked) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"id": "d", "produced": true, "damage": ["mbr", "fat", "uBlockCapacity"], "uModeByte": 2})", true},
      {R"({"id": "d", "damage": ["firmware"]})", false},
      {R"({"id": "d", "damage": "mbr"})", false},
      {R"({"id": "d", "uModeByte": 256})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    DriveConfig out;
    std::string error;
    EXPECT_EQ(ParseDriveConfig(nlohmann::json::parse(c.json), "/drive", BuiltInFlashParts(), out, error), c.ok)
        << error;
    if (!c.ok) {
      // Searching backwards from position 0 can match only at the start, so the message must begin
      // with the path handed to the parser.
      EXPECT_EQ(error.rfind("/drive/", 0), 0u) << error;
    }
  }
}

}  // namespace
}  // namespace emu::test
