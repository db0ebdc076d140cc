// CLockWnd: the PC lock. While the maker's drive is away it covers the screen, top-most, with a
// text scrolling from right to left in changing colours and no mouse pointer, until the drive
// comes back or the chosen period has run out; then it hides and tells the panel.
#pragma once

#include "platform/ui/afx.h"

class CLockWnd : public CWnd {
 public:
  // Ticks of 100 ms per LockTime index: 0 Disable .. 7 Forever.
  static constexpr DWORD kPeriodTicks[8] = {0, 36000, 72000, 144000, 288000, 432000, 864000, 0xFFFFFFFF};
  // The text's colours, in turn: red, green, yellow, blue, magenta, cyan, white.
  static constexpr COLORREF kColours[7] = {0x000000FF, 0x0000FF00, 0x0000FFFF, 0x00FF0000,
                                           0x00FF00FF, 0x00FFFF00, 0x00FFFFFF};
  static constexpr UINT_PTR kLockTimer = 0;

  CLockWnd() = default;
  ~CLockWnd() override;

  // The settings' font and the text's start; then the hidden pop-up tool window of the class.
  BOOL PreCreateWindow(CREATESTRUCT& cs);
  BOOL CreateLockWindow(LPCSTR className);

  LOGFONT m_logFont{};
  HFONT m_font = nullptr;
  LONG m_textX = 0;
  LONG m_textY = 0;
  DWORD m_ticksLeft = 0;
  BYTE m_colourIndex = 0;
  BYTE m_isLocked = 0;

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id);
  void OnPaint();
  BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  void OnWindowPosChanging(WINDOWPOS* pos);
  DECLARE_MESSAGE_MAP()

 private:
  void Lock();
  void Unlock(UINT command);
  void DrawFrame(CDC* dc, int width, int height);
  void FreeFrame();

  // The screen-sized memory bitmap the frames are drawn into, made at the first frame and kept until
  // the lock ends: a tick then only draws and copies.
  CDC m_frameDc;
  CBitmap m_frame;
  CBitmap* m_frameOld = nullptr;
  bool m_frameReady = false;
};
