// Advance.. of edition 1.3 opens edition 1.3's settings dialog over the paused scan; its Save keeps
// the configuration in edition 1.3's layout and the resumed scan identifies every drive again.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "production/config/pin_code.h"
#include "production/edition13/settings/advance_mode13_dlg.h"
#include "production/edition13/tests/scan13_fixture.h"
#include "production/edition13/settings/tests/settings13_fixture.h"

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
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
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

// The settings dialog that Advance.. opens picks its files with the system's open-file dialog: the
// MBR and PBR names, and the ISO image of the partition dialog from the working folder.
TEST_F(Scan13Test, AdvancesSettingsDialogPicksFilesWithTheOpenFileDialog) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("A1", "0x31851109")}})}));
  std::ifstream in(folder_->host() / "edition13" / "E13_QV4752_MLC_16G.cfg", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  folder_->Write("E13_PICK.cfg", s.str());
  folder_->Write("current_config.txt", "E13_PICK");
  folder_->Write("CDROM/auto.iso", std::string(4096, 'i'));
  std::vector<platform::ui::FileDialogRequest> asked;
  std::vector<std::string> answers = {folder_->windows() + "\\boot\\mbr.bin", "", folder_->windows() + "\\CDROM\\auto.iso"};
  platform::ui::FileDialogHandler previous =
      platform::ui::SetFileDialogHandler([&](const platform::ui::FileDialogRequest& request, std::string& path) {
        asked.push_back(request);
        path = asked.size() <= answers.size() ? answers[asked.size() - 1] : "";
        return !path.empty();
      });
  platform::ui::MessageBoxScript boxes;
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return dlg.DrivesFound() == 1; }));
    platform::ui::WhenDialogShown(129, [&](CWnd* shown) {
      auto* settings = static_cast<e13::CDialog_AdvanceMode*>(shown);
      TestDriver t(shown);
      t.Type(1041, "0000");
      t.Press(1039);
      settings->m_config.PBR_FILE_PATH = "old.bin";
      // 1207 and 1208 are hidden buttons: shown here to be pressed.
      for (int id : {1207, 1208}) settings->GetDlgItem(id)->ShowWindow(SW_SHOW);
      t.Press(1207);
      EXPECT_EQ(t.Text(1244), "mbr.bin");
      EXPECT_EQ(settings->m_config.MBR_FILE_PATH.str(), "mbr.bin");
      t.Press(1208);  // cancelled
      EXPECT_EQ(settings->m_config.PBR_FILE_PATH.str(), "");
      platform::ui::WhenDialogShown(184, [&](CWnd* partition) {
        TestDriver p(partition);
        p.Press(1018);
        EXPECT_EQ(p.Text(1017), answers[2]);
        static_cast<CDialog*>(partition)->EndDialog(IDCANCEL);
      });
      settings->GetDlgItem(1261)->EnableWindow(TRUE);
      t.Press(1261);
      settings->EndDialog(IDCANCEL);
    });
    ASSERT_TRUE(d.Press(IDC_ADVANCE));
  });
  platform::ui::SetFileDialogHandler(previous);
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& request : asked) EXPECT_TRUE(request.open);
  EXPECT_EQ(asked[0].filter, "");
  EXPECT_EQ(asked[2].filter, "Auto Play File(*.iso)|*.iso");
  EXPECT_EQ(asked[2].initialDir, std::string(g_WorkingDirectory));
}

}  // namespace
