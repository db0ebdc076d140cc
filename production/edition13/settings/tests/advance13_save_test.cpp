// Edition 1.3's settings dialog: Save's checks and messages in order, the saved file read back by
// the program's reader and by the Python reader of install/tools, and a Cancel at the last question
// that changes nothing outside the dialog.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "production/edition13/settings/tests/settings13_fixture.h"
#include "testing/source_root.h"

namespace {

using namespace set13;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

using Edit = std::function<void(TestDriver&)>;

// Joins several edits into one that runs them in the listed order, so a later edit can overwrite
// what an earlier one entered. The list is captured by value because the returned function
// outlives the braces it was built from.
Edit Steps(std::vector<Edit> steps) {
  return [steps](TestDriver& d) {
    for (const Edit& s : steps) s(d);
  };
}
// The pointer is captured, not the characters, so the text must live until the edit runs. The
// string literals passed below do.
Edit Type(int id, const char* text) {
  return [id, text](TestDriver& d) { d.Type(id, text); };
}
Edit Pick(int id, int item) {
  return [id, item](TestDriver& d) { d.Select(id, item); };
}

// Runs the Python reader on one saved file and turns its "tag=value" output into a map. A non-zero
// exit status gives an empty map, so callers have to treat empty as failure before they compare
// fields.
std::map<std::string, std::string> PythonRead(const std::string& python, const std::string& cfg,
                                              const std::string& out) {
  const std::string cmd =
      python + " " + qvtest::SourceRoot() + "/install/tools/read_config13.py '" + cfg + "' > '" + out + "'";
  std::map<std::string, std::string> fields;
  if (std::system(cmd.c_str()) != 0) return fields;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first '=', which keeps any further '=' in the value: "A=b=c" becomes tag
    // "A" with value "b=c". Lines without '=' are skipped.
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// Gives two lower-case digits per byte without separators, so the bytes 00 0f become "000f". The
// comparison is textual, so the Python reader has to print byte fields in this same form.
std::string Hex(const uint8_t* data, std::size_t n) {
  std::string s;
  // Two digits and the terminating null.
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    s += b;
  }
  return s;
}

class Advance13SaveTest : public Settings13Test {};

TEST_F(Advance13SaveTest, SavedFileReadsBackTheSameThroughBothReaders) {
  const std::string python = Python();
  MessageBoxScript boxes;
  const int result = Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    // The chosen mode supplies most of LED_SETTING, and the strength 5 appears in it twice, as the
    // "05-05" before the final "00".
    d.Select(1062, 2);
    d.Select(1102, 5);
    // Three digits are enough here: the saved serial number is filled up with 21 leading zeros to
    // 24 characters.
    d.Type(1032, "123");
    d.Type(1030, "1A2B");
    // This name brings up the vendor message before the save question and is written as an empty
    // VENDOR_NAME, whereas a name such as "ACME" in the tests below raises no message.
    d.Type(1044, "qelVora");
    d.Press(1037);
  });
  EXPECT_EQ(result, IDOK);
  std::vector<std::string> shown;
  for (const auto& r : boxes.Records()) shown.push_back(r.text);
  EXPECT_EQ(shown, (std::vector<std::string>{kVendorMessage, kSaveQuestion}));
  EXPECT_EQ(resumed_, 1);
  EXPECT_EQ(reidentified_, 1);

  const std::string text = ConfigText();
  // What the saving rules make of the edits.
  EXPECT_EQ(ValueOf(text, "LED_SETTING"), "18-04-04-32-05-05-00");
  EXPECT_EQ(ValueOf(text, "SN"), "000000000000000000000123");
  EXPECT_EQ(ValueOf(text, "VID"), "1a2b");
  EXPECT_EQ(ValueOf(text, "VENDOR_NAME"), "");
  EXPECT_EQ(ValueOf(text, "PHYSCAN"), "1");
  EXPECT_EQ(ValueOf(text, "CONTROLLER_TYPE"), "QV4752BA");
  EXPECT_EQ(ValueOf(text, "CODEBANK_VER"), "C080115B_F080115B");
  // Save also carries the padded serial number into the counter file, so both files must agree on
  // the next start.
  EXPECT_NE(folder_->Read("information.ini").find("SNStart=000000000000000000000123"), std::string::npos);
  EXPECT_EQ(name_, kSample);

  // The program's reader and the Python reader give the same fields.
  e13::PRODUCTION_CONFIG back;
  // Defaults go in before the lines are parsed; the other way round they would overwrite the
  // values just read.
  e13::SetConfigDefaults(back, options_);
  e13::ParseConfigLines(back, e13::SplitLines(text), options_);
  // Each field is brought to the text form expected from Python: checksums in decimal, byte arrays
  // through Hex. PWD is compared over kPinCodeSize bytes as stored, not as the typed PIN.
  const std::map<std::string, std::string> program = {
      {"VID", back.VID},
      {"PID", back.PID},
      {"SN", back.SN},
      {"LED_SETTING", back.LED_SETTING},
      {"MAX_CURRENT", back.MAX_CURRENT},
      {"VENDOR_NAME", back.VENDOR_NAME},
      {"PRODUCT_NAME", back.PRODUCT_NAME},
      {"LINE", back.LINE},
      {"SN_MODE", back.SN_MODE},
      {"CONTROLLER_TYPE", back.CONTROLLER_TYPE.str()},
      {"FLASH_PART_NUMBER", back.FLASH_PART_NUMBER.str()},
      {"CODEBANK_VER", back.CODEBANK_VER},
      {"FDM_CHECK_SUM", std::to_string(back.fdmCheckSum)},
      {"CODESWAP_CHECK_SUM", std::to_string(back.codeSwapCheckSum)},
      {"EN_PRE_RW_TEST", std::to_string(back.EN_PRE_RW_TEST)},
      {"RW_TEST_PERCENT", back.RW_TEST_PERCENT.str()},
      {"FLASH_PARA", Hex(back.FLASH_PARA, sizeof back.FLASH_PARA)},
      {"PWD", Hex(reinterpret_cast<const uint8_t*>(back.PWD), kPinCodeSize)},
  };
  EXPECT_TRUE(CheckPin(back.PWD, kPin));
  // The skip comes after the checks that need no Python, so those still run on a machine without
  // it.
  if (python.empty()) GTEST_SKIP() << "python3 with crcmod missing: the Python reader was not run";
  const auto read = PythonRead(python, (folder_->host() / (std::string(kSample) + ".cfg")).string(),
                               (folder_->host() / "fields.txt").string());
  // Without this stop, a failed Python run would show up as a missing tag instead of as a failed
  // reader.
  ASSERT_FALSE(read.empty());
  for (const auto& [tag, value] : program) {
    // Has to be fatal, because at() throws for a missing tag. The loop goes over the program's
    // fields, so extra fields from Python are ignored.
    ASSERT_TRUE(read.count(tag)) << tag;
    EXPECT_EQ(read.at(tag), value) << tag;
  }
}

