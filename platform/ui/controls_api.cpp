// The control classes' members that build records for their messages.
#include "platform/ui/controls.h"

// Fills the message records behind the combo box, list box, list view, progress bar and tab
// wrappers, and turns the text that comes back into CString. A convenient overload builds a zeroed
// record on the stack, sets mask bits for the fields it was given, and hands its address to
// SendMessage or to the overload that takes a record. The record lives only until that call
// returns. Where a message reports the text's length, the buffer is trimmed to it. A null text to
// store goes out as an empty string.
void CComboBox::GetLBText(int index, CString& text) const {
  int n = GetLBTextLen(index);
  if (n < 0) {
    text.Empty();
    return;
  }
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  GetLBText(index, buf.data());
  // The call above wrote its terminator into the extra byte; cutting back to n keeps it out of the
  // string.
  buf.resize(static_cast<size_t>(n));
  text = CString(buf);
}

void CListBox::GetText(int index, CString& text) const {
  int n = GetTextLen(index);
  if (n < 0) {
    text.Empty();
    return;
  }
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  GetText(index, buf.data());
  buf.resize(static_cast<size_t>(n));
  text = CString(buf);
}

int CListCtrl::InsertColumn(int col, LPCSTR heading, int format, int width, int subItem) {
  LVCOLUMN c{};
  c.mask = LVCF_FMT | LVCF_TEXT;
  c.fmt = format;
  c.pszText = const_cast<LPSTR>(heading ? heading : "");
  // A negative width or subItem leaves its mask bit clear, so the field counts as not given.
  if (width >= 0) {
    c.mask |= LVCF_WIDTH;
    c.cx = width;
  }
  if (subItem >= 0) {
    c.mask |= LVCF_SUBITEM;
    c.iSubItem = subItem;
  }
  return InsertColumn(col, &c);
}

int CListCtrl::InsertItem(int item, LPCSTR text) {
  LVITEM it{};
  it.mask = LVIF_TEXT;
  it.iItem = item;
  it.pszText = const_cast<LPSTR>(text ? text : "");
  return InsertItem(&it);
}

BOOL CListCtrl::SetItemText(int item, int subItem, LPCSTR text) {
  LVITEM it{};
  it.iSubItem = subItem;
  it.pszText = const_cast<LPSTR>(text ? text : "");
  return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}

int CListCtrl::GetItemText(int item, int subItem, LPSTR buffer, int length) const {
  LVITEM it{};
  it.iSubItem = subItem;
  it.pszText = buffer;
  it.cchTextMax = length;
  return static_cast<int>(SendMessage(LVM_GETITEMTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}

CString CListCtrl::GetItemText(int item, int subItem) const {
  std::string buf(4096, '\0');
  int n = GetItemText(item, subItem, buf.data(), static_cast<int>(buf.size()));
  // Text of 4096 or more characters comes back cut to 4095, as one byte holds the terminator. A
  // negative result becomes an empty string.
  buf.resize(static_cast<size_t>(std::max(n, 0)));
  return CString(buf);
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  LVITEM it{};
  it.state = state;
  it.stateMask = mask;
  return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}

void CProgressCtrl::GetRange(int& lower, int& upper) const {
  lower = static_cast<int>(SendMessage(PBM_GETRANGE, TRUE, 0));
  upper = static_cast<int>(SendMessage(PBM_GETRANGE, FALSE, 0));
}

LONG CTabCtrl::InsertItem(int item, LPCSTR text) {
  TCITEM it{};
  it.mask = TCIF_TEXT;
  it.pszText = const_cast<LPSTR>(text ? text : "");
  return static_cast<LONG>(SendMessage(TCM_INSERTITEM, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}

CString CTabCtrl::GetItemText(int item) const {
  // Zeroed so that a failed message, such as one with a bad index, gives an empty string.
  char buf[512] = {};
  TCITEM it{};
  it.mask = TCIF_TEXT;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  SendMessage(TCM_GETITEM, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
  return CString(buf);
}
