// The low-level format's parameter block, byte for byte against blocks worked out here from the
// block's layout rules, its card-size grading and its transfer form.
#include "production/step/llf_param_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "production/config/tool_settings.h"
#include "testing/production/run/dialog_access.h"
#include "production/run/res/resources.h"

namespace {

using Block = std::array<BYTE, 512>;

constexpr const char* kPart = "QV29F4G08SLA";

// One list file with one entry: value 5 + k is 0x40 + k (byte 18 and the exponents set per test),
// every section value its own recognisable byte.
struct ListFile {
  std::unique_ptr<FLASH_LIST_DETAIL> d = std::make_unique<FLASH_LIST_DETAIL>();
  ListFile() {
    std::strcpy(d->partNames[0], kPart);
    d->entryCount = 1;
    d->widest = kFlashEntryValues;
    for (int k = 0; k < kFlashEntryValues - 5; ++k) d->values[0][5 + k] = 0x40 + k;
    Value(2, 2);   // 4 sectors per page
    Value(3, 10);  // 1024 blocks per chip
    Value(4, 6);   // 64 pages per block
    Value(6, 0), Value(7, 24);
    Value(9, 0), Value(18, 0), Value(19, 0), Value(21, 0), Value(22, 0);
    for (int i = 0; i < 16; ++i) d->mmcCid[i] = 0x10 + i, d->sdCid[i] = 0x20 + i, d->mmcCsd[i] = 0x30 + i,
                                 d->sdCsd[i] = 0x50 + i;
    for (int i = 0; i < 32; ++i) d->mmcCompParams[i] = 0x60 + i, d->mmcExtCsd[i] = 0x90 + i,
                                 d->sdCompParams[i] = 0xB0 + i, d->sdExtCsd[i] = 0xD0 + i;
    d->version[0] = 0x01, d->version[1] = 0x02;
    for (int s = 0; s < 4; ++s)
      for (int i = 0; i < 10; ++i) d->commandSets[s][i] = 0x80 + s * 16 + i;
    for (int i = 0; i < 8; ++i) d->sdScr[i] = 0xC0 + i;
    for (int i = 0; i < 4; ++i) d->sdProtectedAreaSize[i] = 0xC8 + i;
  }
  void Value(int byte, int v) { d->values[0][5 + byte] = v; }
};

// The block the layout rules give for the list file above, before the per-test adjustments:
// filler, entry values in 0-31, the sections at their offsets, the fixed figures.
Block ExpectedBase(const ListFile& f, bool p3185, int dual, int count) {
  Block b;
  b.fill(0x30);
  for (int k = 0; k < 32; ++k) b[k] = static_cast<BYTE>(f.d->values[0][5 + k]);
  auto put = [&b](int at, const int32_t* v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<BYTE>(v[i]);
  };
  put(32, f.d->mmcCid, 16), put(48, f.d->sdCid, 16), put(64, f.d->mmcCsd, 16), put(80, f.d->sdCsd, 16);
  put(96, f.d->mmcCompParams, 32), put(128, f.d->version, 2), put(144, f.d->mmcExtCsd, 32);
  put(176, f.d->sdCompParams, 32);
  for (int s = 0; s < 4; ++s) put(208 + 16 * s, f.d->commandSets[s], 10);
  put(272, f.d->sdScr, 8), put(288, f.d->sdProtectedAreaSize, 4), put(304, f.d->sdExtCsd, 32);
  if (p3185) b[25] = b[26] = b[27] = 0;
  b[28] = b[29] = b[30] = b[31] = 0;
  b[291] = 0;
  b[508] = 0xA5, b[509] = static_cast<BYTE>(dual), b[510] = 0x5A, b[511] = static_cast<BYTE>(count);
  return b;
}

class LlfParamBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ToolSettings = TOOL_SETTINGS{};
    ports = std::make_unique<PORT_TABLE>();
    port().nFlashMatched = 1;
    port().nFlashCount = 1;
    port().nMatchedEntryIndex = 0;
    port().dwChipId = 0x31851109;
    cfg.FLASH_PART_NUMBER = kPart;
    cfg.INTERLEAVE_ON = "0";
    cfg.INTERLEAVE_PARA = "0";
    cfg.CONTROLLER_TYPE = "QV4764";
    sources.detail = list.d.get();
    sources.message = [this](const char* text) { messages.push_back(text); };
  }
  int Build() { return BuildLlfParamBlock(port(), cfg, saved, sources, block.data()); }

  ListFile list;
  std::unique_ptr<PORT_TABLE> ports = std::make_unique<PORT_TABLE>();
  PORT_RECORD& port() { return (*ports)[1]; }
  PRODUCTION_CONFIG cfg;
  CString saved{"0"};
  LLF_BLOCK_SOURCES sources;
  Block block{};
  std::vector<std::string> messages;
};

