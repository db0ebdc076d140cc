// Shell links written through IShellLinkA and IPersistFile, read back by lnkinfo (liblnk-utils),
// and the special folders the links go to.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/com/shell.h"
#include "platform/machine/host_fs.h"
#include "platform/machine/machine_select.h"

namespace {

namespace fs = std::filesystem;

// lnkinfo's "Name<tab>: value" lines of one link file; empty when lnkinfo cannot read it.
std::map<std::string, std::string> LnkInfo(const fs::path& file) {
  std::map<std::string, std::string> fields;
  const std::string command = "lnkinfo '" + file.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return fields;
  std::array<char, 1024> line{};
  while (std::fgets(line.data(), line.size(), pipe)) {
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Splits at the first colon only, so a value such as "C:\\WINDOWS" keeps its own.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) continue;
    std::string name = text.substr(0, colon);
    while (!name.empty() && (name.back() == '\t' || name.back() == ' ')) name.pop_back();
    while (!name.empty() && (name.front() == '\t' || name.front() == ' ')) name.erase(0, 1);
    // Skips the colon and the blank behind it; a line that ends at the colon gives an empty value.
    std::string value = colon + 2 <= text.size() ? text.substr(colon + 2) : std::string();
    // emplace keeps the first value when a name occurs twice.
    fields.emplace(name, value);
  }
  const int status = pclose(pipe);
  // Output from a run that ended in an error is dropped, so callers need to test only for an empty
  // map.
  if (status != 0) fields.clear();
  return fields;
}

bool HaveLnkInfo() { return std::system("command -v lnkinfo >/dev/null 2>&1") == 0; }

class ShellLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This host folder backs drive C, which lets the tests look at written files directly.
    root = fs::path(scope.stateDir()) / "c";
    fs::create_directories(root / "WINDOWS");
    // The text is exactly 12 bytes long, the size the header test expects to find in the link.
    std::ofstream(root / "WINDOWS" / "Qelpad.exe", std::ios::binary) << "twelve bytes";
    scope.machine().MountDrive('C', std::make_shared<platform::HostFolderFs>(root.string()));
    scope.machine().SetWindowsDirectory("C:\\WINDOWS");
    CoInitialize(nullptr);
  }
  void TearDown() override { CoUninitialize(); }

  // Takes the route a program would: create the object, set its texts, then save through its
  // second interface. Empty arguments and folders are not set at all, and the result is that of
  // the first failing creation or query, or else of Save.
  HRESULT Write(const std::string& target, const std::string& arguments, const std::string& workingDir,
                const std::u16string& file) {
    ComPtr<IShellLinkA> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(link.Receive()));
    if (FAILED(hr)) return hr;
    link->SetPath(target.c_str());
    if (!arguments.empty()) link->SetArguments(arguments.c_str());
    if (!workingDir.empty()) link->SetWorkingDirectory(workingDir.c_str());
    // Another interface of the same object, so Save writes what was set through link.
    ComPtr<IPersistFile> persist = link.As<IPersistFile>(IID_IPersistFile);
    if (!persist) return E_NOINTERFACE;
    return persist->Save(file.c_str(), TRUE);
  }

  platform::ScopedMachine scope;
  fs::path root;
};

