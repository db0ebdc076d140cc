// Serial numbers of the drives (24 hexadecimal-like digits) and the small hex-text helpers.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "production/run/production_tool_dlg.h"
#include "production/step/serial_numbers.h"

CString CProductionToolDlg::IncrementSerial(CString serial) { return ::IncrementSerial(serial); }

// Subtracts one per pass with a borrow from the right: a 0 becomes F and the loop moves left,
// another digit drops by one and ends the pass. So ...10 becomes ...0F, and all zeros wrap to all
// F. The result also replaces m_config.SN.
CString CProductionToolDlg::DecrementSerial(CString serial, int count) {
  std::string s = AlignSerial(serial);
  for (int n = 0; n < count; ++n) {
    for (int i = kSerialDigits - 1; i >= 0; --i) {
      char& c = s[static_cast<std::size_t>(i)];
      if (c == '0') {
        c = 'F';
        continue;
      }
      // 'A' and '9' are not neighbours in the character set, so this step needs its own case.
      c = c == 'A' ? '9' : static_cast<char>(c - 1);
      break;
    }
  }
  SetFieldText(m_config.SN, s.c_str());
  return CString(s.c_str());
}

void CProductionToolDlg::ResetSerialNumber() { SetFieldText(m_config.SN, "000000000000000000000001"); }

namespace {

// The work text as a 32-bit hex number: beyond 32 bits it reads as all ones, empty as 0.
DWORD WorkTextValue(const char* text) {
  unsigned long long v = 0;
  for (const char* p = text; *p && std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 16 + static_cast<unsigned>(CProductionToolDlg::HexDigitValue(*p));
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFF;
  }
  return static_cast<DWORD>(v);
}

void SetWorkText(char (&work)[30], DWORD value) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%X", value);
  // Zeros go in front and the last kSerialDigits characters are kept: 0x1F ends as zeros followed
  // by 1F.
  std::string all = std::string(kSerialDigits, '0') + digits;
  std::snprintf(work, sizeof work, "%s", all.substr(all.size() - kSerialDigits).c_str());
}

}  // namespace

void CProductionToolDlg::DecrementRunSerial(int count) {
  ++m_serialWorkCount;
  // Unsigned arithmetic wraps, so 0 less 1 is stored as FFFFFFFF. The work count still goes up, as
  // it counts changes in either direction.
  SetWorkText(m_serialWorkText, WorkTextValue(m_serialWorkText) - static_cast<DWORD>(count));
}

void CProductionToolDlg::IncrementRunSerial() {
  ++m_serialWorkCount;
  SetWorkText(m_serialWorkText, WorkTextValue(m_serialWorkText) + 1);
}

int CProductionToolDlg::HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Callers must rule out -1 before using the value as a digit; WorkTextValue does so with
  // isxdigit.
  return -1;
}

// The configuration reader's functions: it parses VID, PID and the LED setting with them.
int CProductionToolDlg::HexTextToInt(const char* text, int count) { return ::HexTextToInt(text, count); }

WORD CProductionToolDlg::ByteToHexText(const BYTE* value) {
  auto digit = [](int d) { return static_cast<WORD>(d >= 10 ? 'a' + d - 10 : '0' + d); };
  // The high digit lands in the high byte: 0x3A gives 0x3361, '3' then 'a'. Stored in
  // little-endian memory, the low digit comes first.
  return static_cast<WORD>(digit(*value >> 4) << 8 | digit(*value & 0x0F));
}

void CProductionToolDlg::ParseLedSetting(const char* text) { ::ParseLedSetting(m_config, text); }

void CProductionToolDlg::NextSerialNumber() { ::NextSerialNumber(MakeStepContext()); }