TEST_F(LlfParamBlockTest, PlatformBlocksByteForByte) {
  struct Case {
    DWORD chip;
    int count;
    int dual;
    BYTE b202;  // SD_COMP value at 202 before the fixed figures
  } cases[] = {
      {0x31851109, 1, 0, 0x30}, {0x31851109, 4, 0, 0x10}, {0x31851109, 5, 1, 0x0F},
      {0x31851109, 8, 0, 0x05}, {0x31850801, 12, 0, 0x30}, {0x34170100, 2, 0, 0x30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chip) + " x" + std::to_string(c.count));
    SetUp();
    port().dwChipId = c.chip;
    port().nFlashCount = c.count;
    port().nWordMode = c.dual;
    list.d->sdCompParams[202 - 176] = c.b202;
    const bool p3185 = (c.chip >> 16) == 0x3185;
    ASSERT_EQ(Build(), 0);
    Block want = ExpectedBase(list, p3185, c.dual, c.count);
    if (!p3185) want[122] = want[202] = 8, want[124] = want[204] = 0xDA;
    if (p3185 && c.count > 3) {
      want[181] = 0x2D;
      if (c.count >= 8) want[202] = 8;
      else if (want[202] > 15) want[202] = 0x18;
    }
    for (int i = 0; i < 512; ++i) EXPECT_EQ(block[i], want[i]) << "byte " << i;
    // The first decimal digit of the flash count.
    EXPECT_EQ(cfg.NUMBER_OF_FLASH, std::to_string(c.count).substr(0, 1).c_str());
  }
  // A 3417 drive switched WL on for good: a later 3185 block carries the WL figures too.
  EXPECT_EQ(g_ToolSettings.WL, 1);
  port().dwChipId = 0x31851109;
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(block[122], 8); EXPECT_EQ(block[124], 0xDA); EXPECT_EQ(block[204], 0xDA);
}

TEST_F(LlfParamBlockTest, GroupTable) {
  struct Case {
    int b18, b9, dual, want18, want354;  // want354 -1: stays filler
  } cases[] = {
      {1, 0, 0, 3, 1},       {1, 0, 1, 3, 2},      {1, 0x40, 1, 3, 1},    {4, 0, 0, 12, 1},
      {64, 0, 0, 192, 1},    {3, 0, 0, 3, 1},      {192, 0, 1, 192, 2},   {5, 0, 0, 15, 2},
      {80, 0, 1, 240, 4},    {51, 0, 0, 51, 2},    {240, 0x40, 1, 240, 2}, {21, 0, 0, 63, 3},
      {84, 0, 1, 252, 6},    {207, 0, 0, 207, 3},  {252, 0, 1, 252, 6},   {7, 0, 0, 7, 0},
      {2, 0, 1, 2, 0},       {0, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.b18) + " dual " + std::to_string(c.dual));
    SetUp();
    list.Value(18, c.b18);
    list.Value(9, c.b9);
    port().nWordMode = c.dual;
    ASSERT_EQ(Build(), 0);
    EXPECT_EQ(block[18], c.want18);
    EXPECT_EQ(block[354], c.want354 < 0 ? 0x30 : c.want354);
  }
}

