// FlashProbe's application object and main window (dialog 102 holding the property sheet).
#pragma once

#include "flashprobe/flash_test_page.h"
#include "platform/ui/afx.h"

class CFlashProbeDlg : public CDialog {
 public:
  explicit CFlashProbeDlg(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnPaint();
  HCURSOR OnQueryDragIcon();

  // The sheet is handed the addresses of the two pages below, so they are members and live as long
  // as the dialog.
  CPropertySheet m_sheet;
  CPropertyPageFlashTest m_flashTest;
  CPropertyPageAbout m_about;
  // Stays null when the dialog is built without an application object.
  HICON m_hIcon = nullptr;

 protected:
  DECLARE_MESSAGE_MAP()
};

class CFlashProbeApp : public CWinApp {
 public:
  CFlashProbeApp() : CWinApp("FlashProbe") {}
  BOOL InitInstance() override;
};
