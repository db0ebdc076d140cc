// The low-level format run with the images of the sample installation's code bank, picked as the
// production tool picks them, so that the images and the emulated controller are proven to agree.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "base/image_header.h"
#include "testing/drive_fixture/drive_fixture.h"
#include "testing/drive_fixture/llf_steps.h"

namespace emu::test {
namespace {

namespace fs = std::filesystem;

// A non-empty QV_SOURCE_DIR wins. Otherwise the root is found from this source's compiled-in path
// by dropping the file name, then tests, then emulator.
fs::path SourceDir() {
  if (const char* env = std::getenv("QV_SOURCE_DIR"); env && *env) return env;
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

// A file that cannot be opened gives an empty vector and no error, so callers have to judge the
// result by its size.
std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The end is stripped first, so a string of blanks is already empty when the front is scanned. CR
// counts as blank because the index is read in binary mode and keeps its CR LF line ends.
std::string Trim(std::string s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

// Section -> key -> value of an index file, keys and sections upper-cased.
using Ini = std::map<std::string, std::map<std::string, std::string>>;
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
// Lines that are neither a section header nor hold an '=' are skipped, and a key that comes twice
// keeps its last value. Only sections and keys are upper-cased; values keep their spelling because
// file names are taken from them.
Ini ReadIni(const fs::path& p) {
  Ini ini;
  std::ifstream in(p, std::ios::binary);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
      section = Upper(line.substr(1, line.size() - 2));
    } else if (auto eq = line.find('='); eq != std::string::npos) {
      ini[section][Upper(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
    }
  }
  return ini;
}

// Lower case, digits and upper case each have their own offset: 'a' is 97 - 87 = 10, '7' is 55 -
// 48 = 7, 'A' is 65 - 55 = 10. The character is not checked, so it has to be a hex digit.
char HexDigit(char c) { return static_cast<char>(c > 96 ? c - 87 : c <= 64 ? c - 48 : c - 55); }

// Intel-HEX records into dest at their offsets; returns the number of data bytes.
std::size_t LoadHex(const std::vector<std::uint8_t>& text, std::uint8_t* dest, std::size_t destSize) {
  std::size_t total = 0;
  auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])); };
  for (std::size_t i = 0; i + 9 <= text.size(); ++i) {
    if (text[i] != ':') continue;
    // After the colon come two digits of length, four of offset and two of record type, so data
    // starts at i + 9. For ":10020000" n is 16 and offset is 0x0200.
    std::size_t n = byteAt(i + 1), offset = (std::size_t(byteAt(i + 3)) << 8) | byteAt(i + 5);
    for (std::size_t k = 0; k < n && i + 9 + 2 * k + 1 < text.size(); ++k) {
      // Bytes beyond destSize are dropped but still counted in total, which lets WriteFirmware
      // detect an image that is too big without writing past its buffer.
      if (offset + k < destSize) dest[offset + k] = byteAt(i + 9 + 2 * k);
    }
    total += n;
  }
  return total;
}

// The code bank of one platform and version: the images the index allows, found by pattern.
class CodeBank {
 public:
  // Finds the platform's index file and the version's image folder. The folder name is the version
  // up to its first underscore with each capital C removed, so "C12_A" would lead to "12". The
  // directory iterator throws if the platform's folder does not exist.
  CodeBank(std::uint32_t chipId, const std::string& version) : version_(version) {
    std::string platform = chipId == 0x34170100 ? "3417" : "3185";
    prefix_ = chipId == 0x34170100 ? "3417" : chipId == 0x31851109 ? "3185C" : "3185B";
    fs::path base = SourceDir() / "install" / "CodeBank" / platform;
    for (const auto& e : fs::directory_iterator(base)) {
      std::string name = e.path().filename().string();
      if (name.rfind("CBVer", 0) == 0 && e.path().extension() == ".ini") index_ = e.path();
    }
    std::string folderName = version.substr(0, version.find('_'));
    std::erase(folderName, 'C');
    folder_ = base / folderName;
  }

