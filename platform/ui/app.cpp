#include "platform/ui/app.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QDialog>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/snapshot.h"
#include "platform/ui/snapshot_settle.h"
#include "platform/ui/ui_internal.h"

namespace {

CWinApp* g_app = nullptr;
std::recursive_mutex g_appInitMutex;
int g_qtArgc = 1;
char g_qtArg0[] = "qv";
char* g_qtArgvDefault[] = {g_qtArg0, nullptr};
char** g_qtArgv = g_qtArgvDefault;
int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  char c = 1;
  if (g_signalPipe[1] >= 0) {
    ssize_t r = write(g_signalPipe[1], &c, 1);
    (void)r;
  }
}

void ClassicPalette(QApplication& app) {
  QPalette pal = app.palette();
  QColor face = platform::ui::ToQColor(GetSysColor(COLOR_BTNFACE));
  pal.setColor(QPalette::Window, face);
  pal.setColor(QPalette::Button, face);
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  pal.setColor(QPalette::ButtonText, Qt::black);
  pal.setColor(QPalette::Text, Qt::black);
  pal.setColor(QPalette::Highlight, platform::ui::ToQColor(GetSysColor(COLOR_HIGHLIGHT)));
  pal.setColor(QPalette::HighlightedText, Qt::white);
  pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 128));
  pal.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
  app.setPalette(pal);
}

// Set from the signal's notifier on the UI thread, read by any thread that shows a box.
std::atomic<bool> g_endingOnSignal{false};
bool g_cancelling = false;  // UI thread only: a chain of Cancels is under way
// A Cancel that only stops a run leaves the program open; the signal asked for its end, so Cancel is
// pressed again once the last one has been handled, for up to a minute: a run's end (its result
// steps, the handler's report) can take seconds on a loaded machine.
constexpr int kSignalCancelGapMs = 200;
constexpr int kSignalCancels = 60 * 1000 / kSignalCancelGapMs;

// An open message box, chooser or modal dialog would hold the program; each is answered as Esc would
// answer it. A dialog that refuses its Cancel (busy) is pressed again with the next Cancel of the chain.
void RejectOpenBoxes() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QDialog*>(w); box && box->isVisible()) box->reject();
  platform::ui::CancelOpenModalDialogs();
}

