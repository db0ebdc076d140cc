// Message maps: one static table per class from (message, notification code, control id) to a member
// function. A window looks through its own class's table first, then its base classes' tables; the first
// matching entry wins. Handlers are named as &Class::Member.
//
//   class CMyDlg : public CDialog { ... DECLARE_MESSAGE_MAP() };
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//     ON_BN_CLICKED(IDC_START, &CMyDlg::OnStart)
//     ON_WM_TIMER()
//   END_MESSAGE_MAP()
#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/ui_types.h"

// The macros below use these classes only where they are expanded, so a source file with a message
// map needs the full definitions of those its entries touch.
class CCmdTarget;
class CWnd;
class CDC;
class CScrollBar;

namespace platform::ui {
// One message on its way to a handler; the handler's result goes to `result`.
struct MsgArgs {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // Handlers without a return value leave this untouched, so whoever starts the search must set it
  // to the answer wanted in that case.
  LRESULT result;
  UINT_PTR extra = 0;  // WM_CTLCOLOR: the CTLCOLOR_* type of the control
};
}  // namespace platform::ui

// Calls the handler; false when the handler declined (the _EX forms) so the search goes on.
using AFX_MSGHANDLER = bool (*)(CCmdTarget* target, platform::ui::MsgArgs& args);

// One row of a class's table. Messages other than commands and notifications carry 0 in the code
// and id fields. Rows are searched in the order written, so a narrow entry has to stand before a
// range that covers it.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_COMMAND, WM_NOTIFY, another message, or WM_REFLECT_BASE + message
  UINT nCode;     // notification code for WM_COMMAND / WM_NOTIFY
  UINT nID;       // first control id
  UINT nLastID;   // last control id (ranges); equal to nID otherwise
  // Null only in the closing row, which is how a search finds the end of the table.
  AFX_MSGHANDLER pfn;
};

struct AFX_MSGMAP {
  // A function rather than a pointer to the base table: that table is built on its first use,
  // perhaps in another source file, so no static initialisation order is involved.
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// The static function returns the table of the class it is named on, and the virtual one that of
// the object's most derived class with a map. A search starts from the virtual one and climbs
// through the static ones. The macro leaves the class in a private section, so members declared
// after it need their own access specifier.
#define DECLARE_MESSAGE_MAP()                      \
 protected:                                        \
  static const AFX_MSGMAP* GetThisMessageMap();    \
  const AFX_MSGMAP* GetMessageMap() const override; \
                                                   \
 private:

// Opens a function body and an array that END_MESSAGE_MAP closes, so only entries may stand
// between the two. The entries are compiled inside a member function of theClass and can therefore
// name its protected and private handlers. The baseClass must have a message map of its own, as
// END_MESSAGE_MAP takes the address of its GetThisMessageMap.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                     \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                \
    using ThisClass = theClass;                                                    \
    using TheBaseClass = baseClass;                                                \
    [[maybe_unused]] ThisClass* qvUnusedThis = nullptr;                            \
    static const AFX_MSGMAP_ENTRY qvMessageEntries[] = {

// The all-zero row ends the table and keeps the array from being empty in a map without entries.
// Both statics are built on the first call and live until the program ends, so the returned
// pointer can be kept.
#define END_MESSAGE_MAP()                                                                  \
  { 0, 0, 0, 0, nullptr }                                                                  \
  }                                                                                        \
  ;                                                                                        \
  static const AFX_MSGMAP qvMessageMap = {&TheBaseClass::GetThisMessageMap, &qvMessageEntries[0]}; \
  return &qvMessageMap;                                                                    \
  }

// No check at run time: the target must really be a ThisClass. That holds when the search began at
// the target's own GetMessageMap, which reaches only tables of its class and base classes.
#define QV_MSG_THIS(t) (static_cast<ThisClass*>(static_cast<CCmdTarget*>(t)))
// Each entry supplies its own trailing comma, which is why map lines are written without
// separators. The lambda captures nothing, so that it converts to the plain function pointer. The
// casts let negative codes into the braces, where narrowing is an error: -2 is stored as
// 0xFFFFFFFE. A body may contain commas only inside parentheses, or the preprocessor would split
// it into more arguments.
#define QV_MSG_ENTRY(msg, code, id, lastId, body)                                     \
  {static_cast<UINT>(msg), static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(lastId), \
   [](CCmdTarget* qvT, platform::ui::MsgArgs& qvA) -> bool {                          \
     [[maybe_unused]] ThisClass* qvP = QV_MSG_THIS(qvT);                              \
     body                                                                             \
   }},

