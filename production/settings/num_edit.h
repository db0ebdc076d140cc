// CNumEdit / CNumSlider: an edit holding one number in a range, filtered by character class, and the
// slider that moves with it. With a slider attached the edit clamps what is typed and beeps.
#pragma once

#include <cstdint>

#include "platform/ui/afx.h"

class CNumSlider;

// Character classes a typed character may belong to; the edit's mask selects the allowed ones.
inline constexpr uint16_t kNumDecimal = 0x0001;
inline constexpr uint16_t kNumLetter = 0x0002;
inline constexpr uint16_t kNumFloat = 0x0004;
inline constexpr uint16_t kNumOther = 0x0008;
inline constexpr uint16_t kNumSigned = 0x0010;
inline constexpr uint16_t kNumUnderscore = 0x0020;
inline constexpr uint16_t kNumHex = 0x0040;

// The classes of one typed character.
uint16_t NumCharClasses(char c);

class CNumEdit : public CEdit {
 public:
  CNumEdit() = default;
  ~CNumEdit() override;

  BOOL SubclassEdit(int id, CWnd* parent, uint16_t mask);
  void AttachSlider(CWnd* parent, int id);
  int SetIntRange(int minimum, int maximum, int ticks);
  int SetFloatRange(double minimum, double maximum, int ticks, const char* format);
  int SetIntValue(int value);
  int SetDoubleValue(double value);
  void SetFormat(const char* format);
  uint16_t SetCharMask(uint16_t mask);
  int UpdateSlider();
  int SetPosition(int position);
  virtual void OnBadInput();

  uint16_t m_charMask = 0xFFFF;
  CNumSlider* m_slider = nullptr;
  char* m_format = nullptr;
  int32_t m_ticks = 0;
  int32_t m_floating = 0;
  int32_t m_min = 0;
  int32_t m_max = 0;
  int32_t m_position = INT32_MIN;
  int32_t m_span = 0;
  double m_floatMin = 0;
  double m_floatMax = 0;
  double m_floatValue = 0;
  double m_floatSpan = 0;

  void OnChar(UINT ch, UINT repCnt, UINT flags);

 protected:
  void OnUpdate();
  DECLARE_MESSAGE_MAP()
};

class CNumSlider : public CSliderCtrl {
 public:
  void SetBuddyEdit(CNumEdit* edit);
  void SetNumRange(int minimum, int maximum);
  void SetEditValue(int value);

  CNumEdit* m_edit = nullptr;
  int32_t m_min = 0;
  int32_t m_max = 0;
  int32_t m_lastPosition = INT32_MAX;
  int32_t m_reversed = 0;

  void HScroll(UINT code, UINT pos);
  void VScroll(UINT code, UINT pos);

 protected:
  DECLARE_MESSAGE_MAP()
};
