// A working folder holding the sample installation, the main dialog's side of the settings dialog
// (active configuration, flash lists, ports, scan hooks) and a way to run dialog 129 modally.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "production/config/flash_tables.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"
#include "testing/temp_folder/working_folder.h"
#include "production/settings/advance_mode_dlg.h"

inline constexpr const char* kSampleConfig = "QV4764_SLC_4G";
inline constexpr const char* kPin = "123456";

// The value line of a block of a .cfg text (CR LF lines): the first line after the tag that is
// not a comment.
std::string ConfigValue(const std::string& text, const std::string& tag);
std::string WithConfigValue(std::string text, const std::string& tag, const std::string& value);

class AdvanceFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The tool settings the dialog reads, then the active configuration and its flash lists.
  void Settings(DWORD languageOffset = 0, bool useIni = false, bool series = false);
  // The sample configuration with the settings password kPin (or the given stored form line).
  void WriteSample(const std::string& pwdLine = "");
  std::string SampleText() const;
  std::string ConfigText(const std::string& name = kSampleConfig) const;
  SETTINGS_HOST Host();
  // Runs dialog 129; body runs once it shows. Returns DoModal's result; a dialog still open after
  // the body is ended with -1.
  int Run(const std::function<void(CDialog_AdvanceMode&, platform::ui::TestDriver&)>& body);
  static void Unlock(platform::ui::TestDriver& d, const char* pin = kPin);

  platform::ScopedMachine scoped_;
  std::unique_ptr<WorkingFolder> folder_;
  PRODUCTION_CONFIG active_;
  FlashListTables tables_;
  PORT_TABLE ports_;
  CString name_{kSampleConfig};
  CString interleave_;
  int resumed_ = 0;
  int reidentified_ = 0;
};