// Commands and control notifications (WM_COMMAND): handler void().
#define ON_COMMAND(id, fn) QV_MSG_ENTRY(WM_COMMAND, 0, id, id, (qvP->*(fn))(); (void)qvA; return true;)
// The handler is void(UINT) and gets the id that fired: with a range of 100 to 109 and 103 in the
// low word of wParam, it is called with 103.
#define ON_COMMAND_RANGE(id, lastId, fn) \
  QV_MSG_ENTRY(WM_COMMAND, 0, id, lastId, (qvP->*(fn))(LOWORD(qvA.wParam)); return true;)
// BN_CLICKED is 0, so ON_BN_CLICKED and ON_COMMAND for the same id make equal entries, and the one
// listed first takes both button clicks and menu commands.
#define ON_CONTROL(code, id, fn) QV_MSG_ENTRY(WM_COMMAND, code, id, id, (qvP->*(fn))(); (void)qvA; return true;)
#define ON_CONTROL_RANGE(code, id, lastId, fn) \
  QV_MSG_ENTRY(WM_COMMAND, code, id, lastId, (qvP->*(fn))(LOWORD(qvA.wParam)); return true;)
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_BN_DOUBLECLICKED(id, fn) ON_CONTROL(BN_DOUBLECLICKED, id, fn)
#define ON_STN_CLICKED(id, fn) ON_CONTROL(STN_CLICKED, id, fn)
#define ON_STN_DBLCLK(id, fn) ON_CONTROL(STN_DBLCLK, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_UPDATE(id, fn) ON_CONTROL(EN_UPDATE, id, fn)
#define ON_EN_SETFOCUS(id, fn) ON_CONTROL(EN_SETFOCUS, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_EN_MAXTEXT(id, fn) ON_CONTROL(EN_MAXTEXT, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_CBN_EDITCHANGE(id, fn) ON_CONTROL(CBN_EDITCHANGE, id, fn)
#define ON_CBN_EDITUPDATE(id, fn) ON_CONTROL(CBN_EDITUPDATE, id, fn)
#define ON_CBN_SELENDOK(id, fn) ON_CONTROL(CBN_SELENDOK, id, fn)
#define ON_CBN_SELENDCANCEL(id, fn) ON_CONTROL(CBN_SELENDCANCEL, id, fn)
#define ON_CBN_DROPDOWN(id, fn) ON_CONTROL(CBN_DROPDOWN, id, fn)
#define ON_CBN_CLOSEUP(id, fn) ON_CONTROL(CBN_CLOSEUP, id, fn)
#define ON_CBN_DBLCLK(id, fn) ON_CONTROL(CBN_DBLCLK, id, fn)
#define ON_CBN_SETFOCUS(id, fn) ON_CONTROL(CBN_SETFOCUS, id, fn)
#define ON_CBN_KILLFOCUS(id, fn) ON_CONTROL(CBN_KILLFOCUS, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(LBN_DBLCLK, id, fn)

// WM_NOTIFY: handler void(NMHDR*, LRESULT*).
#define ON_NOTIFY(code, id, fn)                                                         \
  QV_MSG_ENTRY(WM_NOTIFY, code, id, id, qvA.result = 0;                                 \
               (qvP->*(fn))(reinterpret_cast<NMHDR*>(qvA.lParam), &qvA.result); return true;)
// The handler is void(UINT, NMHDR*, LRESULT*), its id taken from the header's idFrom. The result
// is zeroed first, so a handler that leaves it alone answers 0.
#define ON_NOTIFY_RANGE(code, id, lastId, fn)                                                       \
  QV_MSG_ENTRY(WM_NOTIFY, code, id, lastId, qvA.result = 0;                                         \
               (qvP->*(fn))(static_cast<UINT>(reinterpret_cast<NMHDR*>(qvA.lParam)->idFrom),        \
                            reinterpret_cast<NMHDR*>(qvA.lParam), &qvA.result);                    \
               return true;)

// User messages: handler LRESULT(WPARAM, LPARAM).
#define ON_MESSAGE(msg, fn) QV_MSG_ENTRY(msg, 0, 0, 0, qvA.result = (qvP->*(fn))(qvA.wParam, qvA.lParam); return true;)
// The variable is read once, when the table is built on the first GetThisMessageMap call. It must
// hold its registered message number by then; a later change has no effect.
#define ON_REGISTERED_MESSAGE(msgVar, fn) ON_MESSAGE(msgVar, fn)

// Notifications handled by the control itself (reflected from its parent).
#define ON_CONTROL_REFLECT(code, fn) \
  QV_MSG_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, (qvP->*(fn))(); (void)qvA; return true;)
