// Every configuration that edition 1.3 ships: the settings dialog unlocks with the PIN 0000, and a
// Save that takes every loaded value as it stands writes the file back with only the changes that
// Save's own rules make.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "production/edition13/settings/tests/settings13_fixture.h"
#include "testing/source_root.h"

namespace {

using namespace set13;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

class Advance13ShippedTest : public Settings13Test {};

std::vector<std::filesystem::path> ShippedConfigs() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(qvtest::SourceRoot() + "/install/edition13"))
    if (entry.path().extension() == ".cfg") found.push_back(entry.path());
  return found;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tags of a .cfg text in order.
std::vector<std::string> Tags(const std::string& text) {
  std::vector<std::string> tags;
  for (std::size_t at = text.find("[TAGNAME_"); at != std::string::npos; at = text.find("[TAGNAME_", at + 1))
    tags.push_back(text.substr(at + 9, text.find(']', at) - at - 9));
  return tags;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < text.size(); at = end + 2) {
    end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(Advance13ShippedTest, EachShippedConfigurationUnlocksWithPin0000AndSavesBackItsValues) {
  const std::vector<std::filesystem::path> shipped = ShippedConfigs();
  ASSERT_FALSE(shipped.empty());
  // The loaders take the serial number from the line's serial start.
  const std::string counters = ReadAll(qvtest::SourceRoot() + "/install/edition13/information.ini");
  const std::size_t start = counters.find("SNStart=") + 8;
  options_.snStart = counters.substr(start, counters.find_first_of("\r\n", start) - start);
  for (const auto& path : shipped) {
    SCOPED_TRACE(path.filename().string());
    const std::string original = ReadAll(path);
    folder_->Write(std::string(kSample) + ".cfg", original);
    const std::string controller = ValueOf(original, "CONTROLLER_TYPE");
    // The line's tool settings: a 4739 line lists its own controller, any other line the two 4752s.
    std::strcpy(e13::g_ToolSettings13.CTRL_TYPE, controller.rfind("QV4739", 0) == 0 ? "QV4739" : "QV4752");
    const bool series = path.filename().string().find("SERIES") != std::string::npos;
    e13::g_ToolSettings13.OPALIX_SERIES = series ? 1 : 0;
    options_.driveSeries = series;
    const bool listed = controller.find("QV4752") != std::string::npos || controller.rfind("QV4739", 0) == 0;
    resumed_ = 0;
    MessageBoxScript boxes;
    const int result = Run([&](e13::CDialog_AdvanceMode&, TestDriver& d) {
      Unlock(d, "0000");
      EXPECT_TRUE(d.Enabled(1037)) << "0000 does not unlock";
      // The shipped LED text is no preset: Save needs a mode. Mode 0 at strength 7.
      d.Select(1062, 0);
      d.Select(1102, 7);
      d.Press(1037);
    });
    if (!listed) {
      // A controller that the line's controller list does not hold is saved as the list's first
      // item, whose card size the dialog never offered.
      ASSERT_EQ(boxes.Records().size(), 2u);
      EXPECT_EQ(boxes.Records()[1].text, "Card Size Option error");
      EXPECT_EQ(ConfigText(), original);
      continue;
    }
    std::string shown;
    for (const auto& r : boxes.Records()) shown += r.text + "|";
    ASSERT_EQ(result, IDOK) << shown;
    const std::string saved = ConfigText();
    ASSERT_EQ(Tags(saved), Tags(original));
    const std::string sn = std::string(24 - std::min<std::size_t>(24, options_.snStart.size()), '0') + options_.snStart;
    const std::map<std::string, std::string> changed = {
        {"LED_SETTING", "ff-04-00-32-07-07-00"},
        {"PHYSCAN", "1"},
        {"SN", sn},
        {"VID", Lower(ValueOf(original, "VID"))},
        {"PID", Lower(ValueOf(original, "PID"))},
        {"VENDOR_NAME", ""},  // the maker's own name is never saved
        {"REBUILD_LVL", ""},
        // The controller list's item: a 4752 line's first item only for a configuration of that item.
        {"CONTROLLER_TYPE", controller.rfind("QV4739", 0) == 0 ? "QV4739"
                            : controller == "QV4752AA"        ? "QV4752AA"
                                                              : "QV4752BA"},
        // The disk-type list's item of that text; none when the list has no such item.
        {"DISK_TYPE", ValueOf(original, "DISK_TYPE") == "Removable" || ValueOf(original, "DISK_TYPE") == "Fixed"
                          ? ValueOf(original, "DISK_TYPE")
                          : ""},
        // The card-size list opens on its first item, the default size.
        {"CARD_SIZE_MODE", "0"},
        // The grading list is read back as one entry, which the writer follows with a blank.
        {"AG_SIZE_LIST", ValueOf(original, "AG_SIZE_LIST") + " "},
        // Recomputed from the code bank's images when the version is listed (tested on their own).
        {"FDM_CHECK_SUM", ValueOf(saved, "FDM_CHECK_SUM")},
        {"CODESWAP_CHECK_SUM", ValueOf(saved, "CODESWAP_CHECK_SUM")},
    };
    std::string expected = WithValue(original, "DATE", ValueOf(saved, "DATE"));
    for (const auto& [tag, value] : changed) expected = WithValue(expected, tag, value);
    const std::vector<std::string> want = Lines(expected), got = Lines(saved);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
  }
}

}  // namespace
