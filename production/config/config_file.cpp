// Reading and writing the .cfg file of a configuration.
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/mfc_files.h"
#include "production/config/code_bank.h"
#include "production/config/config_reader.h"

namespace {

// False means that the open failed. After a read error the lines gathered so far are still handed
// on with true.
bool ReadLinesFromFile(const std::string& path, ConfigDialog dialog, std::vector<std::string>& lines) {
  CStdioFile file;
  // The main dialog lets other handles keep the file open; otherwise the open fails while someone
  // else holds it.
  UINT share = dialog == ConfigDialog::Main ? CFile::shareDenyNone : CFile::shareExclusive;
  if (!file.Open(path.c_str(), CFile::modeRead | CFile::typeText | share)) return false;
  try {
    CString line;
    while (file.ReadString(line)) lines.push_back(line.str());
  } catch (...) {
    // A read error ends the file where it broke off.
  }
  file.Abort();
  return true;
}

void FetchWorkingDirectory(PRODUCTION_CONFIG& c) {
  char dir[256] = {};
  DWORD n = GetCurrentDirectory(sizeof dir, dir);
  // When the buffer is too small, GetCurrentDirectory returns the size it needs and no usable
  // path, so that case is treated like a failure and gives an empty text.
  if (n == 0 || n >= sizeof dir) dir[0] = '\0';
  SetFixedText(c.workingDirectory, dir);
}

}  // namespace

std::string ConfigFilePath(const CString& name, const ConfigEnvironment& env) {
  std::string n = name.IsEmpty() ? env.selectedConfigName : name.str();
  return env.configPath + "\\" + n + ".cfg";
}

bool ReadConfigFile(PRODUCTION_CONFIG& c, const CString& name, ConfigDialog dialog, const ConfigEnvironment& env,
                    ConfigSummary* summary) {
  ClearConfigFields(c);
  FetchWorkingDirectory(c);
  // Defaults go in before parsing, so a tag that is absent from the file, or a file that cannot be
  // opened, leaves them in place.
  SetConfigDefaults(c, env);
  if (dialog == ConfigDialog::Main) {
    for (auto& block : c.portParamBlocks) std::memset(block, '0', sizeof block);
  }
  std::vector<std::string> lines;
  const bool opened = ReadLinesFromFile(ConfigFilePath(name, env), dialog, lines);
  prodcfg::ConfigReadResult r;
  if (opened) r = prodcfg::ParseConfigLines(c, lines, dialog, env);
  // The main dialog rewrites the serial number even when the file could not be opened; otherwise
  // at least one value must have been read.
  if (dialog == ConfigDialog::Main || r.anyValue) prodcfg::ApplySerialRewrites(c, env, prodcfg::MachineLocalTime());
  if (opened) prodcfg::Apply3185Conversion(c, dialog);
  if (dialog == ConfigDialog::Main && summary) {
    *summary = BuildConfigSummary(c, env, r.haveCurrent, r.haveLed);
    summary->anyValue = r.anyValue;
  }
  return opened;
}

// cfg is not const because formatting changes it: option texts held in the record are replaced by
// their digits and stay so after the call.
bool WriteConfigFile(PRODUCTION_CONFIG& cfg, const CString& name, ConfigDialog dialog, const ConfigEnvironment& env) {
  FetchWorkingDirectory(cfg);
  std::string path = ConfigFilePath(name, env);
  CStdioFile file;
  if (!file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText | CFile::shareExclusive)) {
    env.Message(" creat file(config.txt) fail ", "Info", 0x10 /* MB_ICONSTOP */);
    return false;
  }
  const bool settings = dialog == ConfigDialog::Settings;
  if (settings) CheckCodeBankFiles(cfg, env);
  // The date in the file is taken from UTC, while the serial number rewrite on reading uses local
  // time.
  std::string text = FormatConfigText(cfg, dialog, env, settings, prodcfg::MachineUtcTime());
  bool ok = true;
  try {
    file.WriteString(text.c_str());
    file.Close();
  } catch (...) {
    // A failed write (disk full) must not be reported as a saved configuration.
    file.Abort();
    ok = false;
  }
  return ok;
}