TEST_F(LlfParamBlockTest, InterleaveSettings) {
  struct Case {
    int dual, count, level;
    const char* para;
    const char* on;
    int b18, b19, b21, b22;
    bool scanDefault;
    const char* saved;
    int want21, want22;
    bool twoPlaneDropped;
  } cases[] = {
      // Single channel, several chips: INTERLEAVE_ON into byte 22 (only without a group map).
      {0, 2, 2, "1", "2", 0, 1, 1, 0, false, "0", 0, 2, true},
      {0, 2, 2, "1", "1", 0, 1, 1, 0, false, "0", 1, 1, false},
      {0, 2, 2, "1", "2", 1, 1, 1, 0, false, "0", 1, 0, false},
      {0, 2, 1, "0", "3", 0, 1, 1, 0, false, "0", 1, 1, false},
      {0, 2, 2, "0", "3", 0, 1, 1, 0, false, "0", 0, 2, true},
      {0, 1, 2, "1", "2", 0, 1, 1, 0, false, "0", 1, 0, false},
      // Dual channel needs more than 3 chips; any nonzero byte 22 drops byte 21.
      {1, 4, 1, "1", "1", 1, 1, 1, 0, false, "0", 0, 1, true},
      {1, 3, 1, "1", "1", 0, 1, 1, 0, false, "0", 1, 0, false},
      {1, 4, 0, "0", "0", 0, 1, 1, 0, false, "0", 1, 0, false},
      // ScanDefault: only with a saved choice other than "0".
      {0, 2, 2, "1", "2", 0, 1, 1, 0, true, "0", 1, 0, false},
      {0, 2, 2, "1", "2", 0, 1, 1, 0, true, "2", 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    SetUp();
    port().nWordMode = c.dual, port().nFlashCount = c.count, port().nInterleave = c.level;
    cfg.INTERLEAVE_PARA = c.para, cfg.INTERLEAVE_ON = c.on;
    list.Value(18, c.b18), list.Value(19, c.b19), list.Value(21, c.b21), list.Value(22, c.b22);
    list.d->commandSets[0][5] = 0xF1, list.d->commandSets[2][5] = 0xF1, list.d->commandSets[3][5] = 0x22;
    sources.scanDefault = c.scanDefault;
    saved = c.saved;
    ASSERT_EQ(Build(), 0);
    EXPECT_EQ(block[21], c.want21);
    EXPECT_EQ(block[22], c.want22);
    EXPECT_EQ(block[213], c.twoPlaneDropped ? 0x70 : 0xF1);
    EXPECT_EQ(block[245], c.twoPlaneDropped ? 0x70 : 0xF1);
    EXPECT_EQ(block[261], 0x22);
    EXPECT_EQ(saved, "0");
  }
}

TEST_F(LlfParamBlockTest, SavedInterleaveChoiceGoesToOnePortOnly) {
  sources.scanDefault = true;
  saved = "2";
  port().nFlashCount = 2;
  cfg.INTERLEAVE_PARA = "1", cfg.INTERLEAVE_ON = "2";
  list.Value(19, 1), list.Value(21, 1);
  std::vector<Block> blocks(8);
  std::vector<std::thread> threads;
  for (auto& b : blocks)
    threads.emplace_back([&, p = &b] {
      PORT_RECORD& mine = (*ports)[2 + static_cast<int>(p - blocks.data())];
      mine.nFlashMatched = 1, mine.nFlashCount = 2, mine.nInterleave = 2, mine.dwChipId = 0x31851109;
      EXPECT_EQ(BuildLlfParamBlock(mine, cfg, saved, sources, p->data()), 0);
    });
  for (auto& t : threads) t.join();
  int applied = 0;
  for (auto& b : blocks) applied += b[22] == 2;
  EXPECT_EQ(applied, 1);
}

// The interleave choice a freshly built main dialog holds is "0": with ScanDefault on, no port of the
// first run after a start gets the interleave settings, as no later port of a run does.
TEST_F(LlfParamBlockTest, AFreshDialogsInterleaveChoiceLeavesScanDefaultPortsAlone) {
  platform::ui::EnsureApplication();
  RegisterProductionToolResources();
  auto dlg = std::make_unique<TestProductionToolDlg>();
  sources.scanDefault = true;
  port().nFlashCount = 2, port().nInterleave = 2;
  cfg.INTERLEAVE_PARA = "1", cfg.INTERLEAVE_ON = "2";
  list.Value(19, 1), list.Value(21, 1), list.Value(22, 0);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(BuildLlfParamBlock(port(), cfg, dlg->m_runInterleave, sources, block.data()), 0);
    EXPECT_EQ(block[21], 1) << run;
    EXPECT_EQ(block[22], 0) << run;
  }
}

