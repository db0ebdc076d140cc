// CDialog_AdvanceMode: the environment setting dialog (template 129). It edits its own copy of the
// current configuration, locked until the settings password is checked, and writes it on Save.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "production/config/production_config.h"
#include "production/settings/settings_host.h"

inline constexpr UINT IDD_ADVANCE_MODE = 129;
inline constexpr int kCodeBankVersionSlots = 30;

// Dialog 129 as data (positions in dialog units).
const platform::ui::DialogTemplate& AdvanceModeDialogTemplate();
void RegisterAdvanceModeDialog();

// LED presets of "LED Idle setting" by item; the LED_SETTING text Save writes for each.
inline constexpr const char* kLedPresets[5] = {"ff-04-00-32-07-07-00", "20-04-04-32-07-07-00",
                                               "18-04-04-32-07-07-00", "10-04-04-32-07-07-00",
                                               "18-04-64-32-07-07-00"};

// Steps of the settings dialog's handlers that edition 1.3's dialog shares.
// Random: 24 upper-case hexadecimal digits of two random numbers, left-padded with "0", into 1032.
void ShowRandomSerial(CWnd& dialog);
// Change: true when the new password (1043) and its repetition (1045) are both typed and equal; on a
// difference the message is shown and 1045 emptied.
bool NewPasswordConfirmed(CWnd& dialog);
// Change: the encoded form into the password field, the rest of the field zero.
void StorePasswordForm(char* field, std::size_t fieldSize, const uint8_t* form, std::size_t formSize);
// Change, once the configuration is written: the two new-password edits emptied and the message.
void ShowPasswordUpdated(CWnd& dialog);

// Multi-Partition in drive series mode: the chosen port must hold a drive whose flash matched (else
// the message and false); its capacity in MB then goes into the port's record for dialog 188.
bool PrepareSeriesPartitionPort(CWnd& dialog, const SETTINGS_HOST& host, int devicePort);
// Multi-Partition: in drive series mode the series dialog on the prepared port, else the 4764 dialog;
// false when the port was refused and no dialog opened.
template <class SeriesDialog, class PlainDialog>
bool RunPartitionDialog(CWnd& parent, const SETTINGS_HOST& host, bool series, int devicePort) {
  if (series) {
    if (!PrepareSeriesPartitionPort(parent, host, devicePort)) return false;
    SeriesDialog dialog(&parent);
    dialog.SetDeviceIndex(devicePort);
    dialog.DoModal();
  } else {
    PlainDialog dialog(&parent);
    dialog.DoModal();
  }
  return true;
}
// A flash part chosen in drive series mode: the chosen port's flash ids matched again against it.
void RematchSeriesPort(const SETTINGS_HOST& host, int devicePort, PRODUCTION_CONFIG& cfg);
// The interleave in force (INTERLEAVE_ON) as 1272 shows it.
void ShowInterleaveInForce(CWnd& dialog, const CString& on);

// Erase All, for the record's ERASE_ALL: the answer to the warning (IDOK or IDCANCEL); 0 when the
// record already erases all and nothing was asked.
int AskEraseAll(CWnd& dialog, const CString& eraseAll);
// Fixed Flash Size: the flash-size list 1106 usable while 1107 is ticked.
void EnableFlashSizeList(CWnd& dialog);
// Spare area: the spare edit 1110 usable while item 1 of 1141 is selected.
void EnableSpareEdit(CWnd& dialog);
// A user card-size edit left empty shows "0".
void ShowZeroWhenEmpty(CWnd& dialog, int id);
// The card-size group shown or hidden with the command; its list 1230 and the edits 1350 to 1357
// stay disabled until the password is checked.
void ShowCardSizeGroup(CWnd& dialog, int cmd);
// Delete: after Yes, the configuration named by 1118 removed from the file pathOf gives for it; the
// current configuration name emptied on success, the message on failure. False when the answer was No.
bool DeleteListedConfig(CWnd& dialog, const std::function<std::string(const std::string&)>& pathOf,
                        CString* currentName);
// Exit in drive series mode: the port's matched entry as it was when the dialog opened.
void RestoreSeriesPort(const SETTINGS_HOST& host, bool series, int devicePort, int savedEntryIndex);
// Closing the dialog with a result resumes the main dialog's paused scan.
void CloseResumingScan(CDialog& dialog, const SETTINGS_HOST& host, int result);
// The pre-copy folder picker from start: the chosen folder into the field and 1307.
void PickPreCopyFolder(CWnd& dialog, const char* start, CString& field);
// The MBR and PBR pickers from start: the chosen file's name without its folder into the edit and the
// field; a cancelled choice empties the field.
void BrowseNameOnly(CWnd& dialog, const SETTINGS_HOST& host, std::string start, int editId, CString& field);

