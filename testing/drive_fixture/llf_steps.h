// The production tool's low-level format steps against an emulated drive, shared by the format
// tests: the parameter block, the patch routine, DF, C2, the completion poll and the marker check;
// LlfRun strings them into a whole format with firmware, for tests that need a prepared drive.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/image_header.h"
#include "testing/drive_fixture/drive_fixture.h"

namespace emu::test {

class LlfSteps {
 public:
  LlfSteps(DriveHarness& h, const DriveConfig& c) : h_(h), c_(c) {
    platform_ = c.platform();
    codeSize_ = platform_ == 0x3417 ? 7168 : 8192;
    block_.fill(0x30);
    for (std::size_t k = 0; k < 32; ++k) block_[k] = k + 5 < c.part.listValues.size() ? c.part.listValues[k + 5] : 0;
    block_[25] = block_[26] = block_[27] = 0;
    block_[508] = 0xA5, block_[509] = 0, block_[510] = 0x5A, block_[511] = static_cast<std::uint8_t>(c.flashCount);
  }

  std::array<std::uint8_t, 512>& block() { return block_; }
  std::uint32_t blockSectors() const { return (1u << block_[2]) * (1u << block_[4]); }

  void LoadLlfPatch() {
    static const std::uint8_t r1109[7] = {0xE8, 0x47, 0xB8, 0x03, 0x89, 0x69, 0xD5};
    static const std::uint8_t r3417[7] = {0xD9, 0x36, 0xA1, 0x11, 0x86, 0x23, 0x8C};
    static const std::uint8_t r3417e[7] = {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x3D, 0xA9};
    const std::uint8_t* routine = c_.chipId == 0x34170100 ? r3417 : c_.chipId == 0x34170200 ? r3417e : r1109;
    std::uint16_t address = c_.chipId == 0x34170100 ? 0x3638 : c_.chipId == 0x34170200 ? 0x3DA2 : 0x8470;
    for (std::uint16_t r = 0x9000; r < 0x9050; ++r) h_.Reg(r, 0xFF);
    h_.Reg(kPatchGuardRegister, kPatchGuardUnlock);
    for (int i = 0; i < 7; ++i) h_.Reg(static_cast<std::uint16_t>(0xFC00 + i), routine[i]);
    h_.Reg(kPatchGuardRegister, kPatchGuardLock);
    h_.Reg(0x9003, 0x00);
    h_.Reg(0x9002, 0xFC);
    h_.Reg(0x9001, address & 0xFF);
    h_.Reg(0x9000, address >> 8);
  }

  bool Df(int n) { return h_.None(Cdb(0xDF, 0, n, 0, 1)).ok(); }
  bool C2() {
    std::vector<std::uint8_t> b(block_.begin(), block_.end());
    if (c_.chipId == 0x34170100) std::swap(b[0], b[25]), std::swap(b[1], b[26]), std::swap(b[8], b[27]);
    return h_.Out(Cdb(0xC2, 0, std::uint32_t(c_.flashCount) << 16), b).ok();
  }
  // Completion poll: true when READ CAPACITY stopped answering "UUUU" within the limit.
  bool Poll(std::int64_t limitMs = 20000) {
    for (std::int64_t t = 0; t < limitMs; t += 200) {
      Reply r = h_.In(Cdb(0x25), 8);
      if (!r.ok()) return false;
      if (r.data[0] != 0x55 && r.data[1] != 0x55 && r.data[2] != 0x55 && r.data[3] != 0x55) return true;
      h_.Advance(200);
    }
    return false;
  }
  bool ResultGood() {
    Reply r = h_.In(Cdb(0xD0), 512);
    return r.ok() && (r.data[0] == 0x65 || r.data[1] == 0x67);
  }
  bool FindMarkedBlock(std::uint32_t chip) {
    std::uint32_t g = 1u << block_[3], ppb = 1u << block_[4];
    for (std::uint32_t b = (chip + 1) * g; b-- > chip * g;) {
      auto s = h_.In(Cdb(0xCE, 0, b * ppb), 512).data;
      if (s[0] == 0x03 && s[1] == 0xF7 && (s[2] == 0x04 || s[2] == 0x05)) {
        for (std::uint32_t p = 1; p < ppb; ++p) {
          auto q = h_.In(Cdb(0xCE, 0, b * ppb + p), 512).data;
          if (q[0] == 0x03 && q[1] == 0xF7 && q[2] == 0x07) return true;
        }
        return false;
      }
    }
    return false;
  }