// Random fills 1032 with 24 upper-case hexadecimal digits; Change refuses a repetition that differs
// and writes the new password at once when it agrees.
TEST_F(Advance13SaveTest, RandomSerialAndPasswordChange) {
  MessageBoxScript boxes;
  std::string serial;
  Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    d.Press(1038);
    serial = d.Text(1032);
    d.Type(1043, "4321");
    d.Type(1045, "4322");
    d.Press(1042);
    EXPECT_EQ(d.Text(1045), "");
    // The refusal cleared the repetition alone: 1043 still holds "4321", so retyping 1045 is
    // enough for the second press to succeed.
    d.Type(1045, "4321");
    d.Press(1042);
    EXPECT_EQ(d.Text(1043), "");
    EXPECT_EQ(d.Text(1045), "");
  });
  ASSERT_EQ(serial.size(), 24u);
  EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos) << serial;
  std::vector<std::string> shown;
  for (const auto& r : boxes.Records()) shown.push_back(r.text);
  EXPECT_EQ(shown, (std::vector<std::string>{" Password check error , Please input again!!", " Update PASSWORD OK!"}));
  // Save was never pressed in this run, so a new password found in the file can only have been
  // written by Change.
  e13::PRODUCTION_CONFIG back;
  e13::SetConfigDefaults(back, options_);
  e13::ParseConfigLines(back, e13::SplitLines(ConfigText()), options_);
  EXPECT_TRUE(CheckPin(back.PWD, "4321"));
  EXPECT_FALSE(CheckPin(back.PWD, kPin));
}

