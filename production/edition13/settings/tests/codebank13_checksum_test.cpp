// The two image checksums the settings dialog stores for the chosen code-bank version, recomputed
// by python3's crcmod (CRC-16/CCITT from 0x4ABA) and zlib (CRC-32) over the same image files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/message_box.h"
#include "production/edition13/settings/tests/settings13_fixture.h"
#include "testing/source_root.h"

namespace {

using namespace set13;
namespace fs = std::filesystem;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

constexpr const char* kJudge = R"(import sys, zlib, crcmod
kind, path, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
buf = bytearray(size)
raw = open(path, "rb").read()
if path.lower().endswith(".bin"):
    buf[:len(raw)] = raw[:size]
else:
    for line in raw.decode("ascii").splitlines():
        if not line.startswith(":") or line[7:9] != "00":
            continue
        count, offset = int(line[1:3], 16), int(line[3:7], 16)
        for i in range(count):
            buf[offset + i] = int(line[9 + 2 * i:11 + 2 * i], 16)
if kind == "swap":
    buf[506] = 0xFF
    buf[507] = 0xFF
    print(crcmod.mkCrcFun(0x11021, initCrc=0x4ABA, rev=False, xorOut=0)(bytes(buf)))
else:
    print(zlib.crc32(bytes(buf)) & 0xFFFFFFFF)
)";

std::vector<uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// Intel hex records of 32 bytes (77 characters each with CR LF) and the end record.
std::string HexImage(const std::vector<uint8_t>& data) {
  std::string out;
  char line[96];
  for (std::size_t at = 0; at < data.size(); at += 32) {
    const std::size_t n = std::min<std::size_t>(32, data.size() - at);
    unsigned sum = static_cast<unsigned>(n) + ((at >> 8) & 0xFF) + (at & 0xFF);
    int pos = std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(at));
    for (std::size_t i = 0; i < n; ++i) {
      pos += std::snprintf(line + pos, sizeof line - static_cast<std::size_t>(pos), "%02X", data[at + i]);
      sum += data[at + i];
    }
    std::snprintf(line + pos, sizeof line - static_cast<std::size_t>(pos), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += line;
  }
  return out + ":00000001FF\r\n";
}

class CodeBank13ChecksumTest : public Settings13Test {
 protected:
  std::string Judge(const std::string& kind, const fs::path& file, std::size_t size) {
    const fs::path script = folder_->host() / "judge.py";
    const fs::path out = folder_->host() / "judge.txt";
    std::ofstream(script) << kJudge;
    const std::string cmd = python_ + " '" + script.string() + "' " + kind + " '" + file.string() + "' " +
                            std::to_string(size) + " > '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return "<judge failed>";
    std::ifstream in(out);
    std::string value;
    std::getline(in, value);
    return value;
  }
  std::string python_ = Python();
};

