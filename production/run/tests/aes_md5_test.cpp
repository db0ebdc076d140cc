// The program's AES routines (exported by name), its MD5 digest and the private-area record, judged
// by FIPS-197 Appendix C, RFC 1321, and the outside tools openssl and md5sum.
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "testing/drive_fixture/drive_fixture.h"
#include "production/run/md5_hash.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/rijndael.h"

namespace {

// Takes two digits at a time; an odd digit at the end is dropped, and a pair that does not start
// with a hex digit makes std::stoi throw.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Two lower-case digits per byte, the form in which openssl piped through od and md5sum print
// theirs, so results compare as plain strings.
std::string ToHex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char t[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02x", p[i]);
    s += t;
  }
  return s;
}

// Standard output of a shell command; false when it could not run or failed.
bool Shell(const std::string& command, std::string& out) {
  out.clear();
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0;
}

// Asks the shell itself, so a tool counts as present when the shell can find it on its path.
bool HaveTool(const char* name) {
  std::string out;
  return Shell(std::string("command -v ") + name + " 2>/dev/null", out) && !out.empty();
}

// FIPS-197 Appendix C: plaintext 00112233445566778899aabbccddeeff under the keys 000102...
TEST(AesExports, Fips197AppendixCThroughTheExportedFunctions) {
  using SetupFn = int (*)(std::uint32_t*, const std::uint8_t*, int);
  using BlockFn = void (*)(const std::uint32_t*, int, const std::uint8_t*, std::uint8_t*);
  // Looked up as dynamic symbols, the way another module would find them.
  auto setupEnc = reinterpret_cast<SetupFn>(dlsym(RTLD_DEFAULT, "rijndaelKeySetupEnc"));
  // A missing symbol comes back as null, so the ASSERT on the four pointers has to stand before
  // the first call.
  auto setupDec = reinterpret_cast<SetupFn>(dlsym(RTLD_DEFAULT, "rijndaelKeySetupDec"));
  auto encrypt = reinterpret_cast<BlockFn>(dlsym(RTLD_DEFAULT, "rijndaelEncrypt"));
  auto decrypt = reinterpret_cast<BlockFn>(dlsym(RTLD_DEFAULT, "rijndaelDecrypt"));
  ASSERT_TRUE(setupEnc && setupDec && encrypt && decrypt);
  const struct {
    int bits;
    int rounds;
    const char* cipher;
  } cases[] = {
      {128, 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {192, 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, 14, "8ea2b7ca516745bfeafc49904b496089"},
  };
  const auto plain = FromHex("00112233445566778899aabbccddeeff");
  std::uint8_t key[32];
  // One key of bytes 00 to 1f serves the three sizes: 128 bits use the first 16 bytes, 192 the
  // first 24 and 256 the whole array.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    std::uint32_t rk[kRijndaelMaxRoundKeyWords];
    // The setup returns the round count, 10, 12 or 14, and the block functions need that same
    // count together with the schedule.
    ASSERT_EQ(setupEnc(rk, key, c.bits), c.rounds);
    std::uint8_t out[16], back[16];
    encrypt(rk, c.rounds, plain.data(), out);
    EXPECT_EQ(ToHex(out, 16), c.cipher);
    // This overwrites the encryption schedule in rk, so the encryption has to be finished by now.
    ASSERT_EQ(setupDec(rk, key, c.bits), c.rounds);
    decrypt(rk, c.rounds, out, back);
    EXPECT_EQ(ToHex(back, 16), "00112233445566778899aabbccddeeff");
  }
  std::uint32_t rk[kRijndaelMaxRoundKeyWords] = {};
  // A key length other than 128, 192 or 256 is refused with 0 rounds; 100 and 64 stand for such
  // lengths.
  EXPECT_EQ(setupEnc(rk, key, 100), 0);
  EXPECT_EQ(setupDec(rk, key, 64), 0);
}

// Looks at the built program file rather than at this test process. The " T " asks for a global
// symbol in the code section, and the newline after the name keeps a longer name with the same
// beginning from matching.
TEST(AesExports, TheProgramExportsTheFourRoutinesByName) {
  if (!HaveTool("nm")) GTEST_SKIP() << "nm is not installed";
  std::string out;
  ASSERT_TRUE(Shell(std::string("nm -D --defined-only '") + QV47XX_AP_FILE + "'", out));
  for (const char* name : {"rijndaelDecrypt", "rijndaelEncrypt", "rijndaelKeySetupDec", "rijndaelKeySetupEnc"})
    EXPECT_NE(out.find(std::string(" T ") + name + "\n"), std::string::npos) << name;
}

TEST(Md5Hash, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    // A fresh object for each text, so no state of an earlier digest can influence the next one.
    CMd5Hash md5;
    std::uint8_t digest[16] = {};
    ASSERT_EQ(md5.HashText(CString(c.text), digest), 1) << c.text;
    EXPECT_EQ(ToHex(digest, 16), c.digest) << c.text;
    EXPECT_EQ(md5.GetErrorText(), "");
  }
}

