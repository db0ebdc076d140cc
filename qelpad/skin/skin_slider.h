// CSkinSlider: a track bar whose background shows the dialog's skin: the parent's pixels under the
// slider, taken once, replace the control's own background before it draws its channel.
#pragma once

#include "platform/ui/afx.h"

class CSkinSlider : public CSliderCtrl {
 public:
  CSkinSlider() = default;
  ~CSkinSlider() override;

  CDC* m_backgroundDC = nullptr;
  CBitmap m_backgroundBitmap;
  CBitmap* m_replacedBitmap = nullptr;

 protected:
  void OnCustomDraw(NMHDR* hdr, LRESULT* result);
  BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()

 private:
  void TakeBackground(const CRect& client);
  void ShowBackground(CDC* dc, const CRect& client);
};
