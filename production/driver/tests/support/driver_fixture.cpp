/*
 * Gives the driver tests a throwaway Windows: an emulated machine whose work and Windows folders
 * are real host directories under a temporary root. Tests put files and registry values in, run
 * the driver code, and read the outcome back as host files or as lines of the registry dump. The
 * Line helpers write expected lines in the dump's own format, and LineDiff compares the two sets.
 * PutValue and SetAccess reach the registry through Machine::Current(), so a DriverMachine has to
 * be alive when they are called.
 */
#include "production/driver/tests/support/driver_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace drvtest {

namespace {

// Expects an absolute host path with forward slashes: /tmp/t/work becomes C:\tmp\t\work. A
// relative path would give a drive-relative name such as C:work.
std::string WindowsForm(const std::filesystem::path& p) {
  std::string s = "C:";
  for (char c : p.string()) s += c == '/' ? '\\' : c;
  return s;
}

// Escapes quotes and backslashes the way the dump prints them, so the text USB\X is expected as
// "USB\\X" inside the quotes.
std::string Quote(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

// Binary mode keeps line ends as given, which the byte-for-byte INF comparisons need. Missing
// parent folders are created, and an existing file is replaced.
void WriteHost(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace

// The folders are created before their Windows forms are set on the machine, so both paths exist
// from the start. Tests begin on Windows 2000 unless they switch.
DriverMachine::DriverMachine() : scope(std::make_shared<platform::EmulatedMachine>("")) {
  root = folder.host();
  work = root / "work";
  windows = root / "WINDOWS";
  std::filesystem::create_directories(work / "inf");
  std::filesystem::create_directories(windows / "INF");
  std::filesystem::create_directories(windows / "System32" / "Drivers");
  scope.machine().SetCurrentDirectoryPath(WindowsForm(work));
  scope.machine().SetWindowsDirectory(WindowsForm(windows));
  SetWindows2000(true);
}

void DriverMachine::SetWindows2000(bool w2k) {
  // Starts from the current facts so that fields not set here keep their values.
  auto facts = scope.machine().facts();
  facts.majorVersion = 5;
  facts.minorVersion = w2k ? 0 : 1;
  facts.buildNumber = w2k ? 2195 : 2600;
  facts.platformId = 2;
  scope.machine().SetFacts(facts);
}

void DriverMachine::WriteWorkFile(const std::string& relative, const std::string& bytes) const {
  WriteHost(work / relative, bytes);
}

void DriverMachine::WriteWindowsFile(const std::string& relative, const std::string& bytes) const {
  WriteHost(windows / relative, bytes);
}

// A file that cannot be opened gives an empty string and no test failure, so a test that cares
// about existence has to check it separately.
std::string DriverMachine::ReadHost(const std::filesystem::path& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void DriverMachine::InstallSampleDriverFiles() const {
  for (const char* name : {"zivaze_org.fni", "zivaze.sys"})
    WriteWorkFile(std::string("inf/") + name, ReadHost(SourcePath(std::string("install/inf/") + name)));
}

std::set<std::string> DriverMachine::Dump(std::initializer_list<std::string> prefixes) const {
  std::set<std::string> lines;
  // The cast is needed because this method is const while reaching the registry goes through the
  // non-const machine(). Nothing is changed by the dump itself.
  std::istringstream in(const_cast<platform::ScopedMachine&>(scope).machine().registry().Dump());
  std::string line;
  while (std::getline(in, line))
    for (const std::string& p : prefixes)
      if (line.compare(0, p.size(), p) == 0) {
        lines.insert(line);
        // One matching prefix is enough, so the remaining ones are not tried for this line.
        break;
      }
  return lines;
}

std::set<std::string> DriverMachine::LeafKeys(const std::string& under) const {
  std::set<std::string> all;
  // Reduces each line to its key: the text from " : " on is cut, then the five characters of
  // HKLM\. A bare key line has no " : " and passes whole, and the several values of one key
  // collapse into one set entry.
  for (const std::string& line : Dump({"HKLM\\" + under})) all.insert(line.substr(0, line.find(" : ")).substr(5));
  std::set<std::string> keys;
  for (const std::string& k : all) {
    auto next = all.upper_bound(k);
    if (next == all.end() || next->compare(0, k.size() + 1, k + "\\") != 0) keys.insert(k);
  }
  return keys;
}

// The ASSERT macros leave only this function, so after a failure the calling test is marked as
// failed but runs on.
void PutValue(const std::string& path, const std::string& name, const std::string& text) {
  platform::Registry& reg = platform::Machine::Current().registry();
  platform::Registry::KeyPtr key;
  bool created = false;
  ASSERT_EQ(reg.CreateKey(reg.Root(platform::RegistryRoot::LocalMachine), path, key, created), ERROR_SUCCESS);
  if (name.empty()) return;
  // The size includes the terminating null, as REG_SZ data should: the text "s" is stored as two
  // bytes.
  ASSERT_EQ(reg.SetValue(key, name, 1 /* REG_SZ */, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
}

void SetAccess(const std::string& path, platform::Registry::KeyAccess access) {
  platform::Registry& reg = platform::Machine::Current().registry();
  ASSERT_EQ(reg.SetKeyAccess(reg.Root(platform::RegistryRoot::LocalMachine), path, access), ERROR_SUCCESS);
}

std::string SzLine(const std::string& key, const std::string& name, const std::string& text, const char* type) {
  return key + " : " + name + " = " + type + " " + Quote(text);
}

// Prints eight hex digits, so the value 20 is expected as 0x00000014.
std::string DwordLine(const std::string& key, const std::string& name, std::uint32_t value) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", value);
  return key + " : " + name + " = REG_DWORD " + b;
}

std::string MultiLine(const std::string& key, const std::string& name, std::initializer_list<std::string> texts) {
  std::string list;
  for (const std::string& t : texts) list += (list.empty() ? "" : ",") + Quote(t);
  return key + " : " + name + " = REG_MULTI_SZ [" + list + "]";
}

// The hex text is used as it stands, so the caller has to match the dump's spacing and letter
// case.
std::string HexLine(const std::string& key, const std::string& name, const std::string& spacedHex) {
  return key + " : " + name + " = REG_BINARY hex:" + spacedHex;
}

std::string KeyLine(const std::string& key) { return key; }

// Lines marked - were expected but are absent, and lines marked + are there without being
// expected. Equal sets give an empty string, which is what the tests compare with.
std::string LineDiff(const std::set<std::string>& actual, const std::set<std::string>& expected) {
  std::string out;
  for (const auto& l : expected)
    if (!actual.count(l)) out += "- " + l + "\n";
  for (const auto& l : actual)
    if (!expected.count(l)) out += "+ " + l + "\n";
  return out;
}

// Without QV_SOURCE_DIR the path is relative to the host's current directory, so the tests then
// have to be started from the source root.
std::filesystem::path SourcePath(const std::string& relative) {
  const char* root = std::getenv("QV_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / relative;
}

}  // namespace drvtest