  // Loads the restart routine into patch memory, points the patch vector at it and sends C7;
  // true when the drive drops off the bus and comes back within waitMs.
  bool Restart(std::int64_t waitMs) {
    static const std::uint8_t base[52] = {
        0xC2, 0x46, 0xC2, 0x04, 0x90, 0xA0, 0x08, 0xE0, 0x44, 0x01, 0xF0, 0x90, 0x00, 0xEE, 0xE4, 0xF0, 0xA3, 0x74,
        0x55, 0xF0, 0x12, 0xB8, 0x30, 0x30, 0x04, 0xFD, 0x90, 0x70, 0x07, 0xE4, 0xF0, 0x74, 0x03, 0xF0, 0x90, 0x40,
        0x30, 0x74, 0x5A, 0xF0, 0x74, 0x00, 0xF0, 0x90, 0x40, 0x2E, 0x74, 0x11, 0xF0, 0x02, 0x00, 0x00};
    std::uint8_t routine[52];
    std::memcpy(routine, base, 52);
    std::uint8_t entry[4] = {0xA0, 0xFF, 0xF9, 0x44};
    if (c_.chipId == 0x31851109) routine[21] = 0xAD, routine[22] = 0x19, entry[2] = 0x61, entry[3] = 0x83;
    if (c_.chipId == 0x34170100) routine[13] = 0x3A, routine[21] = 0x0F, routine[22] = 0xD0, entry[2] = 0x52, entry[3] = 0x35;
    for (std::uint16_t r = 0x9000; r < 0x9050; ++r) h_.Reg(r, 0xFF);
    // 0x34170200 has no restart routine: with the patch window clear, C7 alone restarts it.
    if (c_.chipId != 0x34170200) {
      h_.Reg(kPatchGuardRegister, kPatchGuardUnlock);
      for (int i = 0; i < 52; ++i) h_.Reg(static_cast<std::uint16_t>(0xFFA0 + i), routine[i]);
      h_.Reg(kPatchGuardRegister, kPatchGuardLock);
      for (int i = 0; i < 4; ++i) h_.Reg(static_cast<std::uint16_t>(0x9013 - i), entry[i]);
    }
    if (!h_.None(Cdb(0xC7)).ok() || h_.drive().present()) return false;
    for (std::int64_t t = 0; t < waitMs; t += 600) {
      h_.Advance(600);
      if (h_.drive().present()) return true;
    }
    return false;
  }