// The handler returns BOOL, and FALSE lets the search go on to later entries and base classes.
// Reflected entries carry id 0 because the control is handling its own notification.
#define ON_CONTROL_REFLECT_EX(code, fn) \
  QV_MSG_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, (void)qvA; return (qvP->*(fn))() != FALSE;)
#define ON_NOTIFY_REFLECT(code, fn)                                  \
  QV_MSG_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0, qvA.result = 0; \
               (qvP->*(fn))(reinterpret_cast<NMHDR*>(qvA.lParam), &qvA.result); return true;)
// A result written by a handler that then returns FALSE stays in args for whatever handles the
// notification next.
#define ON_NOTIFY_REFLECT_EX(code, fn)                               \
  QV_MSG_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0, qvA.result = 0; \
               return (qvP->*(fn))(reinterpret_cast<NMHDR*>(qvA.lParam), &qvA.result) != FALSE;)
// The position is the high word read as signed, so 0xFFF6 arrives as -10 and not as 65526.
#define ON_WM_HSCROLL_REFLECT()                                                          \
  QV_MSG_ENTRY(WM_REFLECT_BASE + WM_HSCROLL, 0, 0, 0,                                   \
               qvP->HScroll(LOWORD(qvA.wParam), static_cast<short>(HIWORD(qvA.wParam))); return true;)
#define ON_WM_VSCROLL_REFLECT()                                                          \
  QV_MSG_ENTRY(WM_REFLECT_BASE + WM_VSCROLL, 0, 0, 0,                                   \
               qvP->VScroll(LOWORD(qvA.wParam), static_cast<short>(HIWORD(qvA.wParam))); return true;)
// A null brush counts as declined and the search goes on, so a control can colour itself in some
// states and leave the rest to others.
#define ON_WM_CTLCOLOR_REFLECT()                                                             \
  QV_MSG_ENTRY(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0,                                       \
               qvA.result = reinterpret_cast<LRESULT>(qvP->CtlColor(CDC::FromHandle(reinterpret_cast<HDC>(qvA.wParam)), \
                                                                   static_cast<UINT>(qvA.extra)));                     \
               return qvA.result != 0;)

// Standard window messages, each calling the handler of the fixed name.
#define ON_WM_CREATE() \
  QV_MSG_ENTRY(WM_CREATE, 0, 0, 0, qvA.result = qvP->OnCreate(reinterpret_cast<LPCREATESTRUCT>(qvA.lParam)); return true;)
// As with the other fixed-name entries that return true, the search ends here: base classes see
// the message only if the handler calls its base version.
#define ON_WM_DESTROY() QV_MSG_ENTRY(WM_DESTROY, 0, 0, 0, qvP->OnDestroy(); (void)qvA; return true;)
#define ON_WM_CLOSE() QV_MSG_ENTRY(WM_CLOSE, 0, 0, 0, qvP->OnClose(); (void)qvA; return true;)
#define ON_WM_PAINT() QV_MSG_ENTRY(WM_PAINT, 0, 0, 0, qvP->OnPaint(); (void)qvA; return true;)
#define ON_WM_ERASEBKGND()                                                                           \
  QV_MSG_ENTRY(WM_ERASEBKGND, 0, 0, 0,                                                               \
               qvA.result = qvP->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(qvA.wParam))); return true;)
// Timers with a callback do not arrive this way from the message loop; DispatchMessage calls the
// callback directly.
#define ON_WM_TIMER() QV_MSG_ENTRY(WM_TIMER, 0, 0, 0, qvP->OnTimer(static_cast<UINT_PTR>(qvA.wParam)); return true;)
// The client size is packed in lParam, width low and height high: 0x01E00280 is 640 by 480.
#define ON_WM_SIZE()                                                                                 \
  QV_MSG_ENTRY(WM_SIZE, 0, 0, 0,                                                                     \
               qvP->OnSize(static_cast<UINT>(qvA.wParam), LOWORD(qvA.lParam), HIWORD(qvA.lParam)); return true;)
#define ON_WM_SHOWWINDOW() \
  QV_MSG_ENTRY(WM_SHOWWINDOW, 0, 0, 0, qvP->OnShowWindow(static_cast<BOOL>(qvA.wParam), static_cast<UINT>(qvA.lParam)); return true;)
// Unlike the reflected form, this always ends the search, so the handler has to return the brush
// to use, usually by starting from its base version.
#define ON_WM_CTLCOLOR()                                                                                   \
  QV_MSG_ENTRY(WM_CTLCOLOR, 0, 0, 0,                                                                       \
               qvA.result = reinterpret_cast<LRESULT>(qvP->OnCtlColor(                                     \
                   CDC::FromHandle(reinterpret_cast<HDC>(qvA.wParam)),                                     \
                   CWnd::FromHandle(reinterpret_cast<HWND>(qvA.lParam)),                                   \
                   static_cast<UINT>(qvA.extra)));                                                         \
               return true;)
