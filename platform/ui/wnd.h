// CWnd: a window or control known by its HWND. All windows live on the UI thread (the thread that made
// the application); a call from another thread is carried to the UI thread and waits for it there, as a
// sent message does. The UI thread serves such calls whenever it runs its event loop: in a modal loop,
// in PumpMessages/PeekMessage, and in every message box. A UI thread that blocks in a platform wait
// (WaitForSingleObject...) serves nothing, so it must pump while it waits for threads that touch windows.
#pragma once

#include <cstdint>

#include "platform/ui/gdi.h"
#include "platform/ui/geometry.h"
#include "platform/ui/message_map.h"
#include "platform/ui/ui_types.h"
#include "platform/win/cstring.h"

class CDataExchange;
class CFont;
class CMenu;

// Run-time class records (DECLARE_DYNAMIC / IMPLEMENT_DYNAMIC / RUNTIME_CLASS / IsKindOf).
struct CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;
  bool IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
 public:
  virtual ~CObject() = default;
  static const CRuntimeClass classCObject;
  virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
  bool IsKindOf(const CRuntimeClass* rc) const { return GetRuntimeClass()->IsDerivedFrom(rc); }
};

#define RUNTIME_CLASS(c) (&c::class##c)
#define DECLARE_DYNAMIC(c)                                       \
 public:                                                         \
  static const CRuntimeClass class##c;                           \
  const CRuntimeClass* GetRuntimeClass() const override;         \
                                                                 \
 private:
#define DECLARE_DYNCREATE(c) DECLARE_DYNAMIC(c)
#define IMPLEMENT_DYNAMIC(c, base)                                \
  const CRuntimeClass c::class##c = {#c, &base::class##base};     \
  const CRuntimeClass* c::GetRuntimeClass() const { return &c::class##c; }
#define IMPLEMENT_DYNCREATE(c, base) IMPLEMENT_DYNAMIC(c, base)

class CCmdTarget : public CObject {
 public:
  static const CRuntimeClass classCCmdTarget;
  const CRuntimeClass* GetRuntimeClass() const override { return &classCCmdTarget; }
  virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }
  // Runs the first matching entry of this object's maps; false when none matched or it declined.
  bool DispatchToMap(UINT nMessage, UINT nCode, UINT nID, platform::ui::MsgArgs& args);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
};

namespace platform::ui {
class WindowImpl;
}

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
 public:
  CWnd();
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // The object attached to a window. For a window nobody attached (a template's control), a wrapper
  // of the control's class (CButton, CEdit, ...) that lives as long as the window.
  static CWnd* FromHandle(HWND h);
  static CWnd* FromHandlePermanent(HWND h);
  BOOL Attach(HWND h);
  HWND Detach();
  // Routes the window's messages through this object (its message map and virtual handlers).
  BOOL SubclassWindow(HWND h);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  // Creation: class names "BUTTON", "EDIT", "STATIC", "COMBOBOX", "LISTBOX", "SysListView32",
  // "msctls_trackbar32", "msctls_progress32", "SysTabControl32"; any other name is a plain window that
  // paints through WM_PAINT.
  virtual BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                      void* context = nullptr);
  BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                UINT id, LPVOID param = nullptr);
  BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
  virtual BOOL DestroyWindow();

  // Message routing.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Gives a child's notification to the child's own map first (ON_CONTROL_REFLECT...).
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void PreSubclassWindow() {}
  virtual void PostNcDestroy() {}
  // The default processing of the message being handled (the control's own behaviour).
  LRESULT Default();

  // Data exchange (platform/ui/ddx.h).
  virtual void DoDataExchange(CDataExchange* dx) {}
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  // Children and identity.
  CWnd* GetDlgItem(int id) const;
  void GetDlgItem(int id, HWND* out) const;
  int GetDlgCtrlID() const;
  int SetDlgCtrlID(int id);
  CWnd* GetParent() const;
  CWnd* GetOwner() const { return GetParent(); }
  CWnd* GetTopLevelParent() const;
  CWnd* GetWindow(UINT cmd) const;
  BOOL IsChild(const CWnd* wnd) const;
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);

  // Text.
  void SetWindowText(LPCSTR text);
  int GetWindowText(LPSTR buffer, int maxCount) const;
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const;
  void SetDlgItemText(int id, LPCSTR text);
  int GetDlgItemText(int id, LPSTR buffer, int maxCount) const;
  int GetDlgItemText(int id, CString& text) const;
  void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
  void CheckDlgButton(int id, UINT check);
  UINT IsDlgButtonChecked(int id) const;
  void CheckRadioButton(int firstId, int lastId, int checkId);
  int GetCheckedRadioButton(int firstId, int lastId) const;

  // State and geometry. Rectangles of top-level windows include their frame and caption.
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int cmd);
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  void GetWindowRect(LPRECT rect) const;
  void GetClientRect(LPRECT rect) const;
  void ScreenToClient(LPPOINT p) const;
  void ScreenToClient(LPRECT r) const;
  void ClientToScreen(LPPOINT p) const;
  void ClientToScreen(LPRECT r) const;
  void CenterWindow(CWnd* alternateOwner = nullptr);
  // Repainting drops whatever was drawn on the window outside WM_PAINT.
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
  void UpdateWindow();
  BOOL RedrawWindow(LPCRECT rect = nullptr, CRgn* rgn = nullptr, UINT flags = RDW_INVALIDATE | RDW_ERASE);
  void SetRedraw(BOOL redraw = TRUE);
  int SetWindowRgn(HRGN rgn, BOOL redraw);

  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;
  HICON SetIcon(HICON icon, BOOL bigIcon);
  HICON GetIcon(BOOL bigIcon) const;
  // The window menu's items a program adds (platform/ui/menu.h); kept per window.
  CMenu* GetSystemMenu(BOOL revert) const;
  CWnd* SetFocus();
  static CWnd* GetFocus();
  BOOL SetForegroundWindow();
  void BringWindowToTop();
  static CWnd* GetActiveWindow();

  CDC* GetDC();
  CDC* GetWindowDC();
  int ReleaseDC(CDC* dc);

  // Timers run on the UI thread; the interval is in machine milliseconds.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void (*callback)(HWND, UINT, UINT_PTR, DWORD) = nullptr);
  BOOL KillTimer(UINT_PTR id);

  int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);

  // Handlers the standard map entries call (ON_WM_PAINT() -> OnPaint...). The defaults do the
  // window's own processing.
  void OnPaint();
  void OnDestroy();
  void OnClose();
  void OnTimer(UINT_PTR id);
  void OnSize(UINT type, int cx, int cy);
  void OnShowWindow(BOOL show, UINT status);
  int OnCreate(LPCREATESTRUCT cs);
  BOOL OnEraseBkgnd(CDC* dc);
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
  void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
  void OnKeyDown(UINT ch, UINT repCnt, UINT flags);
  void OnKeyUp(UINT ch, UINT repCnt, UINT flags);
  void OnChar(UINT ch, UINT repCnt, UINT flags);
  void OnSysKeyDown(UINT ch, UINT repCnt, UINT flags);
  void OnLButtonDown(UINT flags, CPoint p);
  void OnLButtonUp(UINT flags, CPoint p);
  void OnLButtonDblClk(UINT flags, CPoint p);
  void OnRButtonDown(UINT flags, CPoint p);
  void OnRButtonUp(UINT flags, CPoint p);
  void OnMouseMove(UINT flags, CPoint p);
  HCURSOR OnQueryDragIcon();
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnSetFocus(CWnd* old);
  void OnKillFocus(CWnd* next);
  BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  void OnContextMenu(CWnd* wnd, CPoint p);
  void OnWindowPosChanging(WINDOWPOS* pos);

  platform::ui::WindowImpl* impl() const;

 protected:
  DECLARE_MESSAGE_MAP()
};