TEST_F(Advance13SaveTest, ChecksInOrderWithTheirMessagesAndNothingWritten) {
  struct Case {
    const char* what;
    Edit edit;
    const char* message;  // nullptr: Save ends silently
  };
  // The LED mode is checked first, so every case aimed at a later check has to choose one, or it
  // would stop at the LED message.
  const Edit led = Pick(1062, 1);
  const Case cases[] = {
      {"no LED mode", [](TestDriver&) {}, "Please select a led mode"},
      {"no S/N mode", Steps({led, [](TestDriver& d) { static_cast<CComboBox*>(d.Control(1060))->SetCurSel(-1); }}), nullptr},
      {"line empty", Steps({led, Type(1049, "")}), "Please input a non-empty number"},
      {"VID 1a2g", Steps({led, Type(1030, "1a2g")}), "VID data error"},
      {"VID of three digits", Steps({led, Type(1030, "1a2")}), "VID data error"},
      {"PID not hexadecimal", Steps({led, Type(1031, "7D4X")}), "PID data error"},
      {"vendor empty", Steps({led, Type(1044, "")}), "vendor name empty"},
      {"S/N empty", Steps({led, Type(1032, "")}), "S/N empty"},
      {"count empty", Steps({led, Type(1051, "")}), "MAX PRODUCT COUNT field is empty"},
      {"count 0", Steps({led, Type(1051, "0")}), "MAX PRODUCT COUNT error"},
      {"current 501", Steps({led, Type(1050, "501")}), "Current data is invalid"},
      {"current empty", Steps({led, Type(1050, "")}), "Current data is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh sample for each case keeps one case's edits from reaching the next.
    WriteSample();
    const std::string before = ConfigText();
    const std::string counters = folder_->Read("information.ini");
    resumed_ = reidentified_ = 0;
    MessageBoxScript boxes;
    const int result = Run([&](e13::CDialog_AdvanceMode& dlg, TestDriver& d) {
      Unlock(d);
      // Valid vendor and serial values go in before the case's own edit. The vendor message
      // therefore stays away, and the edit can still empty either field, as "vendor name empty"
      // does.
      d.Type(1044, "ACME");
      d.Type(1032, "42");
      c.edit(d);
      d.Press(1037);
      EXPECT_TRUE(dlg.IsModalRunning());
    });
    // The refused Save left the dialog running, so Run returns -1 instead of a button's result.
    EXPECT_EQ(result, -1);
    const auto records = boxes.Records();
    if (c.message == nullptr) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].text, c.message);
      EXPECT_EQ(records[0].caption, "Info");
      EXPECT_EQ(records[0].icon, static_cast<UINT>(MB_ICONERROR));
    }
    EXPECT_EQ(ConfigText(), before);
    EXPECT_EQ(folder_->Read("information.ini"), counters);
    EXPECT_EQ(reidentified_, 0);
  }
}

// The LED check looks at the text Save writes: a file without an LED text can be saved.
TEST_F(Advance13SaveTest, AFileWithoutAnLedTextCanBeSavedOnceAModeIsChosen) {
  WriteSample([](std::string text) { return WithValue(text, "LED_SETTING", ""); });
  MessageBoxScript boxes;
  const int result = Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    // An empty LED text matches no preset, so the mode list opens without a selection and the test
    // must choose one.
    EXPECT_EQ(d.CurSel(1062), -1);
    d.Type(1044, "ACME");
    d.Type(1032, "42");
    d.Select(1062, 5);
    d.Select(1102, 0);
    d.Press(1037);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(ValueOf(ConfigText(), "LED_SETTING"), "ff-04-00-ff-00-00-00");
}

