// The bar-code reader's path into the lot texts: codes typed as keys into the running main dialog,
// recognised by their shape, kept in the order lot numbers, operator, test type, machine, with the
// operator warned in "Info" boxes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "production/run/bar_code.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using platform::ui::MessageBoxScript;

// The accepted lots have seven characters, a dot and one to three digits, as in 5050505.123. A
// zero base or a zero suffix is refused, though 08 passes. Operators have four characters, a
// hyphen and one more character. UTAB-1 shows that beginning like a test type does not stop a code
// from being an operator.
TEST(BarCodeShape, CodesAreRecognisedByTheirShapeInTheOrderLotOperatorTestTypeMachine) {
  struct Case {
    const char* code;
    int kind;
  } cases[] = {
      {"5050505.8", kBarCodeLot},        {"5050505.12", kBarCodeLot},   {"5050505.123", kBarCodeLot},
      {"5050505.1234", kBarCodeNone},    {"5050505.", kBarCodeNone},    {"505050.81", kBarCodeNone},
      {"0000000.8", kBarCodeNone},       {"5050505.0", kBarCodeNone},   {"5050505.08", kBarCodeLot},
      {"12AB567.3", kBarCodeLot},        {"AB12345.3", kBarCodeNone},   {"5050505.8-", kBarCodeNone},
      {"5050505.8.", kBarCodeNone},      {"AB12-C", kBarCodeOperator},  {"AB1-2C", kBarCodeNone},
      {"AB12-CD", kBarCodeNone},         {"AB12--", kBarCodeNone},      {"A.12-C", kBarCodeNone},
      {"UTA123", kBarCodeTestType},      {"UTA12", kBarCodeNone},       {"UTA12X", kBarCodeNone},
      {"UTA1234", kBarCodeNone},         {"URB456", kBarCodeMachine},   {"URBX56", kBarCodeNone},
      {"UTAB-1", kBarCodeOperator},      {"", kBarCodeNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyBarCode(c.code), c.kind) << c.code;
}

// The state is a set of bits: the low five fill up with the lots, 0x20 marks the operator, 0x40
// the test type and 0x80 the machine. So 0x21 is one lot and an operator, and 0xE3 two lots with
// the other three. A bit set without the ones that should come before it, such as 0x40 alone, is
// out of order.
TEST(BarCodeShape, OrderStatesMapToTheCasesOfTheHandlers) {
  struct Case {
    BYTE state;
    int other, lot;
  } cases[] = {
      {0x00, kInputNoLotYet, kInputLotAccepted},        {0x01, kInputLotsEntered, kInputLotAccepted},
      {0x0F, kInputLotsEntered, kInputLotAccepted},     {0x1F, kInputLotsEntered, kInputLotsFull},
      {0x21, kInputOperatorEntered, kInputOperatorEntered}, {0x61, kInputTestTypeEntered, kInputTestTypeEntered},
      {0xE3, kInputAllEntered, kInputAllEntered},       {0x40, kInputOutOfOrder, kInputOutOfOrder},
      {0x81, kInputOutOfOrder, kInputOutOfOrder},       {0xA0, kInputOutOfOrder, kInputOutOfOrder},
      {0xC1, kInputOutOfOrder, kInputOutOfOrder},
  };
  for (const Case& c : cases) {
    // The two classifiers part ways while just lots, or nothing, have been entered: the general
    // one asks whether there is a lot yet, the lot one whether there is room for another. With
    // 0x1F the five places are taken, so the lot is refused.
    EXPECT_EQ(ClassifyInputState(c.state), c.other) << int(c.state);
    EXPECT_EQ(ClassifyLotInputState(c.state), c.lot) << int(c.state);
  }
}

TEST(BarCodeShape, AStateOutOfOrderIsRefusedAndStartsOver) {
  MessageBoxScript boxes;
  std::string scan = "AB12-C";
  // The test-type bit without a lot or an operator. The handler takes scan and state by reference
  // and resets both, so the next code starts a new set.
  BYTE state = 0x40;
  EXPECT_EQ(AcceptOperatorScan(scan, state), "");
  EXPECT_EQ(state, 0);
  EXPECT_TRUE(scan.empty());
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, "Warning Message: Bar Code Error!!!");
}

class BarCodeTest : public ScanTest {};

constexpr const char* kLotFirst = "Warning Message: Input LOT NO first!!!";
constexpr const char* kOperatorFirst = "Warning Message: Input Operator first!!!";
constexpr const char* kAllFilled = "Warning Message: All data filled!!!\nPlease Input Lot NO first!!!";