void CancelUntilEnded(int sent) {
  CWnd* main = AfxGetMainWnd();
  HWND target = main ? main->m_hWnd : nullptr;
  if (!target || !IsWindow(target) || sent >= kSignalCancels) {
    if (sent == 0) PostQuitMessage(0);
    g_cancelling = false;
    return;
  }
  RejectOpenBoxes();
  // Sent rather than posted: the next Cancel follows only once this one has returned, never inside it.
  SendMessage(target, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  QTimer::singleShot(kSignalCancelGapMs, qApp, [sent] { CancelUntilEnded(sent + 1); });
}

void InstallSignalHandlers() {
  if (g_signalPipe[0] >= 0) return;
  if (pipe(g_signalPipe) != 0) return;
  fcntl(g_signalPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char buf[16];
    while (read(g_signalPipe[0], buf, sizeof buf) > 0) {
    }
    g_endingOnSignal.store(true);
    RejectOpenBoxes();
    if (g_cancelling) return;
    g_cancelling = true;
    QTimer::singleShot(0, qApp, [] { CancelUntilEnded(0); });
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A file-size limit (ulimit -f) fails a write with EFBIG, as a full disk would, instead of ending
  // the program.
  signal(SIGXFSZ, SIG_IGN);
}

std::string BaseName(const char* path) {
  std::string s = path ? path : "";
  size_t slash = s.find_last_of("/\\");
  if (slash != std::string::npos) s = s.substr(slash + 1);
  size_t dot = s.rfind('.');
  if (dot != std::string::npos && dot > 0) s = s.substr(0, dot);
  return s;
}

}  // namespace

namespace platform::ui {

bool EndingOnSignal() { return g_endingOnSignal.load(); }

void EnsureApplication() {
  std::lock_guard lock(g_appInitMutex);
  // Windows live on the process's main thread; another thread never becomes the UI thread.
  if (!QApplication::instance() && gettid() != getpid()) return;
  if (!QApplication::instance()) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* app = new QApplication(g_qtArgc, g_qtArgv);
    if (QStyle* s = QStyleFactory::create("Fusion")) QApplication::setStyle(s);
    ClassicPalette(*app);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  InitUiThread();
}

namespace {
std::function<bool()>& SnapshotOwed() {
  static std::function<bool()> owed;
  return owed;
}
}  // namespace

void SetSnapshotOwed(std::function<bool()> owed) { SnapshotOwed() = std::move(owed); }

void StartSnapshotMonitor() {
  const char* path = std::getenv("QV_SNAPSHOT");
  if (!path || !*path) return;
  double delay = 3.0;
  if (const char* d = std::getenv("QV_SNAPSHOT_DELAY")) {
    char* end = nullptr;
    double v = std::strtod(d, &end);
    if (end != d && v >= 0) delay = v;
  }
  std::string target = path;
  // Controls clicked once when the main window first shows, for a picture of a later state.
  std::vector<int> presses;
  if (const char* p = std::getenv("QV_SNAPSHOT_PRESS")) {
    for (const char* c = p; *c;) {
      char* end = nullptr;
      long id = std::strtol(c, &end, 10);
      if (end == c) break;
      presses.push_back(static_cast<int>(id));
      c = *end == ',' ? end + 1 : end;
    }
  }
  // A control whose text the picture waits for (the end of a job the window shows).
  int after = 0;
  if (const char* a = std::getenv("QV_SNAPSHOT_AFTER")) after = std::atoi(a);
  // A program may refuse a press while it is busy (a scan holding the run lock), as it would refuse an
  // operator's: the operator presses again. So may the picture, every that many seconds, while the
  // pressed control is still enabled and the awaited text has not shown.
  std::int64_t againMs = 0;
  if (const char* a = std::getenv("QV_SNAPSHOT_PRESS_AGAIN")) {
    char* end = nullptr;
    double v = std::strtod(a, &end);
    if (end != a && v > 0) againMs = static_cast<std::int64_t>(v * 1000);
  }
  auto* timer = new QTimer(qApp);
  timer->setInterval(100);
  struct State {
    explicit State(double delay) : settle(static_cast<std::int64_t>(delay * 1000)) {}
    SnapshotSettle settle;
    std::int64_t owedSinceMs = -1;
    QElapsedTimer clock;
    bool pressed = false;
    std::int64_t pressedAtMs = 0;
  };
  auto state = std::make_shared<State>(delay);
  state->clock.start();
  QObject::connect(timer, &QTimer::timeout, [target, state, presses, after, againMs] {
    CWnd* main = AfxGetMainWnd();
    HWND h = main ? main->m_hWnd : nullptr;
    if (h && IsWindowVisible(h) && !state->pressed) {
      state->pressed = true;
      state->pressedAtMs = state->clock.elapsed();
      for (int id : presses)
        if (WindowImpl* impl = Lookup(FindDescendant(h, id))) impl->UserClick();
    } else if (h && state->pressed && againMs > 0 && after != 0 &&
               state->clock.elapsed() - state->pressedAtMs >= againMs &&
               GetWindowTextLength(FindDescendant(h, after)) <= 0) {
      state->pressedAtMs = state->clock.elapsed();
      for (int id : presses) {
        HWND control = FindDescendant(h, id);
        if (control && IsWindowEnabled(control))
          if (WindowImpl* impl = Lookup(control)) impl->UserClick();
      }
    }
    if (!h || !IsWindowVisible(h)) {
      h = nullptr;
      // Without a main window: the most recent visible top-level window of the program.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (WindowImpl* impl = ImplOfWidget(w); impl && w->isVisible()) h = impl->hwnd;
    }
    if (!h && !AnyMessageBoxOpen()) return;
    if (after != 0 && h && GetWindowTextLength(FindDescendant(h, after)) <= 0) {
      state->settle.Reset();
      return;
    }
    if (const auto& owed = SnapshotOwed(); owed && owed()) {
      constexpr std::int64_t kLongestOwedMs = 60000;
      const std::int64_t at = state->clock.elapsed();
      if (state->owedSinceMs < 0) state->owedSinceMs = at;
      if (at - state->owedSinceMs < kLongestOwedMs) {
        state->settle.Reset();
        return;
      }
    } else {
      state->owedSinceMs = -1;
    }
    std::string dump = SnapshotDump(h);
    QImage img = SnapshotPicture(h);
    QByteArray picture = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes()), QCryptographicHash::Sha1);
    const std::string seen = picture.toStdString() + dump;
    if (!state->settle.Look(reinterpret_cast<std::uintptr_t>(h), seen, state->clock.elapsed())) return;
    // What this look saw, which is the settled state, not a refresh half done since.
    bool ok = WriteSnapshot(img, dump, target);
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
  });
  timer->start();
}

