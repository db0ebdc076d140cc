/*
 * Keeps two small files between runs: an INI file in the current directory with the serial and the
 * pass and fail counts, and a text file in the tool's directory with a configuration name. Reading
 * the counters fills both the text fields and the numeric counts, while writing takes the serial
 * and the numbers. Writes go through the atomic replacement helpers, and the startup search gets
 * the stored name back through ReadCurrentConfigName.
 */
#include "production/config/counters.h"

#include <cctype>

#include "platform/win/files.h"
#include "platform/win/mfc_files.h"
#include "platform/win/profile.h"
#include "production/config/atomic_file.h"

namespace {
std::string CurrentDirectory() {
  char dir[257] = {};
  DWORD n = GetCurrentDirectory(256, dir);
  // When the path does not fit, GetCurrentDirectory returns the size it needs instead of a length,
  // so a result above 256 counts as a failure and gives an empty directory.
  if (n == 0 || n > 256) dir[0] = '\0';
  return dir;
}
}  // namespace

std::string CounterFilePath() { return CurrentDirectory() + "/information.ini"; }

void ReadCounters(PRODUCTION_CONFIG& cfg) {
  const std::string path = CounterFilePath();
  char buf[30];
  GetPrivateProfileString("Serial No", "SNStart", "", buf, sizeof buf, path.c_str());
  // A new station has no counter file yet: an empty text is not a serial, the configuration's stays.
  if (buf[0] != '\0') SetFieldText(cfg.SN, buf);
  GetPrivateProfileString("Test Result", "PassNum", "0", buf, sizeof buf, path.c_str());
  SetFieldText(cfg.PASS, buf);
  GetPrivateProfileString("Test Result", "FailNum", "0", buf, sizeof buf, path.c_str());
  SetFieldText(cfg.FAIL, buf);
  cfg.passCount = LeadingDecimal(cfg.PASS);
  cfg.failCount = LeadingDecimal(cfg.FAIL);
}

bool WriteCounters(const PRODUCTION_CONFIG& cfg) {
  const std::string path = CounterFilePath();
  const std::string pass = std::to_string(cfg.passCount);
  const std::string fail = std::to_string(cfg.failCount);
  // The three values go into the temporary file and a failed write returns false at once, so a new
  // serial is not stored without its counts.
  return prodcfg::EditFileAtomically(path, [&](const std::string& temp) {
    if (!WritePrivateProfileString("Serial No", "SNStart", cfg.SN, temp.c_str())) return false;
    prodcfg::AtomicWritePoint();
    if (!WritePrivateProfileString("Test Result", "PassNum", pass.c_str(), temp.c_str())) return false;
    prodcfg::AtomicWritePoint();
    if (!WritePrivateProfileString("Test Result", "FailNum", fail.c_str(), temp.c_str())) return false;
    prodcfg::AtomicWritePoint();
    return true;
  });
}

std::string CurrentConfigPath(const std::string& toolDirectory) { return toolDirectory + "\\current_config.txt"; }

bool ReadCurrentConfigName(const std::string& toolDirectory, std::string& name) {
  CStdioFile f;
  if (!f.Open(CurrentConfigPath(toolDirectory).c_str(), CFile::modeRead | CFile::typeText | CFile::shareDenyNone))
    return false;
  CString line;
  try {
    if (!f.ReadString(line)) line.Empty();
  } catch (...) {
    line.Empty();
  }
  f.Abort();
  name = line.str();
  return true;
}

bool FindStartupConfiguration(const std::string& toolDirectory, const std::vector<std::string>& listEntries,
                              std::string& name, int& index) {
  std::string line;
  if (!ReadCurrentConfigName(toolDirectory, line)) return false;
  // std::tolower is undefined for negative values, hence the unsigned char parameter.
  auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  for (std::size_t i = 0; i < listEntries.size(); ++i) {
    const std::string& entry = listEntries[i];
    // The line "abc" fits the entry "ABC_1" but not "AB"; this size test also keeps entry[k] in
    // range below.
    if (entry.size() < line.size()) continue;
    bool prefix = true;
    for (std::size_t k = 0; k < line.size() && prefix; ++k) prefix = lower(entry[k]) == lower(line[k]);
    if (prefix) {
      name = line;
      index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

bool WriteCurrentConfigName(const std::string& toolDirectory, const std::string& name, bool lineEnd) {
  return prodcfg::ReplaceFileAtomically(CurrentConfigPath(toolDirectory), lineEnd ? name + "\r\n" : name);
}
