/*
 * Text and slider position are kept in step in both directions. Typing passes through OnChar,
 * which drops characters outside the mask, and then OnUpdate, which parses the text and moves the
 * slider. Dragging goes through HScroll to SetPosition, which rewrites the text and so runs
 * OnUpdate again. Setting a trackbar's position from code sends no scroll message, so the round
 * ends there. Attach the slider before setting a range, because the range calls pass the limits on
 * to it.
 */
#include "production/settings/num_edit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint16_t NumCharClasses(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // Control characters match any nonzero mask, so Backspace and the clipboard keys still reach the
  // edit.
  if (u < 0x20) return 0xFFFF;
  if (IsCharAlpha(c)) {
    const char upper = (u < 0x80) ? static_cast<char>(std::toupper(u)) : c;
    // 'E' counts as a float character for exponents such as 1E3, as well as a hex digit.
    if (upper == 'E') return kNumLetter | kNumFloat | kNumHex;
    if ((upper >= 'A' && upper <= 'F') || upper == 'X') return kNumLetter | kNumHex;
    return kNumLetter;
  }
  if (IsCharAlphaNumeric(c)) return kNumDecimal | kNumFloat | kNumSigned | kNumHex;
  if (c == '-') return kNumFloat | kNumSigned;
  if (c == '.') return kNumFloat;
  if (c == '_') return kNumOther | kNumUnderscore;
  return kNumOther;
}

BEGIN_MESSAGE_MAP(CNumEdit, CEdit)
  ON_WM_CHAR()
  ON_CONTROL_REFLECT(EN_UPDATE, &CNumEdit::OnUpdate)
END_MESSAGE_MAP()

CNumEdit::~CNumEdit() { delete[] m_format; }

BOOL CNumEdit::SubclassEdit(int id, CWnd* parent, uint16_t mask) {
  m_charMask = mask;
  return SubclassDlgItem(static_cast<UINT>(id), parent);
}

void CNumEdit::AttachSlider(CWnd* parent, int id) {
  // Only a slider the dialog bound to a CNumSlider can follow the edit.
  m_slider = parent != nullptr ? dynamic_cast<CNumSlider*>(parent->GetDlgItem(id)) : nullptr;
  if (m_slider != nullptr) m_slider->SetBuddyEdit(this);
}

int CNumEdit::SetIntRange(int minimum, int maximum, int ticks) {
  m_floating = 0;
  m_ticks = ticks;
  m_min = minimum;
  m_max = maximum;
  UpdateSlider();
  SetFormat("%d");
  // '-' gets through only when the range reaches below zero; digits carry both classes.
  SetCharMask(minimum < 0 ? kNumDecimal | kNumSigned : kNumDecimal);
  return 1;
}

int CNumEdit::SetFloatRange(double minimum, double maximum, int ticks, const char* format) {
  m_floating = 1;
  m_ticks = ticks;
  m_floatSpan = maximum - minimum;
  m_floatMin = minimum;
  m_floatMax = maximum;
  // The slider takes whole numbers, so a float range is spread over 1000 steps: with 0 to 5, step
  // 250 stands for 1.25.
  m_min = 0;
  m_max = 1000;
  UpdateSlider();
  SetFormat(format);
  SetCharMask(kNumFloat);
  return 1;
}

int CNumEdit::SetIntValue(int value) {
  if (m_floating != 0 || value < m_min || value > m_max) return 0;
  char text[64];
  std::snprintf(text, sizeof text, "%d", value);
  SetWindowText(text);
  return 1;
}

int CNumEdit::SetDoubleValue(double value) {
  if (m_floating == 0 || value < m_floatMin || value > m_floatMax) return 0;
  char text[128];
  std::snprintf(text, sizeof text, m_format != nullptr ? m_format : "%g", value);
  SetWindowText(text);
  return 1;
}

void CNumEdit::SetFormat(const char* format) {
  delete[] m_format;
  m_format = nullptr;
  if (format == nullptr) return;
  m_format = new char[std::strlen(format) + 1];
  std::strcpy(m_format, format);
}

uint16_t CNumEdit::SetCharMask(uint16_t mask) { return m_charMask = mask; }

