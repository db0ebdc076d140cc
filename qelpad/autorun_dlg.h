// CAutorunDlg (dialog 167): the editor of the autorun job, what the utility starts when the drive is
// plugged in: the drive's autorun.inf command, a list of quoted files, or a web address. The job's
// runners need no window: the panel calls RunAutorunJob on an object it never shows.
#pragma once

#include <string>

#include "qelpad/skin/skin_dialog.h"

enum class LaunchKind { Web, File };

class CAutorunDlg : public CSkinDialog {
 public:
  explicit CAutorunDlg(CWnd* parent = nullptr);

  CString m_job;
  BYTE m_mode = 2;  // 1 autorun.inf, 2 files, 3 web address

  void RunAutorunJob(const CString& job);
  // 0 when autorun.inf holds no open key, no '=' or no command; else 1.
  int RunAutorunInf();
  // 1 when a start was attempted, 0 when the type's registry entries are missing or the line is unusable.
  int LaunchByAssociation(LaunchKind kind, const std::string& text);
  // Waits 2 s, then starts the command line in the working folder.
  void LaunchProgram(const std::string& commandLine, const std::string& workingFolder);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnAutorunInf();
  void OnFiles();
  void OnWeb();
  void OnJobKillFocus();
  void OnSelectFiles();
  void OnAutorunTest();
  DECLARE_MESSAGE_MAP()

 private:
  void RefreshJob();
  CSkinButton m_select;
  CSkinButton m_test;
  CSkinButton m_ok;
  CSkinButton m_close;
};

// The kind a job text is: 1 autorun.inf, 3 web address, 2 file list.
BYTE AutorunJobKind(const CString& job);