  // What the format leaves: the production mark in the flash record, the geometry factor, the ISP
  // block off the bad blocks, the parameter copy in it and its production-mark page.
  void ExpectFormatted() {
    auto rec = h_.In(Cdb(0xC4, 0, 0, 0, 1), 512).data;
    const bool p3417 = platform_ == 0x3417;
    EXPECT_EQ(std::string(rec.begin() + (p3417 ? 227 : 239), rec.begin() + (p3417 ? 234 : 246)), "QELVORA");
    std::uint64_t factor = (1ull << rec[8]) * (1ull << rec[5]) * (rec[2] + 1) * (rec[3] + 1) * (1ull << rec[4]);
    EXPECT_EQ(factor, blockSectors());
    std::uint32_t isp = Be16(h_.Mem(0), 134);
    EXPECT_LT(isp, c_.part.blocks());
    for (auto b : c_.factoryBad) EXPECT_NE(isp, b);
    auto copy = h_.In(Cdb(0xC4, 0, isp * blockSectors() + 2, 0, 1), 512).data;
    auto expected = block_;
    if (c_.chipId == 0x34170100)
      std::swap(expected[0], expected[25]), std::swap(expected[1], expected[26]), std::swap(expected[8], expected[27]);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), expected.begin()));
    EXPECT_EQ(h_.In(Cdb(0xCE, 0, isp << block_[4]), 512).data[1], 0xFD);
    // Memory 0x1355 names a block whose first sector lists the firmware blocks as the record does.
    std::uint32_t listBlock = Be16(h_.Mem(0x1355), 0);
    auto list = h_.In(Cdb(0xC4, 0, listBlock * blockSectors(), 0, 1), 512).data;
    for (std::size_t at : p3417 ? std::vector<std::size_t>{184, 188, 192, 196, 200, 204, 208, 212}
                                : std::vector<std::size_t>{192, 208})
      EXPECT_EQ(Be32(list, at), Be32(rec, at)) << at;
    EXPECT_NE(Be32(rec, p3417 ? 184 : 192), 0u);
    // Platform 3417 lists up to four pairs; the firmware keeps one, and an entry it does not use is
    // 0xFFFFFFFF (none), never 0, which would name the block of the record itself.
    if (p3417) {
      for (std::size_t at : {188, 192, 196, 204, 208, 212}) EXPECT_EQ(Be32(rec, at), 0xFFFFFFFFu) << at;
    }
  }

  // The capacity the firmware took, once it runs: whole blocks a little below the flash, READ
  // CAPACITY agreeing, the bad-block figure the card-size grading reads, and the last sector usable
  // while the one after it is refused.
  void ExpectCapacity(std::uint64_t capacity, std::uint8_t seed) {
    std::uint64_t flashSectors = std::uint64_t(c_.part.blocks()) * c_.flashCount * blockSectors();
    EXPECT_LT(capacity, flashSectors);
    EXPECT_GT(capacity, flashSectors * 9 / 10);
    EXPECT_EQ(capacity % blockSectors(), 0u);
    EXPECT_TRUE(h_.None({0x00, 0, 0, 0, 0, 0}).ok());
    EXPECT_EQ(h_.ReadCapacityLastLba() + 1ull, capacity);
    auto grading = h_.Mem(0x1311);
    EXPECT_EQ(grading[0] * 16 + grading[1] - 8, static_cast<int>(c_.factoryBad.size()));
    auto data = Pattern(512, seed);
    ASSERT_TRUE(h_.Out(Cdb(0x2A, 0, static_cast<std::uint32_t>(capacity - 1), 0, 1), data).ok());
    EXPECT_EQ(h_.In(Cdb(0x28, 0, static_cast<std::uint32_t>(capacity - 1), 0, 1), 512).data, data);
    EXPECT_EQ(h_.In(Cdb(0x28, 0, static_cast<std::uint32_t>(capacity), 0, 1), 512).result.status, 2);
  }

 protected:
  static std::uint32_t Be32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) |
           d[at + 3];
  }
  static std::uint32_t Be16(const std::vector<std::uint8_t>& d, std::size_t at) {
    return (std::uint32_t(d[at]) << 8) | d[at + 1];
  }

  DriveHarness& h_;
  DriveConfig c_;
  std::array<std::uint8_t, 512> block_{};
  std::uint16_t platform_ = 0;
  std::size_t codeSize_ = 0;
};

// A sample controller image of the given job: our header, then filler.
inline std::vector<std::uint8_t> JobImage(std::size_t size, EmuImageJob job, std::uint16_t platform) {
  std::vector<std::uint8_t> img(size, 0x5A);
  WriteImageHeader(img.data(), {job, platform, 1});
  return img;
}

// The low-level format as the production tool drives it, against the emulated controller.
class LlfRun : public LlfSteps {
 public:
  using LlfSteps::LlfSteps;