TEST_F(LlfParamBlockTest, RefusalCodes) {
  cfg.FLASH_PART_NUMBER = "QV29F4G08SLa";
  EXPECT_EQ(Build(), 2);
  SetUp();
  port().nInterleave = 1, cfg.INTERLEAVE_ON = "2";
  EXPECT_EQ(Build(), 47);
  SetUp();
  port().nInterleave = 0, cfg.INTERLEAVE_ON = "3";
  EXPECT_EQ(Build(), 0);
  for (DWORD chip : {0x31851109u, 0x31850801u, 0x34170100u}) {
    SetUp();
    port().dwChipId = chip, port().nWordMode = 1;
    list.Value(2, 3), list.Value(4, 7);
    EXPECT_EQ(Build(), chip == 0x34170100 ? 0 : 98) << chip;
  }
  EXPECT_EQ(messages, std::vector<std::string>(2, "DO NOT SUPPORT 4K PAGE MLC DUAL MODE !!!"));
  // With MIXEDFLASH the port's own block stands and the part name is not compared.
  SetUp();
  sources.mixedFlash = true;
  cfg.FLASH_PART_NUMBER = "other";
  std::memset(port().FlashParamBlock, 0x11, 512);
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(block[0], 0x11); EXPECT_EQ(block[354], 0x11); EXPECT_EQ(block[28], 0); EXPECT_EQ(block[510], 0x5A);
}

TEST_F(LlfParamBlockTest, ManualSpareAreaAndStoredPage) {
  sources.manualRsa = true;
  cfg.spareAreaTenths = 0x123;
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(block[6], 0x01); EXPECT_EQ(block[7], 0x23);
  cfg.cardSizeMode = 1;
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(block[6], 0); EXPECT_EQ(block[7], 24);

  BYTE page[512] = {};
  page[3] = 1, page[4] = 2, page[5] = 1, page[8] = 0, page[133] = 0xAA, page[149] = 0xBB, page[181] = 0xCC;
  Block before = block;
  ApplyStoredParameterPage(block.data(), page);
  EXPECT_EQ(block, before);
  page[8] = 1;
  ApplyStoredParameterPage(block.data(), page);
  EXPECT_EQ(block[21], 1); EXPECT_EQ(block[22], 2);
  EXPECT_EQ(block[213], 0xAA); EXPECT_EQ(block[245], 0xBB); EXPECT_EQ(block[261], 0xCC);
}

// The reserved-block table of a QV4752 in card-size mode 1, worked out from its rule with a FAT
// area of 100 sectors: T = 2^(b3 - b19 - b21) x N, u = S x 2048 / 2^(b2+b4+b19+b21+b22+D'),
// u += (100 + 511) / 512, R = T - 8 - N - (T/1024) x 6 - u when u < T.
TEST_F(LlfParamBlockTest, ReservedBlockTable) {
  port().dwChipId = 0x34170100;
  cfg.CONTROLLER_TYPE = "QV4752";
  cfg.cardSizeMode = 1;
  port().nFlashCount = 2;
  const int32_t sizes[8] = {64, 128, 0, 256, 512, 1024, 2048, 8};
  std::memcpy(cfg.definedCardSizes, sizes, sizeof sizes);
  std::vector<std::pair<DWORD, int>> calls;
  sources.fatArea = [&calls](DWORD sectors, int type) {
    calls.emplace_back(sectors, type);
    return 100;
  };
  sources.fatType = 2;
  // b2 = 2, b3 = 10, b4 = 6: T = 1024 x 2 = 2048 blocks of 2^8 sectors (128 KB).
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(block[320], 3);
  const int want[8] = {2048 - 8 - 2 - 12 - (512 + 1), 2048 - 22 - (1024 + 1), 0, 0, 0, 0, 0,
                       2048 - 22 - (64 + 1)};
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(block[336 + 2 * j], (want[j] >> 8) & 0xFF) << j;
    EXPECT_EQ(block[337 + 2 * j], want[j] & 0xFF) << j;
  }
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0], std::make_pair(DWORD(512 * 512), 2));
  // Dual channel, one chip: T = 1024; the channel doubles the block unit unless bit 6 of byte 9
  // takes it out.
  for (int b9 : {0, 0x40}) {
    SetUp();
    port().dwChipId = 0x34170100, cfg.CONTROLLER_TYPE = "QV4752", cfg.cardSizeMode = 1, port().nWordMode = 1;
    list.Value(9, b9);
    std::memcpy(cfg.definedCardSizes, sizes, sizeof sizes);
    ASSERT_EQ(Build(), 0);
    const int u = (b9 ? 512 : 256) + 1;
    const int first = 1024 - 8 - 1 - 6 - u;
    EXPECT_EQ(block[336], first >> 8) << b9;
    EXPECT_EQ(block[337], first & 0xFF) << b9;
  }
}

