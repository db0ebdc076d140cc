// CToolTipCtrl: the tip a control shows when the mouse rests on it. Each tool is a window (and an
// id); while the tip is active the tool's window shows the text as its tooltip.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/ui/wnd.h"

class CToolTipCtrl {
 public:
  CToolTipCtrl() = default;
  ~CToolTipCtrl();
  CToolTipCtrl(const CToolTipCtrl&) = delete;
  CToolTipCtrl& operator=(const CToolTipCtrl&) = delete;

  BOOL Create(CWnd* parent, DWORD style = 0);
  BOOL DestroyToolTipCtrl();
  // Non-null once created, as the window handle of the tip would be.
  HWND GetSafeHwnd() const { return created_ ? reinterpret_cast<HWND>(const_cast<CToolTipCtrl*>(this)) : nullptr; }
  void Activate(BOOL activate);
  BOOL IsActive() const { return active_; }
  int SetMaxTipWidth(int width);
  int GetMaxTipWidth() const { return maxWidth_; }
  BOOL AddTool(CWnd* wnd, LPCSTR text, LPCRECT toolRect = nullptr, UINT_PTR toolId = 0);
  void UpdateTipText(LPCSTR text, CWnd* wnd, UINT_PTR toolId = 0);
  void GetText(CString& text, CWnd* wnd, UINT_PTR toolId = 0) const;
  int GetToolCount() const { return static_cast<int>(tools_.size()); }
  // Mouse messages of the tools pass through here; the tip itself needs nothing from them.
  void RelayEvent(MSG* msg);

 private:
  void Apply();
  bool created_ = false;
  bool active_ = true;
  int maxWidth_ = -1;
  std::map<std::pair<HWND, UINT_PTR>, std::string> tools_;
};