// Checks a record with this layout: tag bytes 0 and 1, key-length code at 2, then an 80-byte part
// at 3 made of 32 random bytes, the 32-byte hint at 35 and the 16-byte digest at 67. The part is
// repeated at 83, so the record ends at byte 162. The random bytes and the digest are encrypted,
// while the hint is stored in the clear.
class PrivateAreaRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests need no check of their
    // own.
    if (!HaveTool("openssl") || !HaveTool("md5sum")) GTEST_SKIP() << "openssl or md5sum is not installed";
  }
  // Decrypts 16-byte blocks with openssl under the zero-padded password.
  std::string Decrypt(const std::uint8_t* data, std::size_t n, const std::string& password) {
    std::string keyHex = ToHex(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    // Fills the key up to 16 bytes with zeros: "pass" becomes 70617373 followed by 24 zero digits,
    // and an empty password 32 zero digits. A password longer than 16 bytes would be cut here.
    keyHex.resize(32, '0');
    const std::string in = dir.path() + "/cipher.bin";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    std::string out;
    // The blocks carry no padding, hence -nopad. For od, -v matters: without it repeated lines
    // would be shortened to an asterisk. The shell reports the status of the last command of the
    // pipe, so a failure of openssl shows as wrong text in the comparison and not as a failed
    // call.
    EXPECT_TRUE(Shell("openssl enc -aes-128-ecb -d -nopad -K " + keyHex + " -in '" + in + "' | od -An -tx1 -v | tr -d ' \\n'", out));
    return out;
  }
  std::string Md5sum(const std::string& text) {
    std::string out;
    // printf %s adds no newline, which would change the digest. The text stands in single quotes
    // and so must not contain one.
    EXPECT_TRUE(Shell("printf %s '" + text + "' | md5sum", out));
    // md5sum prints the file name after the digest; the first 32 characters are the digest alone.
    return out.substr(0, 32);
  }
  emu::test::TempDir dir;
};

TEST_F(PrivateAreaRecordTest, FieldsDecryptWithOpensslToTheSerialsMd5) {
  // The length changes the code in byte 2 but not the key: each case is decrypted with AES-128.
  const struct {
    const char* name;
    std::string serial, password, hint;
    int keyLength;
    std::uint8_t code;
  } cases[] = {
      {"128-bit code", "000000000000000012345678", "480627", "my hint", 128, 0x00},
      {"192 still encrypts with the 128-bit key", "ABC", "pass", "", 192, 0x08},
      {"256 gives 0x10", "1", "0123456789ABCDEF", std::string(32, 'H'), 256, 0x10},
      {"unparsable length (0) gives 0x10, empty password is the zero key", "", "", "h", 0, 0x10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 512> block{};
    ASSERT_EQ(CProductionToolDlg::BuildPrivateAreaRecord(block.data(), CString(c.serial.c_str()), CString(c.password.c_str()),
                                                         CString(c.hint.c_str()), c.keyLength),
              1);
    EXPECT_EQ(block[0], 0x05);
    EXPECT_EQ(block[1], 0xFA);
    EXPECT_EQ(block[2], c.code);
    EXPECT_EQ(Decrypt(&block[67], 16, c.password), Md5sum(c.serial));
    EXPECT_EQ(Decrypt(&block[147], 16, c.password), Md5sum(c.serial));
    std::string hint(reinterpret_cast<const char*>(&block[35]), 32);
    // A shorter hint is filled up with zero bytes; one of 32 characters takes the whole field and
    // has no terminator.
    EXPECT_EQ(hint, c.hint + std::string(32 - c.hint.size(), '\0'));
    EXPECT_EQ(std::memcmp(&block[3], &block[83], 80), 0) << "the second copy";
    // The random block decrypts to two version-4 UUIDs.
    const std::string random = Decrypt(&block[3], 32, c.password);
    ASSERT_EQ(random.size(), 64u);
    // Digit 14 is the high half of byte 7. The third UUID field occupies bytes 6 and 7 with its
    // low byte first, so the version is found there. The second UUID starts 16 bytes, or 32
    // digits, later.
    EXPECT_EQ(random[14], '4') << "version nibble, high half of the little-endian third field";
    EXPECT_EQ(random[32 + 14], '4');
    // The block started as zeros, so this shows that nothing else was written behind the two
    // copies.
    for (std::size_t i = 163; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << i;
  }
}

TEST_F(PrivateAreaRecordTest, TwoRecordsOfTheSameInputsDifferInTheirRandomBlocks) {
  // Exactly the 163 bytes of a record, so the builder may not write past its second copy.
  std::array<std::uint8_t, 163> a{}, b{};
  ASSERT_EQ(CProductionToolDlg::BuildPrivateAreaRecord(a.data(), "SN", "pw", "hint", 128), 1);
  ASSERT_EQ(CProductionToolDlg::BuildPrivateAreaRecord(b.data(), "SN", "pw", "hint", 128), 1);
  EXPECT_NE(std::memcmp(&a[3], &b[3], 32), 0);
  EXPECT_NE(std::memcmp(&a[83], &b[83], 32), 0);
  // 48 bytes from offset 35 cover the 32-byte hint and the 16-byte digest; equal password and
  // serial must give equal bytes there.
  EXPECT_EQ(std::memcmp(&a[35], &b[35], 48), 0) << "hint and digest are the same";
}

}  // namespace