TEST_F(Advance13SaveTest, CancelAtTheQuestionChangesNothingOutsideTheDialog) {
  const std::string before = ConfigText();
  const std::string counters = folder_->Read("information.ini");
  // The script answers the first box with Cancel. "ACME" keeps the vendor message away, so that
  // first box is the save question.
  MessageBoxScript boxes({IDCANCEL});
  const int result = Run([&](e13::CDialog_AdvanceMode& dlg, TestDriver& d) {
    Unlock(d);
    d.Type(1044, "ACME");
    d.Select(1062, 0);
    d.Type(1032, "777");
    d.Press(1037);
    EXPECT_TRUE(dlg.IsModalRunning());
  });
  EXPECT_EQ(result, -1);
  ASSERT_EQ(boxes.Records().size(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, kSaveQuestion);
  EXPECT_EQ(ConfigText(), before);
  EXPECT_EQ(folder_->Read("information.ini"), counters);
  EXPECT_EQ(name_, kSample);
  // The configuration held outside the dialog keeps its version too, not just the files on disk.
  EXPECT_EQ(std::string(active_.CODEBANK_VER), "C080115B_F080115B");
  EXPECT_EQ(reidentified_, 0);
}

TEST_F(Advance13SaveTest, ReadWritePercentageTable) {
  // The cases sit around the limits: 100 passes and 100.1 is too large. "1.22", "1." and ".5"
  // share the message about one digit after the point, while a second point, a percent sign or a
  // minus sign counts as a wrong format.
  struct Case {
    const char* text;
    const char* message;  // nullptr: passes
  } cases[] = {
      {"15.5", nullptr},
      {"100", nullptr},
      {"0", nullptr},
      {"", "R/W Test Percentage value can't be NULL!!\nPlease re-input it!!"},
      {"100.1", "R/W Test Percentage value over 100.0!!\nPlease re-input value smaller than that!!"},
      {"1.22", "R/W Test Percentage value can only be 1 digit after \".\"\nValid Format: 1.2, 15.5\nInvalid "
               "Format: 1.22, 15.55, 1. & .5"},
      {"1.", "R/W Test Percentage value can only be 1 digit after \".\"\nValid Format: 1.2, 15.5\nInvalid "
             "Format: 1.22, 15.55, 1. & .5"},
      {".5", "R/W Test Percentage value can only be 1 digit after \".\"\nValid Format: 1.2, 15.5\nInvalid "
             "Format: 1.22, 15.55, 1. & .5"},
      {"1.2.3", "R/W Test Percentage value Format Invalid!!\nPlease re-input it!!"},
      {"%", "R/W Test Percentage value Format Invalid!!\nPlease re-input it!!"},
      {"-1", "R/W Test Percentage value Format Invalid!!\nPlease re-input it!!"},
  };
  for (const Case& c : cases) {
    const char* got = e13::RwTestPercentProblem(c.text);
    // A null result is mapped to "<pass>" first, since a std::string must not be built from a null
    // pointer.
    EXPECT_EQ(got == nullptr ? std::string("<pass>") : std::string(got),
              c.message == nullptr ? std::string("<pass>") : std::string(c.message))
        << '"' << c.text << '"';
  }
  // Through Save: a pasted "1.2.3" stops it with the message, after the vendor guard.
  MessageBoxScript boxes;
  Run([&](e13::CDialog_AdvanceMode& dlg, TestDriver& d) {
    Unlock(d);
    d.Select(1062, 0);
    d.Type(1032, "42");
    d.Type(1149, "1.2.3");
    d.Press(1037);
    EXPECT_TRUE(dlg.IsModalRunning());
  });
  // The vendor field is left as loaded here, so its message is record 0 and the percentage message
  // record 1. A count of exactly two also shows that the save question was not reached.
  ASSERT_EQ(boxes.Records().size(), 2u);
  EXPECT_EQ(boxes.Records()[1].text, "R/W Test Percentage value Format Invalid!!\nPlease re-input it!!");
}

}  // namespace
