/*
 * Moves values between dialog controls and program variables, and validates them on the way back.
 * A value exchange looks its control up through CDataExchange, which remembers it as the last
 * control, and then reads or writes depending on m_bSaveAndValidate. The DDV_ checks carry no
 * control id and work on that remembered control, so a check has to follow directly after the
 * exchange it belongs to. A bad entry goes through Prompt to Fail, whose exception unwinds
 * DoDataExchange and is turned into FALSE by UpdateData. Variables exchanged before the failure
 * keep their new values.
 */
#include "platform/ui/ddx.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>

#include "platform/ui/ui_internal.h"

using namespace platform::ui;

namespace {

// Thrown by Fail and caught in UpdateData, so one bad control abandons the rest of DoDataExchange
// without every exchange having to return a status.
struct DdxFailure {};

// Replaces the first %1 and then the first %2. A missing marker is skipped, so a prompt with one
// value can leave b out. With "1" and "10", "between %1 and %2." becomes "between 1 and 10."
std::string Fill(const char* prompt, const std::string& a, const std::string& b = {}) {
  std::string s = prompt;
  auto put = [&](const char* key, const std::string& v) {
    size_t at = s.find(key);
    if (at != std::string::npos) s.replace(at, 2, v);
  };
  put("%1", a);
  put("%2", b);
  return s;
}

// Does not return, because Fail throws. The callers rely on this: the assignment after a failed
// parse is skipped and the variable keeps its old value. The message box comes first, so the focus
// is set once it has closed.
void Prompt(CDataExchange* dx, const std::string& text) {
  AfxMessageBox(text.c_str(), MB_ICONEXCLAMATION);
  dx->Fail();
}

std::string ControlText(HWND h) {
  int n = GetWindowTextLength(h);
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  // The count actually copied decides the final size; it may be less than the length asked for
  // beforehand. The resize also drops the terminator.
  int got = GetWindowText(h, buf.data(), n + 1);
  buf.resize(static_cast<size_t>(std::max(got, 0)));
  return buf;
}

// Sets the text only when it differs, so an unchanged edit sends no EN_CHANGE.
void SetControlText(HWND h, const std::string& text) {
  if (ControlText(h) != text) SetWindowText(h, text.c_str());
}

// Whole-text integer parse as the class library does it: leading blanks, an optional sign, digits, and
// nothing after them.
bool ParseSigned(const std::string& s, long long lo, long long hi, long long& out) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno and does not clear it on success, so it is reset first.
  // With the full long long range as bounds this is the sole overflow check, since the clamped
  // result would pass the comparison with hi.
  errno = 0;
  long long v = std::strtoll(p, &end, 10);
  // With bounds 0 to 255, "12" passes, "12a" and "12 " fail because the parse stops before the
  // terminator, and "256" fails the range test. out is left alone on failure.
  if (end == p || *end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseUnsigned(const std::string& s, unsigned long long hi, unsigned long long& out) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  // strtoull accepts a minus sign and wraps the result, turning "-1" into the largest value, so
  // the sign is refused before the call.
  if (!*p || *p == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(p, &end, 10);
  if (end == p || *end != '\0' || errno == ERANGE || v > hi) return false;
  out = v;
  return true;
}

bool ParseReal(const std::string& s, double& out) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return false;
  char* end = nullptr;
  double v = std::strtod(p, &end);
  // The whole text has to be consumed: "1.5" passes, "1.5x" does not.
  if (end == p || *end != '\0') return false;
  out = v;
  return true;
}

// The bounds must lie within T, so that the cast after a successful parse loses nothing. If the
// control does not exist, the variable stays as it is.
template <class T>
void SignedText(CDataExchange* dx, int id, T& value, long long lo, long long hi, const char* loadFormat) {
  HWND h = dx->PrepareEditCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    long long v = 0;
    if (!ParseSigned(ControlText(h), lo, hi, v)) Prompt(dx, "Please enter an integer.");
    value = static_cast<T>(v);
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, loadFormat, static_cast<long long>(value));
    SetControlText(h, buf);
  }
}

template <class T>
void UnsignedText(CDataExchange* dx, int id, T& value, unsigned long long hi) {
  HWND h = dx->PrepareEditCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    unsigned long long v = 0;
    if (!ParseUnsigned(ControlText(h), hi, v)) Prompt(dx, "Please enter a positive integer.");
    value = static_cast<T>(v);
  } else {
    SetControlText(h, std::to_string(static_cast<unsigned long long>(value)));
  }
}

// Range test shared by the integer DDV_ functions. An out-of-range value is let through while
// loading, so the dialog can still show it. While saving, the variable already holds the new value
// when the prompt appears, as the preceding exchange has stored it.
template <class T>
void MinMax(CDataExchange* dx, T value, T lo, T hi, const char* prompt) {
  if (value >= lo && value <= hi) return;
  if (!dx->m_bSaveAndValidate) return;
  Prompt(dx, Fill(prompt, std::to_string(lo), std::to_string(hi)));
}

