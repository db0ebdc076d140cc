// The code-bank erase on the emulated bench: the full sequence of mode 1, each failing command
// with its error number, and the chips the erase image is not written for.
#include <gtest/gtest.h>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/bench.h"
#include "flashprobe/usb_scan.h"

namespace fptest {
namespace {

using qvtest::DriveJson;
using qvtest::HubJson;
using qvtest::kRootHub;
using qvtest::Ports;

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

class CodeBankErase : public Bench {
 protected:
  void Prepare(const std::string& chip, json faults) {
    json extra = {{"trace", true}, {"jobMs", 300}};
    if (!faults.is_null()) extra["faults"] = {{"commands", faults}};
    if (dlg && dlg->m_hWnd) dlg->DestroyWindow();
    ui.reset();
    dlg.reset();
    flashprobe::ResetScanState();
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                      HubJson(kHubA, 0, 1, Ports(4, {{1, DriveJson("E1", chip, extra)}}))}));
    Open();
    ASSERT_TRUE(ui->Press(IDC_RESCAN));
    Select(1);
    // What Get Info would have read of the chip.
    Page().m_devices[1].chipId = std::stoul(chip, nullptr, 16);
    DriveAt(1, 1)->ClearTrace();
  }
  int Sent(std::uint8_t opcode) {
    int n = 0;
    for (const auto& e : DriveAt(1, 1)->trace()) n += !e.cdb.empty() && e.cdb[0] == opcode ? 1 : 0;
    return n;
  }
};

TEST_F(CodeBankErase, ModeOneErasesTheGoodBlocksAndDismounts) {
  // EraseAllByCodeBank is mode 1 under its own name.
  for (bool byName : {false, true}) {
    SCOPED_TRACE(byName);
    Prepare("0x31850801", nullptr);
    EXPECT_TRUE(byName ? Page().EraseAllByCodeBank() : Page().EraseWithCodeBank(1));
    std::vector<int> order;
    for (const auto& e : DriveAt(1, 1)->trace())
      if (!e.cdb.empty() && e.cdb[0] != 0xC1 && e.cdb[0] != 0x25) order.push_back(e.cdb[0] << 8 | e.cdb[5]);
    EXPECT_EQ(order, (std::vector<int>{0xDF01, 0xDE00, 0xDF00, 0xC200, 0xC602, 0xDF01}));
    EXPECT_GE(Sent(0x25), 1);
  }
}

TEST_F(CodeBankErase, EachFailingCommandHasItsError) {
  struct Case {
    int error;
    json faults;
  } cases[] = {
      {10, json::array({{{"opcode", "0xDF"}, {"kind", "transport"}, {"count", 1}}})},
      {11, json::array({{{"opcode", "0xDE"}, {"kind", "transport"}, {"count", 1}}})},
      {12, json::array({{{"opcode", "0xDF"}, {"kind", "transport"}, {"skip", 1}, {"count", 1}}})},
      {13, json::array({{{"opcode", "0xC6"}, {"kind", "transport"}, {"count", 1}}})},
      {14, json::array({{{"opcode", "0x25"}, {"kind", "transport"}, {"count", 0}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Prepare("0x31850801", c.faults);
    EXPECT_FALSE(Page().EraseWithCodeBank(1));
    EXPECT_EQ(Info(), std::string("Error Message\r\n") + CPropertyPageFlashTest::TestErrorText(c.error));
  }
}

TEST_F(CodeBankErase, OtherChipsAndAMissingImageSendNothing) {
  Prepare("0x31851109", nullptr);
  EXPECT_FALSE(Page().EraseWithCodeBank(0));
  EXPECT_EQ(Info(), "Error Message\r\nWrite Erase CodeBank Fail !!");
  EXPECT_TRUE(DriveAt(1, 1)->trace().empty());

  Page().m_devices[1].chipId = 0x31850801;
  std::filesystem::remove(work / "CodeBank" / "3185B_ERASE_070213A.bin");
  EXPECT_FALSE(Page().EraseWithCodeBank(0));
  EXPECT_TRUE(DriveAt(1, 1)->trace().empty());
}

}  // namespace
}  // namespace fptest

namespace fptest {
namespace {

TEST_F(CodeBankErase, GetInfoOfABlankDriveKeepsTheEraseImagesErrorInView) {
  // No parameter block, and the erase image is not one for this chip: Get Info ends with error 11.
  Prepare("0x31851109", nullptr);
  platform::ui::MessageBoxScript boxes;
  ASSERT_TRUE(ui->Press(IDC_GET_INFO));
  EXPECT_EQ(Info(), "Error Message\r\nWrite Erase CodeBank Fail !!");
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(Sent(0xDE), 0);
}

}  // namespace
}  // namespace fptest
