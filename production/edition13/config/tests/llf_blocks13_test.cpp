// The data blocks of edition 1.3's low-level format: flash parameter pages worked out by hand from
// two list entries, the customization bytes, the code-swap stamp and its CRC against python3
// crcmod, the read-back check, the FDM kind, the second FDM image and the default parameter block.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "production/edition13/config/crc32_13.h"
#include "production/edition13/config/llf_blocks13.h"

namespace {

using e13::FLASH_PAGE_SETTINGS;

// Entry lines: the wide one has 40 values (ids and 35 page bytes), the narrow one 20.
const char kList[] =
    "[FLASH_LIST]\n"
    "WIDE_PART EC D5 14 B6 74 "
    "00 0F 03 0C 07 00 12 34 00 B6 00 00 00 00 00 00 00 00 00 01 00 01 02 00 C0 11 22 33 44 44 44 44 44 44 44\n"
    "NARROW_PART AD D5 94 25 44 01 1F 02 0B 06 00 05 06 00 B6 00 00 00 00 77\n"
    "[MMC_CID]\n01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n"
    "[SD_CID]\n11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20\n"
    "[MMC_CSD]\n21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30\n"
    "[SD_CSD]\n31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40\n"
    "[MMC_COMP_PARAS]\n41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 60 "
    "EE EE EE EE EE EE EE EE\n"
    "[VERSION]\n01 07\n"
    "[MMC_EXT_CSD]\n81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F 90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F A0\n"
    "[SD_COMP_PARAS]\nA1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF C0 "
    "EE EE EE EE EE EE EE EE\n"
    "[MULPAGE_WRITE_CMD_SET]\n80 11 81 10 70 F1 00 00 00 00\n"
    "[MULPAGE_READ_CMD_SET]\n00 30 05 E0 70 78 00 00 00 00\n"
    "[MULPAGE_CB_CMD_SET]\n00 35 85 10 70 55 00 00 00 00\n"
    "[MULBLOCK_ERASE_CMD_SET]\n60 60 D0 70 00 F1 00 00 00 00\n"
    "[SD_SCR]\nC1 C2 C3 C4 C5 C6 C7 C8\n"
    "[SD_SIZE_OF_PROTECTED_AREA]\n0A 0B 0C 0D\n"
    "[SD_EXT_CSD]\nD1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB DC DD DE DF E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF F0\n";

// What every page holds outside bytes 0 to 39: the sections as the list gives them, the trailer.
std::vector<int> Expected(const std::vector<int>& head, int secondChannel, int flashCount) {
  std::vector<int> p(512, 0x30);
  for (std::size_t i = 0; i < head.size(); ++i) p[i] = head[i];
  auto run = [&](int at, int first, int count) {
    for (int i = 0; i < count; ++i) p[at + i] = first + i;
  };
  run(32, 0x01, 16);   // MMC CID
  run(48, 0x11, 16);   // SD CID
  run(64, 0x21, 16);   // MMC CSD
  run(80, 0x31, 16);   // SD CSD
  run(96, 0x41, 32);   // MMC compatibility, first 32
  p[128] = 0x01;
  p[129] = 0x07;
  run(144, 0x81, 32);  // MMC EXT CSD
  run(176, 0xA1, 32);  // SD compatibility, first 32
  const int rows[4][10] = {{0x80, 0x11, 0x81, 0x10, 0x70, 0xF1},
                           {0x00, 0x30, 0x05, 0xE0, 0x70, 0x78},
                           {0x00, 0x35, 0x85, 0x10, 0x70, 0x55},
                           {0x60, 0x60, 0xD0, 0x70, 0x00, 0xF1}};
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 10; ++i) p[208 + 16 * r + i] = rows[r][i];
  run(272, 0xC1, 8);
  p[288] = 0x0A;
  p[289] = 0x0B;
  p[290] = 0x0C;
  p[291] = 0x00;
  run(304, 0xD1, 32);
  p[508] = 0xA5;
  p[509] = secondChannel;
  p[510] = 0x5A;
  p[511] = flashCount;
  return p;
}

class FlashPage13Test : public ::testing::Test {
 protected:
  void SetUp() override {
    detail_ = std::make_unique<FLASH_LIST_DETAIL>();
    detail_->widest = 0;  // a fresh list: its widest line sets the width
    prodcfg::ParseFlashListText(kList, nullptr, detail_.get());
    ASSERT_EQ(detail_->entryCount, 2);
    ASSERT_EQ(detail_->widest, 40);
  }
  std::unique_ptr<FLASH_LIST_DETAIL> detail_;
};