TEST_F(CodeBank13ChecksumTest, ChecksumsOfEveryImageKindAgreeWithTheOutsideCrcs) {
  if (python_.empty()) GTEST_SKIP() << "python3 with crcmod missing";
  const fs::path bank = folder_->host() / "CodeBank" / "3417" / "080115B";
  // The sample code bank's images under the names the dialog looks for, and generated ones.
  fs::copy_file(bank / "3417_CODESWAP_080115B.bin", bank / "3417E_CODESWAP_080115B.BIN");
  fs::copy_file(bank / "3417_FDM_SLC_080115B.hex", bank / "3417E_FDM_NOP_080115B.HEX");
  const auto swapB = RandomBytes(2048, 7);
  folder_->Write("CodeBank/3417/080115B/3417B_CODESWAP_080115B.BIN", std::string(swapB.begin(), swapB.end()));
  const std::string largeHex = HexImage(RandomBytes(51200, 11));
  ASSERT_GT(largeHex.size(), 64077u);
  folder_->Write("CodeBank/3417/080115B/3417B_FDM_NOP_080115B.HEX", largeHex);

  struct Case {
    const char* what;
    const char* controller;  // the configuration's CONTROLLER_TYPE picks the image variant
    const char* flashType;   // byte 4 of FLASH_PARA: 06 SLC, 07 NOP
    const char* swap;        // expected image, nullptr: checksum 0
    const char* fdm;
    std::size_t fdmBuffer;
  } cases[] = {
      {"sample images, variant E", "QV4752", "07", "3417E_CODESWAP_080115B.BIN", "3417E_FDM_NOP_080115B.HEX", 26624},
      {"generated images, variant B", "QV4752AA", "07", "3417B_CODESWAP_080115B.BIN", "3417B_FDM_NOP_080115B.HEX",
       51200},
      {"SLC flash without an SLC image", "QV4752AA", "06", "3417B_CODESWAP_080115B.BIN", nullptr, 0},
      {"flash type of neither kind", "QV4752", "05", "3417E_CODESWAP_080115B.BIN", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSample([&](std::string text) {
      text = WithValue(text, "CONTROLLER_TYPE", c.controller);
      const std::size_t at = ValueLineAt(text, "FLASH_PARA");
      text.replace(at + 12, 2, c.flashType);
      return text;
    });
    MessageBoxScript boxes;
    Run([&](e13::CDialog_AdvanceMode& dlg, TestDriver&) {
      ASSERT_EQ(dlg.m_config.FLASH_PARA[4], std::stoi(c.flashType, nullptr, 16));
      const std::string swap = c.swap ? Judge("swap", bank / c.swap, 2048) : "0";
      const std::string fdm = c.fdm ? Judge("fdm", bank / c.fdm, c.fdmBuffer) : "0";
      EXPECT_EQ(std::to_string(dlg.m_config.codeSwapCheckSum), swap);
      EXPECT_EQ(std::to_string(dlg.m_config.fdmCheckSum), fdm);
    });
    EXPECT_EQ(boxes.Count(), 0u);
  }
}

// A code swap over 2048 bytes is refused with a message, never loaded past its buffer.
TEST_F(CodeBank13ChecksumTest, OversizedCodeSwapGivesZeroAndAMessage) {
  const fs::path bank = folder_->host() / "CodeBank" / "3417" / "080115B";
  const auto big = RandomBytes(2049, 3);
  folder_->Write("CodeBank/3417/080115B/3417E_CODESWAP_080115B.BIN", std::string(big.begin(), big.end()));
  MessageBoxScript boxes;
  Run([&](e13::CDialog_AdvanceMode& dlg, TestDriver&) { EXPECT_EQ(dlg.m_config.codeSwapCheckSum, 0u); });
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_NE(boxes.Records()[0].text.find("2048"), std::string::npos);
}

// Without the version index the list keeps its items and says which file it looked for.
TEST_F(CodeBank13ChecksumTest, MissingIndexIsReportedWithThePathSearched) {
  std::strcpy(e13::g_ToolSettings13.CBVer, "9.9.9.9");
  MessageBoxScript boxes;
  Run([&](e13::CDialog_AdvanceMode& dlg, TestDriver& d) {
    EXPECT_TRUE(d.Items(1299).empty());
    EXPECT_EQ(dlg.m_codeBankVersionCount, 0);
  });
  ASSERT_EQ(boxes.Count(), 1u);
  const auto r = boxes.Records()[0];
  EXPECT_EQ(r.caption, "Advance Setting");
  EXPECT_EQ(r.text, "Can't Find Specified " + folder_->windows() +
                        "\\CodeBank\\3417\\CBVer-9.9.9.9.ini for get the codebank files information");
}

// A controller change lists the versions again for its variant and takes that variant's images;
// the version list is usable afterwards, and choosing the version computes them again.
TEST_F(CodeBank13ChecksumTest, ControllerChangeTakesTheOtherVariantsImages) {
  if (python_.empty()) GTEST_SKIP() << "python3 with crcmod missing";
  const fs::path bank = folder_->host() / "CodeBank" / "3417" / "080115B";
  fs::copy_file(bank / "3417_CODESWAP_080115B.bin", bank / "3417E_CODESWAP_080115B.BIN");
  const auto swapB = RandomBytes(2048, 5);
  folder_->Write("CodeBank/3417/080115B/3417B_CODESWAP_080115B.BIN", std::string(swapB.begin(), swapB.end()));
  Run([&](e13::CDialog_AdvanceMode& dlg, TestDriver& d) {
    EXPECT_EQ(std::to_string(dlg.m_config.codeSwapCheckSum), Judge("swap", bank / "3417E_CODESWAP_080115B.BIN", 2048));
    Unlock(d);
    d.Select(1105, 0);  // QV4752AA
    EXPECT_EQ(dlg.m_config.CONTROLLER_TYPE.str(), "QV4752AA");
    EXPECT_TRUE(d.Enabled(1299));
    EXPECT_EQ(std::to_string(dlg.m_config.codeSwapCheckSum), Judge("swap", bank / "3417B_CODESWAP_080115B.BIN", 2048));
    dlg.m_config.codeSwapCheckSum = 0;
    d.Select(1299, 0);
    EXPECT_EQ(std::string(dlg.m_config.CODEBANK_VER), "C080115B_F080115B");
    EXPECT_EQ(std::to_string(dlg.m_config.codeSwapCheckSum), Judge("swap", bank / "3417B_CODESWAP_080115B.BIN", 2048));
    d.Select(1105, 1);  // QV4752BA
    EXPECT_EQ(dlg.m_config.CONTROLLER_TYPE.str(), "QV4752BA");
    EXPECT_EQ(active_.CONTROLLER_TYPE.str(), "QV4752BA");
    EXPECT_EQ(std::to_string(dlg.m_config.codeSwapCheckSum), Judge("swap", bank / "3417E_CODESWAP_080115B.BIN", 2048));
  });
}

// The platform 3417 sample configuration checks its images against the code bank that edition 1.3
// ships beside it: the code swap's CRC and, for its NOP flash (page byte 4 = 7), the CRC-32 of the
// second FDM image.
TEST_F(CodeBank13ChecksumTest, ThePlatform3417SampleConfigurationFitsTheShippedImages) {
  if (python_.empty()) GTEST_SKIP() << "python3 with crcmod missing";
  const fs::path edition13 = qvtest::SourceRoot() + "/install/edition13";
  std::ifstream in(edition13 / "E13_QV4752_MLC_16G.cfg", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  ASSERT_EQ(ValueOf(text.str(), "FLASH_PARA").substr(0, 15), "00 0f 03 0c 07 ");
  ASSERT_EQ(ValueOf(text.str(), "CODEBANK_VER"), "C080115B_F080115B");
  const fs::path bank = edition13 / "CodeBank" / "3417" / "080115B";
  EXPECT_EQ(ValueOf(text.str(), "CODESWAP_CHECK_SUM"), Judge("swap", bank / "3417_CODESWAP_080115B.bin", 2048));
  EXPECT_EQ(ValueOf(text.str(), "FDM_CHECK_SUM"), Judge("fdm", bank / "3417_FDM_K2_080115B.bin", 26624));
}

}  // namespace
