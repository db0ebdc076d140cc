// CSkinButton: a flat picture button drawn by the program, with a raised edge while the mouse is
// over it, a sunken edge and a picture moved by a pixel while pressed, and a tooltip.
#pragma once

#include "platform/ui/afx.h"
#include "platform/ui/shaped_windows.h"
#include "platform/ui/tooltip.h"

struct SkinPicture {
  HBITMAP bitmap = nullptr;
  int width = 0;
  int height = 0;
  HBITMAP mask = nullptr;
  COLORREF key = 0;
};

class CSkinButton : public CButton {
 public:
  CSkinButton();
  ~CSkinButton() override;

  // 0 ok, 1 when a picture's size is unreadable, 2 when its mask cannot be made.
  int LoadSkinBitmaps(UINT id, COLORREF key, UINT secondId, COLORREF secondKey);
  int AssignBitmaps(HBITMAP bitmap, COLORREF key, HBITMAP second, COLORREF secondKey);
  void SetTipText(LPCSTR text, BOOL activate);
  void EnsureTip();
  void EndHover();
  // A monochrome mask of the key-coloured pixels (1); those pixels of the picture become black.
  static HBITMAP MakeMask(HBITMAP bitmap, int width, int height, COLORREF key);

  bool m_hover = false;
  bool m_pressed = false;
  bool m_focused = false;
  bool m_disabled = false;
  bool m_isDefault = false;
  COLORREF m_faceColour;
  SkinPicture m_images;
  CToolTipCtrl m_tip;

 protected:
  void PreSubclassWindow() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  virtual void DrawItem(LPDRAWITEMSTRUCT item);
  virtual void PaintFace(CDC* dc, const CRect& r);
  virtual void PaintEdge(CDC* dc, const CRect& r);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  void ReleasePictures();
  void TrackHover(WPARAM keys, LPARAM point);
};
