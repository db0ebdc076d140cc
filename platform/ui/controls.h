// The control classes: thin wrappers that send the controls' own messages, so the same behaviour is
// reached through a class, a raw SendMessage, or another thread.
#pragma once

#include "platform/ui/wnd.h"

// Covers push buttons, check boxes and radio buttons alike: the style given to Create decides
// which one the window is. The object keeps no copy of the check state, style or picture; each
// getter asks the window again, so a change made by the user or by a raw message is seen at the
// next call.
class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
 public:
  BOOL Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create("BUTTON", caption, style, rect, parent, id);
  }
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
  UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
  // Changes only the pressed look. The check mark is a separate state, set with SetCheck, and
  // neither call stands in for a click: use Click when the parent should be told.
  void SetState(BOOL highlight) { SendMessage(BM_SETSTATE, static_cast<WPARAM>(highlight)); }
  // The button's own BS_ styles lie in the low 16 bits and the general WS_ bits above them, so the
  // mask drops the latter: 0x50000003 (child, visible, automatic check box) gives 3.
  UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
  // The wParam says what kind of handle lParam carries, so it must stay IMAGE_BITMAP for the casts
  // to hold. By the message's contract the answer is the picture shown before, or null; a caller
  // that owns that one can release it then.
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  }
  HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(BM_GETIMAGE, IMAGE_BITMAP)); }
  // A user's click: check boxes and radio buttons change state, then the parent gets BN_CLICKED.
  void Click() { SendMessage(BM_CLICK); }
};

// Positions are zero-based character offsets, and a selection runs from start up to, but not
// including, end. An empty selection has both equal and marks the caret.
class CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create("EDIT", "", style, rect, parent, id);
  }
  // The limit applies to what the user types; SetWindowText may set longer texts.
  void SetLimitText(UINT max) { SendMessage(EM_LIMITTEXT, max); }
  // By the contract of EM_LIMITTEXT, 0 asks for the control's largest limit; it does not forbid
  // typing.
  void LimitText(int max = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(max)); }
  UINT GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }
  // The selection goes first because EM_SCROLLCARET brings into view the caret which that
  // selection has just moved. Negative values survive the casts by sign extension: (0, -1) selects
  // the whole text, and a start of -1 removes the selection. Pass noScroll to keep the visible
  // part where it is.
  void SetSel(int start, int end, BOOL noScroll = FALSE) {
    SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
    if (!noScroll) SendMessage(EM_SCROLLCARET);
  }
  // Takes both ends packed in one value, start in the low word and end in the high word. Only the
  // end is read as signed, so 0xFFFF0000 becomes (0, -1), the whole text. An end above 32767 does
  // not fit this form; use the two-int overload for it.
  void SetSel(DWORD selection, BOOL noScroll = FALSE) {
    SetSel(static_cast<int>(LOWORD(selection)), static_cast<short>(HIWORD(selection)), noScroll);
  }
  // Both ends come back in one 32-bit answer, 16 bits each: 0x00050002 means start 2, end 5.
  // Positions beyond 65535 cannot be told this way.
  void GetSel(int& start, int& end) const {
    DWORD s = static_cast<DWORD>(SendMessage(EM_GETSEL));
    start = LOWORD(s);
    end = HIWORD(s);
  }
  DWORD GetSel() const { return static_cast<DWORD>(SendMessage(EM_GETSEL)); }
  // With nothing selected the text goes in at the caret, so selecting the end of the text first
  // turns this into an append. The message carries the pointer itself, so the text must stay valid
  // until the call returns.
  void ReplaceSel(LPCSTR text, BOOL canUndo = FALSE) {
    SendMessage(EM_REPLACESEL, static_cast<WPARAM>(canUndo), reinterpret_cast<LPARAM>(text));
  }
  BOOL SetReadOnly(BOOL readOnly = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly)); }
  // The cast through BYTE keeps a character above 127 from being sign-extended: 0xB7 is sent as
  // 0xB7, not as a huge value with its upper bits set. 0 turns the masking off.
  void SetPasswordChar(char ch) { SendMessage(EM_SETPASSWORDCHAR, static_cast<BYTE>(ch)); }
  int GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT)); }
  // The flag tells whether the text was edited since it was last cleared. Call SetModify(FALSE)
  // after loading or saving, or the next check still reports the old edit.
  BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
  void SetModify(BOOL modified = TRUE) { SendMessage(EM_SETMODIFY, modified); }
  // WM_CLEAR: deletes the selection only.
  void Clear() { SendMessage(WM_CLEAR); }
};

class CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)
 public:
  // The default id is shared by the labels created without one, so it cannot pick out one of them.
  // Give a static its own id when code has to find it later.
  BOOL Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xffff) {
    return CWnd::Create("STATIC", text, style, rect, parent, id);
  }
  // The picture of an SS_BITMAP static; returns the previous one.
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  }
  HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP)); }
  // STM_SETICON takes the handle in wParam, unlike STM_SETIMAGE above, which has the kind there
  // and the handle in lParam.
  HICON SetIcon(HICON icon) {
    return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon)));
  }
  HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
};

// Indexes are zero-based, and the messages answer CB_ERR (-1) for a bad index or a failed search.
// Check for it before using a result as an index.
class CComboBox : public CWnd {
  DECLARE_DYNAMIC(CComboBox)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create("COMBOBOX", "", style, rect, parent, id);
  }
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  // -1 clears the selection, and the answer is then -1 as well, so the result does not tell
  // clearing from failure. A selection set by the program does not bring the parent a
  // CBN_SELCHANGE; a handler that must run has to be called directly.
  int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  // CBS_SORT lists insert in order (case-insensitive); AddString returns the item's index.
  int AddString(LPCSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  // Puts the text exactly at the index, even in a CBS_SORT list, where it can break the order that
  // AddString keeps. An index of -1 appends.
  int InsertString(int index, LPCSTR text) {
    return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  // Answers the number of items left. The items behind the deleted one move down by one, so a loop
  // that deletes several should run from the highest index to the lowest.
  int DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  // The message carries no buffer size, so the caller must provide GetLBTextLen(index) + 1 bytes,
  // the extra one for the closing zero. The CString overload spares the caller this sum.
  int GetLBText(int index, LPSTR buffer) const {
    return static_cast<int>(SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
  }
  void GetLBText(int index, CString& text) const;
  int GetLBTextLen(int index) const { return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index))); }
  // Prefix match without regard to case, searching after `startAfter` (-1: from the top) and wrapping.
  int FindString(int startAfter, LPCSTR text) const {
    return static_cast<int>(SendMessage(CB_FINDSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
  }
  // Matches the whole item rather than a prefix, still without regard to case: "ab" finds "AB" but
  // not "abc". The search order and the wrapping are those of FindString.
  int FindStringExact(int startAfter, LPCSTR text) const {
    return static_cast<int>(
        SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
  }
  // Searches as FindString does and selects the match, so a prefix is enough. Without a match the
  // answer is CB_ERR and the selection stays as it was.
  int SelectString(int startAfter, LPCSTR text) {
    return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
  }
  // A failure comes back as CB_ERR widened to DWORD_PTR, the same bits as a stored -1. Avoid -1 as
  // item data where the difference matters.
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
  }
  int SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
  BOOL LimitText(int max) { return static_cast<BOOL>(SendMessage(CB_LIMITTEXT, static_cast<WPARAM>(max))); }
  void ShowDropDown(BOOL show = TRUE) { SendMessage(CB_SHOWDROPDOWN, show); }
};

// The LB_ counterpart of CComboBox, with the same index rules and LB_ERR (-1) for failure.
// GetCurSel and SetCurSel are meant for single-selection lists.
class CListBox : public CWnd {
  DECLARE_DYNAMIC(CListBox)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create("LISTBOX", "", style, rect, parent, id);
  }
  int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
  int SetCurSel(int index) { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index))); }
  int AddString(LPCSTR text) { return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  // As in the combo box, the index is taken literally and no sorting is applied; -1 appends.
  int InsertString(int index, LPCSTR text) {
    return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  int DeleteString(UINT index) { return static_cast<int>(SendMessage(LB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT); }
  // No size travels with the buffer: it must hold GetTextLen(index) + 1 bytes.
  int GetText(int index, LPSTR buffer) const {
    return static_cast<int>(SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
  }
  void GetText(int index, CString& text) const;
  int GetTextLen(int index) const { return static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index))); }
  int FindString(int startAfter, LPCSTR text) const {
    return static_cast<int>(SendMessage(LB_FINDSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
  }
  int FindStringExact(int startAfter, LPCSTR text) const {
    return static_cast<int>(
        SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
  }
  int SelectString(int startAfter, LPCSTR text) {
    return static_cast<int>(SendMessage(LB_SELECTSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
  }
  int GetTopIndex() const { return static_cast<int>(SendMessage(LB_GETTOPINDEX)); }
  int SetTopIndex(int index) { return static_cast<int>(SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(index))); }
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index)));
  }
  int SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
};

