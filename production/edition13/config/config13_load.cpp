// Edition 1.3's configuration files on the disk: the two loaders and the writer.
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/mfc_files.h"
#include "platform/win/profile.h"
#include "production/config/config_time.h"
#include "production/edition13/config/config13.h"

namespace e13 {
namespace {

// Moves configurations between the disk and the record. A load runs in a fixed order: defaults,
// then the parsed lines of the file, then the counts and serial start, which therefore win over
// the file's PASS, FAIL and SN sections. A file that cannot be opened skips only the parsing, so
// the record is still filled. Writing formats the whole text in memory and puts it out in one
// call.
bool ReadFileLines(const std::string& path, std::vector<std::string>& lines) {
  CFile file;
  if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone)) return false;
  std::string text;
  try {
    char buffer[4096];
    UINT n;
    while ((n = file.Read(buffer, sizeof buffer)) > 0) text.append(buffer, n);
  } catch (...) {
    // A read error ends the file where it broke off.
  }
  // Abort closes the file without throwing, so it also suits a file whose read has just failed.
  file.Abort();
  lines = SplitLines(text);
  return true;
}

// The counts of the counter file and the serial start replace what the file said.
void TakeCountersAndSerial(PRODUCTION_CONFIG& c, const CONFIG_LOAD_OPTIONS& o) {
  // A missing key or counter file gives 0, so the defaults' -1 does not outlast a load.
  c.passCount = static_cast<int32_t>(GetPrivateProfileInt("Test Result", "Pass Num", 0, o.counterFile.c_str()));
  c.failCount = static_cast<int32_t>(GetPrivateProfileInt("Test Result", "Fail Num", 0, o.counterFile.c_str()));
  SetText(c.SN, width::SN, o.snStart.c_str());
  SetText(c.PASS, width::PASS, std::to_string(c.passCount).c_str());
  SetText(c.FAIL, width::FAIL, std::to_string(c.failCount).c_str());
}

}  // namespace

bool LoadConfigFile(const std::string& path, PRODUCTION_CONFIG& cfg, const CONFIG_LOAD_OPTIONS& options) {
  SetConfigDefaults(cfg, options);
  std::vector<std::string> lines;
  const bool opened = ReadFileLines(path + ".cfg", lines);
  if (opened) ParseConfigLines(cfg, lines, options);
  TakeCountersAndSerial(cfg, options);
  return opened;
}

bool ReadConfigFile(const std::string& path, PRODUCTION_CONFIG& cfg, const CONFIG_LOAD_OPTIONS& options,
                    ConfigSummary& summary) {
  ClearConfigFields(cfg);
  SetConfigDefaults(cfg, options);
  std::vector<std::string> lines;
  const bool opened = ReadFileLines(path + ".cfg", lines);
  // Both flags start false, so a file that did not open shows "No data" twice.
  ReadResult r;
  if (opened) r = ParseConfigLines(cfg, lines, options);
  TakeCountersAndSerial(cfg, options);
  summary = BuildConfigSummary(cfg, options);
  // Replaces the text taken from the record, which would show blanks for a missing section and a
  // cut text for a long line.
  summary.maxCurrent = r.haveCurrent ? r.currentLine : "No data";
  summary.ledSetting = r.haveLed ? r.ledLine : "No data";
  return opened;
}

bool WriteConfigFile(const std::string& path, const PRODUCTION_CONFIG& cfg, const CONFIG_LOAD_OPTIONS& options) {
  CFile file;
  // modeCreate empties an existing file at once, so a write that fails later does not leave the
  // former contents.
  if (!file.Open((path + ".cfg").c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive)) return false;
  const std::string text = FormatConfigText(cfg, options, prodcfg::MachineUtcTime());
  try {
    file.Write(text.data(), static_cast<UINT>(text.size()));
    // Closing stays inside the try because it can throw as well.
    file.Close();
  } catch (...) {
    // A failed write (disk full) is not a written configuration.
    file.Abort();
    return false;
  }
  return true;
}

}  // namespace e13
