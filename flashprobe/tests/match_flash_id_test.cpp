// The one-pass flash id match over the flat lists: wildcards, candidates in file then entry order
// (16 kept, 8 offered), and when the detail tables are loaded again.
#include <gtest/gtest.h>

#include <fstream>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/bench.h"

namespace fptest {
namespace {

using qvtest::HubJson;
using qvtest::kRootHub;
using qvtest::Ports;

class MatchFlashId : public Bench {
 protected:
  void WriteList(const std::string& name, const std::string& entries) {
    std::ofstream(work / "FlashList" / name, std::ios::binary) << "[FLASH_LIST]\n" << entries;
  }
  void Start() {
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4))}));
    Open();
  }
};

TEST_F(MatchFlashId, WildcardsAndTheComparedBytes) {
  std::filesystem::remove_all(work / "FlashList");
  std::filesystem::create_directories(work / "FlashList");
  WriteList("one.txt",
            "EXACT_PART EC DC 10 95 54\n"
            "ANY_BYTE1 EC FF 00 95 00\n"
            "ANY_BYTE3 EC DC 00 FF 00\n"
            "OTHER_MAKER 98 DC 10 95 54\n"
            "AFTER_WILD EC 11 10 95 54\n");
  Start();
  struct Case {
    BYTE id[5];
    std::vector<std::string> names;
  } cases[] = {
      {{0xEC, 0xDC, 0x77, 0x95, 0x66}, {"EXACT_PART", "ANY_BYTE1", "ANY_BYTE3"}},  // bytes 2 and 4 not compared
      {{0xEC, 0x11, 0x10, 0x95, 0x54}, {"ANY_BYTE1", "AFTER_WILD"}},
      {{0xEC, 0xDC, 0x10, 0x33, 0x54}, {"ANY_BYTE3"}},
      {{0x98, 0xDC, 0x10, 0x95, 0x54}, {"OTHER_MAKER"}},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, {}},
  };
  for (const auto& c : cases) {
    bool matched = Page().MatchFlashId(c.id, 1, "");
    std::vector<std::string> got;
    for (const auto& s : Page().m_candidates)
      if (!s.empty()) got.push_back(s);
    EXPECT_EQ(got, c.names);
    EXPECT_EQ(matched, !c.names.empty());
  }
  // The chosen name sets the slot's list fields from its entry.
  const BYTE id[5] = {0xEC, 0xDC, 0x10, 0x95, 0x54};
  Page().MatchFlashId(id, 1, "ANY_BYTE3");
  EXPECT_EQ(Page().m_devices[1].listEntryIndex, 2);
}

TEST_F(MatchFlashId, SixteenCandidatesKeptEightOfferedInFileThenEntryOrder) {
  std::filesystem::remove_all(work / "FlashList");
  std::filesystem::create_directories(work / "FlashList");
  std::string a, b;
  for (int i = 0; i < 10; ++i) a += "PART_A" + std::to_string(i) + " EC DC 10 95 54\n";
  for (int i = 0; i < 7; ++i) b += "PART_B" + std::to_string(i) + " EC DC 10 95 54\n";
  WriteList("a.txt", a);
  WriteList("b.txt", b);
  Start();
  ASSERT_EQ(Page().m_index.size(), 2u);
  std::vector<std::string> expected;
  for (const auto& index : Page().m_index)
    for (int e = 0; e < index->entryCount; ++e) expected.push_back(index->partNames[e]);
  expected.resize(16);
  const BYTE id[5] = {0xEC, 0xDC, 0x10, 0x95, 0x54};
  EXPECT_TRUE(Page().MatchFlashId(id, 1, ""));
  EXPECT_EQ(std::vector<std::string>(Page().m_candidates, Page().m_candidates + 16), expected);
  // Both files matched: both detail tables are loaded.
  EXPECT_EQ(Page().m_detail.size(), 2u);
  // Matching the same id again keeps the loaded tables.
  const auto* first = Page().m_detail[0].get();
  Page().MatchFlashId(id, 1, "");
  EXPECT_EQ(Page().m_detail[0].get(), first);
  const BYTE other[5] = {0xEC, 0xDC, 0x10, 0x96, 0x54};
  Page().MatchFlashId(other, 1, "");  // no match: nothing is reloaded either
  EXPECT_EQ(Page().m_detail[0].get(), first);
}

TEST_F(MatchFlashId, TheDialogOffersTheFirstEightNonEmptyCandidates) {
  Start();
  for (int i = 0; i < 16; ++i) Page().m_candidates[i] = i == 3 ? "" : "PN" + std::to_string(20 - i);
  std::vector<std::string> items;
  platform::ui::WhenDialogShown(IDD_FLASH_PN, [&](CWnd* pn) {
    platform::ui::TestDriver d(pn);
    items = d.Items(IDC_FLASH_PN_COMBO);
    d.Press(IDOK);
  });
  CFLASHPNDialog dialog(dlg.get());
  dialog.DoModal();
  // Candidates 1-8 without the empty one, sorted by the combo box.
  EXPECT_EQ(items, (std::vector<std::string>{"PN13", "PN14", "PN15", "PN16", "PN18", "PN19", "PN20"}));
  EXPECT_EQ(Page().m_chosenPartNumber, "PN13");
}

}  // namespace
}  // namespace fptest