// Bytes 0 to 39 of the wide entry: its 35 values, then 0 up to the list's width.
std::vector<int> WideHead() {
  std::vector<int> h = {0x00, 0x0F, 0x03, 0x0C, 0x07, 0x00, 0x12, 0x34, 0x00, 0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,
                        0x00, 0x01, 0x02, 0x00, 0xC0, 0x11, 0x22, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44};
  h.resize(40, 0);
  return h;
}
// The narrow entry: 15 values, zeros from byte 15 to byte 39.
std::vector<int> NarrowHead() {
  std::vector<int> h = {0x01, 0x1F, 0x02, 0x0B, 0x06, 0x00, 0x05, 0x06, 0x00, 0xB6, 0, 0, 0, 0, 0x77};
  h.resize(40, 0);
  return h;
}

TEST_F(FlashPage13Test, PagesWorkedOutByHand) {
  struct Case {
    const char* name;
    int entry;
    FLASH_PAGE_SETTINGS s;
    std::vector<std::pair<int, int>> changes;  // (byte, value) over the list's head and sections
    std::vector<int> head;
  };
  auto settings = [](DWORD chip, int second, int count) {
    FLASH_PAGE_SETTINGS s;
    s.chipId = chip;
    s.secondChannel = second;
    s.flashCount = count;
    return s;
  };
  std::vector<Case> cases;
  {
    // 3185: bytes 25-31 cleared; "Manual Set" puts 125 tenths into bytes 6 (high) and 7 (low).
    Case c{"wide 3185 manual spare", 0, settings(0x31851109, 0, 1), {}, WideHead()};
    c.s.rsaList = "Manual Set";
    c.s.spareTenths = 125;
    c.changes = {{6, 0x00}, {7, 0x7D}, {25, 0}, {26, 0}, {27, 0}, {28, 0}, {29, 0}, {30, 0}, {31, 0}};
    cases.push_back(c);
  }
  {
    // 3417: byte 24 gets 0x20 (UseExtKey) and 0x90 (pre-run test on); another letter case of
    // "Manual Set" keeps the list's spare bytes; byte 22 from INTERLEAVE_ON, no adjustment as
    // byte 19 is 0.
    Case c{"narrow 3417", 1, settings(0x34170200, 1, 2), {}, NarrowHead()};
    c.s.useExtKey = 1;
    c.s.enPreRw = 1;
    c.s.enPreRwTest = 1;
    c.s.rsaList = "manual set";
    c.s.spareTenths = 125;
    c.s.interleave = true;
    c.s.interleavePara = "1";
    c.s.interleaveOn = "2";
    c.changes = {{24, 0xB0}, {22, 0x02}};
    cases.push_back(c);
  }
  {
    // Interleave adjustment with one channel (bytes 19, 21 set, 22 = 2): byte 21 cleared, the
    // sixth value of each command-set row 0xF1/0x78 -> 0x70, byte 9 0xB6 -> 0xB2. The pre-run
    // rule without its test clears bit 7 of byte 24; the customization block goes in last.
    Case c{"wide 3185 interleave customized", 0, settings(0x31850801, 0, 2), {}, WideHead()};
    c.s.interleave = true;
    c.s.interleavePara = "0";
    c.s.interleaveOn = "5";
    c.s.enPreRw = 1;
    c.s.customization = {1, 0x31, 0x31, 0x21, 0x21, 0x2D, 0x2D, 0x2D, 0x2D};
    c.changes = {{21, 0},   {213, 0x70}, {229, 0x70}, {261, 0x70}, {9, 0xB2},   {24, 0x40},  {25, 0},
                 {26, 0},   {27, 0},     {28, 0},     {29, 0},     {30, 0},     {31, 0},     {101, 0x2D},
                 {117, 0x2D}, {181, 0x2D}, {197, 0x2D}, {190, 0x31}, {205, 0x31}, {110, 0x21}, {125, 0x21}};
    cases.push_back(c);
  }
  {
    // Two channels: INTERLEAVE_ON 0 makes byte 22 zero, so no adjustment; the adjustment off
    // (interleave marker) leaves byte 22 as listed in the next case.
    Case c{"wide 3185 two channels", 0, settings(0x31851109, 1, 2), {}, WideHead()};
    c.s.interleave = true;
    c.s.interleavePara = "1";
    c.s.interleaveOn = "0";
    c.changes = {{22, 0}, {25, 0}, {26, 0}, {27, 0}, {28, 0}, {29, 0}, {30, 0}, {31, 0}};
    cases.push_back(c);
  }
  {
    // One flash: no adjustment although the factors would call for it; a block switched off
    // changes nothing.
    Case c{"wide 3185 one flash", 0, settings(0x31851109, 0, 1), {}, WideHead()};
    c.s.interleave = true;
    c.s.interleavePara = "1";
    c.s.interleaveOn = "2";
    c.s.customization = {0, 0x31, 0x31, 0x31, 0x31, 0x2D, 0x2D, 0x2D, 0x2D};
    c.changes = {{25, 0}, {26, 0}, {27, 0}, {28, 0}, {29, 0}, {30, 0}, {31, 0}};
    cases.push_back(c);
  }
  {
    // 3417 keeps bytes 25-27 of the list; bytes 28-31 are cleared on every platform.
    Case c{"wide 3417", 0, settings(0x34170100, 0, 1), {}, WideHead()};
    c.changes = {{28, 0}, {29, 0}, {30, 0}, {31, 0}};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> want = Expected(c.head, c.s.secondChannel, c.s.flashCount);
    for (auto [at, value] : c.changes) want[at] = value;
    BYTE page[512];
    e13::BuildFlashParamPage(*detail_, c.entry, c.s, page);
    for (int i = 0; i < 512; ++i) EXPECT_EQ(page[i], want[i]) << "byte " << i;
  }
}

