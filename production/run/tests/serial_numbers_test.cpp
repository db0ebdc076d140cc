// Serial arithmetic, the four serial-number modes and the hex-text helpers of the main dialog.
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "testing/production/run/dialog_access.h"

namespace {

std::string Zeros(std::size_t n) { return std::string(n, '0'); }

// Each test gets a fresh dialog on its own machine and works directly on the dialog's fields and
// methods.
class SerialNumbersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    dlg = std::make_unique<TestProductionToolDlg>();
  }
  // A non-empty device path makes a port count as occupied, and the serial modes write only to
  // such ports.
  void Occupy(std::initializer_list<int> ports) {
    for (int p : ports) std::snprintf(dlg->m_ports[p].szDevicePath, sizeof dlg->m_ports[p].szDevicePath, "\\\\?\\usb#port%d", p);
  }
  void Configure(const char* mode, const std::string& serial) {
    SetFixedText(dlg->m_config.SN_MODE, mode);
    SetFixedText(dlg->m_config.SN, serial.c_str());
  }
  std::string PortText(int port) { return dlg->m_ports[port].szSerialNumber; }

  // Declared before dlg and so destroyed after it: the dialog never outlives its machine.
  platform::ScopedMachine scoped;
  std::unique_ptr<TestProductionToolDlg> dlg;
};

// The arithmetic works on text: the result has 24 characters, padded with zeros on the left or cut
// to the last 24. A digit steps by character code, except that 9 goes to A and F goes to 0 with a
// carry, so Z becomes "[".
TEST_F(SerialNumbersTest, IncrementAndDecrementOf24Digits) {
  const struct {
    const char* name;
    std::string in;
    int decrements;  // 0: increment
    std::string out;
  } cases[] = {
      {"9 becomes A", Zeros(23) + "9", 0, Zeros(23) + "A"},
      {"F carries", Zeros(23) + "F", 0, Zeros(22) + "10"},
      {"short text is right-aligned", "1234", 0, Zeros(20) + "1235"},
      {"lower case is turned upper", "abc", 0, Zeros(21) + "ABD"},
      {"24 F wrap to zeros", std::string(24, 'F'), 0, Zeros(24)},
      {"carry through every digit", "0" + std::string(23, 'F'), 0, "1" + Zeros(23)},
      {"Z steps to the next character code", Zeros(23) + "Z", 0, Zeros(23) + "["},
      {"longer text keeps its last 24", "XY" + Zeros(23) + "1", 0, Zeros(23) + "2"},
      {"10 minus one", Zeros(22) + "10", 1, Zeros(23) + "F"},
      {"A minus one", Zeros(23) + "A", 1, Zeros(23) + "9"},
      {"borrow through every digit", "1" + Zeros(23), 1, "0" + std::string(23, 'F')},
      {"three steps across a letter", Zeros(22) + "B1", 3, Zeros(22) + "AE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.decrements == 0) {
      EXPECT_EQ(TestProductionToolDlg::IncrementSerial(CString(c.in.c_str())), c.out.c_str());
    } else {
      // DecrementSerial also stores its result in the configuration, while the static
      // IncrementSerial only returns it. The three-step row runs B1, B0, AF, AE.
      EXPECT_EQ(dlg->DecrementSerial(CString(c.in.c_str()), c.decrements), c.out.c_str());
      EXPECT_EQ(std::string(dlg->m_config.SN), c.out) << "stored as the configured serial";
    }
  }
  dlg->ResetSerialNumber();
  EXPECT_EQ(std::string(dlg->m_config.SN), "000000000000000000000001");
}

