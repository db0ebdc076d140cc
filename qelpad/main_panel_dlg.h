// CMainPanelDlg (dialog 102): the panel at the top-right corner while the maker's drive is
// plugged in. It polls for the drive, shows its usable space and dispatches the feature commands.
#pragma once

#include "platform/ui/afx.h"
#include "platform/win/registry.h"
#include "qelpad/lock_wnd.h"
#include "qelpad/skin/skin_dialog.h"
#include "qelpad/skin/skin_progress.h"

// Drawn from picture 131, cut to its region and dragged by any point as the skinned dialogs are; its
// labels are drawn on the panel's own brush.
class CMainPanelDlg : public CSkinDialog {
 public:
  CMainPanelDlg();
  ~CMainPanelDlg() override;

  BOOL IsPrivateZoneMounted();
  void UpdateFreeSpace();
  void ShowPanel();
  void HidePanel();
  int SetRunValue(BYTE startup);
  BOOL TrayIcon(DWORD operation);
  CLockWnd& LockWindow() { return m_lockWindow; }

  WORD m_chipId = 0;
  BYTE m_visible = 0;
  BYTE m_optionsOpen = 0;
  BYTE m_locked = 0;
  BYTE m_drivePresent = 0;
  BYTE m_firstCommand = 1;
  BYTE m_writeProtected = 0;

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void DoDataExchange(CDataExchange* dx) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnTimer(UINT_PTR id);
  void OnHidden();
  void OnEject();
  void OnClose();
  int OnCreate(LPCREATESTRUCT cs);
  DECLARE_MESSAGE_MAP()

 private:
  void ReadSettings();
  void DriveArrived();
  void DriveLeft();
  void ToggleWriteProtect();
  void RunZoneLogin();
  void TrayMenu();
  // The skinned windows' commands (main_panel_skin.cpp).
  void RunOptions();
  void StoreOptions();
  void RunAutorunEditor();
  void RunAutorunJobNow();
  void ShowPlugPrompt();
  void ShowStartWindow(bool restarted);
  // The PC lock's commands (main_panel_lock.cpp).
  void RunPcLockSettings();
  void StartLock();
  void RefreshLockDriveId();

  CLockWnd m_lockWindow;
  CSkinButton m_ejectButton;
  CSkinProgress m_spaceBar;
  CSkinButton m_hiddenButton;
  CSkinButton m_optionsButton;
  CString m_spaceText;
  HKEY m_settingsKey = nullptr;
  int m_languageOffset = 0;
  int m_panelWidth = 0;
  int m_panelHeight = 0;
};
