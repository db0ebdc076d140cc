/*
 * Keeps a directory of windows in a folder that the processes of a machine share, and carries a
 * few messages between them. Listing a window writes one small file whose name holds the process
 * id and handle and whose lines hold the class and title, then opens this process's inbox, a named
 * pipe. The lookups read that folder afresh on each call, so they hold no cache to invalidate.
 * Posting to another process finds the owner through the same folder and writes one record to its
 * inbox, where a socket notifier wakes the reader. Registered class names stay in memory and are
 * not shared.
 */
#include "platform/ui/window_directory.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/replace_file.h"
#include "platform/machine/machine.h"
#include "platform/ui/ui_internal.h"

namespace platform::ui {

namespace {

struct Listed {
  DWORD processId = 0;
  HWND wnd = nullptr;
  std::string className;
  std::string title;
};

// What a process finds in another's inbox: one fixed-size record per posted message.
struct Posted {
  std::uint64_t wnd;
  std::uint32_t message;
  std::uint32_t reserved;
  std::uint64_t wParam;
  std::int64_t lParam;
};
// A pipe write of at most PIPE_BUF bytes is atomic, so records from several senders never
// interleave and the reader can take them one whole record at a time.
static_assert(sizeof(Posted) <= PIPE_BUF);

// Guards g_classes and g_listed, and is held while the inbox is opened or replaced.
std::mutex g_mutex;
std::set<std::string> g_classes;  // upper-case names registered by this process
std::map<HWND, std::string> g_listed;  // this process's listed windows: their entry files
int g_inbox = -1;
int g_inboxKeep = -1;  // our own writer, so that the inbox never reads end-of-file
std::string g_inboxPath;  // in the folder of the machine the process's windows were last listed on
QSocketNotifier* g_inboxNotifier = nullptr;
thread_local std::string t_creatingClass;

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
// 127 have where char is signed.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Empty when no machine can be had (a window layer used without one lists nothing).
std::string Folder() {
  std::string folder;
  try {
    folder = Machine::Current().NamedObjectFolder() + "/windows";
  } catch (const std::logic_error&) {
    return {};
  }
  // A failure to create the folder is not reported here: the path is returned anyway, and a scan
  // of a missing folder finds no windows.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::string InboxPath(const std::string& folder, DWORD pid) { return folder + "/" + std::to_string(pid) + ".inbox"; }

// Signal 0 delivers nothing and only tests that the process exists. EPERM means it exists but
// belongs to another user, so it counts as alive.
bool Alive(DWORD pid) { return pid == static_cast<DWORD>(::getpid()) || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Every listed window of the running processes, in the order of their handles.
std::vector<Listed> AllListed() {
  std::vector<Listed> out;
  const std::string folder = Folder();
  if (folder.empty()) return out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    unsigned long pid = 0;
    unsigned long long wnd = 0;
    char tail = 0;
    // Exactly two conversions are wanted. "12-10010.win" gives two, "12.inbox" gives one, and
    // "12-10010.win.new" gives three because %c takes the second dot, so inboxes and files with a
    // further suffix are skipped.
    if (std::sscanf(name.c_str(), "%lu-%llx.win%c", &pid, &wnd, &tail) != 2) continue;
    // A process that ended without unlisting leaves its entries behind; whichever process scans
    // next deletes them.
    if (!Alive(static_cast<DWORD>(pid))) {
      std::filesystem::remove(entry.path(), ec);
      continue;
    }
    std::ifstream in(entry.path());
    Listed l;
    l.processId = static_cast<DWORD>(pid);
    l.wnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(wnd));
    std::getline(in, l.className);
    std::getline(in, l.title);
    out.push_back(l);
  }
  // Directory order is unspecified; sorting makes FindWindow return the match with the lowest
  // handle.
  std::sort(out.begin(), out.end(),
            [](const Listed& a, const Listed& b) { return reinterpret_cast<std::uintptr_t>(a.wnd) < reinterpret_cast<std::uintptr_t>(b.wnd); });
  return out;
}

// Costs a full folder scan, since an entry's name can't be built from the handle without the
// process id.
std::optional<Listed> Find(HWND wnd) {
  for (const Listed& l : AllListed())
    if (l.wnd == wnd) return l;
  return std::nullopt;
}

void ReadInbox() {
  Posted p{};
  // The descriptor is non-blocking, so the loop drains what is waiting and ends when read fails on
  // an empty pipe.
  while (::read(g_inbox, &p, sizeof p) == static_cast<ssize_t>(sizeof p)) {
    HWND wnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(p.wnd));
    // Only this process's top-level windows take messages from outside.
    WindowImpl* impl = Lookup(wnd);
    // The window may have been destroyed after the sender looked it up; such a record is dropped.
    if (!impl || (impl->style & WS_CHILD)) continue;
    if (p.message == WM_CLOSE || p.message == WM_COMMAND)
      ::PostMessage(wnd, p.message, static_cast<WPARAM>(p.wParam), static_cast<LPARAM>(p.lParam));
  }
}

// On the UI thread, with g_mutex held.
void OpenInboxLocked(const std::string& folder) {
  const std::string path = InboxPath(folder, static_cast<DWORD>(::getpid()));
  // Listing further windows on the same machine keeps the inbox; a changed folder closes the old
  // one and opens another.
  if (g_inbox >= 0 && path == g_inboxPath) return;
  if (g_inbox >= 0) {
    // The notifier goes before its descriptor is closed, or it would watch a closed or reused
    // number.
    delete g_inboxNotifier;
    g_inboxNotifier = nullptr;
    ::close(g_inbox);
    if (g_inboxKeep >= 0) ::close(g_inboxKeep);
    ::unlink(g_inboxPath.c_str());
    g_inbox = g_inboxKeep = -1;
  }
  g_inboxPath = path;
  ::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0) return;
  g_inbox = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Must follow the read end: a non-blocking open for writing fails with ENXIO while a pipe has no
  // reader.
  g_inboxKeep = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (g_inbox < 0 || !qApp) return;
  g_inboxNotifier = new QSocketNotifier(g_inbox, QSocketNotifier::Read, qApp);
  QObject::connect(g_inboxNotifier, &QSocketNotifier::activated, [] { ReadInbox(); });
}

}  // namespace

