#include "production/config/pin_code.h"

#include "testing/config_files/config_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Form(const char* pin) {
  uint8_t form[kPinCodeSize];
  EncodePin(pin, form);
  return std::string(reinterpret_cast<const char*>(form), kPinCodeSize);
}

// Every PIN of 0 to 6 digits: a one-line form (no NUL, LF or CR) that decodes to the PIN and that
// only the PIN itself unlocks.
TEST(PinCode, EveryPinUpToSixDigitsIsOneLineAndDecodesBack) {
  int checked = 0;
  for (int length = 0; length <= kPinMaxDigits; ++length) {
    int limit = 1;
    for (int i = 0; i < length; ++i) limit *= 10;
    for (int n = 0; n < limit; ++n) {
      char pin[16];
      std::snprintf(pin, sizeof pin, "%0*d", length, n);
      if (length == 0) pin[0] = '\0';
      uint8_t form[kPinCodeSize];
      ASSERT_EQ(EncodePin(pin, form), length);
      for (uint8_t b : form) {
        if (b == 0 || b == '\n' || b == '\r') FAIL() << "PIN '" << pin << "' gives byte " << int(b);
      }
      const auto back = DecodePin(form);
      if (!back || *back != pin) FAIL() << "PIN '" << pin << "' does not decode back";
      ++checked;
    }
  }
  EXPECT_EQ(checked, 1111111);
}

TEST(PinCode, CheckAcceptsOnlyTheSamePinAndAWellFormedForm) {
  const std::string stored = Form("480627");
  EXPECT_TRUE(CheckPin(stored.c_str(), "480627"));
  EXPECT_FALSE(CheckPin(stored.c_str(), "480628"));
  EXPECT_FALSE(CheckPin(stored.c_str(), "48062"));
  EXPECT_FALSE(CheckPin(stored.c_str(), ""));
  // The length counts: 12 and 120000 differ, and nothing typed has a form of its own.
  EXPECT_NE(Form("12"), Form("120000"));
  EXPECT_NE(Form(""), Form("0"));
  EXPECT_TRUE(CheckPin(Form("").c_str(), ""));
  // A form whose check byte disagrees, blanks (a file without a password) and a short text never unlock.
  std::string bad = stored;
  bad[13] = static_cast<char>(bad[13] + 2);
  EXPECT_FALSE(CheckPin(bad.c_str(), "480627"));
  EXPECT_FALSE(CheckPin(std::string(29, ' ').c_str(), ""));
  EXPECT_FALSE(CheckPin("No data", ""));
  uint8_t tampered[kPinCodeSize];
  std::memcpy(tampered, bad.data(), kPinCodeSize);
  EXPECT_FALSE(DecodePin(tampered).has_value());
}

// The sample installation's generator encodes its password with its own copy of the rule.
TEST(PinCode, SampleConfigurationsUnlockWithTheirDocumentedPin) {
  for (const char* name : {"QV4764_SLC_4G", "QV4764AA_MLC_16G_PRIVATE", "QV4769_SLC_8G_CDROM", "QV4752_MLC_16G",
                           "QV4739_MLC_32G_2LUN", "SERIES_QV4764_MLC_32G"}) {
    const std::string text = cfgtest::ReadHostFile(cfgtest::InstallDir() + "/" + name + ".cfg");
    const std::size_t tag = text.find("[TAGNAME_PWD]\r\n//Encoded format\r\n");
    ASSERT_NE(tag, std::string::npos) << name;
    const std::size_t at = text.find("format\r\n", tag) + 8;
    const std::string stored = text.substr(at, text.find("\r\n", at) - at);
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kPinCodeSize)) << name;
    EXPECT_TRUE(CheckPin(stored.c_str(), "0000")) << name;
    EXPECT_FALSE(CheckPin(stored.c_str(), "000")) << name;
  }
}

}  // namespace