// Limiting the digits hides conversion noise: 0.1f widened to double is about 0.10000000149, but
// with the six digits of FLT_DIG it prints as 0.1.
std::string RealText(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

}  // namespace

HWND CDataExchange::PrepareCtrl(int id) {
  HWND h = GetDlgItem(m_pDlgWnd ? m_pDlgWnd->m_hWnd : nullptr, id);
  // Stored even when null, so that after a missing control Fail does not put the focus on the one
  // before it.
  m_idLastControl = h;
  m_bEditLastControl = FALSE;
  return h;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
  HWND h = PrepareCtrl(id);
  // Set after PrepareCtrl, which resets the flag.
  m_bEditLastControl = TRUE;
  return h;
}

void CDataExchange::Fail() {
  // Focus moves only while saving. In an edit the whole text is selected, so typing replaces the
  // bad entry.
  if (m_bSaveAndValidate && m_idLastControl) {
    SetFocus(m_idLastControl);
    if (m_bEditLastControl) SendMessage(m_idLastControl, EM_SETSEL, 0, -1);
  }
  throw DdxFailure{};
}

// Returns FALSE as soon as one exchange or check fails; the controls after it are not processed.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  try {
    DoDataExchange(&dx);
  } catch (const DdxFailure&) {
    return FALSE;
  }
  return TRUE;
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareEditCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate)
    value = CString(ControlText(h));
  else
    SetControlText(h, value.str());
}

void DDX_Text(CDataExchange* dx, int id, int& value) { SignedText(dx, id, value, INT_MIN, INT_MAX, "%lld"); }
void DDX_Text(CDataExchange* dx, int id, long& value) { SignedText(dx, id, value, LLONG_MIN, LLONG_MAX, "%lld"); }
void DDX_Text(CDataExchange* dx, int id, short& value) { SignedText(dx, id, value, SHRT_MIN, SHRT_MAX, "%lld"); }
void DDX_Text(CDataExchange* dx, int id, UINT& value) { UnsignedText(dx, id, value, UINT_MAX); }
void DDX_Text(CDataExchange* dx, int id, unsigned long& value) { UnsignedText(dx, id, value, ULONG_MAX); }

// A byte is exchanged as a number, not as a character. Parsing it as signed lets "-1" and "256"
// both fail on the range and give the same prompt.
void DDX_Text(CDataExchange* dx, int id, BYTE& value) {
  HWND h = dx->PrepareEditCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    long long v = 0;
    if (!ParseSigned(ControlText(h), 0, 255, v)) Prompt(dx, "Please enter an integer between 0 and 255.");
    value = static_cast<BYTE>(v);
  } else {
    SetControlText(h, std::to_string(static_cast<unsigned>(value)));
  }
}

void DDX_Text(CDataExchange* dx, int id, float& value) {
  HWND h = dx->PrepareEditCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    double v = 0;
    if (!ParseReal(ControlText(h), v)) Prompt(dx, "Please enter a number.");
    value = static_cast<float>(v);
  } else {
    SetControlText(h, RealText(value, FLT_DIG));
  }
}

void DDX_Text(CDataExchange* dx, int id, double& value) {
  HWND h = dx->PrepareEditCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    double v = 0;
    if (!ParseReal(ControlText(h), v)) Prompt(dx, "Please enter a number.");
    value = v;
  } else {
    SetControlText(h, RealText(value, DBL_DIG));
  }
}

void DDX_Text(CDataExchange* dx, int id, LPSTR buffer, int size) {
  HWND h = dx->PrepareEditCtrl(id);
  if (!h || !buffer || size <= 0) return;
  if (dx->m_bSaveAndValidate) {
    // The size includes the terminator, so longer text is cut to size - 1 characters.
    GetWindowText(h, buffer, size);
  } else {
    // Limits typing to what the buffer can take back: a buffer of 8 allows 7 characters. strnlen
    // keeps the read inside the buffer even if it has no terminator.
    SendMessage(h, EM_LIMITTEXT, static_cast<WPARAM>(size - 1), 0);
    SetControlText(h, std::string(buffer, strnlen(buffer, static_cast<size_t>(size))));
  }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    value = static_cast<int>(SendMessage(h, BM_GETCHECK, 0, 0));
  } else {
    // The states are 0 unchecked, 1 checked and 2 indeterminate. Any other value is corrected to 0
    // in the caller's variable too, not just in the control.
    if (value < 0 || value > 2) value = 0;
    SendMessage(h, BM_SETCHECK, static_cast<WPARAM>(value), 0);
  }
}

