// The start of edition 1.3's low-level format on scanned drives: a port with a code or an
// unmatched flash, 4K pages in dual mode on platform 3185, and the page kept with the port and the
// configuration, with the interleave marker and the customization block.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ui/test_driver.h"
#include "production/edition13/tests/scan13_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

constexpr const char* kHub1 = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";
// 4K pages: value 7 of the part's list entry is 3.
constexpr const char* k4kPart = "QV29G16G08MLA";

class Llf13Test : public Scan13Test {
 protected:
  void SetUp() override {
    Scan13Test::SetUp();
    Load(json::array({Hub(kHub1, 1,
                          {{1, Drive("L1", "0x31851109", {{"id", "l1"}, {"flashPart", k4kPart}})},
                           {2, Drive("L2", "0x34170100", {{"id", "l2"}, {"flashPart", k4kPart}})}})}));
  }
  // Runs body with the scanned dialog under the run lock.
  void WithPorts(const std::function<void(e13::TestProductionToolDlg&, TestDriver&)>& body) {
    Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(WaitBetweenPasses(dlg, [&] { return dlg.DrivesFound() == 2; }));
      CSingleLock lock(&dlg.m_runLock);
      dlg.LockRunLock(lock);
      for (int port : {1, 2}) {
        ASSERT_GE(dlg.m_ports[port].nDetailFileIndex, 0) << port;
        ASSERT_GE(dlg.m_ports[port].nMatchedEntryIndex, 0) << port;
        dlg.m_ports[port].nFlashMatched = 1;
        dlg.m_ports[port].nErrorCode = 0;
      }
      body(dlg, d);
    });
  }
};

TEST_F(Llf13Test, AnEarlierCodeOrAnUnmatchedFlashStopsBeforeThePage) {
  WithPorts([](e13::TestProductionToolDlg& dlg, TestDriver&) {
    PORT_RECORD& r = dlg.m_ports[1];
    std::memset(r.FlashParamBlock, 0xEE, sizeof r.FlashParamBlock);
    r.nErrorCode = 45;
    EXPECT_EQ(dlg.RunLlf(1), 1);
    EXPECT_EQ(r.nErrorCode, 45);
    r.nErrorCode = 0;
    r.nFlashMatched = 0;
    EXPECT_EQ(dlg.RunLlf(1), 2);
    EXPECT_EQ(r.nErrorCode, 2);
    EXPECT_EQ(r.FlashParamBlock[0], 0xEE);
  });
}

TEST_F(Llf13Test, FourKPagesInDualModeAreRefusedOnPlatform3185Only) {
  WithPorts([](e13::TestProductionToolDlg& dlg, TestDriver&) {
    for (int port : {1, 2}) dlg.m_ports[port].nWordMode = 1;
    MessageBoxScript boxes({IDOK});
    EXPECT_EQ(dlg.RunLlf(1), 98);
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 98);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, "DO NOT SUPPORT 4K PAGE DUAL MODE !!!");

    // The port check never opened these ports: the controller sequence fails at its first checked
    // command, the dismount (52).
    EXPECT_EQ(dlg.RunLlf(2), 52);
    EXPECT_EQ(dlg.m_ports[2].nErrorCode, 52);
    EXPECT_EQ(boxes.Count(), 1u);
    const BYTE* page = dlg.m_ports[2].FlashParamBlock;
    // The list entry's values 5 to 9 (00 0F 03 0C 07), the trailer with the second channel.
    const BYTE head[5] = {0x00, 0x0F, 0x03, 0x0C, 0x07};
    EXPECT_EQ(std::memcmp(page, head, 5), 0);
    EXPECT_EQ(page[508], 0xA5);
    EXPECT_EQ(page[509], 1);
    EXPECT_EQ(page[510], 0x5A);
    EXPECT_EQ(page[511], static_cast<BYTE>(dlg.m_ports[2].nFlashCount));
    EXPECT_EQ(std::memcmp(dlg.m_config.FLASH_PARA, page, 512), 0);
  });
}

TEST_F(Llf13Test, ThePageTakesTheCustomizationAndTheMarkerGoesBackToZero) {
  WithPorts([](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    e13::g_ToolSettings13.DefaultConfigEn = 1;
    dlg.m_runInterleave = "1";
    dlg.m_ports[1].nWordMode = 0;
    EXPECT_EQ(dlg.RunLlf(1), 52);
    EXPECT_EQ(dlg.m_runInterleave.str(), "0");
    // Platform 3185 clears bytes 25 to 31.
    for (int i = 25; i <= 31; ++i) EXPECT_EQ(dlg.m_ports[1].FlashParamBlock[i], 0) << i;

    // A customization stored with Ctrl+F9 goes into the next page.
    platform::ui::WhenDialogShown(190, [](CWnd* shown) {
      TestDriver c(shown);
      EXPECT_TRUE(c.Press(1158));
      EXPECT_TRUE(c.Select(1230, "0x11"));
      EXPECT_TRUE(c.Select(1232, "0x21"));
      EXPECT_TRUE(c.Select(1233, "0x2C"));
      EXPECT_TRUE(c.Press(IDOK));
    });
    EXPECT_TRUE(d.Key(VK_F9, true));
    dlg.m_ports[2].nWordMode = 0;
    EXPECT_EQ(dlg.RunLlf(2), 52);
    const BYTE* page = dlg.m_ports[2].FlashParamBlock;
    for (int i : {101, 117, 181, 197}) EXPECT_EQ(page[i], 0x2C) << i;
    for (int i : {190, 205}) EXPECT_EQ(page[i], 0x11) << i;
    for (int i : {110, 125}) EXPECT_EQ(page[i], 0x21) << i;
    e13::g_ToolSettings13.DefaultConfigEn = 0;
  });
}

}  // namespace