TEST(Crc13Test, Crc32OfAbc) { EXPECT_EQ(e13::Crc32(reinterpret_cast<const uint8_t*>("abc"), 3), 0x352441C2u); }

std::string Python() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const std::string probe = std::string(candidate) + " -c 'import crcmod, zlib' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return candidate;
  }
  return "";
}

std::string RunPython(const std::string& python, const std::string& script) {
  const std::string path = ::testing::TempDir() + "crc13.py";
  std::ofstream(path) << script;
  std::string out;
  if (FILE* p = popen((python + " " + path).c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, p) != nullptr) out += line;
    pclose(p);
  }
  return out;
}

std::vector<BYTE> Image2048() {
  std::vector<BYTE> image(2048);
  uint32_t x = 12345;
  for (auto& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<BYTE>(x >> 16);
  }
  return image;
}

TEST(CodeSwap13Test, CrcAndStampAgainstCrcmod) {
  const std::string python = Python();
  if (python.empty()) GTEST_SKIP() << "python3 with crcmod is not installed";
  std::vector<BYTE> image = Image2048();
  const std::string path = ::testing::TempDir() + "codeswap13.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 2048);
  const std::string script =
      "import crcmod\n"
      "d = bytearray(open('" + path + "', 'rb').read())\n"
      "f = crcmod.mkCrcFun(0x11021, initCrc=0x4ABA, rev=False, xorOut=0)\n"
      "a = bytearray(d); a[506] = a[507] = 0xFF\n"
      "b = bytearray(d[:1536]); b[506] = b[507] = 0xFF\n"
      "for i in range(368, 498): b[i] = 0xFF\n"
      "print('%04X %04X' % (f(bytes(a)), f(bytes(b))))\n";
  const std::string out = RunPython(python, script);
  ASSERT_EQ(out.size(), 10u) << out;
  const unsigned whole = std::stoul(out.substr(0, 4), nullptr, 16);
  const unsigned stampless = std::stoul(out.substr(5, 4), nullptr, 16);
  EXPECT_EQ(e13::CodeSwapCrc(image.data(), 2048), whole);

  // The stamp is outside the read-back check: a 1536-byte read carrying the CRC computed with
  // 0xFF in the stamp fields passes whatever the stamp holds.
  e13::CODESWAP_STAMP stamp;
  stamp.configName = std::string(40, 'N');
  stamp.llfTime = 0x65A1B2C3;
  stamp.flashPartNumber = "QV29F4G08SLA";
  stamp.toolVersion = "QV47XX_MRX";
  stamp.codeBankVersion = "C070213A_F070213A";
  std::vector<BYTE> stamped = image;
  e13::StampCodeSwap(stamped.data(), stamp);
  stamped[506] = static_cast<BYTE>(stampless >> 8);
  stamped[507] = static_cast<BYTE>(stampless);
  EXPECT_TRUE(e13::CodeSwapReadBackMatches(stamped.data(), 1536));
  stamped[100] ^= 0x01;
  EXPECT_FALSE(e13::CodeSwapReadBackMatches(stamped.data(), 1536));
  stamped[100] ^= 0x01;

  // The stamp's fields.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(stamped[368 + i], 'N') << i;  // 40 characters: no zero
  EXPECT_EQ(stamped[400], 0xC3);
  EXPECT_EQ(stamped[401], 0xB2);
  EXPECT_EQ(stamped[402], 0xA1);
  EXPECT_EQ(stamped[403], 0x65);
  for (int i = 404; i < 416; ++i) EXPECT_EQ(stamped[i], 0) << i;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&stamped[416])), "QV29F4G08SLA");
  EXPECT_EQ(stamped[416 + 12], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&stamped[448])), "QV47XX_MRX");
  EXPECT_EQ(std::memcmp(&stamped[480], "C070213A_F070213A\0", 18), 0);
  for (int i : {0, 367, 498, 505, 508, 2047}) EXPECT_EQ(stamped[i], image[i]) << i;
}