TEST(LlfGrading, Modes) {
  // b2 = 2, b4 = 6, b3 = 12, N = 1: S = 256 sectors, T = 4096 blocks.
  Block base;
  base.fill(0x30);
  base[2] = 2, base[3] = 12, base[4] = 6, base[18] = 0, base[19] = base[21] = base[22] = 0, base[509] = 0;
  base[511] = 1, base[6] = 0, base[7] = 30;
  const int32_t sizes[8] = {0, 512, 256, 0, 0, 0, 0, 0};
  BYTE memory[512] = {};
  memory[0] = 1, memory[1] = 10;  // B = 16 + 10 - 8 = 18
  auto fat = [](DWORD, int) { return 300; };
  // Candidate M: X = M x 2048 / 256 + (300 + 255) / 256; W = 4096 - 1 - 24 - X - 14.
  auto w = [](int mb) { return 4096 - 1 - 24 - (mb * 8 + 2) - 14; };
  auto perMille = [](int wv) {
    int p = wv * 1000 / 4096;
    return (4096 * p) / 1000 != wv ? p + 1 : p;
  };
  struct Case {
    int mode;
    bool manual;
    int rsa;
    int minimum;
    bool memoryRead;
    int want;
  } cases[] = {
      {1, false, 0, 0, true, perMille(w(256))},  // 512 MB does not fit below T
      {2, false, 0, 0, true, std::max(perMille(18), 30)},
      {2, true, 7, 0, true, std::max(perMille(18), 7)},
      {2, true, 900, 0, true, 900},
      {3, false, 0, 64, true, perMille(w(256))},
      {3, false, 0, 16384, true, 30},
      {1, false, 0, 0, false, 30},
      {4, false, 0, 0, true, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    Block b = base;
    LLF_GRADING_INPUT in;
    in.mode = c.mode, in.definedSizes = sizes, in.minimumSize = c.minimum, in.manualRsa = c.manual;
    in.rsaValue = c.rsa, in.fatType = 1, in.fatArea = fat;
    GradeCardSize(b.data(), c.memoryRead ? memory : nullptr, in);
    EXPECT_EQ(b[6] * 256 + b[7], c.want);
  }
  // A bad-block figure above every candidate leaves modes 1 and 3 without a size.
  memory[0] = 0xFF;
  Block b = base;
  LLF_GRADING_INPUT in;
  in.mode = 3, in.definedSizes = sizes, in.minimumSize = 1, in.fatArea = fat;
  GradeCardSize(b.data(), memory, in);
  EXPECT_EQ(b[7], 30);
}

TEST(LlfTransferForm, SwapsThreePairsAndBack) {
  Block b;
  for (int i = 0; i < 512; ++i) b[i] = static_cast<BYTE>(i);
  Block t = b;
  SwapLlfTransferBytes(t.data());
  EXPECT_EQ(t[0], 25); EXPECT_EQ(t[25], 0); EXPECT_EQ(t[1], 26); EXPECT_EQ(t[26], 1);
  EXPECT_EQ(t[8], 27); EXPECT_EQ(t[27], 8); EXPECT_EQ(t[2], 2);
  SwapLlfTransferBytes(t.data());
  EXPECT_EQ(t, b);
}

}  // namespace