// Runs the sequences one after another in a single dialog and compares the four texts, the message
// boxes and the final state. A state of 3 means two lots and 31 five lots, while 0x21 is one lot
// plus the operator.
TEST_F(BarCodeTest, ScansTypedIntoTheMainWindowFillTheLotTextsInOrder) {
  struct Sequence {
    const char* name;
    std::vector<std::string> keys;  // typed one after another, each ending with Enter ("\r")
    std::string lot, op, testType, machine;
    std::vector<std::string> messages;
    BYTE state;
  } sequences[] = {
      {"lots of one base join", {"5050505.8\r", "5050505.12\r"}, "5050505.8/.12", "", "", "", {}, 3},
      {"a sixth lot is refused",
       {"5050505.1\r", "5050505.2\r", "5050505.3\r", "5050505.4\r", "5050505.5\r", "5050505.6\r"},
       "5050505.1/.2/.3/.4/.5", "", "", "",
       {"Warning Message: Lot No full, Input Operator!!!"}, 31},
      {"another base is refused",
       {"5050505.8\r", "7070707.2\r"}, "5050505.8", "", "", "",
       {"Warning Message: Input prefix of BarCode \"7070707\" is not = previous one \"5050505\"!!\n"
        "Please input same prefix of BarCode \"5050505\" or input Operator!!"},
       1},
      {"operator before any lot", {"AB12-C\r"}, "", "", "", "", {kLotFirst}, 0},
      {"test type before the operator", {"5050505.8\r", "UTA123\r"}, "5050505.8", "", "", "", {kOperatorFirst}, 1},
      {"machine before the test type",
       {"5050505.8\r", "AB12-C\r", "URB456\r"}, "5050505.8", "AB12-C", "", "",
       {"Warning Message: Input Test Type First!!!"}, 0x21},
      {"lot after the operator",
       {"5050505.8\r", "AB12-C\r", "5050505.9\r"}, "5050505.8", "AB12-C", "", "",
       {"Warning Message: Input Test Type!!!"}, 0x21},
      {"a code of no shape is dropped", {"UTA12\r"}, "", "", "", "", {}, 0},
      {"a stray key throws the typed part away", {"5050,5050505.8\r"}, "5050505.8", "", "", "", {}, 1},
      {"all four, then all data filled, then a new lot",
       {"5050505.8\r", "AB12-C\r", "UTA123\r", "URB456\r", "5050505.9\r", "6060606.1\r"},
       "6060606.1", "AB12-C", "UTA123", "URB456", {kAllFilled}, 1},
  };

  Load(json::array());
  MessageBoxScript boxes;
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    for (const Sequence& s : sequences) {
      SCOPED_TRACE(s.name);
      // Each sequence starts as the tool does.
      dlg.m_barCode = BAR_CODE_INPUT{};
      // The shown texts are kept apart from m_barCode, so resetting the input alone would leave
      // the previous sequence's codes in the boxes.
      for (int box : {IDC_LOT_NO, IDC_OPERATOR, IDC_TEST_TYPE, IDC_MACHINE}) dlg.SetDlgItemText(box, "");
      // The recorder collects boxes over the whole test; this count marks where the present
      // sequence begins.
      const std::size_t before = boxes.Count();
      // The keys go through the window one by one, with "\r" ending a code. In "5050,5050505.8\r"
      // the comma discards the first 5050, so the code that counts is 5050505.8.
      for (const std::string& keys : s.keys) ASSERT_TRUE(d.TypeKeys(IDC_LOT_NO, keys));
      EXPECT_EQ(d.Text(IDC_LOT_NO), s.lot);
      // In the last sequence 5050505.9 meets a full set, which brings the warning and empties the
      // state. 6060606.1 is then taken as a first lot and the state is 1, yet the operator, test
      // type and machine texts of the old set stay visible.
      EXPECT_EQ(d.Text(IDC_OPERATOR), s.op);
      EXPECT_EQ(d.Text(IDC_TEST_TYPE), s.testType);
      EXPECT_EQ(d.Text(IDC_MACHINE), s.machine);
      // Converted to int because a BYTE would be printed as a character in a failure message.
      EXPECT_EQ(int(dlg.m_barCode.BAR_CODE_STATE), int(s.state));
      const auto records = boxes.Records();
      std::vector<std::string> shown;
      for (std::size_t i = before; i < records.size(); ++i) {
        shown.push_back(records[i].text);
        EXPECT_EQ(records[i].caption, "Info");
        EXPECT_EQ(records[i].buttons, UINT(MB_OKCANCEL));
        EXPECT_EQ(records[i].icon, UINT(MB_ICONINFORMATION));
      }
      // Comparing the whole list also catches a box that should not have appeared, as the
      // sequences with no expected messages rely on.
      EXPECT_EQ(shown, s.messages);
      // Enter went to the reader, not to the default button: the window is still there.
      EXPECT_TRUE(d.Visible(IDC_LOT_NO));
    }
    // The window as the operator sees it after a complete set of codes.
    dlg.m_barCode = BAR_CODE_INPUT{};
    for (const char* keys : {"5050505.8\r", "5050505.12\r", "AB12-C\r", "UTA123\r", "URB456\r"})
      ASSERT_TRUE(d.TypeKeys(IDC_LOT_NO, keys));
    // The picture is taken just when the environment variable names a folder; an ordinary run
    // writes none.
    if (const char* dir = std::getenv("QV_SNAPSHOT_DIR")) d.Grab(std::string(dir) + "/bar_code_main.png");
  });
}

}  // namespace
