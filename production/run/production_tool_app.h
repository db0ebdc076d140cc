// The production tool's process frame: the single-instance mutex and the application object, whose
// InitInstance reads the tool settings and runs the main dialog modally.
#pragma once

#include "platform/ui/afx.h"
#include "platform/win/last_error.h"

inline constexpr const char kInstanceMutexName[] = "Global\\{5E2B8A41-0C7D-4F36-B9A2-7D14E6C3F058}";

// Holds the single-instance mutex for the life of the process (created not owned).
class CInstanceMutex {
 public:
  explicit CInstanceMutex(const char* name = kInstanceMutexName);
  ~CInstanceMutex();
  CInstanceMutex(const CInstanceMutex&) = delete;
  CInstanceMutex& operator=(const CInstanceMutex&) = delete;

  // True when another process had already created the mutex.
  bool AlreadyExists() const { return m_dwLastError == ERROR_ALREADY_EXISTS; }
  // The mutex handle, nullptr when it could not be created.
  HANDLE Handle() const { return m_hMutex; }

 private:
  DWORD m_dwLastError = 0;
  HANDLE m_hMutex = nullptr;
};

class CProductionToolApp : public CWinApp {
 public:
  // Records the working directory. The mutex decides whether this process may run.
  explicit CProductionToolApp(const CInstanceMutex& instanceMutex);
  ~CProductionToolApp() override;

  // Always FALSE: the process ends when the main dialog has ended.
  BOOL InitInstance() override;

 protected:
  // What an edition varies in the start: the settings it reads, the resources it registers and the
  // main dialog it runs.
  virtual void LoadSettings();
  virtual void RegisterResources();
  virtual void RunMainDialog();
  template <class Dialog>
  void RunModal() {
    Dialog dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
  }

  DECLARE_MESSAGE_MAP()

 private:
  const CInstanceMutex& instanceMutex_;
};
