// CDialog (modal and modeless), CPropertyPage and CPropertySheet.
#pragma once

#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/wnd.h"

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  CDialog();
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Runs the dialog from its template until EndDialog; returns the EndDialog value, or -1 when the
  // template is missing. Called on another thread, the dialog runs on the UI thread (without disabling
  // other windows, as a dialog without owner on another thread would) and this thread waits for its end.
  virtual INT_PTR DoModal();
  // Modeless: creates the window from the template; visible when the template's style has WS_VISIBLE.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  using CWnd::Create;

  virtual BOOL OnInitDialog();
  // OnOK runs UpdateData(TRUE) and ends the dialog with IDOK when it succeeds; OnCancel ends with IDCANCEL.
  virtual void OnOK();
  virtual void OnCancel();
  void EndDialog(int result);
  // The dialog manager's keys (Esc, Enter, Tab) for a top-level dialog.
  BOOL PreTranslateMessage(MSG* msg) override;

  void SetDefID(UINT id);
  DWORD GetDefID() const;
  void GotoDlgCtrl(CWnd* control);
  void NextDlgCtrl() const;
  void PrevDlgCtrl() const;
  // Dialog units to pixels with this dialog's font.
  void MapDialogRect(LPRECT rect) const;

  UINT m_nIDTemplate = 0;
  CWnd* m_pParentWnd = nullptr;

  // True while the modal loop of this dialog runs.
  bool IsModalRunning() const;

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  friend class platform::ui::WindowImpl;
  struct ModalState;
  ModalState* modal_ = nullptr;
};

class CPropertySheet;

class CPropertyPage : public CDialog {
  DECLARE_DYNAMIC(CPropertyPage)
 public:
  explicit CPropertyPage(UINT templateId, UINT captionId = 0);
  virtual BOOL OnSetActive();
  virtual BOOL OnKillActive();
  virtual BOOL OnApply();
  void OnOK() override;
  void OnCancel() override;
  void SetModified(BOOL changed = TRUE) { modified_ = changed != FALSE; }
  CPropertySheet* GetSheet() const { return sheet_; }

  UINT m_nCaptionId = 0;
  CString m_strCaption;  // tab text; the template caption when empty

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  friend class CPropertySheet;
  CPropertySheet* sheet_ = nullptr;
  bool modified_ = false;
};

// Pages on a tab control. Modal (DoModal, with OK and Cancel) or as a child window of a dialog
// (Create with WS_CHILD).
class CPropertySheet : public CWnd {
  DECLARE_DYNAMIC(CPropertySheet)
 public:
  explicit CPropertySheet(LPCSTR caption = "", CWnd* parent = nullptr, UINT selectPage = 0);
  explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
  ~CPropertySheet() override;

  void AddPage(CPropertyPage* page);
  void RemovePage(int index);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  CPropertyPage* GetPage(int index) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const { return active_; }
  int GetPageIndex(CPropertyPage* page) const;
  BOOL SetActivePage(int index);
  BOOL SetActivePage(CPropertyPage* page);
  CTabCtrl* GetTabControl() const;
  void SetTitle(LPCSTR title);

  virtual INT_PTR DoModal();
  BOOL Create(CWnd* parent = nullptr, DWORD style = static_cast<DWORD>(-1), DWORD exStyle = 0);
  using CWnd::Create;
  void EndDialog(int result);

  CWnd* m_pParentWnd = nullptr;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  DECLARE_MESSAGE_MAP()

 private:
  void Build(CWnd* parent, bool child);
  std::vector<CPropertyPage*> pages_;
  int active_ = 0;
  CString caption_;
  CTabCtrl* tab_ = nullptr;
  int modalResult_ = 0;
  bool modalDone_ = false;
};
