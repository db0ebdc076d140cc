// The code-bank entry of each image role by chip, and the length of one FDM write.
#include <gtest/gtest.h>

#include "production/edition13/run/llf_controller13.h"

namespace {

using e13::CodeBankRole13;

TEST(LlfController13Test, CodeBankEntryOfEachRoleByChip) {
  struct Case {
    DWORD chip;
    int erase, llf, fdm, fdm7, codeSwap;
  };
  const Case cases[] = {
      {0x31850801, 0, 1, 2, 3, 4},
      {0x34170100, 0, 1, 2, 3, 4},
      {0x31851109, 5, 6, 7, 8, 9},
      {0x34170200, 5, 6, 7, 8, 9},
      {0x31860000, -1, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    EXPECT_EQ(e13::CodeBankEntry13(c.chip, CodeBankRole13::Erase), c.erase);
    EXPECT_EQ(e13::CodeBankEntry13(c.chip, CodeBankRole13::Llf), c.llf);
    EXPECT_EQ(e13::CodeBankEntry13(c.chip, CodeBankRole13::Fdm), c.fdm);
    EXPECT_EQ(e13::CodeBankEntry13(c.chip, CodeBankRole13::FdmPage7), c.fdm7);
    EXPECT_EQ(e13::CodeBankEntry13(c.chip, CodeBankRole13::CodeSwap), c.codeSwap);
  }
}

TEST(LlfController13Test, FdmWriteSectors) {
  struct Case {
    DWORD chip;
    bool largeImage;
    int largeFlag;
    int sectors;
  };
  const Case cases[] = {
      // Platform 3417: 104 sectors (53248 bytes) with the large-FDM flag, else 56.
      {0x34170100, false, 1, 104}, {0x34170200, true, 0, 56},
      // Platform 3185: 56 sectors (28672 bytes) for a large image, else 44 (22528 bytes).
      {0x31851109, true, 0, 56}, {0x31850801, false, 1, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    EXPECT_EQ(e13::FdmSectors13(c.chip, c.largeImage, c.largeFlag), c.sectors);
  }
}

}  // namespace