void SetCreatingClass(const std::string& className) { t_creatingClass = className; }
std::string CreatingClass() { return t_creatingClass; }

std::uintptr_t FirstWindowHandle() {
  // Handles stay below 2^32, as 32-bit programs keep them; the process id sets the upper half.
  return 0x10010 + (static_cast<std::uintptr_t>(::getpid()) & 0x7FFF) * 0x10000;
}

void ListTopLevelWindow(HWND wnd, const std::string& className, const std::string& title) {
  const std::string folder = Folder();
  if (folder.empty()) return;
  // The longest name takes 42 characters (slash, 20 digits, dash, 16 hex digits, ".win"), so 64 is
  // enough.
  char name[64];
  std::snprintf(name, sizeof name, "/%lu-%llx.win", static_cast<unsigned long>(::getpid()),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(wnd)));
  const std::string path = folder + name;
  std::string error;
  qv::ReplaceFileContents(path, className + "\n" + title + "\n", error, {.suffix = ".new", .sync = false});
  std::lock_guard lock(g_mutex);
  g_listed[wnd] = path;
  OpenInboxLocked(folder);
}

// Removes the path stored at listing time, which stays right even if the current machine has
// changed since. An unlisted handle is ignored.
void UnlistTopLevelWindow(HWND wnd) {
  std::lock_guard lock(g_mutex);
  auto it = g_listed.find(wnd);
  if (it == g_listed.end()) return;
  std::error_code ec;
  std::filesystem::remove(it->second, ec);
  g_listed.erase(it);
}

