// The debug customization dialog 190: the switch, read-count limit, write-count limit and
// extension code that the low-level format writes into every flash parameter page.
#pragma once

#include "platform/ui/afx.h"
#include "production/edition13/config/llf_blocks13.h"

namespace e13 {

inline constexpr UINT IDD_CUSTOMIZATION = 190;
inline constexpr int IDC_CUSTOM_ENABLE = 1158;
inline constexpr int IDC_CUSTOM_READ_LIMIT = 1230;
inline constexpr int IDC_CUSTOM_WRITE_LIMIT = 1232;
inline constexpr int IDC_CUSTOM_EXTENSION = 1233;

const platform::ui::DialogTemplate& CustomizationDialogTemplate();

BYTE LimitIndexToCode(int index);
int LimitCodeToIndex(BYTE code);
BYTE ExtensionIndexToCode(int index);
int ExtensionCodeToIndex(BYTE code);

class CCustomizationDialog : public CDialog {
 public:
  explicit CCustomizationDialog(CWnd* parent = nullptr);
  // The block OK stores into; its bytes are the dialog's starting state.
  void SetCustomization(CUSTOMIZATION_BLOCK* block);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnEnableCustomization();
  void OnSelchangeReadLimit();
  void OnSelchangeWriteLimit();
  void OnSelchangeExtension();
  DECLARE_MESSAGE_MAP()

 private:
  int Selection(CComboBox& combo);

  CUSTOMIZATION_BLOCK* m_block = nullptr;
  CUSTOMIZATION_BLOCK m_work{};
  CButton m_enable;
  CComboBox m_readLimit, m_writeLimit, m_extension;
};

}  // namespace e13
