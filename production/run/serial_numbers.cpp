// Serial numbers of the drives (24 hexadecimal-like digits) and the small hex-text helpers.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "production/run/production_tool_dlg.h"

namespace {

constexpr int kSerialDigits = 24;

// 24 characters: the upper-cased text right-aligned in "0"s; of a longer text its last 24.
std::string AlignSerial(const CString& serial) {
  std::string s = serial.GetString();
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.size() >= kSerialDigits) return s.substr(s.size() - kSerialDigits);
  return std::string(kSerialDigits - s.size(), '0') + s;
}

bool Occupied(const PORT_RECORD& r) { return r.szDevicePath[0] != '\0'; }

void SetPortSerial(PORT_RECORD& r, const char* text, bool clear) {
  if (clear) std::memset(r.szSerialNumber, 0, sizeof r.szSerialNumber);
  std::snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%s", text);
}

}  // namespace

CString CProductionToolDlg::IncrementSerial(CString serial) {
  std::string s = AlignSerial(serial);
  for (int i = kSerialDigits - 1; i >= 0; --i) {
    char& c = s[static_cast<std::size_t>(i)];
    if (c == '9') {
      c = 'A';
      break;
    }
    if (c == 'F') {
      c = '0';
      continue;
    }
    ++c;
    break;
  }
  return CString(s.c_str());
}

CString CProductionToolDlg::DecrementSerial(CString serial, int count) {
  std::string s = AlignSerial(serial);
  for (int n = 0; n < count; ++n) {
    for (int i = kSerialDigits - 1; i >= 0; --i) {
      char& c = s[static_cast<std::size_t>(i)];
      if (c == '0') {
        c = 'F';
        continue;
      }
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
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFF;
  }
  return static_cast<DWORD>(v);
}

void SetWorkText(char (&work)[30], DWORD value) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%X", value);
  std::string all = std::string(kSerialDigits, '0') + digits;
  std::snprintf(work, sizeof work, "%s", all.substr(all.size() - kSerialDigits).c_str());
}

}  // namespace

void CProductionToolDlg::DecrementRunSerial(int count) {
  ++m_serialWorkCount;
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
  return -1;
}

// The configuration reader's functions: it parses VID, PID and the LED setting with them.
int CProductionToolDlg::HexTextToInt(const char* text, int count) { return ::HexTextToInt(text, count); }

WORD CProductionToolDlg::ByteToHexText(const BYTE* value) {
  auto digit = [](int d) { return static_cast<WORD>(d >= 10 ? 'a' + d - 10 : '0' + d); };
  return static_cast<WORD>(digit(*value >> 4) << 8 | digit(*value & 0x0F));
}

void CProductionToolDlg::ParseLedSetting(const char* text) { ::ParseLedSetting(m_config, text); }

void CProductionToolDlg::NextSerialNumber() {
  switch (m_config.SN_MODE[0]) {
    case '0':
      for (int port = kFirstToolPort; port <= kLastToolPort; ++port)
        if (Occupied(m_ports[port])) SetPortSerial(m_ports[port], m_config.SN, false);
      break;
    case '1':
      for (int port = kFirstToolPort; port <= kLastToolPort; ++port) {
        if (!Occupied(m_ports[port])) continue;
        char text[kSerialDigits + 1] = {};
        for (int i = 0; i < kSerialDigits; ++i) text[i] = "0123456789ABCDEF"[m_serialRandom() % 16];
        SetPortSerial(m_ports[port], text, true);
        SetFieldText(m_config.SN, text);
      }
      break;
    case '2': {
      const CString start(m_config.SN);
      CString next = start;
      for (int port = kFirstToolPort; port <= kLastToolPort; ++port) {
        if (!Occupied(m_ports[port])) continue;
        SetPortSerial(m_ports[port], next.GetString(), true);
        next = IncrementSerial(start);
      }
      SetFieldText(m_config.SN, next.GetString());
      break;
    }
    case '3':
      for (int port = kFirstToolPort; port <= kLastToolPort; ++port) {
        if (!Occupied(m_ports[port])) continue;
        SetPortSerial(m_ports[port], m_config.SN, true);
        SetFieldText(m_config.SN, IncrementSerial(CString(m_config.SN)).GetString());
      }
      break;
    default:
      break;
  }
}
