// The skinned-dialog recipe shared by the utility's dialogs: a background picture copied under the
// controls, the window cut to the picture's non-key pixels, labels drawn straight onto the picture,
// the dialog moved by dragging its background, centred on the screen in the panel's band.
#pragma once

#include "platform/ui/afx.h"
#include "platform/ui/folder_browser.h"
#include "qelpad/skin/skin_button.h"

class CSkinDialog : public CDialog {
 public:
  CSkinDialog(UINT templateId, UINT bitmapId, CWnd* parent = nullptr);
  ~CSkinDialog() override;

  HBITMAP m_skinBitmap = nullptr;
  HRGN m_skinRegion = nullptr;
  HBRUSH m_hollowBrush = nullptr;

 protected:
  // Makes the picture's region the window's (the window owns it from then on).
  void ApplySkinRegion();
  // A button's picture (key 0x00FF00) and its tooltip text (base id).
  static void DressButton(CSkinButton& button, UINT bitmapId, UINT tipTextId);
  // Centred on the screen, above or among the other windows as the panel's AlwaysOnTop says.
  void CentreAndOrder();

  BOOL OnEraseBkgnd(CDC* dc);
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The message box answers clicks itself instead of moving.
  bool m_dragByBackground = true;
  DECLARE_MESSAGE_MAP()
};

// The shell folder chooser's callback: the selected folder's path becomes the chooser's status text.
int BrowseFolderCallback(platform::ui::FolderBrowseWindow& browser, UINT event, LPARAM eventData, LPARAM callerData);
