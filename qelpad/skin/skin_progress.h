// CSkinProgress: the shaded progress bar of the utility's dialogs, drawn entirely by the program:
// red where unfilled, the bar in five shades of its colour where filled.
#pragma once

#include "platform/ui/afx.h"

// Each channel + step when that stays within 255, else unchanged (not clamped).
COLORREF BrightenColour(COLORREF colour, int step);
// Each channel - step when that stays at or above 0, else unchanged.
COLORREF DimColour(COLORREF colour, int step);

class CSkinProgress : public CProgressCtrl {
 public:
  CSkinProgress();
  ~CSkinProgress() override;

  void SetBarColour(COLORREF colour);

  COLORREF m_barColour;
  COLORREF m_light = 0, m_lighter = 0, m_lightest = 0;
  COLORREF m_dark = 0, m_darker = 0;
  COLORREF m_darkShadow;
  COLORREF m_shadow;
  COLORREF m_midShadow = 0;

 protected:
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()

 private:
  void ComputeShades();
  void BuildPens();
  void PaintHorizontalFill(CDC& dc, const CRect& f);
  void PaintVerticalFill(CDC& dc, const CRect& f);

  CPen m_barPen, m_lightPen, m_lighterPen, m_darkPen, m_darkerPen, m_midShadowPen, m_shadowPen;
};
