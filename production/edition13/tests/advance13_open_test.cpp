// Advance.. of edition 1.3 opens edition 1.3's settings dialog over the paused scan; its Save keeps
// the configuration in edition 1.3's layout and the resumed scan identifies every drive again.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/message_box.h"
#include "production/config/pin_code.h"
#include "production/edition13/settings/advance_mode13_dlg.h"
#include "production/edition13/tests/scan13_fixture.h"
#include "production/edition13/tests/settings13_fixture.h"

namespace {

using namespace scantest;
using platform::ui::TestDriver;
namespace fs = std::filesystem;

TEST_F(Scan13Test, AdvanceOpensEdition13sDialogWhoseSaveKeepsTheLayoutAndReidentifies) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("A1", "0x31851109")}, {2, Drive("A2", "0x31851109")}})}));
  std::ifstream in(folder_->host() / "edition13" / "E13_QV4752_MLC_16G.cfg", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  uint8_t form[kPinCodeSize];
  EncodePin(set13::kPin, form);
  folder_->Write("E13_PICK.cfg", set13::WithValue(s.str(), "PWD", std::string(reinterpret_cast<char*>(form), 14)));
  folder_->Write("current_config.txt", "E13_PICK");
  platform::ui::MessageBoxScript boxes;
  Run13([&](e13::CProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return dlg.DrivesFound() == 2; }));
    ASSERT_EQ(d.Text(IDC_CONFIG_LIST), "E13_PICK");
    bool edition13 = false;
    platform::ui::WhenDialogShown(129, [&](CWnd* shown) {
      edition13 = dynamic_cast<e13::CDialog_AdvanceMode*>(shown) != nullptr;
      // The scan is paused: marks left on the ports stay until a scan identifies them again.
      for (int port = 1; port <= 2; ++port) dlg.m_ports[port].nMatchedEntryIndex = -7;
      TestDriver s(shown);
      s.Type(1041, set13::kPin);
      s.Press(1039);
      s.Select(1062, 3);
      s.Type(1032, "9");
      s.Press(1037);
      if (auto* settings = static_cast<CDialog*>(shown); settings->IsModalRunning()) {
        for (const auto& r : boxes.Records()) ADD_FAILURE() << r.text;
        settings->EndDialog(-1);
      }
    });
    ASSERT_TRUE(d.Press(IDC_ADVANCE));
    EXPECT_TRUE(edition13);
    EXPECT_TRUE(WaitBetweenPasses(dlg, [&] {
      return dlg.m_ports[1].nMatchedEntryIndex != -7 && dlg.m_ports[2].nMatchedEntryIndex != -7;
    }));
    // The reload after Save read the file with edition 1.3's reader.
    EXPECT_EQ(dlg.m_config13.fdmCheckSum, 4122800131u);  // the sample's: the CRC-32 of its FDM image
  });
  const std::string text = folder_->Read("E13_PICK.cfg");
  for (const char* tag : {"[TAGNAME_FDM_CHECK_SUM]", "[TAGNAME_CODESWAP_CHECK_SUM]", "[TAGNAME_EN_PRE_RW_TEST]"})
    EXPECT_NE(text.find(tag), std::string::npos) << tag;
  EXPECT_EQ(set13::ValueOf(text, "LED_SETTING"), "10-04-04-32-07-07-00");
  EXPECT_EQ(set13::ValueOf(text, "SN"), "000000000000000000000009");
  // What only edition 2.0's writer has is not there.
  EXPECT_EQ(text.find("[TAGNAME_CODESWAP_CHECKSUM]"), std::string::npos);
}

}  // namespace