// List view; the suite uses report mode.
class CListCtrl : public CWnd {
  DECLARE_DYNAMIC(CListCtrl)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create("SysListView32", "", style, rect, parent, id);
  }
  int InsertColumn(int col, LPCSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
  // The structure's mask says which of its fields count; a field that is filled in without its
  // LVCF_ bit is ignored.
  int InsertColumn(int col, const LVCOLUMN* column) {
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMN, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(column)));
  }
  BOOL DeleteColumn(int col) { return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(col))); }
  int GetColumnWidth(int col) const {
    return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(col)));
  }
  BOOL SetColumnWidth(int col, int cx) {
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(col), cx));
  }
  int InsertItem(int item, LPCSTR text);
  // The wanted row is in item->iItem, which is why wParam is 0. Use the answer, not the wanted
  // row, for later SetItemText calls: a sorted list or a row past the end gives another index, and
  // -1 means failure.
  int InsertItem(const LVITEM* item) { return static_cast<int>(SendMessage(LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SetItemText(int item, int subItem, LPCSTR text);
  CString GetItemText(int item, int subItem) const;
  int GetItemText(int item, int subItem, LPSTR buffer, int length) const;
  // Later rows move up by one, so indexes collected beforehand go stale. Delete several rows from
  // the highest index down.
  BOOL DeleteItem(int item) { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(item))); }
  BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
  int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
  // Room for `count` items ahead of inserting them; the items themselves are unchanged.
  BOOL SetItemCount(int count) { return static_cast<BOOL>(SendMessage(LVM_SETITEMCOUNT, static_cast<WPARAM>(count))); }
  int GetSelectionMark() const { return static_cast<int>(SendMessage(LVM_GETSELECTIONMARK)); }
  // The mark is the row from which a Shift range starts; setting it does not select the row.
  // SetItemState does that.
  int SetSelectionMark(int item) {
    return static_cast<int>(SendMessage(LVM_SETSELECTIONMARK, 0, item));
  }
  int GetSelectedCount() const { return static_cast<int>(SendMessage(LVM_GETSELECTEDCOUNT)); }
  // The search begins behind start, so -1 includes row 0, and -1 as answer ends it. With rows 1
  // and 3 selected and LVNI_SELECTED, feeding each answer back in gives 1, 3, -1.
  int GetNextItem(int start, int flags) const {
    return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(start), flags));
  }
  // Only the bits in mask change, and they take their values from state: state 0 with mask
  // LVIS_SELECTED deselects the row and leaves its focus alone.
  BOOL SetItemState(int item, UINT state, UINT mask);
  UINT GetItemState(int item, UINT mask) const {
    return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(item), static_cast<LPARAM>(mask)));
  }
  // Like GetNextItem, looks behind start, so -1 searches from the first row. The flags in info
  // choose between matching text and matching item data.
  int FindItem(LVFINDINFO* info, int start = -1) const {
    return static_cast<int>(SendMessage(LVM_FINDITEM, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(info)));
  }
  BOOL EnsureVisible(int item, BOOL partialOk) {
    return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), partialOk));
  }
  // The 0 in wParam is the mask, and an empty mask means that the whole set of extended styles is
  // replaced. To add one style, combine it with GetExtendedStyle() first. The answer is the
  // previous set.
  DWORD SetExtendedStyle(DWORD exStyle) {
    return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(exStyle)));
  }
  DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
  BOOL SetTextColor(COLORREF c) { return static_cast<BOOL>(SendMessage(LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(c))); }
};