TEST(Fdm13Test, KindAgainstPageByte4) {
  struct Case {
    int kind, byte4;
    bool fits;
  } cases[] = {{2, 7, true}, {1, 7, false}, {1, 6, true}, {2, 6, false}, {0xFF, 7, true},
               {0xFF, 6, true}, {5, 5, true}, {0, 7, false}};
  for (const Case& c : cases)
    EXPECT_EQ(e13::FdmKindFits(static_cast<BYTE>(c.kind), static_cast<BYTE>(c.byte4)), c.fits)
        << c.kind << " " << c.byte4;
}

TEST(Fdm13Test, SecondImageByPageByte19) {
  std::vector<BYTE> combined(53248);
  for (std::size_t i = 0; i < combined.size(); ++i) combined[i] = static_cast<BYTE>(i / 512 + 1);
  struct Part {
    std::size_t from, count;
  };
  struct Case {
    int byte19;
    std::vector<Part> parts;
  } cases[] = {{1, {{0, 2048}, {2048, 6144}, {0, 2048}, {2048, 6144}, {16384, 12288}}},
               {0, {{0, 2048}, {2048, 2048}, {0, 2048}, {2048, 2048}, {8192, 20480}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte19);
    std::vector<BYTE> want;
    for (const Part& p : c.parts) want.insert(want.end(), combined.begin() + p.from, combined.begin() + p.from + p.count);
    ASSERT_EQ(want.size(), 28672u);
    std::vector<BYTE> second(28672, 0xEE);
    e13::BuildSecondFdmImage(combined.data(), static_cast<BYTE>(c.byte19), second.data());
    EXPECT_EQ(second, want);
  }
}

TEST(DefaultParamBlock13Test, FieldsOverTheTemplate) {
  struct Case {
    int maxCurrent;
    int byte122;
    bool removable;
  } cases[] = {{501, 0xFA, true}, {-3, 0xFF, false}, {200, 100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxCurrent);
    e13::DEFAULT_PARAM_SETTINGS s;
    s.usbAddress = 0x0A;
    s.removable = c.removable;
    s.capacity = 0x00F3C000;
    s.timeout = 0x1234;
    s.maxCurrent = c.maxCurrent;
    const BYTE led[7] = {0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96};
    std::memcpy(s.led, led, 7);
    BYTE block[512];
    std::memset(block, 0xEE, sizeof block);
    e13::BuildDefaultParamBlock(s, block);
    std::vector<int> want(512, 0);
    const int head[] = {0x03, 0xFC, 0x5A, 0x2C, 0x3B, 0x7D};
    for (int i = 0; i < 6; ++i) want[i] = head[i];
    for (int i = 0; i < 7; ++i) want[6 + i] = "QELVORA"[i];
    for (int i = 0; i < 4; ++i) want[14 + i] = "1.00"[i];
    want[18] = '0';
    want[19] = 'A';
    want[59] = c.removable ? 0x00 : 0x80;
    want[60] = 0x00;
    want[61] = 0xF3;
    want[62] = 0xC0;
    want[63] = 0x00;
    for (int i = 0; i < 9; ++i) want[77 + i] = "USB Drive"[i];
    want[120] = 0x34;
    want[122] = c.byte122;
    // LED setting bytes 1 to 6: the first six of the seven.
    for (int i = 0; i < 6; ++i) want[123 + i] = 0x90 + i;
    for (int i = 0; i < 512; ++i) EXPECT_EQ(block[i], want[i]) << "byte " << i;
  }
}

}  // namespace
