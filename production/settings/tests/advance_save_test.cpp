// Save through the dialog: each check's message in order, and the written .cfg against golden
// files made from the sample configuration by the saving rules. A failed or cancelled Save writes
// nothing and leaves the record as it was, which a later Change (writing the record) shows.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "production/config/pin_code.h"
#include "production/settings/tests/support/advance_fixture.h"
#include "testing/source_root.h"

namespace {

using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

constexpr const char* kSaveQuestion = "Save OK!.....Exit?";
constexpr const char* kVendorMessage = "Please Change Vender Name!";

// Reads a golden file and puts the encoded form of the given PIN in place of its <PWD> mark, so
// one file serves for several PINs. Binary mode keeps line ends as they are, since the result is
// compared with the whole written text.
std::string Golden(const std::string& name, const std::string& pin) {
  std::ifstream in(qvtest::SourceRoot() + "/production/settings/tests/golden/" + name, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  uint8_t form[kPinCodeSize];
  EncodePin(pin.c_str(), form);
  const std::size_t at = text.find("<PWD>");
  // 5 is the length of the mark. The form is raw bytes, so the string is built with an explicit
  // size and not up to a zero byte.
  if (at != std::string::npos) text.replace(at, 5, std::string(reinterpret_cast<const char*>(form), sizeof form));
  return text;
}

// One Save attempt. The edit runs after the unlock and before Save. A null golden stands for an
// aborted Save, after which the dialog must still be open.
struct SaveCase {
  const char* what;
  std::function<void(TestDriver&)> edit;
  std::vector<int> answers;            // message boxes in order
  std::vector<std::string> messages;   // texts shown, in order
  const char* golden;                  // nullptr: nothing may be written
  const char* storedLed = nullptr;     // LED_SETTING of the file, when not the sample's
};

class AdvanceSaveTest : public AdvanceFixture {};

TEST_F(AdvanceSaveTest, ChecksInOrderAndTheSavedFile) {
  // These helpers return closures that run later, inside the dialog, so they capture by value;
  // references to the helpers' own parameters would be dead by then.
  auto led = [](int item) { return [item](TestDriver& d) { d.Select(1062, item); }; };
  auto then = [](std::function<void(TestDriver&)> a, std::function<void(TestDriver&)> b) {
    return [a, b](TestDriver& d) {
      a(d);
      b(d);
    };
  };
  auto type = [](int id, const char* text) { return [id, text](TestDriver& d) { d.Type(id, text); }; };
  // A Save that passes its checks shows the vendor message first and the question last.
  const std::vector<std::string> saved = {kVendorMessage, kSaveQuestion};
  // Most cases begin with led(1), because the sample's LED setting matches no preset and Save
  // would stop at the missing selection instead of reaching the check under test. The percentage,
  // minimum-size and file-name checks come after the vendor message, so their cases expect two
  // texts.
  const SaveCase cases[] = {
      {"the record as loaded", led(1), {}, saved, "saved.cfg"},
      {"VID 023A and S/N 123", then(led(1), then(type(1030, "023A"), type(1032, "123"))), {}, saved,
       "saved_vid_serial.cfg"},
      {"LED preset 4, strength 3, 500 mA",
       then(led(4), then([](TestDriver& d) { d.Select(1102, 3); }, type(1050, "500"))), {}, saved,
       "saved_led_current.cfg"},
      {"code-bank version C071102B", then(led(1), [](TestDriver& d) { d.Select(1299, 1); }), {}, saved,
       "saved_version2.cfg"},
      {"no LED Idle item", [](TestDriver&) {}, {}, {"Please select a led mode"}, nullptr},
      {"LINE empty", then(led(1), type(1049, "")), {}, {"Please input a non-empty number"}, nullptr},
      {"VID of three digits", then(led(1), type(1030, "23A")), {}, {"VID data error"}, nullptr},
      {"VID not hexadecimal", then(led(1), type(1030, "023G")), {}, {"VID data error"}, nullptr},
      {"VID written 0x3A", then(led(1), type(1030, "0x3A")), {}, {"VID data error"}, nullptr},
      {"PID not hexadecimal", then(led(1), type(1031, "7D4G")), {}, {"PID data error"}, nullptr},
      {"vendor empty", then(led(1), type(1044, "")), {}, {"vendor name empty"}, nullptr},
      {"S/N empty", then(led(1), type(1032, "")), {}, {"S/N empty"}, nullptr},
      {"count empty", then(led(1), type(1051, "")), {}, {"MAX PRODUCT COUNT field is empty"}, nullptr},
      {"count 000", then(led(1), type(1051, "000")), {}, {"MAX PRODUCT COUNT error"}, nullptr},
      {"current 501", then(led(1), type(1050, "501")), {}, {"Current data is invalid"}, nullptr},
      {"current empty", then(led(1), type(1050, "")), {}, {"Current data is invalid"}, nullptr},
      {"stored LED with a blank", led(1), {}, {"LED format error"}, nullptr, "ff 04-00-32-07-07-00"},
      {"stored LED of 19 characters", led(1), {}, {"LED format error"}, nullptr, "ff-04-00-32-07-07-0"},
      {"R/W percentage 101", then(led(1), type(1149, "101")), {}, {kVendorMessage, "RW percent is invalid"}, nullptr},
      {"auto grade without a minimum size",
       then(led(1), [](TestDriver& d) {
         // Mode 3 makes the minimum size a required value, which is then emptied.
         d.Select(1230, 3);
         d.Type(1252, "");
       }),
       {}, {kVendorMessage, "Please input a non-empty number for Minimum-Grading-Size"}, nullptr},
      {"a name reaching another folder", then(led(1), type(1118, "..\\other")), {},
       {kVendorMessage, "Invalid config file name!"}, nullptr},
      {"Cancel at the question", led(1), {IDOK, IDCANCEL}, saved, nullptr},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSample();
    // A successful Save changes the serial start in information.ini, so the installed copy is put
    // back for each case.
    std::filesystem::copy_file(qvtest::SourceRoot() + "/install/information.ini", folder_->host() / "information.ini",
                               std::filesystem::copy_options::overwrite_existing);
    // The LED text has to be in the file before the dialog opens and reads it.
    if (c.storedLed != nullptr)
      folder_->Write(std::string(kSampleConfig) + ".cfg", WithConfigValue(ConfigText(), "LED_SETTING", c.storedLed));
    Settings();
    const std::string before = ConfigText();
    const std::string counters = folder_->Read("information.ini");
    resumed_ = reidentified_ = 0;
    MessageBoxScript boxes(c.answers);
    const int result = Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
      Unlock(d);
      d.Type(1304, "64");
      c.edit(d);
      d.Press(1037);
      // A successful Save has closed the dialog, so the checks below are for aborted ones.
      if (c.golden != nullptr) return;
      EXPECT_TRUE(dlg.IsModalRunning());
      EXPECT_EQ(ConfigText(), before);
      EXPECT_EQ(folder_->Read("information.ini"), counters);
      // The record kept nothing of the aborted Save: Change writes it as it was loaded.
      d.Type(1043, "7777");
      d.Type(1045, "7777");
      d.Press(1042);
      // unchanged.cfg with the new PIN is the record as loaded, so an edit that leaked into the
      // record, such as VID 23A, would make the texts differ.
      std::string expected = Golden("unchanged.cfg", "7777");
      if (c.storedLed != nullptr) expected = WithConfigValue(expected, "LED_SETTING", c.storedLed);
      EXPECT_EQ(ConfigText(), expected);
    });
    std::vector<std::string> shown;
    for (const auto& r : boxes.Records()) shown.push_back(r.text);
    // The Change above adds its own message after those of Save. For a bad VID two texts are shown
    // and one is expected, so the list is cut to one; min keeps a list that is too short from
    // being padded with empty texts.
    if (c.golden == nullptr) shown.resize(std::min(shown.size(), c.messages.size()));
    EXPECT_EQ(shown, c.messages);
    for (const auto& r : boxes.Records()) {
      // These two texts are not held to the caption and icon rule below.
      if (r.text == kVendorMessage || r.text == " Update PASSWORD OK!") continue;
      EXPECT_EQ(r.caption, "Info") << r.text;
      EXPECT_EQ(r.icon, static_cast<UINT>(r.text == kSaveQuestion ? MB_ICONINFORMATION : MB_ICONERROR)) << r.text;
    }
    if (c.golden != nullptr) {
      EXPECT_EQ(result, IDOK);
      EXPECT_EQ(ConfigText(), Golden(c.golden, kPin));
      // The saved version also has to reach the active configuration, not just the file.
      EXPECT_EQ(active_.CODEBANK_VER, ConfigValue(ConfigText(), "CODEBANK_VER"));
      EXPECT_EQ(resumed_, 1);
      EXPECT_EQ(reidentified_, 1);
      const std::string serial = ConfigValue(ConfigText(), "SN");
      // The serial saved as SN becomes the start value in the counter file.
      EXPECT_NE(folder_->Read("information.ini").find("SNStart=" + serial), std::string::npos);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(reidentified_, 0);
    }
  }
}

// Saving under another name leaves the first file untouched. The edits equal those of the first
// case above, so the same golden file fits, and the selected name moves to the new configuration.
TEST_F(AdvanceSaveTest, SavingUnderANewNameMakesASecondFileAndSelectsIt) {
  WriteSample();
  Settings();
  const std::string before = ConfigText();
  MessageBoxScript boxes;
  EXPECT_EQ(Run([&](CDialog_AdvanceMode&, TestDriver& d) {
              Unlock(d);
              d.Type(1304, "64");
              d.Select(1062, 1);
              d.Type(1118, "NEW_PRODUCT");
              d.Press(1037);
            }),
            IDOK);
  EXPECT_EQ(ConfigText(), before);
  EXPECT_EQ(ConfigText("NEW_PRODUCT"), Golden("saved.cfg", kPin));
  EXPECT_EQ(name_, "NEW_PRODUCT");
}

}  // namespace
