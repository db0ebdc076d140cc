// CDialog_AdvanceMode (dialog 129): edits the settings copy of the current configuration behind the
// settings password. Save validates the fields, writes the configuration (possibly under a new name)
// and reads it back; Change stores a new password; the flash-ID priority list and the auto-grading
// sizes open from here.
#pragma once

#include <string>

#include "platform/ui/afx.h"
#include "singlechip/config/production_config.h"

class CDialog_AdvanceMode : public CDialog {
 public:
  explicit CDialog_AdvanceMode(CWnd* parent = nullptr);

  // The typed digits as the 14-byte stored record; returns how many digits were typed.
  static int EncodePassword(const char* typed, BYTE (&record)[14]);
  // False when the stored record's check byte does not fit it ("No data" included).
  static bool CheckPassword(const char* stored, const char* typed);
  // Exactly 4 hex digits in any case; text is lower-cased in place.
  static bool IsHexIdValid(std::string& text);
  static bool IsCurrentValid(const char* text);
  static bool IsLedSettingValid(const char* text);
  // A configuration name that stays in the working folder: no separators, drive or "..".
  static bool IsConfigNameValid(const std::string& name);

  bool ReadConfigFile();
  bool WriteConfigFile();

  // ">>Open" is hidden on the dialog; its handler is reachable for callers that show it.
  void OnOpenConfigText();

  PRODUCTION_CONFIG_V1 settings;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  void OnExit() { EndDialog(IDOK); }
  void OnCheckPassword();
  void OnChangePassword();
  void OnPasswordEdit();
  void OnSave();
  void OnRandomSn();
  void OnResetPassFail();
  void OnDeleteConfig();
  void OnAdjustFlashPriority();
  void OnSelchangeSpareArea();
  void OnSpareOption();
  void OnSelchangeRwTestType();
  void OnFixedFlashSize();
  DECLARE_MESSAGE_MAP()

 private:
  CComboBox* Combo(int id) { return static_cast<CComboBox*>(GetDlgItem(id)); }
  std::string Text(int id) const;
  int ReadEditNumber(int id) const;
  void Enable(int id, bool on);
  void Unlock();
  void Lock();
  void ShowSummary();
  void FillEccLevels();
  bool Bin2Mode() const { return settings.bin2 != 0; }
  bool ValidateForSave();
  bool unlocked_ = false;
};
