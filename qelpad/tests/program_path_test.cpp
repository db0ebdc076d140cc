/*
 * Checks two rules about program paths: a host file is named by the machine drive whose folder
 * holds it, and a module name already set is left alone. The fixture mounts host folders as
 * drives, one of them inside another, so the lookup must pick the deepest match. A host path under
 * no drive gives an empty string.
 */
#include "qelpad/program_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/machine/host_fs.h"
#include "platform/machine/machine_select.h"

namespace {

namespace fs = std::filesystem;

// Drive folders C:\ (the machine's root), D:\ (a program folder) and E:\ inside D:'s host folder.
class ProgramPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::path(scope.stateDir()) / "drives";
    fs::create_directories(base / "c");
    fs::create_directories(base / "stick" / "nested" / "Tools");
    scope.machine().MountDrive('C', std::make_shared<platform::HostFolderFs>((base / "c").string()));
    scope.machine().MountDrive('D', std::make_shared<platform::HostFolderFs>((base / "stick").string()));
    // A file below nested also lies in D's folder, so a lookup that stopped at the first match
    // could answer D:\nested\Tools.
    scope.machine().MountDrive('E', std::make_shared<platform::HostFolderFs>((base / "stick" / "nested").string()));
  }
  platform::ScopedMachine scope;
  fs::path base;
};

TEST_F(ProgramPathTest, AHostFileIsNamedByTheDriveThatHoldsIt) {
  const struct {
    fs::path host;
    std::string expected;
  } cases[] = {
      {"stick/Qelpad.exe", "D:\\Qelpad.exe"},
      {"c/WINDOWS/Qelpad.exe", "C:\\WINDOWS\\Qelpad.exe"},
      {"stick/nested/Tools/Qelpad.exe", "E:\\Tools\\Qelpad.exe"},  // the deepest drive folder
      {"stick/../c/Qelpad.exe", "C:\\Qelpad.exe"},
      {"sticky/Qelpad.exe", ""},  // a sibling folder whose name begins alike
      {"elsewhere.exe", ""},
  };
  // None of these files is created, so the answer has to come from the path alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.string());
    EXPECT_EQ(qelpad::MachinePathOf((base / c.host).string()), c.expected);
  }
}

TEST_F(ProgramPathTest, AProgramAlreadyNamedKeepsItsName) {
  scope.machine().SetModuleFileName("F:\\Qelpad.exe");
  qelpad::NameRunningProgram();
  EXPECT_EQ(scope.machine().ModuleFileName(), "F:\\Qelpad.exe");
}

}  // namespace
