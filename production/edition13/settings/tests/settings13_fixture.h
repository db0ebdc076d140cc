// A working folder with the sample installation and edition 1.3's sample configurations, edition
// 1.3's tool settings, the main dialog's side of the settings dialog and a way to run it modally.
#pragma once

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "production/config/flash_tables.h"
#include "production/config/pin_code.h"
#include "production/device/topology.h"
#include "production/edition13/config/flash_rule13.h"
#include "production/edition13/res/resources13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/edition13/settings/advance_mode13_dlg.h"
#include "production/run/app_globals.h"
#include "testing/temp_folder/working_folder.h"
#include "production/settings/edited_record.h"
#include "testing/config_files/sample_date.h"
#include "testing/source_root.h"

namespace set13 {

inline constexpr const char* kSample = "E13_QV4752_MLC_16G";
inline constexpr const char* kPin = "123456";
inline constexpr const char* kSaveQuestion = "Save OK!.....Exit?";
inline constexpr const char* kVendorMessage = "Please Change Vender Name!";

// The value line of a section of a .cfg text (CR LF lines): the first line after the tag that is
// not a comment.
inline std::size_t ValueLineAt(const std::string& text, const std::string& tag) {
  std::size_t at = text.find("[TAGNAME_" + tag + "]\r\n");
  if (at == std::string::npos) return at;
  at = text.find("\r\n", at) + 2;
  while (text.compare(at, 2, "//") == 0) at = text.find("\r\n", at) + 2;
  return at;
}

inline std::string WithValue(std::string text, const std::string& tag, const std::string& value) {
  const std::size_t at = ValueLineAt(text, tag);
  if (at != std::string::npos) text.replace(at, text.find("\r\n", at) - at, value);
  return text;
}

inline std::string ValueOf(const std::string& text, const std::string& tag) {
  const std::size_t at = ValueLineAt(text, tag);
  return at == std::string::npos ? "<no tag>" : text.substr(at, text.find("\r\n", at) - at);
}

// python3 with the modules the outside judges use; empty when there is none.
inline std::string Python() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const std::string probe = std::string(candidate) + " -c 'import crcmod, zlib' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return candidate;
  }
  return "";
}

class Settings13Test : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<WorkingFolder>(std::string("set13_") +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    namespace fs = std::filesystem;
    fs::copy(qvtest::SourceRoot() + "/install", folder_->host(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The sample configurations over the shared ones; 1.3's code-bank folder stays where it is.
    for (const auto& entry : fs::directory_iterator(qvtest::SourceRoot() + "/install/edition13"))
      if (entry.is_regular_file() && entry.path().extension() == ".cfg")
        fs::copy_file(entry.path(), folder_->host() / entry.path().filename(), fs::copy_options::overwrite_existing);
    folder_->Enter();
    platform::ui::EnsureApplication();
    e13::RegisterEdition13Resources();
    ResetTopologyState();
    ports_.ResetAll();
    FreezeClockAtSampleDate();
    std::strncpy(g_WorkingDirectory, folder_->windows().c_str(), sizeof g_WorkingDirectory - 1);
    e13::g_ToolSettings13 = e13::TOOL_SETTINGS{};
    e13::TOOL_SETTINGS& s = e13::g_ToolSettings13;
    std::strncpy(s.CONFIGPATH, folder_->windows().c_str(), sizeof s.CONFIGPATH - 1);
    std::strcpy(s.CBVer, "2.1.0.0");
    s.UseIni = 0;
    options_.useIni = false;
    options_.counterFile = folder_->windows() + "\\information.ini";
    options_.messageBox = [](const char* text, const char* caption, UINT flags) {
      ::MessageBox(nullptr, text, caption, flags);
    };
    tables_.rule = std::make_shared<e13::FlashListRule13>();
    WriteSample();
  }

  void TearDown() override {
    e13::g_ToolSettings13 = e13::TOOL_SETTINGS{};
    e13::g_ConfigLoadOptions = e13::CONFIG_LOAD_OPTIONS{};
    SetEditedConfigRecord(nullptr, nullptr);
    ResetTopologyState();
    folder_.reset();
  }

  // The sample configuration with the settings password kPin and the given edits of its text.
  void WriteSample(const std::function<std::string(std::string)>& edit = nullptr) {
    std::ifstream in(qvtest::SourceRoot() + "/install/edition13/" + std::string(kSample) + ".cfg", std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    uint8_t form[kPinCodeSize];
    EncodePin(kPin, form);
    text = WithValue(text, "PWD", std::string(reinterpret_cast<const char*>(form), sizeof form));
    if (edit) text = edit(text);
    folder_->Write(std::string(kSample) + ".cfg", text);
  }

  // The main dialog's active configuration and its flash lists, from the file.
  void Activate() {
    e13::LoadConfigFile(folder_->windows() + "\\" + kSample, active_, options_);
    tables_.LoadFlashListIndex(active_.CODEBANK_VER, active_.CONTROLLER_TYPE.str());
  }

  std::string ConfigText(const std::string& name = kSample) const { return folder_->Read(name + ".cfg"); }

  SETTINGS_HOST Host() {
    SETTINGS_HOST host;
    host.activeConfig = &active_;
    host.flashTables = &tables_;
    host.ports = &ports_;
    host.currentConfigName = &name_;
    host.runInterleave = &interleave_;
    host.resumeScan = [this] { ++resumed_; };
    host.requestReidentify = [this] { ++reidentified_; };
    host.pickFile = [this](CWnd*, const char*, std::string& path) {
      if (picked_.empty()) return false;
      path = picked_;
      return true;
    };
    return host;
  }

  // Runs dialog 129; body runs once it shows. DoModal's result; a dialog still open is ended with -1.
  int Run(const std::function<void(e13::CDialog_AdvanceMode&, platform::ui::TestDriver&)>& body) {
    Activate();
    if (prepare_) prepare_();
    e13::CDialog_AdvanceMode dlg(nullptr, nullptr, Host(), options_);
    platform::ui::WhenDialogShown(129, [&](CWnd* shown) {
      platform::ui::TestDriver driver(shown);
      body(dlg, driver);
      if (dlg.IsModalRunning()) dlg.EndDialog(-1);
    });
    return static_cast<int>(dlg.DoModal());
  }

  static void Unlock(platform::ui::TestDriver& d, const char* pin = kPin) {
    d.Type(1041, pin);
    d.Press(1039);
  }

  platform::ScopedMachine scoped_;
  std::unique_ptr<WorkingFolder> folder_;
  e13::CONFIG_LOAD_OPTIONS options_;
  e13::PRODUCTION_CONFIG active_;
  FlashListTables tables_;
  PORT_TABLE ports_;
  CString name_{kSample};
  CString interleave_;
  std::string picked_;
  std::function<void()> prepare_;  // after the active configuration is loaded, before the dialog
  int resumed_ = 0;
  int reidentified_ = 0;
};

}  // namespace set13