TEST_F(ShellLinkTest, LnkInfoReadsTheTargetArgumentsAndWorkingFolder) {
  if (!HaveLnkInfo()) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
  auto facts = scope.machine().facts();
  // In code page 1252 the byte 0xE9 becomes U+00E9, which the "accent" case relies on.
  facts.ansiCodePage = 1252;
  scope.machine().SetFacts(facts);
  struct Case {
    const char* name;
    std::string target, arguments, workingDir;
  };
  // The "blanks" target is not created by SetUp: a link to a missing program must still be written
  // and readable.
  const Case cases[] = {
      {"bare", "C:\\WINDOWS\\Qelpad.exe", "", ""},
      {"logout", "C:\\WINDOWS\\Qelpad.exe", "-o", ""},
      {"blanks", "C:\\Program Files\\Q Tool\\q.exe", "-p \"a b\"", "C:\\Program Files\\Q Tool"},
      {"accent", "C:\\WINDOWS\\Qelpad.exe", std::string("caf\xE9"), "C:\\WINDOWS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".lnk";
    // Widening character by character works because the case names are plain ASCII.
    ASSERT_EQ(Write(c.target, c.arguments, c.workingDir, u"C:\\" + std::u16string(file.begin(), file.end())), S_OK);
    const auto info = LnkInfo(root / file);
    ASSERT_FALSE(info.empty()) << "lnkinfo cannot read " << file;
    ASSERT_TRUE(info.count("Local path"));
    EXPECT_EQ(info.at("Local path"), c.target);
    // lnkinfo shows the UTF-16 strings as UTF-8.
    const std::string arguments = c.arguments == "caf\xE9" ? "caf\xC3\xA9" : c.arguments;
    // Empty arguments must leave no string in the file, rather than one of length zero.
    if (arguments.empty()) {
      EXPECT_FALSE(info.count("Command line arguments"));
    } else {
      EXPECT_EQ(info.count("Command line arguments") ? info.at("Command line arguments") : "<none>", arguments);
    }
    if (!c.workingDir.empty()) {
      EXPECT_EQ(info.count("Working directory") ? info.at("Working directory") : "<none>", c.workingDir);
    }
  }
}

TEST_F(ShellLinkTest, TheHeaderNamesTheLinkClassAndTheTargetSize) {
  ASSERT_EQ(Write("C:\\WINDOWS\\Qelpad.exe", "-o", "", u"C:\\x.lnk"), S_OK);
  std::ifstream in(root / "x.lnk", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 76u);
  // Joins four bytes, lowest first. The cast to unsigned char keeps bytes from 0x80 up from being
  // sign-extended into the higher bits.
  auto u32 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  EXPECT_EQ(u32(0), 0x4Cu);
  // {00021401-0000-0000-C000-000000000046} as stored.
  EXPECT_EQ(bytes.substr(4, 16), std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16));
  // Offset 52 follows the size field (4), class id (16), flags (4), attributes (4) and three times
  // of 8 bytes each.
  EXPECT_EQ(u32(52), 12u);  // the target's size
  // Eight bytes further on, behind the file size and the icon index.
  EXPECT_EQ(u32(60), 1u);   // shown normally
  EXPECT_EQ(u32(bytes.size() - 4), 0u);  // terminal block
}

TEST_F(ShellLinkTest, SavingIntoAMissingFolderFailsAndLeavesNothing) {
  // Save does not create parent folders, so opening the file fails and the encoded bytes go
  // nowhere.
  EXPECT_TRUE(FAILED(Write("C:\\WINDOWS\\Qelpad.exe", "", "", u"C:\\nowhere\\x.lnk")));
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  // An empty name is refused before the target is looked up or a file is opened.
  EXPECT_TRUE(FAILED(Write("C:\\WINDOWS\\Qelpad.exe", "", "", u"")));
}

TEST_F(ShellLinkTest, SpecialFoldersFollowTheWindowsFamilyAndExist) {
  struct Case {
    DWORD platformId, major, minor;
    int folder;
    const char* path;
  };
  // Platform id 2 puts the folders in the user's profile and 1 puts them under the Windows folder.
  // The last case asks for a folder the one before it already made, so existing levels must be
  // accepted too.
  const Case cases[] = {
      {2, 5, 1, CSIDL_PROGRAMS, "C:\\Documents and Settings\\user\\Start Menu\\Programs"},
      {2, 5, 0, CSIDL_DESKTOPDIRECTORY, "C:\\Documents and Settings\\user\\Desktop"},
      {1, 4, 10, CSIDL_PROGRAMS, "C:\\WINDOWS\\Start Menu\\Programs"},
      {1, 4, 90, CSIDL_STARTMENU, "C:\\WINDOWS\\Start Menu"},
  };
  IMalloc* allocator = nullptr;
  ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto facts = scope.machine().facts();
    facts.platformId = c.platformId;
    facts.majorVersion = c.major;
    facts.minorVersion = c.minor;
    scope.machine().SetFacts(facts);
    LPITEMIDLIST list = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, c.folder, &list), S_OK);
    char path[MAX_PATH] = {};
    ASSERT_TRUE(SHGetPathFromIDList(list, path));
    // Every list is a separate block; path is a full copy and stays valid after this.
    allocator->Free(list);
    EXPECT_STREQ(path, c.path);
    // Drops "C:\\" and turns the separators round, giving a path relative to the drive's host
    // folder, such as "WINDOWS/Start Menu".
    std::string host = std::string(c.path).substr(3);
    for (char& ch : host)
      if (ch == '\\') ch = '/';
    EXPECT_TRUE(fs::is_directory(root / host));
  }
  LPITEMIDLIST list = nullptr;
  EXPECT_TRUE(FAILED(SHGetSpecialFolderLocation(nullptr, 0x7777, &list)));
  // The output is cleared before the folder is looked up, so a failed call leaves null rather than
  // a stale pointer.
  EXPECT_EQ(list, nullptr);
}

}  // namespace
