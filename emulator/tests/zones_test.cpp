// Visible and private zones of 0x3417 drives: the zone commands, which zone READ CAPACITY and
// READ/WRITE(10) address, the password record and its absence from the trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/byte_order.h"
#include "testing/drive_fixture/drive_fixture.h"

namespace emu::test {
namespace {

// Size of every test drive in 512-byte sectors, 4 MiB in all. The zones divide this number: 2048
// private sectors leave 6144 visible.
constexpr std::uint32_t kStore = 8192;

// Data for D8 0A: the visible size in the first four bytes, the private size in the next four,
// both big-endian.
std::vector<std::uint8_t> Be32Pair(std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint8_t> d(8);
  qv::PutBe32(d.data(), a);
  qv::PutBe32(d.data() + 4, b);
  return d;
}

// Reads the file beside the drive. The buffer starts as zeros, so whatever lies past the end of
// the file, or a file that can't be opened, comes back as zeros rather than as an error.
std::vector<std::uint8_t> FileBytes(const std::string& path, std::size_t at, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> b(n, 0);
  in.seekg(static_cast<std::streamoff>(at));
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
  return b;
}

class ZonesTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Numbers the folders, so a test that calls Make in a loop starts each time with a new store.
  int n = 0;
  // Set by Make to the folder of the latest drive, so it must be read after that call.
  std::string folder;
  std::unique_ptr<DriveHarness> Make(std::uint32_t chip, bool zones, std::uint64_t privateSectors = 0) {
    DriveConfig cfg = DriveHarness::DefaultConfig(chip);
    cfg.capacitySectors = kStore;
    cfg.zones = zones;
    cfg.zonePrivate = privateSectors;
    cfg.trace = true;
    folder = dir.path() + "/d" + std::to_string(n++);
    return std::make_unique<DriveHarness>(cfg, folder);
  }
  // READ CAPACITY answers with the last LBA, hence the + 1: 6143 means 6144 sectors. A refused
  // command gives 0, a value none of the tests expects.
  static std::uint32_t Capacity(DriveHarness& h) {
    Reply r = h.In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    return r.ok() ? qv::Be32(r.data.data()) + 1 : 0;
  }
  // D8 09 answers with a size, not a last address, so nothing is added. It stays the whole store
  // whichever zone is shown.
  static std::uint32_t Total(DriveHarness& h) {
    Reply r = h.In(Cdb(0xD8, 0x09), 8);
    return r.ok() ? qv::Be32(r.data.data()) : 0;
  }
};

TEST_F(ZonesTest, TheShownZoneIsWhatCapacityAndTransfersAddress) {
  auto h = Make(0x34170100, true, 2048);
  const std::string media = folder + "/media.img";
  EXPECT_EQ(Total(*h), kStore);
  // The visible size also stands in the USB parameter block (no LUN table: bytes 60-63).
  EXPECT_EQ(qv::Be32(h->In(Cdb(0xD4, 0, 1), 512).data.data() + 60), 6144u);

  struct Step {
    const char* name;
    bool toggle;              // D8 04 first
    std::uint32_t capacity;   // READ CAPACITY afterwards
    std::uint32_t storeFirst; // where LBA 0 lies in the store
  };
  // The steps run on one drive and build on each other. The private zone begins where the visible
  // one ends, so its LBA 0 is store sector 6144.
  const Step steps[] = {
      {"visible after start", false, 6144, 0},
      {"private after D8 04", true, 2048, 6144},
      {"visible after the second D8 04", true, 6144, 0},
      {"private again", true, 2048, 6144},
  };
  // A new seed per step: the first and third steps write the same sectors, and data left by the
  // first must not satisfy the third.
  std::uint8_t seed = 1;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.toggle) {
      ASSERT_TRUE(h->None(Cdb(0xD8, 0x04)).ok());
    }
    EXPECT_EQ(Capacity(*h), s.capacity);
    EXPECT_EQ(Total(*h), kStore);
    auto data = Pattern(1024, seed++);
    ASSERT_TRUE(h->Out(Cdb(0x2A, 0, s.capacity - 2, 0, 2), data).ok());
    // The file is read directly below, so the drive has to hand over its writes first.
    h->drive().Flush();
    // The last two sectors of the zone: for the visible zone store sector 6142, byte 3144704; for
    // the private one 6144 + 2046 = 8190, byte 4193280.
    EXPECT_EQ(FileBytes(media, (std::size_t(s.storeFirst) + s.capacity - 2) * 512, 1024), data);
    // Starts on the zone's last sector and runs one past it. In the visible zone that next sector
    // exists in the store but belongs to the private zone. The read that follows shows that the
    // refused write left the last sector alone.
    EXPECT_FALSE(h->Out(Cdb(0x2A, 0, s.capacity - 1, 0, 2), data).ok()) << "beyond the zone";
    EXPECT_EQ(h->In(Cdb(0x28, 0, s.capacity - 2, 0, 2), 1024).data, data);
  }
  // A restart shows the visible zone again; the sizes stay.
  h->Reopen();
  // The last step left the private zone showing, so the restart itself must have switched back.
  EXPECT_EQ(Capacity(*h), 6144u);
  h->drive().Pull();
  h->drive().Plug();
  EXPECT_EQ(Capacity(*h), 6144u);
  // The replug above began in the visible zone; this switch makes the next one begin in the
  // private zone.
  ASSERT_TRUE(h->None(Cdb(0xD8, 0x04)).ok());
  h->drive().Pull();
  h->drive().Plug();
  EXPECT_EQ(Capacity(*h), 6144u);
}