// Starting from 5, mode 0 gives all three ports 5. Mode 2 gives 5 to the first and 6 to the other
// two. Mode 3 hands out 5, 6 and 7 and leaves 8 configured. Mode 9 writes no port and keeps the
// configured 5.
TEST_F(SerialNumbersTest, ModesOnPorts1And3And7) {
  const std::string s5 = Zeros(20) + "0005", s6 = Zeros(20) + "0006", s7 = Zeros(20) + "0007", s8 = Zeros(20) + "0008";
  const struct {
    const char* mode;
    std::string p1, p3, p7, configured;
  } cases[] = {
      {"0", s5, s5, s5, s5},
      {"2", s5, s6, s6, s6},
      {"3", s5, s6, s7, s8},
      {"9", "", "", "", s5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    dlg->m_ports.ResetAll();
    // Without clean buffers, serials from the mode 3 row could still stand where mode 9 expects
    // empty texts.
    for (int p = 1; p <= 16; ++p) std::memset(dlg->m_ports[p].szSerialNumber, 0, sizeof dlg->m_ports[p].szSerialNumber);
    Occupy({1, 3, 7});
    Configure(c.mode, s5);
    dlg->NextSerialNumber();
    EXPECT_EQ(PortText(1), c.p1);
    EXPECT_EQ(PortText(3), c.p3);
    EXPECT_EQ(PortText(7), c.p7);
    EXPECT_EQ(PortText(2), "");
    EXPECT_EQ(std::string(dlg->m_config.SN), c.configured);
  }
}

TEST_F(SerialNumbersTest, ModeTwoWithNoOccupiedPortKeepsTheSerialAndModeZeroChangesNothing) {
  for (const char* mode : {"0", "2"}) {
    dlg->m_ports.ResetAll();
    // Three digits reveal any rewrite, since padding to 24 would change the text even at the same
    // value.
    Configure(mode, "ABC");
    dlg->NextSerialNumber();
    EXPECT_EQ(std::string(dlg->m_config.SN), "ABC") << mode;
    for (int p = 1; p <= 16; ++p) EXPECT_EQ(PortText(p), "") << mode;
  }
}

// The calls follow each other at once, so a generator reseeded from the clock's seconds would
// repeat itself. Three calls on three ports must leave nine different texts in the set.
TEST_F(SerialNumbersTest, RandomModeGivesEveryPortItsOwnDigitsEvenWithinOneSecond) {
  Occupy({1, 3, 7});
  Configure("1", "1");
  std::set<std::string> seen;
  for (int call = 0; call < 3; ++call) {
    dlg->NextSerialNumber();
    for (int p : {1, 3, 7}) {
      const std::string text = PortText(p);
      EXPECT_EQ(text.size(), 24u);
      EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
      seen.insert(text);
    }
    EXPECT_EQ(std::string(dlg->m_config.SN), PortText(7)) << "the last occupied port's text";
  }
  EXPECT_EQ(seen.size(), 9u) << "nine draws, nine serials";
}

// The run serial passes through a 32-bit value, unlike IncrementSerial: FFFFFFFF plus one wraps to
// 0, and 0 minus one gives FFFFFFFF, padded to 24 digits. Empty text reads as 0.
TEST_F(SerialNumbersTest, RunSerials) {
  const struct {
    const char* start;
    bool increment;
    int count;
    std::string out;
  } cases[] = {
      {"", true, 0, Zeros(23) + "1"},
      {"ff", true, 0, Zeros(21) + "100"},
      {"FFFFFFFF", true, 0, Zeros(24)},
      {"123456789", true, 0, Zeros(24)},  // beyond 32 bits reads as FFFFFFFF
      {"10", false, 1, Zeros(23) + "F"},
      {"0", false, 1, Zeros(16) + "FFFFFFFF"},
  };
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    std::snprintf(dlg->m_serialWorkText, sizeof dlg->m_serialWorkText, "%s", c.start);
    if (c.increment) {
      dlg->IncrementRunSerial();
    } else {
      dlg->DecrementRunSerial(c.count);
    }
    EXPECT_EQ(std::string(dlg->m_serialWorkText), c.out);
    // One dialog serves all rows, so the count carries on from row to row, up by one per call in
    // either direction.
    EXPECT_EQ(dlg->m_serialWorkCount, ++calls);
  }
}

TEST_F(SerialNumbersTest, HexTextHelpers) {
  EXPECT_EQ(TestProductionToolDlg::HexTextToInt("1A2B", 4), 0x1A2B);
  // G has the value -1, all bits set. OR-ed into the shifted 0x12 it gives 0xFFFFFFFF; shifting by
  // four and adding the digit 4 leaves 0xFFFFFFF4.
  EXPECT_EQ(static_cast<unsigned>(TestProductionToolDlg::HexTextToInt("12G4", 4)), 0xFFFFFFF4u);
  EXPECT_EQ(TestProductionToolDlg::HexTextToInt("ff", 2), 255);
  EXPECT_EQ(static_cast<unsigned>(TestProductionToolDlg::HexTextToInt("1", 2)), 0xFFFFFFFFu) << "the end is no digit";
  const struct {
    char c;
    int v;
  } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'G', -1}, {'-', -1}, {'\0', -1}};
  for (const auto& d : digits) EXPECT_EQ(TestProductionToolDlg::HexDigitValue(d.c), d.v) << int(d.c);
  const BYTE b1 = 0xA5, b2 = 0x0F;
  EXPECT_EQ(TestProductionToolDlg::ByteToHexText(&b1), ('a' << 8) | '5');
  EXPECT_EQ(TestProductionToolDlg::ByteToHexText(&b2), ('0' << 8) | 'f');

  const struct {
    const char* text;
    BYTE led[7];
  } leds[] = {
      {"32-04-32-32-07-07-00", {50, 4, 50, 50, 7, 7, 0}},
      {"FF:01:02:03:04:05:06", {255, 1, 2, 3, 4, 5, 6}},
      {"0a-0B-ff-10-20-30-7f", {10, 11, 255, 16, 32, 48, 127}},
      {"32-04-32", {50, 4, 50, 50, 7, 7, 0}},
      {"", {50, 4, 50, 50, 7, 7, 0}},
  };
  // Both separators are accepted. Text with too few values yields the fallback 50, 4, 50, 50, 7,
  // 7, 0 as a whole, not a partial result.
  for (const auto& l : leds) {
    // No row expects 0xEE, so a byte the parser leaves unwritten fails the comparison.
    std::memset(dlg->m_config.ledParams, 0xEE, sizeof dlg->m_config.ledParams);
    dlg->ParseLedSetting(l.text);
    EXPECT_EQ(std::memcmp(dlg->m_config.ledParams, l.led, 7), 0) << l.text;
  }
}

}  // namespace