// Collects the radio buttons from the first one up to the next sibling that starts a group, then
// maps the index to the checked button. If the window or its parent cannot be looked up, the group
// is empty: saving gives -1 and loading changes nothing.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
  HWND first = dx->PrepareCtrl(id);
  if (!first) return;
  std::vector<HWND> group;
  OnUi([&] {
    WindowImpl* f = Lookup(first);
    WindowImpl* p = f ? Lookup(f->parent) : nullptr;
    if (!p) return;
    auto& v = p->children;
    auto it = std::find(v.begin(), v.end(), first);
    for (; it != v.end(); ++it) {
      WindowImpl* w = Lookup(*it);
      if (!w) continue;
      // The first button normally carries WS_GROUP itself, so it must not end its own group.
      if (*it != first && (w->style & WS_GROUP)) break;
      DWORD type = w->style & BS_TYPEMASK;
      // Other controls inside the group are passed over and take no index: with radio, radio,
      // check box, radio, the last one has index 2.
      if (w->kind == Kind::Button && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)) group.push_back(*it);
    }
  });
  if (dx->m_bSaveAndValidate) value = -1;
  for (size_t i = 0; i < group.size(); ++i) {
    if (dx->m_bSaveAndValidate) {
      if (SendMessage(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED) value = static_cast<int>(i);
    } else {
      // Each button is set explicitly, so a value that matches none, such as -1, clears the whole
      // group.
      SendMessage(group[i], BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
}

// No selection is saved as -1 (CB_ERR), and loading -1 clears the selection again.
void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate)
    index = static_cast<int>(SendMessage(h, CB_GETCURSEL, 0, 0));
  else
    SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// Loading selects the first entry that begins with the text, searching from the top; with no match
// the text is put into the control itself.
void DDX_CBString(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    value = CString(ControlText(h));
  } else if (SendMessage(h, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString())) ==
             CB_ERR) {
    SetControlText(h, value.str());
  }
}

// Unlike DDX_CBString, the entry must match as a whole, so "Port 1" does not select "Port 10".
void DDX_CBStringExact(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    value = CString(ControlText(h));
    return;
  }
  LRESULT i = SendMessage(h, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString()));
  if (i == CB_ERR)
    SetControlText(h, value.str());
  else
    SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
}

void DDX_LBIndex(CDataExchange* dx, int id, int& index) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate)
    index = static_cast<int>(SendMessage(h, LB_GETCURSEL, 0, 0));
  else
    SendMessage(h, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_LBString(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    LRESULT i = SendMessage(h, LB_GETCURSEL, 0, 0);
    // Without a selection the string is emptied, so an old value does not survive the save.
    if (i == LB_ERR) {
      value.Empty();
      return;
    }
    LRESULT n = SendMessage(h, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    SendMessage(h, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
    buf.resize(static_cast<size_t>(n));
    value = CString(buf);
  } else {
    SendMessage(h, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString()));
  }
}

void DDX_Slider(CDataExchange* dx, int id, int& value) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate)
    value = static_cast<int>(SendMessage(h, TBM_GETPOS, 0, 0));
  else
    SendMessage(h, TBM_SETPOS, TRUE, value);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // DoDataExchange runs again at every UpdateData, so an attached control is left alone. That
  // early return also leaves the last control as it was.
  if (control.m_hWnd) return;
  HWND h = dx->PrepareCtrl(id);
  if (h) control.SubclassWindow(h);
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minVal, int maxVal) {
  MinMax(dx, value, minVal, maxVal, "Please enter an integer between %1 and %2.");
}
void DDV_MinMaxLong(CDataExchange* dx, long value, long minVal, long maxVal) {
  MinMax(dx, value, minVal, maxVal, "Please enter an integer between %1 and %2.");
}
void DDV_MinMaxShort(CDataExchange* dx, short value, short minVal, short maxVal) {
  MinMax(dx, value, minVal, maxVal, "Please enter an integer between %1 and %2.");
}
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minVal, UINT maxVal) {
  MinMax(dx, value, minVal, maxVal, "Please enter a positive integer between %1 and %2.");
}
void DDV_MinMaxDWord(CDataExchange* dx, DWORD value, DWORD minVal, DWORD maxVal) {
  MinMax(dx, value, minVal, maxVal, "Please enter a positive integer between %1 and %2.");
}
void DDV_MinMaxByte(CDataExchange* dx, BYTE value, BYTE minVal, BYTE maxVal) {
  MinMax<unsigned>(dx, value, minVal, maxVal, "Please enter an integer between %1 and %2.");
}
// Written as "not inside the range" so that a NaN, for which both comparisons are false, is
// prompted for as well.
void DDV_MinMaxDouble(CDataExchange* dx, const double& value, double minVal, double maxVal) {
  if ((value >= minVal && value <= maxVal) || !dx->m_bSaveAndValidate) return;
  Prompt(dx, Fill("Please enter a number between %1 and %2.", RealText(minVal, DBL_DIG), RealText(maxVal, DBL_DIG)));
}
// While loading, the limit is handed to the edit, so it has to follow the DDX_Text of the same
// control. A combo box prepared through PrepareCtrl is not sent the limit; for it the length check
// while saving does the work.
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars) {
  if (!dx->m_bSaveAndValidate) {
    if (dx->m_idLastControl && dx->m_bEditLastControl)
      SendMessage(dx->m_idLastControl, EM_LIMITTEXT, static_cast<WPARAM>(maxChars), 0);
    return;
  }
  if (value.GetLength() > maxChars) Prompt(dx, Fill("Please enter no more than %1 characters.", std::to_string(maxChars)));
}