TEST_F(ZonesTest, NewSizesOpenTheWholeStoreUntilTheNextSwitch) {
  struct Case {
    const char* name;
    std::uint8_t lunCount;  // byte 59 of the parameter block
    std::size_t sizeAt;     // where the visible size must land
  };
  // Byte 59 of the block moves the visible size: at 0 it lands at byte 60, at 1 at byte 65.
  for (const Case& c : {Case{"no LUN table", 0, 60}, Case{"LUN table", 1, 65}}) {
    SCOPED_TRACE(c.name);
    auto h = Make(0x34170100, false);
    EXPECT_EQ(Capacity(*h), kStore) << "no zones: the whole store";
    std::vector<std::uint8_t> block(512, 0);
    block[59] = c.lunCount;
    ASSERT_TRUE(h->Out(Cdb(0xD3, 0, 1), block).ok());
    // 7192 + 1001 = 8193, one sector more than the store holds.
    EXPECT_FALSE(h->Out(Cdb(0xD8, 0x0A), Be32Pair(kStore - 1000, 1001)).ok()) << "larger than the store";
    EXPECT_FALSE(h->Out(Cdb(0xD8, 0x0A), Be32Pair(0, 100)).ok()) << "no visible zone";
    // 5000 + 3000 = 8000 leaves 192 sectors in neither zone, so the private zone must later report
    // 3000, not 3192.
    ASSERT_TRUE(h->Out(Cdb(0xD8, 0x0A), Be32Pair(5000, 3000)).ok());
    auto info = h->In(Cdb(0xD4, 0, 1), 512).data;
    EXPECT_EQ(qv::Be32(&info[c.sizeAt]), 5000u);
    EXPECT_EQ(info[59], c.lunCount);
    EXPECT_EQ(Capacity(*h), kStore);
    auto data = Pattern(512, 7);
    ASSERT_TRUE(h->Out(Cdb(0x2A, 0, 5000, 0, 1), data).ok()) << "the private zone's first sector, seen whole";
    ASSERT_TRUE(h->None(Cdb(0xD8, 0x0B)).ok());
    EXPECT_EQ(Capacity(*h), kStore) << "D8 0B keeps the whole store";
    // From the whole store the switch leads to the private zone. Its LBA 0 is store sector 5000,
    // where the pattern was just written.
    ASSERT_TRUE(h->None(Cdb(0xD8, 0x04)).ok());
    EXPECT_EQ(Capacity(*h), 3000u);
    EXPECT_EQ(h->In(Cdb(0x28, 0, 0, 0, 1), 512).data, data);
    h->Reopen();
    EXPECT_EQ(Capacity(*h), 5000u) << "sizes persist";
    EXPECT_EQ(Total(*h), kStore);
  }
}