int RunApplication(int argc, char** argv) {
  static int qtArgc;
  qtArgc = argc;
  g_qtArgc = qtArgc;
  if (argv) g_qtArgv = argv;
  const char* snapshot = std::getenv("QV_SNAPSHOT");
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !(snapshot && *snapshot)) {
    // Otherwise the program would run offscreen, invisible, until it is killed.
    std::string exe = BaseName(argc > 0 && argv ? argv[0] : "");
    std::fprintf(stderr,
                 "%s: no display (DISPLAY and WAYLAND_DISPLAY are not set): running without a window.\n"
                 "  For a picture of the main window: QV_SNAPSHOT=<file.png> %s\n"
                 "  For a window: run it on a desktop, or set DISPLAY to an X server (ssh -X).\n",
                 exe.c_str(), exe.c_str());
  }
  EnsureApplication();
  InstallSignalHandlers();
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  app->exeName_ = BaseName(argc > 0 && argv ? argv[0] : "");
  app->m_pszExeName = app->exeName_.c_str();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) app->cmdLine_ += ' ';
    app->cmdLine_ += argv[i];
  }
  app->m_lpCmdLine = app->cmdLine_.data();
  StartSnapshotMonitor();
  int code = 0;
  if (app->InitInstance()) {
    code = app->Run();
  } else {
    if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
    code = app->ExitInstance();
  }
  ShutdownUi();
  return code;
}

}  // namespace platform::ui

CWinApp::CWinApp(LPCSTR appName) {
  if (appName) {
    appName_ = appName;
    m_pszAppName = appName_.c_str();
  }
  m_hInstance = AfxGetInstanceHandle();
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

int CWinApp::Run() {
  using namespace platform::ui;
  bool hadWindow = false;
  int code = 0;
  for (;;) {
    if (QuitRequested(&code)) break;
    HWND main = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    if (main) hadWindow = true;
    if (hadWindow && (!main || !IsWindow(main))) break;
    WaitForMessages(100);
  }
  int exitCode = ExitInstance();
  return code ? code : exitCode;
}

BOOL CWinApp::PreTranslateMessage(MSG*) { return FALSE; }

void CWinApp::SetRegistryKey(LPCSTR key) {
  registryKey_ = key ? key : "";
  m_pszRegistryKey = registryKey_.c_str();
}

void CWinApp::SetRegistryKey(UINT stringId) { SetRegistryKey(LoadStringRes(stringId).GetString()); }

HICON CWinApp::LoadIcon(UINT id) const { return platform::ui::LoadIconResource(id); }

HICON CWinApp::LoadIcon(LPCSTR name) const {
  return IS_INTRESOURCE(name) ? LoadIcon(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name))) : nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

LPCSTR AfxGetAppName() {
  static std::string title;
  if (g_app && g_app->m_pszAppName) return g_app->m_pszAppName;
  CString s;
  if (LoadString(s, 0xE000)) {  // the application title string
    title = s.str();
    return title.c_str();
  }
  if (g_app && g_app->m_pszExeName && *g_app->m_pszExeName) return g_app->m_pszExeName;
  return "";
}

HINSTANCE AfxGetInstanceHandle() { return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x400000)); }
BOOL AfxEnableControlContainer() { return TRUE; }
