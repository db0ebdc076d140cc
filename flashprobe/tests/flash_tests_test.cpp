// The erase, read, write and read-write tests run from scripts on an emulated produced drive:
// the commands each sends, as worked out by hand, and the flash content afterwards.
#include <gtest/gtest.h>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/script_bench.h"
#include "platform/ui/test_driver.h"

namespace fptest {
namespace {

class FlashTests : public ScriptBench {};

TEST_F(FlashTests, LogicalWriteOf300SectorsGoesOutAs128And128And44) {
  OpenDrive();
  const std::string info = Run(Line("Write", "SEQN", true, 1000, 0, 0, 0, "Sectros", "300"));
  auto writes = Sent({0x2A});
  ASSERT_EQ(writes.size(), 3u) << info;
  const std::uint32_t lbas[3] = {1000, 1128, 1256};
  const std::uint16_t counts[3] = {128, 128, 44};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Be32At(writes[i].cdb, 2), lbas[i]);
    EXPECT_EQ(Be16At(writes[i].cdb, 7), counts[i]);
    ASSERT_EQ(writes[i].data.size(), counts[i] * 512u);
    for (std::size_t k = 0; k < writes[i].data.size(); ++k) ASSERT_EQ(writes[i].data[k], k % 256) << k;
  }
  // c x 99 x 128 / 300 for c = 0, 1; none for the last command.
  EXPECT_EQ(Page().ProgressShown(), (std::vector<int>{0, 42}));
  EXPECT_NE(info.find("WRITE----"), std::string::npos);
  EXPECT_NE(info.find("Sequence Pattern\r\nLogical Block Address = LBA(1000)\r\nTotal LBA(300)\r\n-->Pass\r\n"
                      "Write Operation Done"),
            std::string::npos)
      << info;
  EXPECT_EQ(ui->Text(IDC_PROGRESS), "100");
  EXPECT_EQ(ui->Text(IDC_EXECUTION), "Execution");
}

}  // namespace
}  // namespace fptest
