// A drive that answers a step's command with CHECK CONDITION fails that step with its own code, and
// nothing is written after a refused read (judged from the drive's trace).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_codeswap.h"
#include "singlechip/tests/support/sc_line.h"

namespace sctest {
namespace {

// Builds a drive on which the given SCSI opcode fails.
nlohmann::json Refusing(const char* id, int opcode) {
  return ScDrive(id, {{"capacity", 3000}, {"faults", {{"commands", {{{"opcode", opcode}, {"count", 0}}}}}}});
}

// Port 1 of a dialog that is never shown, set to engine type 0 and not yet open. The line is
// declared first, so the drive outlives the dialog using it.
class RefusedPort {
 public:
  explicit RefusedPort(nlohmann::json drive) : line(std::vector<nlohmann::json>{std::move(drive)}) {
    PORT_RECORD_V1& r = dlg.ports[1];
    r.handle = INVALID_HANDLE_VALUE;
    std::snprintf(r.devicePath, sizeof r.devicePath, "%s", line.PathOf(1).c_str());
    r.engineType = 0;
  }
  ~RefusedPort() {
    if (dlg.ports[1].handle != INVALID_HANDLE_VALUE) CloseHandle(dlg.ports[1].handle);
  }
  int Count(std::uint8_t opcode) {
    int n = 0;
    // The first byte of a SCSI command block is its opcode. Entries without a command block add
    // nothing.
    for (const auto& t : line.Drive(1)->trace()) n += !t.cdb.empty() && t.cdb[0] == opcode;
    return n;
  }

  ScLine line;
  CMpToolV1Dlg dlg;
};

TEST(RefusedCommands, RefusedCcReadFailsTheCodeSwapWithoutAFlashWrite) {
  RefusedPort port(Refusing("cc", 0xCC));
  // The image has to count as loaded, or the step could end for want of data before it reached the
  // read.
  auto& image = port.dlg.codeSwapImages[0];
  image.loaded = true;
  std::memset(image.bytes, 0x3C, sizeof image.bytes);
  UpdateCodeSwap(&port.dlg, 1);
  const PORT_RECORD_V1& r = port.dlg.ports[1];
  EXPECT_EQ(r.errorCode, 22u);
  EXPECT_EQ(r.codeSwapResult, 3);
  // The address stays at all ones because the refused read gave none.
  EXPECT_EQ(r.codeSwapAddress, 0xFFFFFFFFu);
  // One attempt only: the refused read is not repeated.
  EXPECT_EQ(port.Count(0xCC), 1);
  EXPECT_EQ(port.Count(0xC3), 0) << "no image may be written where the controller did not say";
}

TEST(RefusedCommands, RefusedInfoSectorWriteFailsTheUBlock) {
  RefusedPort port(Refusing("d3", 0xD3));
  // The step returns the same result it stores in the record, and the single traced command shows
  // that the write was not tried again.
  EXPECT_EQ(WriteUBlockV1(&port.dlg, 1, false), 1);
  EXPECT_EQ(port.dlg.ports[1].uBlockResult, 1);
  EXPECT_EQ(port.dlg.ports[1].errorCode, 13u);
  EXPECT_EQ(port.Count(0xD3), 1);
}

}  // namespace
}  // namespace sctest
