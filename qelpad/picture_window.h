// The two picture windows (the splash CAboutDlg 152 and the plug-in prompt CPlugPromptDlg 135):
// shaped by an exact scan of their picture, top-most in the middle of the screen, closed by a timer.
#pragma once

#include "platform/ui/afx.h"

// The region of the pixels that are not exactly 0x00FF00 (no tolerance, unlike BitmapToRegion).
HRGN ExactPictureRegion(HBITMAP picture);

class CPictureWindowDlg : public CDialog {
 public:
  CPictureWindowDlg(UINT templateId, UINT bitmapId);
  ~CPictureWindowDlg() override;

  HBITMAP m_picture = nullptr;
  int m_pictureWidth = 0;
  int m_pictureHeight = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override {}
  // Top-most at the screen's middle less one pixel, size unchanged; then timer 1.
  void PlaceAndStartTimer(UINT milliseconds);
  void OnPaint();
  void OnSize(UINT type, int cx, int cy);
  // The region and place of the picture; run on every WM_SIZE, and at the start when the window
  // was made without one.
  void ShapeToPicture();
  void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  UINT m_bitmapId;
  bool m_shaped = false;
  bool m_placing = false;
};

class CAboutDlg : public CPictureWindowDlg {
 public:
  CAboutDlg();

 protected:
  BOOL OnInitDialog() override;
  void OnLButtonDown(UINT flags, CPoint p);
  DECLARE_MESSAGE_MAP()
};

class CPlugPromptDlg : public CPictureWindowDlg {
 public:
  CPlugPromptDlg();
  ~CPlugPromptDlg() override;

  HMODULE m_user32 = nullptr;

 protected:
  BOOL OnInitDialog() override;
  void OnLButtonDown(UINT flags, CPoint p);
  void OnClose();
  DECLARE_MESSAGE_MAP()
};
