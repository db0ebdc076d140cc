// Save, Load and Compare of information texts: the saved bytes as od(1) shows them, and the
// comparison table's rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/bench.h"
#include "platform/ui/file_dialog.h"

namespace fptest {
namespace {

using qvtest::HubJson;
using qvtest::kRootHub;
using qvtest::Ports;

// Puts information texts into the page, drives Save, Load and Compare through its buttons and
// handlers, and checks file bytes, control states and table rows. The text below goes through the
// whole round: it is saved, read back as the loaded side and compared with itself. The file dialog
// is answered by a handler that stays set until it is cleared, so the tests that set one also
// remove it. Items are written as a name, a colon, a value and a closing //.
const std::string kInfo =
    "Flash Part No.: QV29F4G08SLA//\r\n"
    "Total Flash Size: 512 MB//\r\n"
    "Number of Flash: 2//\r\n"
    "Flash ID 1: 0xEC 0xDC 0x10 0x95 0x54//\r\n"
    "CodeBank: 070213A//\r\n"
    "Serial Number:             FP0000000001//\r\n";

// Gives back what od prints for the file, or an empty string if nothing was printed. The shell
// starts even where od is missing, so callers test the text.
std::string Od(const std::string& path) {
  std::string out;
  FILE* p = popen(("od -c -An '" + path + "'").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

class InfoFiles : public Bench {
 protected:
  // The page opens on a root hub whose four ports are empty; the texts come from the tests and not
  // from a drive.
  void SetUp() override {
    Bench::SetUp();
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4))}));
    Open();
  }
  // The row of an item in the comparison table.
  static std::string Row(const std::string& table, const std::string& item) {
    // The search includes the line break and the colon, so a name inside a value or at the start
    // of a longer name is not taken for the row.
    std::size_t at = table.find("\r\n" + item + ":");
    if (at == std::string::npos) return "(missing)";
    std::size_t end = table.find("\r\n", at + 2);
    // The row is cut after its leading line break and before the next one, which keeps its tabs
    // for an exact comparison.
    return table.substr(at + 2, end - at - 2);
  }
};

TEST_F(InfoFiles, SaveLoadCompareOfOneDrive) {
  Page().m_infoText = kInfo;
  Page().ShowInfoText();
  Page().m_currentInfo = kInfo;
  // These fields are set by hand in place of a Get Info run, as the bench has no drive.
  Page().m_bGotInfo = 1;
  const std::string path = (work / "saved.txt").string();
  struct Chooser {
    explicit Chooser(std::string p) {
      platform::ui::SetFileDialogHandler([p](const platform::ui::FileDialogRequest&, std::string& out) {
        out = p;
        return true;
      });
    }
    // Clearing in the destructor also covers the early returns of ASSERT and GTEST_SKIP, after
    // which the handler would otherwise reach into later tests.
    ~Chooser() { platform::ui::SetFileDialogHandler(nullptr); }
  } chooser(path);
  ASSERT_TRUE(ui->Press(IDC_SAVE_AS));
  const std::string od = Od(path);
  if (od.empty()) GTEST_SKIP() << "od not available";
  // The text already ends its lines in CR LF and saving puts another CR before the LF, so the file
  // holds CR CR LF.
  EXPECT_NE(od.find("\\r  \\r  \\n"), std::string::npos) << od;

  // Saving again over the file asks first; No leaves it as it was.
  platform::ui::MessageBoxScript boxes({IDNO});
  // With a different text on show, a save that went ahead despite the No would change the file's
  // bytes.
  Page().m_infoText = "other\r\n";
  Page().ShowInfoText();
  ASSERT_TRUE(ui->Press(IDC_SAVE_AS));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, "Do you want to overwrite the exist file");
  EXPECT_EQ(Od(path), od);
  Page().m_infoText = kInfo;
  Page().ShowInfoText();

  ASSERT_TRUE(ui->Press(IDC_LOAD_INFO));
  EXPECT_EQ(Page().m_bLoaded, 1);
  EXPECT_EQ(ui->Text(IDC_LOAD_INFO), "Load*");
  EXPECT_TRUE(ui->Enabled(IDC_COMPARE));
  Page().OnCompareInfo();
  const std::string table = Info();
  const std::string heading = "Information Item\tCurrent\t\t\t\tLoaded\t\t\t\tPass\r\n" + std::string(93, '=') + "\r\n";
  EXPECT_EQ(table.substr(0, heading.size()), heading);
  EXPECT_EQ(Row(table, "Flash Part No."), "Flash Part No.:\t\tQV29F4G08SLA\t\t\tQV29F4G08SLA\t\t\tYES");
  // The number of tabs depends on the length before them, with stops at 8: this name and its colon
  // fill 16 characters and need one tab to reach column 24, while the 15 of Flash Part No. need
  // two. The loaded value then starts at column 56.
  EXPECT_EQ(Row(table, "Number of Flash"), "Number of Flash:\t2\t\t\t\t2\t\t\t\tYES");
  EXPECT_EQ(Row(table, "Flash ID 1"), "Flash ID 1:\t\t0xEC 0xDC 0x10 0x95 0x54\t0xEC 0xDC 0x10 0x95 0x54\tYES");
  // The blank after the colon is dropped, but further leading blanks belong to the value.
  EXPECT_EQ(Row(table, "Serial Number"), "Serial Number:\t\t            FP0000000001\t            FP0000000001\tYES");
  // Items neither text holds end without a verdict.
  EXPECT_EQ(Row(table, "Error Code"), "Error Code:\t\t\t\t\t\t\t\t\t\t");
  EXPECT_FALSE(ui->Enabled(IDC_SAVE_INFO));
}

TEST_F(InfoFiles, CompareRows) {
  struct Case {
    const char* what;
    std::string current, loaded, item, row;
  } cases[] = {
      {"only in one text", "CodeBank: A//\r\n", "", "CodeBank", "CodeBank:\t\tA\t\t\t\t\t\t\t\tNO"},
      {"different values", "CodeBank: A//\r\n", "CodeBank: B//\r\n", "CodeBank", "CodeBank:\t\tA\t\t\t\tB\t\t\t\tNO"},
      {"found after character 899", std::string(950, ' ') + "CodeBank: A//\r\n", "CodeBank: A//\r\n", "CodeBank",
       "CodeBank:\t\tA\t\t\t\tA\t\t\t\tYES"},
  };
  for (const auto& c : cases) {
    Page().m_currentInfo = c.current;
    Page().m_loadedInfo = c.loaded;
    // BuildComparison works from the two text fields alone, so each case sets both and needs no
    // file or dialog.
    EXPECT_EQ(Row(Page().BuildComparison(), c.item), c.row) << c.what;
  }
}

TEST_F(InfoFiles, ALoadThatCannotOpenCountsAsCancelled) {
  const std::string missing = (work / "no such file.txt").string();
  platform::ui::SetFileDialogHandler([missing](const platform::ui::FileDialogRequest&, std::string& out) {
    // The dialog itself is accepted with a path; it is opening the file that fails, and the page
    // must stay without a loaded text.
    out = missing;
    return true;
  });
  ASSERT_TRUE(ui->Press(IDC_LOAD_INFO));
  platform::ui::SetFileDialogHandler(nullptr);
  EXPECT_EQ(Page().m_bLoaded, 0);
  EXPECT_EQ(Info(), "Error Message\r\nLoad Info Error !!");
}

}  // namespace
}  // namespace fptest
