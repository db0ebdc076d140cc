// Edition 1.3's environment setting dialog (template 129): its own copy of the configuration,
// locked behind the settings password, written back on Save in edition 1.3's file layout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "production/config/pin_code.h"
#include "production/edition13/config/config13.h"
#include "production/settings/settings_host.h"

namespace e13 {

inline constexpr int kCodeBankVersionSlots13 = 60;
inline constexpr std::size_t kCodeSwapImageSize = 2048;
inline constexpr std::size_t kFdmImageSmall = 26624;
inline constexpr std::size_t kFdmImageLarge = 51200;
// An FDM file larger than this fills the large buffer.
inline constexpr uint64_t kFdmLargeFileThreshold = 64077;

// The LED idle presets by item of list 1062.
inline constexpr const char* kLedPresets13[6] = {"ff-04-00-32-07-07-00", "20-04-04-32-07-07-00",
                                                 "18-04-04-32-07-07-00", "10-04-04-32-07-07-00",
                                                 "18-04-64-32-07-07-00", "ff-04-00-ff-07-07-00"};

const platform::ui::DialogTemplate& AdvanceModeDialogTemplate13();
// Replaces the shared dialog 129 with edition 1.3's.
void RegisterAdvanceModeDialog13();

// The LED text of a preset with the strength index in bytes five and six; -1 strength counts as 0.
std::string LedTextOf(int preset, int strength);
// The interleave items for INTERLEAVE_PARA and the item selected for INTERLEAVE_ON (-1: none);
// the interleave digit each item stands for.
struct InterleaveList {
  std::vector<std::string> items;
  std::vector<char> digits;
  int selected = -1;
};
InterleaveList InterleaveItems(const std::string& para, const std::string& on);
// What the read/write percentage check says of a text: nullptr when it passes.
const char* RwTestPercentProblem(const std::string& text);
// The "\3417B*" / "\3417E*" name pattern of an image kind (0 code swap, 1 FDM); "" when none.
std::string CodeBankImagePattern(int kind, int variant, uint8_t flashType);
// "<directory>\CodeBank\3417\<version characters 2 to 8>".
std::string CodeBankImageFolder(const std::string& directory, const std::string& version);

class CDialog_AdvanceMode : public CDialog {
  DECLARE_DYNAMIC(CDialog_AdvanceMode)

 public:
  CDialog_AdvanceMode(CWnd* parent, const uint8_t* flashEntry, SETTINGS_HOST host, CONFIG_LOAD_OPTIONS options);
  ~CDialog_AdvanceMode() override;

  BOOL PreTranslateMessage(MSG* msg) override;

  // The checks and the helpers of Save, Change and the code-bank choice.
  int CheckRwTestPercent(const std::string& text);
  bool SelectFlashPart(const std::string& name);
  void ListCodeBankVersions(int variant);
  void ListCodeBankFiles(int variant);
  int ScanCodeBank3417(std::string& path, uint64_t& size, int kind, int variant);
  int ReadCardSizeOption();
  // The path of the edited configuration without ".cfg".
  std::string ConfigPath() const;

  PRODUCTION_CONFIG m_config;
  uint8_t m_flashEntry[128];
  int m_codeBankVersionCount = 0;
  char m_codeBankVersions[kCodeBankVersionSlots13][20] = {};
  std::string m_counterFile;
  int m_devicePort = -1;
  int m_savedEntryIndex = -1;
  // The main dialog's summary of the configuration the dialog loaded.
  std::function<void(const PRODUCTION_CONFIG&)> showSummary;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;

  void OnNothing() {}
  // Changing the read/write test type has no effect of its own.
  void OnSelchangeRwTestType() {}
  void OnCheckPassword();
  void OnExit();
  void OnSave();
  void OnChangePassword();
  void OnChangeNewPassword();
  void OnFixedFlashSize();
  void OnResetPassFail();
  void OnDeleteConfig();
  void OnSelchangeSpareArea();
  void OnSelchangeInterleave();
  void OnSelchangeFlashPart();
  void OnBrowseMbrFile();
  void OnBrowsePbrFile();
  void OnRandomSn();
  void OnSelchangeController();
  void OnMultiPartition();
  void OnEraseAll();
  void OnCodeBankVersion();
  void OnSelchangeCardSize();
  void OnChangeCardSizeEdit(UINT id);
  void OnBrowsePreCopyDir();
  void OnSelchange1234();

  DECLARE_MESSAGE_MAP()

 private:
  BOOL LoadHubModeOptions();
  bool LoadConfig();
  void SelectControllerVariant();
  void ShowCardSizeOption(int cmd);
  void HideCardSizeArea();
  void ResetCombo1230();
  void ReadUserDefinedCardSizes();
  // The typed password (1041) against the stored form; the new password (1043) encoded into form.
  bool CheckPassword(const char* stored);
  int EncodePassword(uint8_t (&form)[kPinCodeSize]);
  bool IsCurrentValid(const CString& unused);
  int ReadEditInt(int id);
  void Lock();
  void Unlock();
  void FillPartList();
  CString Text(int id) const;
  void Enable(int id, bool on);
  void Show(int id, int cmd);
  CComboBox* Combo(int id);
  int Selection(int id);
  void SelectText(int id, const char* text);
  void CloseWith(int result);
  PORT_RECORD* FirstPortWithDrive();
  std::string ActiveControllerType() const;

  SETTINGS_HOST m_host;
  CONFIG_LOAD_OPTIONS m_options;
};

}  // namespace e13
