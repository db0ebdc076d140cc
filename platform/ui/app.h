// The application object and the program entry. A program defines one static object of its CWinApp
// subclass and calls platform::ui::RunApplication from main():
//
//   CMyApp theApp;
//   int main(int argc, char** argv) { return platform::ui::RunApplication(argc, argv); }
//
// RunApplication makes the Qt application (offscreen when there is no display), calls InitInstance and,
// when it returns TRUE, runs the message loop until the main window is destroyed or PostQuitMessage;
// then ExitInstance, whose value is the exit code (0 when InitInstance returned FALSE).
// SIGTERM and SIGINT press the main window's Cancel (WM_COMMAND IDCANCEL), again once it has returned while
// the window stays open (a Cancel that only stopped a run), ten times at most; from the signal on, message
// boxes are answered as Esc would answer them and their text goes to stderr. With QV_SNAPSHOT=<file.png> the program saves a picture of its main window and a dump
// of its controls (platform/ui/snapshot.h) once it has been idle QV_SNAPSHOT_DELAY seconds (default 3: the
// window's controls and picture unchanged that long), then exits with code 0. With QV_SNAPSHOT_AFTER=<id>
// the idle time counts only once the main window's control <id> shows a text, and never while the program
// says it owes work (SetSnapshotOwed).
#pragma once

#include "platform/ui/wnd.h"

#include <functional>

namespace platform::ui {
int RunApplication(int argc, char** argv);
// With QV_SNAPSHOT: while owed() returns true the program still owes work that its window does not
// show (a reply a peer waits for), so the window does not count as idle; for at most a minute at a
// time, so that work which never ends cannot hold the picture for ever. Called on the UI thread.
void SetSnapshotOwed(std::function<bool()> owed);
}

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCSTR appName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance();
  virtual int ExitInstance();
  virtual int Run();
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL OnIdle(LONG count) { return FALSE; }

  // No effect on this platform: the registry key only names where profile settings would go.
  void SetRegistryKey(LPCSTR key);
  void SetRegistryKey(UINT stringId);
  void Enable3dControls() {}
  void Enable3dControlsStatic() {}
  HICON LoadIcon(UINT id) const;
  HICON LoadIcon(LPCSTR name) const;
  HCURSOR LoadStandardCursor(LPCSTR name) const { return nullptr; }
  HCURSOR LoadCursor(UINT id) const { return nullptr; }

  CWnd* m_pMainWnd = nullptr;
  LPCSTR m_pszAppName = nullptr;     // the application title: message-box caption
  LPCSTR m_pszExeName = nullptr;
  LPCSTR m_pszRegistryKey = nullptr;
  LPCSTR m_pszProfileName = nullptr;
  LPSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  HINSTANCE m_hInstance = nullptr;

 private:
  std::string appName_, exeName_, registryKey_, cmdLine_;
  friend int platform::ui::RunApplication(int, char**);
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
LPCSTR AfxGetAppName();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
BOOL AfxEnableControlContainer();

namespace platform::ui {
// The program entry (see the top of this file).
int RunApplication(int argc, char** argv);
// Makes the Qt application when there is none yet (tests; RunApplication does it itself).
void EnsureApplication();
}  // namespace platform::ui
