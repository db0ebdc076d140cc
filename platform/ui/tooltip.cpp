/*
 * Keeps a text for each pair of window and id and hands the texts to the Qt widgets' own tooltips
 * through Apply, which runs again after a change of text or active state.
 */
#include "platform/ui/tooltip.h"

#include "platform/ui/ui_internal.h"

using namespace platform::ui;

CToolTipCtrl::~CToolTipCtrl() { DestroyToolTipCtrl(); }

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD) {
  if (!parent || !parent->m_hWnd) return FALSE;
  created_ = true;
  return TRUE;
}

BOOL CToolTipCtrl::DestroyToolTipCtrl() {
  if (!created_) return FALSE;
  // Apply has to run with active_ off while tools_ is still filled, as that is what blanks the
  // tooltips on the widgets.
  active_ = false;
  Apply();
  tools_.clear();
  created_ = false;
  return TRUE;
}

void CToolTipCtrl::Activate(BOOL activate) {
  active_ = activate != FALSE;
  Apply();
}

int CToolTipCtrl::SetMaxTipWidth(int width) {
  const int old = maxWidth_;
  maxWidth_ = width;
  return old;
}

BOOL CToolTipCtrl::AddTool(CWnd* wnd, LPCSTR text, LPCRECT, UINT_PTR toolId) {
  if (!created_ || !wnd) return FALSE;
  tools_[{wnd->m_hWnd, toolId}] = text ? text : "";
  Apply();
  return TRUE;
}

void CToolTipCtrl::UpdateTipText(LPCSTR text, CWnd* wnd, UINT_PTR toolId) {
  auto it = tools_.find({wnd ? wnd->m_hWnd : nullptr, toolId});
  if (it == tools_.end()) return;
  it->second = text ? text : "";
  Apply();
}

void CToolTipCtrl::GetText(CString& text, CWnd* wnd, UINT_PTR toolId) const {
  auto it = tools_.find({wnd ? wnd->m_hWnd : nullptr, toolId});
  text = it == tools_.end() ? CString() : CString(it->second.c_str());
}

void CToolTipCtrl::RelayEvent(MSG*) {}

// Tools are walked in key order, so of several ids on one window the highest sets the text that
// stays. Windows already gone are skipped.
void CToolTipCtrl::Apply() {
  for (const auto& [key, text] : tools_) {
    const HWND h = key.first;
    const std::string shown = active_ ? text : std::string();
    OnUi([&] {
      if (WindowImpl* impl = Lookup(h); impl && impl->widget) impl->widget->setToolTip(ToQt(shown));
    });
  }
}