bool PostToOtherProcess(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_CLOSE && message != WM_COMMAND) return false;
  const auto listed = Find(wnd);
  if (!listed || listed->processId == static_cast<DWORD>(::getpid())) return false;
  // Non-blocking, so a process without an open inbox makes this fail at once instead of hanging
  // the caller.
  const int fd = ::open(InboxPath(Folder(), listed->processId).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  Posted p{reinterpret_cast<std::uintptr_t>(wnd), message, 0, static_cast<std::uint64_t>(wParam),
           static_cast<std::int64_t>(lParam)};
  // True means the record is in the pipe, not that the window has handled it. A full pipe gives
  // false.
  const bool sent = ::write(fd, &p, sizeof p) == static_cast<ssize_t>(sizeof p);
  ::close(fd);
  return sent;
}

}  // namespace platform::ui

using namespace platform::ui;

LRESULT DefWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowImpl* impl = Lookup(wnd);
  return impl ? impl->DefProc(message, wParam, lParam) : 0;
}

BOOL GetClassInfo(HINSTANCE, LPCSTR className, LPWNDCLASS out) {
  if (!className) return FALSE;
  std::lock_guard lock(g_mutex);
  if (!g_classes.count(Upper(className))) {
    SetLastError(1411);  // ERROR_CLASS_DOES_NOT_EXIST
    return FALSE;
  }
  // A null out just tests for the class. Only the procedure and name are filled in, and the name
  // is the caller's own pointer, not a copy.
  if (out) {
    std::memset(out, 0, sizeof *out);
    out->lpfnWndProc = DefWindowProc;
    out->lpszClassName = className;
  }
  return TRUE;
}

BOOL AfxRegisterClass(WNDCLASS* wndClass) {
  if (!wndClass || !wndClass->lpszClassName || !*wndClass->lpszClassName) return FALSE;
  std::lock_guard lock(g_mutex);
  // Only the upper-case name is kept; the insert tests and adds in one step.
  if (!g_classes.insert(Upper(wndClass->lpszClassName)).second) {
    SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
    return FALSE;
  }
  return TRUE;
}

// Loads nothing: the name pointer itself becomes the handle, so IDC_ARROW yields 32512.
HCURSOR LoadCursor(HINSTANCE, LPCSTR name) { return reinterpret_cast<HCURSOR>(const_cast<char*>(name)); }

HWND FindWindow(LPCSTR className, LPCSTR windowName) {
  for (const Listed& l : AllListed()) {
    if (className && strcasecmp(className, l.className.c_str()) != 0) continue;
    if (windowName && l.title != windowName) continue;
    return l.wnd;
  }
  return nullptr;
}

// The list is complete before the first callback, so windows made or destroyed by a callback don't
// disturb the loop.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
  if (!callback) return FALSE;
  for (const Listed& l : AllListed())
    if (!callback(l.wnd, lParam)) break;
  return TRUE;
}

int GetClassName(HWND wnd, LPSTR buffer, int size) {
  const auto listed = Find(wnd);
  if (!listed || !buffer || size <= 0) return 0;
  // Leaves room for the terminator: "Dialog" with size 4 gives "Dia" and returns 3.
  const int n = static_cast<int>(std::min<std::size_t>(listed->className.size(), static_cast<std::size_t>(size - 1)));
  std::memcpy(buffer, listed->className.data(), static_cast<std::size_t>(n));
  buffer[n] = 0;
  return n;
}

DWORD GetWindowThreadProcessId(HWND wnd, LPDWORD processId) {
  DWORD pid = 0;
  // Asked first, so a window known here needs no entry in the folder.
  if (IsWindow(wnd)) {
    pid = static_cast<DWORD>(::getpid());
  } else if (const auto listed = Find(wnd)) {
    pid = listed->processId;
  }
  if (processId) *processId = pid;
  return pid;  // one UI thread per process: its id stands for the thread
}