// Track bar.
class CSliderCtrl : public CWnd {
  DECLARE_DYNAMIC(CSliderCtrl)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create("msctls_trackbar32", "", style, rect, parent, id);
  }
  // Both limits share one lParam at 16 bits each, so a larger one is cut: 70000 would arrive as
  // 4464. Use SetRangeMin and SetRangeMax for such ranges; they send a full int.
  void SetRange(int minimum, int maximum, BOOL redraw = FALSE) {
    SendMessage(TBM_SETRANGE, static_cast<WPARAM>(redraw), MAKELPARAM(minimum, maximum));
  }
  void SetRangeMin(int minimum, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMIN, static_cast<WPARAM>(redraw), minimum); }
  void SetRangeMax(int maximum, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), maximum); }
  int GetRangeMin() const { return static_cast<int>(SendMessage(TBM_GETRANGEMIN)); }
  int GetRangeMax() const { return static_cast<int>(SendMessage(TBM_GETRANGEMAX)); }
  void GetRange(int& minimum, int& maximum) const {
    minimum = GetRangeMin();
    maximum = GetRangeMax();
  }
  // TRUE in wParam asks for the thumb to be redrawn at the new place at once.
  void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
  int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
  // Takes effect only on a bar created with TBS_AUTOTICKS; without that style, marks are placed
  // one at a time with SetTic.
  void SetTicFreq(int freq) { SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(freq)); }
  BOOL SetTic(int pos) { return static_cast<BOOL>(SendMessage(TBM_SETTIC, 0, pos)); }
  void ClearTics(BOOL redraw = FALSE) { SendMessage(TBM_CLEARTICS, static_cast<WPARAM>(redraw)); }
  // The step for Page Up, Page Down and a click beside the thumb; SetLineSize sets the one for the
  // arrow keys. Both answer the previous size.
  int SetPageSize(int size) { return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, size)); }
  int GetPageSize() const { return static_cast<int>(SendMessage(TBM_GETPAGESIZE)); }
  int SetLineSize(int size) { return static_cast<int>(SendMessage(TBM_SETLINESIZE, 0, size)); }
  int GetLineSize() const { return static_cast<int>(SendMessage(TBM_GETLINESIZE)); }
};

class CProgressCtrl : public CWnd {
  DECLARE_DYNAMIC(CProgressCtrl)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create("msctls_progress32", "", style, rect, parent, id);
  }
  // The limits are packed into 16 bits each, which the short parameters enforce at the call.
  // Counts that can pass 32767 need SetRange32.
  void SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }
  void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
  void GetRange(int& lower, int& upper) const;
  int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
  int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
  // Moves by delta from the present position, and a negative delta moves back. Like SetPos and
  // StepIt, it answers the position before the move, so ask GetPos for the new one.
  int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
  int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
  // Advances by the SetStep amount. Going past the upper limit starts again from the lower end
  // instead of stopping there, so choose a step that fits the number of calls.
  int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
  COLORREF SetBarColor(COLORREF c) { return static_cast<COLORREF>(SendMessage(PBM_SETBARCOLOR, 0, static_cast<LPARAM>(c))); }
  COLORREF SetBkColor(COLORREF c) { return static_cast<COLORREF>(SendMessage(PBM_SETBKCOLOR, 0, static_cast<LPARAM>(c))); }
};

// Month calendar ("SysMonthCal32"): one selected day.
class CMonthCalCtrl : public CWnd {
  DECLARE_DYNAMIC(CMonthCalCtrl)
 public:
  BOOL GetCurSel(LPSYSTEMTIME time) const {
    return static_cast<BOOL>(SendMessage(MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(time)));
  }
  // The cast to LPARAM drops the const; the message only reads the date, so the caller's structure
  // stays unchanged.
  BOOL SetCurSel(const SYSTEMTIME* time) {
    return static_cast<BOOL>(SendMessage(MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(time)));
  }
};

// Holds the row of tabs only. The pages are separate windows which the owner shows and hides
// itself when the selection changes.
class CTabCtrl : public CWnd {
  DECLARE_DYNAMIC(CTabCtrl)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create("SysTabControl32", "", style, rect, parent, id);
  }
  LONG InsertItem(int item, LPCSTR text);
  BOOL DeleteItem(int item) { return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(item))); }
  BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS)); }
  int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
  // Answers the index selected before, or -1. The parent gets no TCN_SELCHANGE for a change made
  // this way, so the caller must switch the visible page itself.
  int SetCurSel(int item) { return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(item))); }
  CString GetItemText(int item) const;
};
