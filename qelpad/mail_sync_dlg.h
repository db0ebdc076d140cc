// The mail synchronisation dialogs over MailBridge: CMailSyncDlg (196) picks the direction,
// CMailPeriodDlg (198) the period copied to the drive, CMailAccountDlg (197) the account brought
// back or opened from the drive.
#pragma once

#include "qelpad/skin/skin_dialog.h"

class CMailSyncDlg : public CSkinDialog {
 public:
  explicit CMailSyncDlg(CWnd* parent = nullptr);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnUsbToPc();
  DECLARE_MESSAGE_MAP()

 private:
  CSkinButton m_toDrive;
  CSkinButton m_toHost;
  CSkinButton m_exit;
};

class CMailPeriodDlg : public CSkinDialog {
 public:
  explicit CMailPeriodDlg(CWnd* parent = nullptr);

  // OLE dates: days since 30 December 1899.
  double m_from = 0;
  double m_to = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnAll();
  void OnPeriod();
  void OnPickFrom();
  void OnPickTo();
  DECLARE_MESSAGE_MAP()

 private:
  void PickInto(double& day, int editId);

  CSkinButton m_ok;
  CSkinButton m_exit;
};

class CMailAccountDlg : public CSkinDialog {
 public:
  explicit CMailAccountDlg(CWnd* parent = nullptr);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  DECLARE_MESSAGE_MAP()

 private:
  CListBox m_accounts;
  CSkinButton m_ok;
  CSkinButton m_exit;
};

// The text an edit of the period shows for a whole OLE day: "   December 31, 2026".
CString FormatMailDay(double day);
// The whole OLE day number of a calendar date at 00:00.
double OleDayOf(int year, int month, int day);
