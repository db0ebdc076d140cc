// The autorun job's runners: the drive's autorun.inf command, the quoted files each opened with the
// program registered for its type, or a web address opened with the one registered for ".html".
#include <cstring>
#include <string>

#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "platform/win/threads.h"
#include "qelpad/autorun_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/program_launcher.h"

namespace {

constexpr DWORD kInfBytes = 1024;
constexpr DWORD kLaunchDelayMs = 2000;
constexpr std::size_t kRegistryText = 255;
// The longest command line the platform starts.
constexpr std::size_t kCommandLineLimit = 32767;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EqualsNoCase(const std::string& a, const char* b) { return Lower(a) == Lower(b); }

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return s.size() >= n && Lower(s.substr(0, n)) == Lower(prefix);
}

std::string DriveRoot() { return std::string(1, g_driveAccess.m_driveLetter) + ":\\"; }

std::string CurrentFolder() {
  char folder[MAX_PATH] = {};
  const DWORD n = GetCurrentDirectory(sizeof folder, folder);
  return n > 0 && n < sizeof folder ? std::string(folder, n) : std::string();
}

// The default value of a key under HKEY_CLASSES_ROOT; false when the key cannot be opened.
bool ClassText(const std::string& subKey, std::string& out) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char text[kRegistryText + 1] = {};
  DWORD size = kRegistryText;
  const LONG rc = RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  out = rc == ERROR_SUCCESS ? std::string(text, strnlen(text, size)) : std::string();
  return true;
}

// The program of a registered command: quoted up to its closing quote (quotes kept), else up to the
// first blank. Empty when there is none.
std::string ProgramOfCommand(const std::string& command) {
  const std::size_t open = command.find('"');
  if (open != std::string::npos) {
    const std::size_t close = command.find('"', open + 1);
    return close == std::string::npos ? std::string() : command.substr(open, close - open + 1);
  }
  const std::size_t start = command.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  return command.substr(start, command.find(' ', start) - start);
}

bool HasQuoteOrControl(const std::string& s) {
  for (unsigned char c : s)
    if (c == '"' || c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

BYTE AutorunJobKind(const CString& job) {
  const std::string text = static_cast<const char*>(job);
  if (EqualsNoCase(text, "Autorun.inf")) return 1;
  if (StartsWithNoCase(text, "http:")) return 3;
  return 2;
}

void CAutorunDlg::LaunchProgram(const std::string& commandLine, const std::string& workingFolder) {
  Sleep(kLaunchDelayMs);
  CurrentLauncher().Start(commandLine, workingFolder);
}

int CAutorunDlg::RunAutorunInf() {
  const std::string path = DriveRoot() + "autorun.inf";
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  unsigned char data[kInfBytes] = {};
  DWORD n = 0;
  if (!ReadFile(file, data, kInfBytes, &n, nullptr)) n = 0;
  CloseHandle(file);
  DWORD p = 0;
  while (p + 1 < n && !((data[p] == 'o' || data[p] == 'O') && (data[p + 1] == 'p' || data[p + 1] == 'P'))) ++p;
  if (p + 1 >= n) return 0;
  DWORD at = p + 4;
  while (at < n && data[at] != '=') ++at;
  if (at >= n) return 0;
  // Bytes from 0x80 up belong to the command, so names outside ASCII run.
  DWORD start = at + 1;
  while (start < n && data[start] <= 0x20) ++start;
  if (start >= n) return 0;
  DWORD end = start;
  while (end < n && data[end] >= 0x20) ++end;
  // A command must end in a control byte that lies before the last four bytes read.
  if (end + 4 >= n) return 1;
  const std::string command(reinterpret_cast<const char*>(data + start), end - start);
  LaunchProgram(DriveRoot() + command, DriveRoot());
  return 1;
}

int CAutorunDlg::LaunchByAssociation(LaunchKind kind, const std::string& text) {
  std::string extension;
  if (kind == LaunchKind::Web) {
    // A quote or control byte would let the address add arguments to the browser's command line.
    if (HasQuoteOrControl(text)) return 0;
    extension = ".html";
  } else {
    const std::size_t dot = text.rfind('.');
    const std::size_t quote = text.rfind('"');
    if (dot == std::string::npos || quote == std::string::npos || dot > quote) return 0;
    extension = text.substr(dot, quote - dot);
  }
  std::string commandLine;
  if (EqualsNoCase(extension, ".exe")) {
    commandLine = text;
  } else {
    std::string typeName, command;
    if (!ClassText(extension, typeName) || !ClassText(typeName + "\\shell\\open\\command", command)) return 0;
    const std::string program = ProgramOfCommand(command);
    if (program.empty()) return 0;
    commandLine = program + " ";
    if (EqualsNoCase(extension, ".pps")) commandLine += "-s ";
    commandLine += kind == LaunchKind::Web ? "\"" + text + "\"" : text;
  }
  if (commandLine.size() > kCommandLineLimit) return 0;
  LaunchProgram(commandLine, CurrentFolder());
  return 1;
}

void CAutorunDlg::RunAutorunJob(const CString& jobText) {
  const std::string original = static_cast<const char*>(jobText);
  if (EqualsNoCase(original, "Autorun.inf")) {
    RunAutorunInf();
    return;
  }
  const std::string job = Lower(original);
  if (job.compare(0, 5, "http:") == 0) {
    LaunchByAssociation(LaunchKind::Web, job);
    return;
  }
  std::size_t pos = 0;
  while (pos < job.size()) {
    const std::size_t open = job.find('"', pos);
    if (open == std::string::npos) break;
    const std::size_t close = job.find('"', open + 1);
    if (close == std::string::npos) break;
    LaunchByAssociation(LaunchKind::File, job.substr(open, close - open + 1));
    pos = close + 2;
  }
}
