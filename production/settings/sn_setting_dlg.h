// SN_SETTING: dialog 190, which edits the S/N text of the open settings dialog as a 13-character
// prefix, a 6-character postfix and a 5-character begin number.
#pragma once

#include "platform/ui/afx.h"

inline constexpr UINT IDD_SN_SETTING = 190;

const platform::ui::DialogTemplate& SnSettingDialogTemplate();

struct SerialParts {
  CString prefix;
  CString postfix;
  CString begin;
};
// The three parts overlap for texts shorter than 24 characters and skip the middle of longer ones.
SerialParts SplitSerial(const CString& serial);
CString JoinSerial(const SerialParts& parts);

class SN_SETTING : public CDialog {
  DECLARE_DYNAMIC(SN_SETTING)

 public:
  explicit SN_SETTING(CWnd* parent);

  CString m_prefix;
  CString m_postfix;
  CString m_begin;
  CString m_serial;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  DECLARE_MESSAGE_MAP()

 private:
  void ReadSerial();
};