  // The empty version serves only to locate the index. Keys count in hexadecimal, so VER09 is
  // followed by VER0A, and the list ends at the first missing key or at NONE; entries after such a
  // gap are not seen.
  static std::vector<std::string> Versions(std::uint32_t chipId) {
    CodeBank bank(chipId, "");
    Ini ini = ReadIni(bank.index_);
    std::vector<std::string> out;
    for (int n = 0; n < 30; ++n) {
      char key[8];
      std::snprintf(key, sizeof key, "VER%02X", n);
      auto it = ini["MAIN"].find(key);
      if (it == ini["MAIN"].end() || it->second == "NONE") break;
      out.push_back(it->second);
    }
    return out;
  }

  // The first allowed image whose name matches prefix*<kind>*.*; empty path when none.
  fs::path Find(const std::string& kind) const {
    Ini ini = ReadIni(index_);
    const auto& section = ini[Upper(version_)];
    // The kind may hold wildcards itself: "FDM*NOP" with prefix 3185C becomes "3185C*FDM*NOP*.*".
    // Matching ignores case, but the file is then opened under the index's spelling.
    std::string pattern = prefix_ + "*" + kind + "*.*";
    for (int n = 0; n < 30; ++n) {
      char key[8];
      std::snprintf(key, sizeof key, "CB%02X", n);
      auto it = section.find(key);
      if (it == section.end() || it->second == "NONE") break;
      // An entry's file name is what follows its first comma. An entry without a comma is passed
      // over, while a missing key or NONE ends the search.
      auto comma = it->second.find(',');
      if (comma == std::string::npos) continue;
      std::string file = Trim(it->second.substr(comma + 1));
      if (fnmatch(pattern.c_str(), file.c_str(), FNM_CASEFOLD) == 0 && fs::exists(folder_ / file)) return folder_ / file;
    }
    return {};
  }

 private:
  std::string version_, prefix_;
  fs::path index_, folder_;
};

// CRC-16/CCITT, polynomial 0x1021, most significant bit first.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc) {
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The low-level format as the production tool drives it, with the code bank's images.
class InstallLlfRun : public LlfSteps {
 public:
  InstallLlfRun(DriveHarness& h, const DriveConfig& c, const CodeBank& bank) : LlfSteps(h, c), bank_(bank) {}

  // Sends exactly codeSize_ bytes, so that many must be readable from code on; Format pads its
  // buffers with zeros for this.
  bool Download(const std::uint8_t* code) {
    return h_.Out(Cdb(0xDE), std::vector<std::uint8_t>(code, code + codeSize_)).ok();
  }

  // Erase code, erase, then the LLF image's parts; false at the first failure.
  bool Format() {
    fs::path erasePath = bank_.Find("ERASE"), llfPath = bank_.Find("LLF");
    if (erasePath.empty() || llfPath.empty()) {
      ADD_FAILURE() << "no ERASE or LLF image in the code bank";
      return false;
    }
    // The LLF buffer has to cover every part the loop below sends: 21504 / 3 is 7168 bytes a part
    // on 3417, 16384 / 2 is 8192 on the other platform.
    std::vector<std::uint8_t> erase(8192, 0), llf(platform_ == 0x3417 ? 21504 : 16384, 0);
    auto eraseFile = ReadBytes(erasePath), llfFile = ReadBytes(llfPath);
    EXPECT_LE(eraseFile.size(), erase.size()) << erasePath;
    EXPECT_EQ(llfFile.size(), llf.size()) << llfPath;
    // The size checks above do not stop the run, so the copies are clamped to the smaller size; an
    // image of the wrong length fails the test but cannot overrun the buffer.
    std::copy_n(eraseFile.begin(), std::min(eraseFile.size(), erase.size()), erase.begin());
    std::copy_n(llfFile.begin(), std::min(llfFile.size(), llf.size()), llf.begin());

    LoadLlfPatch();
    if (!Df(1) || !Download(erase.data())) return Fail("erase download");
    if (c_.chipId == 0x31851109) h_.Reg(0x402E, 1);
    if (!Df(0)) return Fail("DF(0) after erase download");
    if (!C2() || !FindMarkedBlock(0)) return Fail("marker check");
    if (!Df(0) || !C2()) return Fail("C2");
    if (!h_.None(Cdb(0xC6, 0, 0, 0, 0)).ok() || !Poll()) return Fail("erase run");
    auto page0 = h_.In(Cdb(0xC4, 0, 0, 0, 1), 512).data;
    // Erased flash reads 0xFF, so the first byte of block 0 shows whether the erase code really
    // ran.
    if (page0[0] != 0xFF) return Fail("erase check");
    int parts = platform_ == 0x3417 ? 3 : 2;
    for (int p = 0; p < parts; ++p) {
      // Part p starts at p * codeSize_. Each part must be polled to its end and report a good
      // result before the next is downloaded.
      if (!Df(1) || !Download(llf.data() + p * codeSize_) || !Df(0) || !C2()) return Fail("LLF part download");
      if (!Poll()) return Fail("LLF part poll");
      if (!ResultGood()) return Fail("LLF part result");
    }
    return Df(1);
  }