  bool Download(const std::vector<std::uint8_t>& code) { return h_.Out(Cdb(0xDE), code).ok(); }

  // What the erase stage asks of chip 0's original defect-table marks before the format goes on.
  enum class Marks { Present, Absent, Unchecked };

  // Steps up to and including the last LLF part, with `stage1` as the first part's code; false at
  // the first failure.
  bool Format(EmuImageJob stage1 = EmuImageJob::LlfStage1, Marks marks = Marks::Present) {
    LoadLlfPatch();
    if (!Df(1) || !Download(JobImage(codeSize_, EmuImageJob::Erase, platform_)) || !Df(0)) return false;
    if (!C2()) return false;
    if (marks != Marks::Unchecked && FindMarkedBlock(0) != (marks == Marks::Present)) return false;
    if (!Df(0) || !C2()) return false;
    if (!h_.None(Cdb(0xC6, 0, 0, 0, 0)).ok() || !Poll()) return false;
    auto page0 = h_.In(Cdb(0xC4, 0, 0, 0, 1), 512).data;
    if (page0[0] != 0xFF) return false;
    int parts = platform_ == 0x3417 ? 3 : 2;
    const EmuImageJob jobs[3] = {stage1, EmuImageJob::LlfStage2, EmuImageJob::LlfStage3};
    for (int p = 0; p < parts; ++p) {
      if (!Df(1) || !Download(JobImage(codeSize_, jobs[p], platform_)) || !Df(0) || !C2() || !Poll() ||
          !ResultGood())
        return false;
    }
    return Df(1);
  }

  // Firmware blocks, their take-over and the capacity from the parameter sector; `edit` may change
  // the image before it is written.
  bool WriteFirmware(bool withHeaders, std::uint64_t& capacity,
                     const std::function<void(std::vector<std::uint8_t>&)>& edit = {}) {
    auto rec = h_.In(Cdb(0xC4, 0, 0, 0, 1), 512).data;
    std::size_t first = platform_ == 0x3417 ? 184 : 192, second = first + 16;
    std::vector<std::uint8_t> buf = Pattern(platform_ == 0x3417 ? 28672 : 22528, 4);
    if (withHeaders) {
      WriteImageHeader(buf.data(), {EmuImageJob::CodeSwap, platform_, 1});
      WriteImageHeader(buf.data() + 2048, {EmuImageJob::Fdm, platform_, 1});
    }
    if (edit) edit(buf);
    std::uint16_t sectors = static_cast<std::uint16_t>(buf.size() / 512);
    std::vector<std::uint8_t> header(512, 0);
    header[0] = 0x03, header[1] = 0xFA;
    for (std::size_t at : {first, second}) {
      std::uint32_t address = Be32(rec, at) * blockSectors();
      if (!h_.Out(Cdb(0xD1, 0, address), header).ok() || !h_.Out(Cdb(0xC3, 0, address, 7, sectors), buf).ok()) {
        ADD_FAILURE() << "firmware block write at " << address;
        return false;
      }
    }
    if (!h_.None(Cdb(0xC7)).ok() || !h_.drive().present()) {
      ADD_FAILURE() << "C7";
      return false;
    }
    auto back = h_.In(Cdb(0xC4, 0, Be32(rec, first) * blockSectors(), 0, 3), 1536).data;
    if (!std::equal(back.begin(), back.end(), buf.begin())) {
      ADD_FAILURE() << "read-back";
      return false;
    }
    auto mem = h_.Mem(0);
    auto isp = h_.In(Cdb(0xC4, 0, Be16(mem, 134) * blockSectors(), 0, 1), 512).data;
    std::size_t sig = platform_ == 0x3417 ? 227 : 239;
    if (isp[sig] != 'Q' || isp[sig + 2] != 'L' || isp[sig + 4] != 'O') {
      ADD_FAILURE() << "parameter sector";
      return false;
    }
    capacity = std::uint64_t(Be32(isp, 24)) * blockSectors();
    return true;
  }
};

}  // namespace emu::test