// Save's controls both editions read before their checks.
struct SaveControls {
  int snMode = -1;
  int ledItem = -1;
  CString current, line;
  std::string vid, pid, vendor, product;
  CString serial, maxCount;
};
SaveControls CollectSaveControls(CWnd& dialog);
// Save's first checks in order: the message of the first that fails, "" for a stop without a message,
// nullptr when all pass. VID and PID are left in lower case.
const char* FirstSaveProblem(SaveControls& c);
// A vendor or product name reserved for the chip maker is refused with its message and saved empty.
void ClearReservedNames(std::string& vendor, std::string& product);
// The serial number as its last 24 characters after left-padding with "0".
std::string PaddedSerial(const CString& serial);
// Save's error message.
void ShowSaveError(CWnd& dialog, const char* message);

// The option checks and helpers, free of any window.
bool IsLedSettingValid(std::string& text);
bool IsVidValid(std::string& text);
bool IsPidValid(std::string& text);
int HexDigitValue(char c);
bool IsHexText(const std::string& text);
bool IsNotEmpty(const std::string& text);
// The preset item whose first 13 characters LED_SETTING begins with; -1 when none.
int MatchLedPreset(const char* ledSetting);
// Largest first, ties kept in the later-first order of the exchange sort.
void SortCardSizes(int32_t (&sizes)[kDefinedCardSizes]);
// A configuration name usable as a file name in the configuration folder.
bool IsPlainConfigName(const std::string& name);

class CDialog_AdvanceMode : public CDialog {
  DECLARE_DYNAMIC(CDialog_AdvanceMode)

 public:
  CDialog_AdvanceMode(CWnd* parent, const uint8_t* flashEntry, SETTINGS_HOST host);
  ~CDialog_AdvanceMode() override;

  // Configuration and counters of the dialog's record (empty name: the current configuration).
  bool ReadConfigFile(const CString& name);
  bool WriteConfigFile(const CString& name);
  void ReadCounters();
  void WriteCounters();

  // Password gate.
  int EncodePassword(uint8_t (&form)[14]);
  int EncodeTypedPassword(uint8_t (&form)[14]);
  bool CheckPassword(const char* stored);

  // Option rules.
  int ReadEditNumber(int id);
  bool IsCurrentValid();
  void ReadUserDefinedCardSizes(PRODUCTION_CONFIG& cfg);
  int ReadCardSizeOption(PRODUCTION_CONFIG& cfg);
  void ShowCardSizeOption(int show);
  void ShowCardSizes();
  void HideCardSizeArea();
  void FillInterleaveList();

  // Code bank and flash part.
  void ListCodeBankVersions();
  bool SelectFlashPart(std::string name);

  // The auto-grading size list editor (dialog 154) on the record's list; no control calls it.
  void OpenAutoGradingList();

  // What the dialogs opened from this one reach of the main dialog.
  const SETTINGS_HOST& SettingsHost() const { return m_host; }

  PRODUCTION_CONFIG m_config;
  uint8_t m_flashEntry[128];
  char m_codeBankVersions[kCodeBankVersionSlots][20] = {};
  int m_codeBankVersionCount = 0;
  int m_devicePort = -1;
  int m_savedEntryIndex = -1;
  bool m_devicePresent = false;
  bool m_configRead = false;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;

  void OnCheckPassword();
  void OnNothing() {}
  void OnExit();
  void OnSave();
  void OnChangePassword();
  void OnChangeNewPassword();
  void OnFixedFlashSize();
  void OnResetPassFail();
  void OnDeleteConfig();
  void OnSelchangeSpareArea();
  void OnSelchangeRwTestType();
  void OnSelchangeInterleave();
  void OnSelchangeFlashPart();
  void OnBrowseMbrFile();
  void OnBrowsePbrFile();
  void OnRandom();
  void OnSelchangeController();
  void OnMultiPartition();
  void OnEraseAll();
  void OnCodeBankVersion();
  void OnSelchangeCardSize();
  void OnChangeUserCardSize(UINT id);
  void OnSnSetting();
  void OnDirBrowser();
  void OnSelchangeBusChannel();
  void OnImgBrowser();

  DECLARE_MESSAGE_MAP()

 private:
  ConfigEnvironment Environment() const;
  CString Text(int id) const;
  std::string OptionText(UINT baseId) const;
  void Enable(int id, bool on);
  void EnableAll(std::initializer_list<int> ids, bool on);
  void Show(int id, int cmd);
  CComboBox* Combo(int id);
  void Lock(bool clearFields);
  void Unlock();
  void ShowRecord();
  void CloseWith(int result);

  SETTINGS_HOST m_host;
};

// The dialog that is open (set when its initialisation starts); the dialogs it opens edit its record.
extern CDialog_AdvanceMode* g_pAdvanceModeDlg;