TEST_F(ZonesTest, TheRecordIsKeptAndNeverTraced) {
  auto h = Make(0x34170100, true, 1024);
  const std::vector<std::uint8_t> record = {'s', 'e', 'c', 'r', 'e', 't', '8', 'x',
                                            'h', 'i', 'n', 't', 0, 0, 0, 0};
  EXPECT_EQ(h->In(Cdb(0xD8, 0x02), 16).data, std::vector<std::uint8_t>(16, 0)) << "fresh drive: empty record";
  ASSERT_TRUE(h->Out(Cdb(0xD8, 0x03), record).ok());
  EXPECT_FALSE(h->Out(Cdb(0xD8, 0x03), std::vector<std::uint8_t>(15, 1)).ok()) << "not a record";
  // Also shows that the refused 15-byte write did not disturb the stored record.
  EXPECT_EQ(h->In(Cdb(0xD8, 0x02), 16).data, record);
  // Other lengths keep answering the LUN status.
  ASSERT_TRUE(h->None(Cdb(0xD8, 0x0D, 0x01000000)).ok());
  // The transfer length picks the answer: 16 bytes return the record, 512 the LUN status, whose
  // byte 2 shows the write protection just set with D8 0D.
  EXPECT_EQ(h->In(Cdb(0xD8, 0x02), 512).data[2] & 0x80, 0x80);
  h->Reopen();
  EXPECT_EQ(h->In(Cdb(0xD8, 0x02), 16).data, record) << "kept across restarts";
  // Brings trace.txt up to date before it is read from disk.
  h->drive().Flush();
  for (const auto& e : h->drive().trace())
    if (e.cdb[0] == 0xD8 && e.cdb[1] == 0x03) {
      // The mask keeps the length of the data and replaces every byte with an asterisk.
      EXPECT_EQ(e.data, std::vector<std::uint8_t>(e.data.size(), '*'));
    }
  std::ifstream in(folder + "/trace.txt");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The command itself must be in the trace; otherwise the missing password bytes would prove
  // nothing.
  EXPECT_NE(text.find("D803"), std::string::npos);
  EXPECT_EQ(text.find("736563726574"), std::string::npos) << "the password's bytes in hex";
}

TEST_F(ZonesTest, WriteProtectAlsoStandsInInfoByte121) {
  auto h = Make(0x34170100, false);
  // On, off and on again, so that both setting and clearing are seen to reach the byte.
  for (std::uint8_t on : {1, 0, 1}) {
    // The flag belongs in the top byte of the 32-bit field: 1 << 24 is 0x01000000.
    ASSERT_TRUE(h->None(Cdb(0xD8, 0x0D, std::uint32_t(on) << 24)).ok());
    EXPECT_EQ(h->In(Cdb(0xD4, 0, 1), 512).data[121], on);
  }
}

TEST_F(ZonesTest, OtherPlatformsRefuseTheZoneCommands) {
  auto h = Make(0x31851109, false);
  EXPECT_FALSE(h->In(Cdb(0xD8, 0x09), 8).ok());
  EXPECT_FALSE(h->Out(Cdb(0xD8, 0x0A), Be32Pair(100, 100)).ok());
  EXPECT_FALSE(h->None(Cdb(0xD8, 0x04)).ok());
  EXPECT_FALSE(h->In(Cdb(0xD8, 0x02), 16).ok());
  EXPECT_FALSE(h->Out(Cdb(0xD8, 0x03), std::vector<std::uint8_t>(16, 1)).ok());
  EXPECT_TRUE(h->In(Cdb(0xD8, 0x02), 512).ok()) << "the LUN status stays";
  // None of the refused commands changed what the drive shows.
  EXPECT_EQ(Capacity(*h), kStore);
}

TEST_F(ZonesTest, WorldZonesAreChecked) {
  const auto parts = BuiltInFlashParts();
  struct Case {
    const char* json;
    bool parses;
  };
  const Case cases[] = {
      {R"({"id": "e", "chipId": "0x34170100", "flashPart": "QV29F4G08SLA", "zones": {"private": 2048}})", true},
      {R"({"id": "e", "chipId": "0x34170100", "flashPart": "QV29F4G08SLA", "zones": {"private": -1}})", false},
      {R"({"id": "e", "chipId": "0x34170100", "flashPart": "QV29F4G08SLA", "zones": 5})", false},
      {R"({"id": "e", "chipId": "0x31851109", "flashPart": "QV29F4G08SLA", "zones": {"private": 2048}})", false},
  };
  for (const auto& c : cases) {
    DriveConfig cfg;
    std::string error;
    EXPECT_EQ(ParseDriveConfig(nlohmann::json::parse(c.json), "/d", parts, cfg, error), c.parses) << c.json;
    if (!c.parses) {
      // The path handed to the parser, /d, must lead the message, followed by the key at fault.
      EXPECT_NE(error.find("/d/zones"), std::string::npos) << error;
    }
  }
  DriveConfig big = DriveHarness::DefaultConfig(0x34170100);
  big.capacitySectors = kStore;
  big.zones = true;
  big.zonePrivate = kStore;  // leaves no visible zone
  std::string error;
  // This configuration skips the parser, so Create itself has to compare the zones with the store:
  // 8192 private sectors of 8192 leave nothing visible.
  EXPECT_EQ(Drive::Create(big, dir.path() + "/big", error), nullptr);
  EXPECT_NE(error.find("do not fit"), std::string::npos) << error;
}

}  // namespace
}  // namespace emu::test