class CScrollBar : public CWnd {};

// Flat window calls. Any thread may call them (see the rule at the top).
LRESULT SendMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessage(HWND dlg, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND wnd);
HWND GetDlgItem(HWND dlg, int id);
int GetDlgCtrlID(HWND wnd);
HWND GetParent(HWND wnd);
BOOL SetWindowText(HWND wnd, LPCSTR text);
int GetWindowText(HWND wnd, LPSTR buffer, int maxCount);
int GetWindowTextLength(HWND wnd);
BOOL SetDlgItemText(HWND dlg, int id, LPCSTR text);
UINT GetDlgItemText(HWND dlg, int id, LPSTR buffer, int maxCount);
BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dlg, int id, UINT check);
UINT IsDlgButtonChecked(HWND dlg, int id);
BOOL EnableWindow(HWND wnd, BOOL enable);
BOOL IsWindowEnabled(HWND wnd);
BOOL ShowWindow(HWND wnd, int cmd);
BOOL IsWindowVisible(HWND wnd);
BOOL IsIconic(HWND wnd);
BOOL MoveWindow(HWND wnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL GetWindowRect(HWND wnd, LPRECT rect);
BOOL GetClientRect(HWND wnd, LPRECT rect);
BOOL ScreenToClient(HWND wnd, LPPOINT p);
BOOL ClientToScreen(HWND wnd, LPPOINT p);
BOOL InvalidateRect(HWND wnd, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND wnd);
BOOL RedrawWindow(HWND wnd, const RECT* rect, HRGN rgn, UINT flags);
BOOL DestroyWindow(HWND wnd);
LONG_PTR GetWindowLongPtr(HWND wnd, int index);
LONG_PTR SetWindowLongPtr(HWND wnd, int index, LONG_PTR value);
LONG GetWindowLong(HWND wnd, int index);
LONG SetWindowLong(HWND wnd, int index, LONG value);
HWND SetFocus(HWND wnd);
HWND GetFocus();
HWND GetActiveWindow();
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND wnd);
int SetWindowRgn(HWND wnd, HRGN rgn, BOOL redraw);
UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, void (*callback)(HWND, UINT, UINT_PTR, DWORD));
BOOL KillTimer(HWND wnd, UINT_PTR id);
BOOL MessageBeep(UINT type);
BOOL IsCharAlpha(CHAR ch);
BOOL IsCharAlphaNumeric(CHAR ch);
HICON LoadIcon(HINSTANCE instance, LPCSTR name);
void InitCommonControls();
