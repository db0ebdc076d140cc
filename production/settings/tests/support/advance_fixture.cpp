/*
 * Gives each settings test its own copy of the installation and a clean set of globals, then runs
 * the real dialog against them. SetUp prepares the folder; a test then normally calls WriteSample
 * before Settings, because Settings reads the configuration file from that folder. Run builds the
 * dialog from Host, whose pointers lead to the fixture's members, so a test can inspect them after
 * the dialog has worked on them. The text helpers find and replace single values in a
 * configuration file.
 */
#include "production/settings/tests/support/advance_fixture.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/machine/machine.h"
#include "production/config/pin_code.h"
#include "production/config/tool_settings.h"
#include "production/device/topology.h"
#include "production/run/res/resources.h"
#include "testing/config_files/sample_date.h"
#include "testing/source_root.h"

namespace {

std::size_t ValueLineAt(const std::string& text, const std::string& tag) {
  std::size_t at = text.find("[TAGNAME_" + tag + "]\r\n");
  if (at == std::string::npos) return at;
  at = text.find("\r\n", at) + 2;
  while (text.compare(at, 2, "//") == 0) at = text.find("\r\n", at) + 2;
  return at;
}

}  // namespace

std::string ConfigValue(const std::string& text, const std::string& tag) {
  const std::size_t at = ValueLineAt(text, tag);
  if (at == std::string::npos) return "<no tag>";
  // The line end is left out. On a last line without CR LF the count becomes huge and substr stops
  // at the end of the text.
  return text.substr(at, text.find("\r\n", at) - at);
}

std::string WithConfigValue(std::string text, const std::string& tag, const std::string& value) {
  const std::size_t at = ValueLineAt(text, tag);
  if (at == std::string::npos) return text;
  // Only the value is replaced, so its line end and the comments above it stay, whatever the new
  // length.
  text.replace(at, text.find("\r\n", at) - at, value);
  return text;
}

void AdvanceFixture::SetUp() {
  folder_ = std::make_unique<WorkingFolder>(std::string("set_") +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::copy(qvtest::SourceRoot() + "/install", folder_->host(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  folder_->Enter();
  platform::ui::EnsureApplication();
  RegisterProductionToolResources();
  // Globals outlive a single test in the same process, so state left by an earlier one is cleared
  // here.
  ResetTopologyState();
  ports_.ResetAll();
  FreezeClockAtSampleDate();
  g_pAdvanceModeDlg = nullptr;
}

void AdvanceFixture::TearDown() {
  // The settings hold paths into the working folder, so they are cleared before the folder goes.
  g_ToolSettings = TOOL_SETTINGS{};
  ResetTopologyState();
  folder_.reset();
}

void AdvanceFixture::Settings(DWORD languageOffset, bool useIni, bool series) {
  // The code page of the windows' texts follows the system language.
  auto facts = scoped_.machine().facts();
  facts.systemLanguage = languageOffset == 3000 ? 1028 : languageOffset == 6000 ? 2052 : 1033;
  facts.ansiCodePage = languageOffset == 3000 ? 950 : languageOffset == 6000 ? 936 : 1252;
  scoped_.machine().SetFacts(facts);
  g_ToolSettings = TOOL_SETTINGS{};
  TOOL_SETTINGS& s = g_ToolSettings;
  // strncpy adds no terminator when it cuts a long path; the last byte, left out of the count,
  // stays zero from the reset above.
  std::strncpy(s.CONFIGPATH, folder_->windows().c_str(), sizeof s.CONFIGPATH - 1);
  std::strncpy(s.workingDirectory, folder_->windows().c_str(), sizeof s.workingDirectory - 1);
  s.languageOffset = languageOffset;
  s.UseIni = useIni ? 1 : 0;
  s.OPALIX_SERIES = series ? 1 : 0;
  s.SUPPORTLISTEN = 0;
  // Comes after the assignments above because the environment takes its flags from g_ToolSettings.
  // The flash lists in turn need the version and controller type read here.
  ReadConfigFile(active_, name_, ConfigDialog::Main, Host().environment());
  tables_.LoadFlashListIndex(active_.CODEBANK_VER, active_.CONTROLLER_TYPE.str());
}

void AdvanceFixture::WriteSample(const std::string& pwdLine) {
  std::string line = pwdLine;
  if (line.empty()) {
    uint8_t form[kPinCodeSize];
    EncodePin(kPin, form);
    // Copied by length, since the encoded form is raw bytes and not a terminated string.
    line.assign(reinterpret_cast<const char*>(form), sizeof form);
  }
  folder_->Write(std::string(kSampleConfig) + ".cfg", WithConfigValue(SampleText(), "PWD", line));
}

std::string AdvanceFixture::SampleText() const {
  // Binary mode keeps the CR LF pairs that ValueLineAt searches for. Reading from the source tree
  // makes every sample start from the unmodified file.
  std::ifstream in(qvtest::SourceRoot() + "/install/" + std::string(kSampleConfig) + ".cfg", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string AdvanceFixture::ConfigText(const std::string& name) const { return folder_->Read(name + ".cfg"); }

SETTINGS_HOST AdvanceFixture::Host() {
  SETTINGS_HOST host;
  host.activeConfig = &active_;
  host.flashTables = &tables_;
  host.ports = &ports_;
  host.currentConfigName = &name_;
  host.runInterleave = &interleave_;
  const std::string folder = folder_->windows();
  // The folder path is fixed when Host is called, but the name and the tool settings are read at
  // each call, so later changes to them are seen.
  host.environment = [this, folder] {
    ConfigEnvironment env;
    env.configPath = folder;
    env.selectedConfigName = name_.str();
    env.startDirectory = folder;
    env.useIni = g_ToolSettings.UseIni != 0;
    env.productLine = g_ToolSettings.ProductLine;
    env.opalixSeries = g_ToolSettings.OPALIX_SERIES != 0;
    env.languageOffset = static_cast<int>(g_ToolSettings.languageOffset);
    env.loadString = [](UINT id) { return LoadStringRes(id).str(); };
    env.messageBox = [](const char* text, const char* caption, UINT flags) {
      ::MessageBox(nullptr, text, caption, flags);
    };
    return env;
  };
  host.resumeScan = [this] { ++resumed_; };
  host.requestReidentify = [this] { ++reidentified_; };
  return host;
}

int AdvanceFixture::Run(const std::function<void(CDialog_AdvanceMode&, platform::ui::TestDriver&)>& body) {
  CDialog_AdvanceMode dlg(nullptr, nullptr, Host());
  // Set before DoModal, which does not return until the dialog has closed.
  platform::ui::WhenDialogShown(IDD_ADVANCE_MODE, [&](CWnd* shown) {
    platform::ui::TestDriver driver(shown);
    body(dlg, driver);
    if (dlg.IsModalRunning()) dlg.EndDialog(-1);
  });
  return static_cast<int>(dlg.DoModal());
}

void AdvanceFixture::Unlock(platform::ui::TestDriver& d, const char* pin) {
  // The default pin is the one WriteSample stores. The result of the press is not checked, so a
  // test with a wrong pin can go on and look at the locked dialog.
  d.Type(1041, pin);
  d.Press(1039);
}