// The sender is cast to CScrollBar without a check, and sliders send this message too. A handler
// should use only what CWnd offers until it knows which control it has.
#define ON_WM_HSCROLL()                                                                                  \
  QV_MSG_ENTRY(WM_HSCROLL, 0, 0, 0,                                                                      \
               qvP->OnHScroll(LOWORD(qvA.wParam), static_cast<short>(HIWORD(qvA.wParam)),                \
                              reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(qvA.lParam)))); \
               return true;)
#define ON_WM_VSCROLL()                                                                                  \
  QV_MSG_ENTRY(WM_VSCROLL, 0, 0, 0,                                                                      \
               qvP->OnVScroll(LOWORD(qvA.wParam), static_cast<short>(HIWORD(qvA.wParam)),                \
                              reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(qvA.lParam)))); \
               return true;)
// Splits lParam into repeat count and flags. The release value 0xC0000001 built by RouteKey gives
// count 1 and flags 0xC000.
#define QV_KEY_ENTRY(msg, name)                                                                      \
  QV_MSG_ENTRY(msg, 0, 0, 0,                                                                         \
               qvP->name(static_cast<UINT>(qvA.wParam), LOWORD(qvA.lParam), HIWORD(qvA.lParam)); return true;)
#define ON_WM_KEYDOWN() QV_KEY_ENTRY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() QV_KEY_ENTRY(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() QV_KEY_ENTRY(WM_CHAR, OnChar)
#define ON_WM_SYSKEYDOWN() QV_KEY_ENTRY(WM_SYSKEYDOWN, OnSysKeyDown)
// For mouse messages wParam carries the held buttons and modifier keys, and lParam the packed
// position.
#define QV_MOUSE_ENTRY(msg, name) \
  QV_MSG_ENTRY(msg, 0, 0, 0, qvP->name(static_cast<UINT>(qvA.wParam), CPoint(qvA.lParam)); return true;)
#define ON_WM_LBUTTONDOWN() QV_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() QV_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() QV_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() QV_MOUSE_ENTRY(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() QV_MOUSE_ENTRY(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEMOVE() QV_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_QUERYDRAGICON() \
  QV_MSG_ENTRY(WM_QUERYDRAGICON, 0, 0, 0, qvA.result = reinterpret_cast<LRESULT>(qvP->OnQueryDragIcon()); return true;)
// The command is passed unmasked. Win32 keeps the low four bits for itself, so a handler compares
// nID & 0xFFF0 with the SC_ constants.
#define ON_WM_SYSCOMMAND() \
  QV_MSG_ENTRY(WM_SYSCOMMAND, 0, 0, 0, qvP->OnSysCommand(static_cast<UINT>(qvA.wParam), qvA.lParam); return true;)
// The argument is the window that lost the focus; in ON_WM_KILLFOCUS it is the one that receives
// it.
#define ON_WM_SETFOCUS() \
  QV_MSG_ENTRY(WM_SETFOCUS, 0, 0, 0, qvP->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(qvA.wParam))); return true;)
#define ON_WM_KILLFOCUS() \
  QV_MSG_ENTRY(WM_KILLFOCUS, 0, 0, 0, qvP->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(qvA.wParam))); return true;)
// The low word of lParam is the hit-test code and the high word the mouse message. The handler's
// answer becomes the result, where nonzero means the cursor has been set.
#define ON_WM_SETCURSOR()                                                                              \
  QV_MSG_ENTRY(WM_SETCURSOR, 0, 0, 0,                                                                  \
               qvA.result = qvP->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(qvA.wParam)),     \
                                             LOWORD(qvA.lParam), HIWORD(qvA.lParam));                  \
               return true;)
#define ON_WM_CONTEXTMENU()                                                                            \
  QV_MSG_ENTRY(WM_CONTEXTMENU, 0, 0, 0,                                                                \
               qvP->OnContextMenu(CWnd::FromHandle(reinterpret_cast<HWND>(qvA.wParam)), CPoint(qvA.lParam)); \
               return true;)
// The handler gets the sender's own structure, not a copy, so its changes to position, size or
// flags are there for the sender to read.
#define ON_WM_WINDOWPOSCHANGING() \
  QV_MSG_ENTRY(WM_WINDOWPOSCHANGING, 0, 0, 0, qvP->OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(qvA.lParam)); return true;)
