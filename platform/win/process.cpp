/*
 * Starts ELF programs found at machine paths with posix_spawn and appends launches, run or
 * refused, to a shared text log. CreateProcess splits the command line, maps program and folder to
 * host paths, spawns the child and leaves a detached thread to wait for it. That thread and
 * GetExitCodeProcess share a ProcessObject, whose end flag and exit code are guarded by the
 * Dispatcher mutex. ReadLaunchLog turns the log's lines back into records.
 */
#include "platform/win/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/machine/machine.h"
#include "platform/win/files.h"
#include "platform/win/kernel_object.h"

extern char** environ;

namespace platform {

namespace {

// The state behind a process handle. Methods with Locked in their name take no lock themselves;
// the callers here hold Dispatcher::Mutex() around them. It becomes signaled once, when the child
// has ended, and stays so.
class ProcessObject final : public KernelObject {
 public:
  const char* TypeName() const override { return "Process"; }
  bool IsWaitable() const override { return true; }
  bool IsSignaledLocked() override { return ended_; }
  void EndedLocked(DWORD code) {
    ended_ = true;
    code_ = code;
  }
  bool endedLocked() const { return ended_; }
  DWORD codeLocked() const { return code_; }

 private:
  bool ended_ = false;
  // Until the child ends, GetExitCodeProcess succeeds and reports this value, 259.
  DWORD code_ = STILL_ACTIVE;
};

// A tab-separated line: "started" or "logged", the process id (0 when nothing runs), working
// folder, command line. Lines are appended under a
// lock so that processes of one machine never mix them.
void Log(const LaunchRecord& record) {
  const std::string path = LaunchLogPath();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  std::string line = std::string(record.started ? "started" : "logged") + "\t" +
                     std::to_string(record.processId) + "\t" + record.currentDirectory + "\t" + record.commandLine +
                     "\n";
  for (char& c : line)
    if (c == '\r') c = ' ';
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

// A Linux executable; Windows runs any program file, so a copy that lost its execute bit (file
// copies here keep no host modes) gets it back.
bool IsOurProgram(const std::string& hostPath) {
  if (hostPath.empty()) return false;
  std::ifstream in(hostPath, std::ios::binary);
  char magic[4] = {};
  // A file shorter than four bytes fails the read and is refused like any other non-ELF file.
  if (!in.read(magic, 4) || magic[0] != 0x7F || magic[1] != 'E' || magic[2] != 'L' || magic[3] != 'F') return false;
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::access(hostPath.c_str(), X_OK) == 0) return true;
  // Only the owner's execute bit is added, so access is asked again: this process may not be
  // running as the file's owner.
  return ::chmod(hostPath.c_str(), st.st_mode | S_IXUSR) == 0 && ::access(hostPath.c_str(), X_OK) == 0;
}

}  // namespace

// Blanks outside quotes separate words, and quotes may open and close in the middle of a word.
// Backslashes are special only directly before a quote: each pair gives one backslash, and an odd
// one left over makes the quote literal. So a\\\"b is read as three slashes and a quote and
// becomes a\"b, while C:\dir\x stays as it is.
std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const std::size_t n = commandLine.size();
  while (true) {
    while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
    if (i >= n) break;
    std::string word;
    bool quoted = false;
    for (; i < n && (quoted || (commandLine[i] != ' ' && commandLine[i] != '\t')); ++i) {
      if (commandLine[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && commandLine[i] == '\\') ++slashes, ++i;
        if (i < n && commandLine[i] == '"') {
          word.append(slashes / 2, '\\');
          if (slashes % 2) {
            word += '"';
            continue;
          }
          // i stands on the quote here; stepping back lets the loop's ++i land on it again, so
          // that it opens or closes quoting.
          --i;  // the quote is read by the loop
          continue;
        }
        word.append(slashes, '\\');
        // The run ended one past its last backslash, so this step back keeps the loop's ++i from
        // skipping the next character.
        --i;
        continue;
      }
      if (commandLine[i] == '"') {
        // Inside quotes a doubled quote gives one quote and quoting goes on: "a""b" becomes a"b.
        if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          word += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      word += commandLine[i];
    }
    // Pushed even when empty, so "" on the command line is an argument of its own.
    words.push_back(word);
  }
  return words;
}

std::string LaunchLogPath() { return Machine::Current().NamedObjectFolder() + "/launches.txt"; }

std::vector<LaunchRecord> ReadLaunchLog() {
  std::vector<LaunchRecord> records;
  std::ifstream in(LaunchLogPath());
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t a = line.find('\t');
    const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    const std::size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
    // Lines with fewer than three tabs are skipped. The command line is all that follows the third
    // tab, so tabs inside it survive.
    if (c == std::string::npos) continue;
    records.push_back({line.substr(c + 1), line.substr(b + 1, c - b - 1), line.substr(0, a) == "started",
                       static_cast<DWORD>(std::strtoul(line.substr(a + 1, b - a - 1).c_str(), nullptr, 10))});
  }
  return records;
}

}  // namespace platform

// The unnamed parameters have no effect: security attributes, handle inheritance, creation flags,
// environment block and startup information are ignored, and the child gets this process's
// environment.
BOOL CreateProcess(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                   LPVOID, LPCSTR currentDirectory, LPSTARTUPINFO, LPPROCESS_INFORMATION info) {
  using namespace platform;
  const std::string line = commandLine ? commandLine : (application ? application : "");
  std::vector<std::string> words = SplitCommandLine(line);
  const std::string program = application ? std::string(application) : (words.empty() ? "" : words[0]);
  if (program.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Made as not started with process id 0, so the failure paths below can log it unchanged.
  LaunchRecord record{line, currentDirectory ? currentDirectory : Machine::Current().CurrentDirectory(), false};
  const std::string hostProgram = HostPathOf(program);
  const std::string hostFolder = HostPathOf(record.currentDirectory);
  if (!IsOurProgram(hostProgram) || hostFolder.empty()) {
    Log(record);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<std::string> args;
  args.push_back(hostProgram);
  // Word 0 is dropped even when application is given, since the host path takes its place:
  // application C:\T\A.EXE with the line "A.EXE /x" passes the host path and /x.
  for (std::size_t i = 1; i < words.size(); ++i) args.push_back(words[i]);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn has
  // returned.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the folder in the child only; this process keeps its own.
  posix_spawn_file_actions_addchdir_np(&actions, hostFolder.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, hostProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    Log(record);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  record.started = true;
  record.processId = static_cast<DWORD>(pid);
  Log(record);
  auto process = std::make_shared<ProcessObject>();
  // The thread reaps the child, so it does not stay behind as a zombie. Its copy of the shared
  // pointer keeps the object alive even if the caller passed no info.
  std::thread([process, pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit gives the low eight bits of the status; a child ended by a signal reports 1.
    const DWORD code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 1;
    std::lock_guard lock(Dispatcher::Mutex());
    process->EndedLocked(code);
    Dispatcher::NotifyLocked();
  }).detach();
  if (info) {
    info->hProcess = RegisterHandle(process);
    // No thread object exists for the child, so callers get a null handle and thread id 0.
    info->hThread = nullptr;
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = 0;
  }
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto p = platform::LookupHandleAs<platform::ProcessObject>(process);
  if (!p || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(platform::Dispatcher::Mutex());
  *exitCode = p->codeLocked();
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