int CNumEdit::UpdateSlider() {
  if (m_slider == nullptr) return 0;
  m_slider->SetBuddyEdit(this);
  m_span = m_max - m_min;
  m_slider->SetNumRange(m_min, m_max);
  // m_ticks is the number of intervals, not their width: 1 to 100 with one tick gives a span and a
  // frequency of 99. Zero leaves the tick marks alone and avoids a division by zero.
  if (m_ticks != 0) m_slider->SetTicFreq(m_span / m_ticks);
  return 1;
}

int CNumEdit::SetPosition(int position) {
  if (position == m_position) return 0;
  m_position = position;
  char text[128];
  if (m_floating != 0) {
    m_floatValue = m_floatMin + position * m_floatSpan / 1000.0;
    std::snprintf(text, sizeof text, m_format != nullptr ? m_format : "%g", m_floatValue);
  } else {
    std::snprintf(text, sizeof text, "%d", position);
  }
  SetWindowText(text);
  return 1;
}

void CNumEdit::OnBadInput() { MessageBeep(0xFFFFFFFF); }

void CNumEdit::OnChar(UINT ch, UINT repCnt, UINT flags) {
  if ((NumCharClasses(static_cast<char>(ch)) & m_charMask) != 0) {
    CEdit::OnChar(ch, repCnt, flags);
  } else {
    OnBadInput();
  }
}

void CNumEdit::OnUpdate() {
  if (m_slider == nullptr) return;
  char text[512] = {};
  GetWindowText(text, sizeof text);
  bool clamped = false;
  int position = 0;
  if (m_floating != 0) {
    double value = std::atof(text);
    if (value < m_floatMin) {
      value = m_floatMin;
      clamped = true;
    } else if (value > m_floatMax) {
      value = m_floatMax;
      clamped = true;
    }
    if (clamped) OnBadInput();
    position = static_cast<int>((value - m_floatMin) * m_span / m_floatSpan);
  } else {
    // Saturate long digit runs instead of overflowing; they clamp to the maximum anyway.
    const long long read = std::strtoll(text, nullptr, 10);
    // Empty text reads as 0, so with a range of 1 to 100 clearing the edit puts 1 back with a
    // beep.
    if (read < m_min) {
      position = m_min;
      clamped = true;
    } else if (read > m_max) {
      position = m_max;
      clamped = true;
    } else {
      position = static_cast<int>(read);
    }
    if (clamped) OnBadInput();
  }
  m_slider->SetEditValue(position);
  if (clamped) {
    // Forgetting the last position makes SetPosition rewrite the text even when the clamped value
    // equals it; otherwise the out-of-range text would stay.
    m_position = INT32_MIN;
    SetPosition(position);
  }
}

BEGIN_MESSAGE_MAP(CNumSlider, CSliderCtrl)
  ON_WM_HSCROLL_REFLECT()
  ON_WM_VSCROLL_REFLECT()
END_MESSAGE_MAP()

void CNumSlider::SetBuddyEdit(CNumEdit* edit) {
  m_edit = edit;
  if ((GetStyle() & TBS_VERT) != 0) m_reversed = 1;
}

void CNumSlider::SetNumRange(int minimum, int maximum) {
  m_min = minimum;
  m_max = maximum;
  SetRange(minimum, maximum, FALSE);
}

void CNumSlider::SetEditValue(int value) {
  // A vertical trackbar has its minimum at the top, so mirroring places larger values higher: in 1
  // to 100, value 30 goes to position 71.
  m_lastPosition = m_reversed != 0 ? m_max + m_min - value : value;
  SetPos(m_lastPosition);
}

void CNumSlider::HScroll(UINT code, UINT pos) {
  // The control must handle the message first, since for page steps the new position is read back
  // with GetPos.
  Default();
  if (m_edit == nullptr) return;
  int position = 0;
  if (code == TB_PAGEUP || code == TB_PAGEDOWN) {
    position = GetPos();
  } else if (code == TB_THUMBTRACK) {
    position = static_cast<int>(pos);
  } else {
    return;
  }
  if ((GetStyle() & TBS_VERT) != 0) position = m_max + m_min - position;
  m_lastPosition = position;
  m_edit->SetPosition(position);
}

void CNumSlider::VScroll(UINT code, UINT pos) { HScroll(code, pos); }
