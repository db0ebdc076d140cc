// ShellExecute on an emulated machine: the call is recorded with the document's full path and the
// answer tells whether the document exists; nothing is started.
#include "platform/ui/shell_execute.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine/machine_select.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs a table of three calls against one real file, notes.txt, and checks each call's answer and
// newest record against its row.
TEST(ShellExecute, RecordsTheDocumentAndAnswersWhetherItExists) {
  platform::ScopedMachine scope;
  const qvtest::TempFolder temp("ui_shell");
  const fs::path dir = temp.host();
  fs::create_directories(dir);
  std::ofstream(dir / "notes.txt") << "x";
  const std::string folder = dir.string();
  // The count at the end is exact, so records left by earlier calls in this process must go first.
  platform::ui::ClearShellExecuteRecords();

  struct Case {
    const char* operation;
    std::string file;
    const char* directory;
    bool found;
    std::string recorded;
  };
  // A relative name is joined to the directory with a backslash; a full path is recorded unchanged
  // and its directory ignored. The null operation must be recorded as "open".
  const Case cases[] = {
      {"open", "notes.txt", folder.c_str(), true, folder + "\\notes.txt"},
      {nullptr, "missing.txt", folder.c_str(), false, folder + "\\missing.txt"},
      {"open", folder + "/notes.txt", "C:\\elsewhere", true, folder + "/notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto answer = reinterpret_cast<std::intptr_t>(ShellExecute(nullptr, c.operation, c.file.c_str(), "-x",
                                                                      c.directory, SW_SHOWNORMAL));
    // ShellExecute reports success as a value above 32; SE_ERR_FNF is 2, so the missing file falls
    // below.
    EXPECT_EQ(answer > 32, c.found);
    if (!c.found) {
      EXPECT_EQ(answer, SE_ERR_FNF);
    }
    const auto records = platform::ui::ShellExecuteRecords();
    // Stops here when nothing was recorded, since back() on an empty container is undefined.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().operation, "open");
    EXPECT_EQ(records.back().file, c.recorded);
    EXPECT_EQ(records.back().parameters, "-x");
    EXPECT_EQ(records.back().show, SW_SHOWNORMAL);
    EXPECT_EQ(records.back().found, c.found);
  }
  // Three calls, three records: the failed one counts too.
  EXPECT_EQ(platform::ui::ShellExecuteRecords().size(), 3u);
  fs::remove_all(dir);
}

}  // namespace