  // Code-swap block and FDM image into both FDM blocks, take-over, checksum read-back and the
  // capacity from the parameter sector.
  bool WriteFirmware(std::uint64_t& capacity) {
    fs::path swapPath = bank_.Find("CODESWAP");
    fs::path fdmPath = bank_.Find(block_[4] == 7 ? "FDM*NOP" : "FDM*SLC");
    if (swapPath.empty() || fdmPath.empty()) return Fail("no CODESWAP or FDM image in the code bank");
    auto fdmFile = ReadBytes(fdmPath);
    bool hex = fdmPath.extension() == ".hex";
    std::vector<std::uint8_t> scratch(65536, 0);
    // The first pass into scratch only measures the image. 20480 is what the smaller buffer has
    // left after the 2048-byte code-swap block (22528 - 2048); a larger hex image gets the
    // 28672-byte buffer. A binary image never enlarges it.
    bool large = hex && LoadHex(fdmFile, scratch.data(), scratch.size()) > 20480;
    std::vector<std::uint8_t> buf(platform_ == 0x3417 || large ? 28672 : 22528, 0);
    if (hex) {
      if (LoadHex(fdmFile, buf.data() + 2048, buf.size() - 2048) + 2048 > buf.size()) return Fail("FDM image too big");
    } else {
      if (fdmFile.size() + 2048 > buf.size()) return Fail("FDM image too big");
      std::copy(fdmFile.begin(), fdmFile.end(), buf.begin() + 2048);
    }
    auto swap = ReadBytes(swapPath);
    if (swap.size() < 2048) return Fail("code-swap image shorter than 2048 bytes");
    std::copy_n(swap.begin(), 2048, buf.begin());
    // Production stamp: configuration, time, part, tool version, code-bank version.
    std::fill(buf.begin() + 368, buf.begin() + 498, 0);
    std::memcpy(buf.data() + 368, "line16", 6);
    buf[400] = 0x10, buf[401] = 0x32, buf[402] = 0x54, buf[403] = 0x66;
    // The 32-byte limit keeps a long part name inside 416 to 447, clear of the tool version at
    // 448.
    std::memcpy(buf.data() + 416, c_.part.name.data(), std::min<std::size_t>(c_.part.name.size(), 32));
    std::memcpy(buf.data() + 448, "2.1.0.0", 7);

    auto rec = h_.In(Cdb(0xC4, 0, 0, 0, 1), 512).data;
    // The record in block 0 holds the two FDM block numbers as big-endian words 16 bytes apart: at
    // 184 and 200 on 3417, at 192 and 208 otherwise.
    std::size_t first = platform_ == 0x3417 ? 184 : 192, second = first + 16;
    std::uint16_t sectors = static_cast<std::uint16_t>(buf.size() / 512);
    std::vector<std::uint8_t> header(512, 0);
    header[0] = 0x03, header[1] = 0xFA;
    for (std::size_t at : {first, second}) {
      // The record gives block numbers while the commands take sector addresses, hence the
      // multiplication. Both blocks receive the same header and the same buffer, 44 or 56 sectors
      // long.
      std::uint32_t address = Be32(rec, at) * blockSectors();
      if (!h_.Out(Cdb(0xD1, 0, address), header).ok() || !h_.Out(Cdb(0xC3, 0, address, 7, sectors), buf).ok())
        return Fail("FDM block write");
    }
    if (!h_.None(Cdb(0xC7)).ok() || !h_.drive().present()) return Fail("C7");

    std::size_t covered = platform_ == 0x3417 ? 2048 : 1536;
    auto back = h_.In(Cdb(0xC4, 0, Be32(rec, first) * blockSectors(), 0, static_cast<std::uint16_t>(covered / 512)),
                      covered).data;
    if (back.size() != covered || !std::equal(back.begin(), back.end(), buf.begin())) return Fail("read-back");
    std::vector<std::uint8_t> check(back);
    // The stored checksum counts the stamp area and its own two bytes as 0xFF. Blanking them in a
    // copy lets the stamp written above vary without changing the sum; the stored value is still
    // read from back, where it is intact.
    for (std::size_t i = 368; i < 498; ++i) check[i] = 0xFF;
    check[506] = check[507] = 0xFF;
    EXPECT_EQ(Crc16(check.data(), check.size(), 0x4ABA), Be16(back, 506)) << "code-swap checksum of " << swapPath;

    auto mem = h_.Mem(0);
    // The controller's memory names the parameter block at offset 134, and that block's first
    // sector holds the signature and the capacity.
    auto isp = h_.In(Cdb(0xC4, 0, Be16(mem, 134) * blockSectors(), 0, 1), 512).data;
    std::size_t sig = platform_ == 0x3417 ? 227 : 239;
    if (isp[sig] != 'Q' || isp[sig + 2] != 'L' || isp[sig + 4] != 'O') return Fail("parameter sector");
    // The capacity is stored in blocks and returned in sectors: 4000 blocks of 256 sectors would
    // give 1024000. Widening before the multiplication keeps a large drive from overflowing 32
    // bits.
    capacity = std::uint64_t(Be32(isp, 24)) * blockSectors();
    return true;
  }

