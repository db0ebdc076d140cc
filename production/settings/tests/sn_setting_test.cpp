// Dialog 190 opened from the S/N Setting button of dialog 129: the split of the S/N text into
// 13 + 6 + 5 characters, the join on OK, the question before it and Cancel.
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/snapshot.h"
#include "production/settings/sn_setting_dlg.h"
#include "production/settings/tests/support/advance_fixture.h"

namespace {

using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// Adds one helper to the shared fixture: it fills the S/N box of dialog 129, opens dialog 190 on
// top of it and gives the test a turn in each. Tests that use it first write the sample and call
// Settings, so that dialog 129 has a configuration to read and Unlock's default password fits.
class SnSettingTest : public AdvanceFixture {
 protected:
  // Opens dialog 190 from dialog 129 with `serial` in the S/N box; `body` drives it, `after` looks at
  // dialog 129 once it closed.
  void WithSnDialog(const char* serial, const std::function<void(TestDriver&)>& body,
                    const std::function<void(TestDriver&)>& after) {
    Run([&](CDialog_AdvanceMode&, TestDriver& d) {
      Unlock(d);
      d.Control(1032)->SetWindowText(serial);
      // The hook must be set before the press: dialog 190 is modal, so `body` runs while
      // Press(1206) is still waiting, and `after` follows once it returns.
      platform::ui::WhenDialogShown(IDD_SN_SETTING, [&](CWnd* shown) {
        TestDriver sn(shown);
        body(sn);
        // A body that leaves dialog 190 open would keep its modal loop running and hang the test.
        // After OK or Cancel has closed it, this does nothing.
        if (auto* dlg = dynamic_cast<CDialog*>(shown); dlg && dlg->IsModalRunning()) dlg->EndDialog(IDABORT);
      });
      // ASSERT_TRUE leaves only this lambda, so a failed press skips `after` while Run still ends
      // dialog 129.
      ASSERT_TRUE(d.Press(1206));
      after(d);
    });
  }
};

TEST_F(SnSettingTest, SplitAndJoinOfSerialTexts) {
  struct Case {
    const char* serial;
    const char* prefix;
    const char* postfix;
    const char* begin;
    const char* joined;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLM", "NOPQRS", "TUVWX", "ABCDEFGHIJKLMNOPQRSTUVWX"},
      // 20 characters: 1-13, 14-19 and 16-20, joined into 24.
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLM", "NOPQRS", "PQRST", "ABCDEFGHIJKLMNOPQRSPQRST"},
      // 30 characters: 20-25 are lost.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ABCDEFGHIJKLM", "NOPQRS", "Z0123", "ABCDEFGHIJKLMNOPQRSZ0123"},
      {"", "", "", "", ""},
      {"ABC", "ABC", "", "ABC", "ABCABC"},
      {"50%OFF%d%s0000000000123", "50%OFF%d%s000", "000000", "00123", "50%OFF%d%s00000000000123"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serial);
    const SerialParts p = SplitSerial(k.serial);
    EXPECT_STREQ(p.prefix, k.prefix);
    EXPECT_STREQ(p.postfix, k.postfix);
    // The last part is counted from the end of the text: the final five characters, or the whole
    // text when it is shorter. "ABC" therefore appears in both prefix and begin, with nothing left
    // for postfix.
    EXPECT_STREQ(p.begin, k.begin);
    // The join only concatenates, so overlapping characters come out twice: 20 characters give 13
    // + 6 + 5 = 24.
    EXPECT_STREQ(JoinSerial(p), k.joined);
  }
}

TEST_F(SnSettingTest, OkAfterTheQuestionWritesTheJoinedTextBack) {
  WriteSample();
  Settings();
  MessageBoxScript boxes({IDOK});
  WithSnDialog(
      "ABCDEFGHIJKLMNOPQRST",
      [&](TestDriver& sn) {
        EXPECT_EQ(sn.Text(1149), "ABCDEFGHIJKLM");
        EXPECT_EQ(sn.Text(1150), "NOPQRS");
        EXPECT_EQ(sn.Text(1151), "PQRST");
        EXPECT_EQ(sn.Text(1391), "Prefix(13)");
        EXPECT_EQ(sn.Text(1392), "Postfix(6)");
        EXPECT_EQ(sn.Text(1393), "Begin SN(5)");
        EXPECT_EQ(sn.Text(IDCANCEL), "Cancel");
        EXPECT_TRUE(sn.Root()->GetDlgItem(1149) != nullptr);
        // The limits hold what is typed.
        sn.Type(1151, "1234567");
        EXPECT_EQ(sn.Text(1151), "12345");
        sn.Type(1150, "XYZ");
        EXPECT_TRUE(sn.Grab(::testing::TempDir() + "dialog_190.png"));
        // The joined text takes each box as it stands, without padding: 13 untouched characters,
        // "XYZ" and "12345" make 21.
        sn.Press(IDOK);
      },
      [](TestDriver& d) { EXPECT_EQ(d.Text(1032), "ABCDEFGHIJKLMXYZ12345"); });
  // Stops here when no box was shown, because Records()[0] would then not exist.
  ASSERT_EQ(boxes.Count(), 1u);
  const auto r = boxes.Records()[0];
  EXPECT_EQ(r.text, "Save OK!.....Exit?");
  EXPECT_EQ(r.caption, "Info");
  EXPECT_EQ(r.buttons, static_cast<UINT>(MB_OKCANCEL));
  EXPECT_EQ(r.icon, static_cast<UINT>(MB_ICONINFORMATION));
}

TEST_F(SnSettingTest, CancelToTheQuestionKeepsTheDialogAndTheText) {
  WriteSample();
  Settings();
  MessageBoxScript boxes({IDCANCEL});
  WithSnDialog(
      "ABCDEFGHIJKLMNOPQRSTUVWX",
      [&](TestDriver& sn) {
        sn.Type(1149, "0000000000000");
        sn.Press(IDOK);
        EXPECT_EQ(boxes.Count(), 1u);
        EXPECT_TRUE(dynamic_cast<CDialog*>(sn.Root())->IsModalRunning());
        EXPECT_EQ(sn.Text(1149), "0000000000000");
        // Leaves by Cancel with the zeros still typed, so the check on dialog 129 proves that
        // edits are dropped.
        sn.Press(IDCANCEL);
      },
      [](TestDriver& d) { EXPECT_EQ(d.Text(1032), "ABCDEFGHIJKLMNOPQRSTUVWX"); });
}

TEST_F(SnSettingTest, TheLabelsFollowTheLanguage) {
  WriteSample();
  Settings(3000);
  WithSnDialog(
      "",
      [](TestDriver& sn) {
        EXPECT_EQ(sn.Text(1391), LoadStringRes(5082).str());
        // The comparison with the string resource would also pass if that resource held the
        // English label; this rules it out.
        EXPECT_NE(sn.Text(1391), "Prefix(13)");
        EXPECT_EQ(sn.Text(1149), "");
        sn.Press(IDCANCEL);
      },
      [](TestDriver& d) { EXPECT_EQ(d.Text(1032), ""); });
}

}  // namespace
