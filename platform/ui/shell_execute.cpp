/*
 * Resolves a document name to a full path, records the request and, unless the machine is
 * emulated, hands the document to the desktop's opener through a short-lived shell. The record is
 * added before the outcome is decided, so failed calls show up in it too.
 */
#include "platform/ui/shell_execute.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/machine/machine.h"
#include "platform/win/files.h"

// Passed on to the spawned shell, so the opener inherits this process's environment.
extern char** environ;

namespace platform::ui {

namespace {

std::mutex g_recordsMutex;
// Callers must hold g_recordsMutex for as long as they use the returned reference.
std::vector<ShellExecuteRecord>& Records() {
  static std::vector<ShellExecuteRecord> records;
  return records;
}

// A colon in second place or a leading slash of either kind is enough: "C:\a.txt" and "/a.txt"
// pass, "docs\a.txt" does not.
bool IsAbsolute(const std::string& path) {
  return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

// Starts the desktop's opener without waiting for the document's program: a shell puts the opener
// in the background and ends at once, so the opener never lingers as a child of ours.
bool OpenOnHost(const std::string& hostPath) {
  // The path travels as the argument $1 and not as script text, so spaces and quotes in it are not
  // interpreted by the shell; `name` fills $0.
  char sh[] = "sh", dashC[] = "-c", script[] = "xdg-open \"$1\" >/dev/null 2>&1 &", name[] = "sh";
  std::string arg = hostPath;
  char* argv[] = {sh, dashC, script, name, arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  // This tells only that the shell ran, since the opener is in the background and its own result
  // is not seen.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::vector<ShellExecuteRecord> ShellExecuteRecords() {
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  return Records();
}

void ClearShellExecuteRecords() {
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  Records().clear();
}

}  // namespace platform::ui

HINSTANCE ShellExecute(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show) {
  platform::ui::ShellExecuteRecord r;
  r.operation = operation && *operation ? operation : "open";
  r.file = file ? file : "";
  r.parameters = parameters ? parameters : "";
  r.show = show;
  if (!platform::ui::IsAbsolute(r.file)) {
    std::string base;
    if (directory && *directory) {
      base = directory;
    } else {
      char current[MAX_PATH] = {};
      GetCurrentDirectory(sizeof current, current);
      base = current;
    }
    // "C:\docs" and "a.txt" give "C:\docs\a.txt"; a base that already ends in a separator gets no
    // second one.
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    r.file = base + r.file;
  }
  r.found = GetFileAttributes(r.file.c_str()) != INVALID_FILE_ATTRIBUTES;
  {
    std::lock_guard<std::mutex> lock(platform::ui::g_recordsMutex);
    platform::ui::Records().push_back(r);
  }
  if (!r.found) return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_FNF));
  if (!platform::Machine::Current().IsEmulated()) {
    const std::string host = platform::HostPathOf(r.file);
    // A failed start returns the same code as a missing document, though the record keeps found =
    // true.
    if (host.empty() || !platform::ui::OpenOnHost(host))
      return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_FNF));
  }
  return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
}