 private:
  // Always returns false, so a step can record its failure and leave in one statement. The failure
  // itself is not fatal; the test stops at its ASSERT_TRUE.
  bool Fail(const char* what) {
    ADD_FAILURE() << what;
    return false;
  }

  // Held by reference, so the CodeBank has to outlive the run.
  const CodeBank& bank_;
};

// Drives of the sample line: one per platform, with the factory-bad blocks the line's world gives them.
struct Case {
  const char* name;
  std::uint32_t chipId;
  const char* part;
  std::set<std::uint32_t> bad;
};
// GoogleTest finds this by its name and prints the drive's name for the parameter instead of a
// dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LlfInstallImagesTest : public ::testing::TestWithParam<Case> {};

TEST_P(LlfInstallImagesTest, EveryCodeBankVersionFormatsTheDrive) {
  const Case& c = GetParam();
  auto versions = CodeBank::Versions(c.chipId);
  ASSERT_FALSE(versions.empty()) << "no version in the code-bank index under " << SourceDir();
  for (const std::string& version : versions) {
    SCOPED_TRACE(version);
    CodeBank bank(c.chipId, version);
    // Every version starts on a new drive in a new folder, so nothing an earlier format left can
    // help a later one. The folder is declared before the harness and is therefore removed after
    // it.
    TempDir dir;
    auto cfg = DriveHarness::DefaultConfig(c.chipId, c.part);
    cfg.factoryBad = c.bad;
    // The configuration must be complete at this point, since both the harness and the run are
    // built from it.
    FillFlashIds(cfg);
    DriveHarness h(cfg, dir.path() + "/d");
    InstallLlfRun run(h, cfg, bank);
    ASSERT_TRUE(run.Format());

    run.ExpectFormatted();

    std::uint64_t capacity = 0;
    // Needs the record and parameter block that Format left behind, and fills capacity for the
    // final check.
    ASSERT_TRUE(run.WriteFirmware(capacity));
    // Platform 3417 takes its firmware without a restart; 3185 restarts into it.
    if (cfg.platform() != 0x3417) {
      ASSERT_TRUE(run.Restart(20000));
    }
    run.ExpectCapacity(capacity, 9);
  }
}

INSTANTIATE_TEST_SUITE_P(CodeBank, LlfInstallImagesTest,
                         ::testing::Values(Case{"QV4764", 0x31851109, "QV29F4G08SLA", {17, 2049}},
                                           Case{"QV4752", 0x34170100, "HX27G16G8T2A", {5}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace emu::test
