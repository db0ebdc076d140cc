// Clearing ranges of the flash's state file: whether cleared in place or punched, the range reads
// as zeros through the file and through the read map, and a range that was a hole stays one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "emulator/sparse_file.h"
#include "testing/drive_fixture/drive_fixture.h"

namespace emu {
namespace {

constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB;

bool ReadsZero(const SparseFile& f, std::uint64_t offset, std::size_t length) {
  std::vector<std::uint8_t> got(length, 0x55);
  if (!f.Read(offset, got.data(), length)) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (got[i] != 0 || f.mapped()[offset + i] != 0) return false;
  return true;
}

TEST(SparseFileClear, ClearedRangesReadZeroAndHolesStayHoles) {
  struct Case {
    const char* name;
    std::uint64_t dataAt, dataLength;    // written first with 0xAB
    std::uint64_t clearAt, clearLength;
    bool allocationShrinks, allocationGrows;
  };
  const Case cases[] = {
      {"a small written range, cleared in place", 64 * kKiB, 8 * kKiB, 64 * kKiB, 128 * kKiB, false, false},
      {"a small range that is a hole", 64 * kKiB, 8 * kKiB, 2 * kMiB, 128 * kKiB, false, false},
      {"a large written range, punched", 0, 3 * kMiB, 512 * kKiB, 2 * kMiB, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    SparseFile f;
    std::string error;
    ASSERT_TRUE(f.Open(dir.path() + "/nand.bin", 4 * kMiB, error)) << error;
    const std::vector<std::uint8_t> data(c.dataLength, 0xAB);
    ASSERT_TRUE(f.Write(c.dataAt, data.data(), data.size()));
    ASSERT_TRUE(f.MapForReading());
    const std::uint64_t before = f.allocatedBytes();
    ASSERT_TRUE(f.Clear(c.clearAt, c.clearLength));
    EXPECT_TRUE(ReadsZero(f, c.clearAt, static_cast<std::size_t>(c.clearLength)));
    const std::uint64_t after = f.allocatedBytes();
    if (c.allocationShrinks) {
      EXPECT_LT(after, before);
    } else {
      EXPECT_EQ(after, before) << "no blocks taken for zeros over a hole";
    }
    // Bytes outside the cleared range keep their data.
    if (c.dataAt + c.dataLength > c.clearAt + c.clearLength) {
      std::uint8_t b = 0;
      ASSERT_TRUE(f.Read(c.dataAt + c.dataLength - 1, &b, 1));
      EXPECT_EQ(b, 0xAB);
    }
  }
}

// Reading only the extents that hold data gives the same bytes as a whole read: data pieces with
// holes before, between and after them, a range running past the end, with and without the map.
TEST(SparseFileReadExtents, GivesWhatAWholeReadGives) {
  struct Range {
    const char* name;
    std::uint64_t at, length;
  };
  const Range ranges[] = {
      {"data inside one block", 4 * kKiB + 100, 1000},
      {"hole, data, hole, data, hole", 0, 3 * kMiB},
      {"only a hole", 2 * kMiB, 256 * kKiB},
      {"starting inside data", 64 * kKiB + 5, 300 * kKiB},
      {"past the end", 4 * kMiB - 2 * kKiB, 8 * kKiB},
  };
  for (bool mapped : {false, true}) {
    test::TempDir dir;
    SparseFile f;
    std::string error;
    ASSERT_TRUE(f.Open(dir.path() + "/nand.bin", 4 * kMiB, error)) << error;
    std::vector<std::uint8_t> data(80 * kKiB);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ASSERT_TRUE(f.Write(4 * kKiB, data.data(), 2000));
    ASSERT_TRUE(f.Write(64 * kKiB, data.data(), data.size()));
    ASSERT_TRUE(f.Write(1 * kMiB + 3, data.data(), 5000));
    ASSERT_TRUE(f.Write(4 * kMiB - 1 * kKiB, data.data(), 1 * kKiB));
    if (mapped) {
      ASSERT_TRUE(f.MapForReading());
    }
    for (const Range& r : ranges) {
      SCOPED_TRACE(std::string(r.name) + (mapped ? ", mapped" : ""));
      std::vector<std::uint8_t> whole(r.length, 0x55), extents(r.length, 0x55);
      ASSERT_TRUE(f.Read(r.at, whole.data(), whole.size()));
      ASSERT_TRUE(f.ReadExtents(r.at, extents.data(), extents.size()));
      EXPECT_EQ(extents, whole);
    }
  }
}

// Reads answer what a plain byte array holds, through random writes, discards, clears, resizes and
// reopenings, with ranges that start and end inside 4 KiB chunks, cross holes and run past the end.
// Other writers change the file between the reads as well: a plain stream and a second object
// over the same path, into holes and over data, the way a test fixture or a second emulated
// machine over the same state folder does.
TEST(SparseFileRead, AnswersWhatAPlainArrayHoldsOverRandomOperations) {
  test::TempDir dir;
  const std::string path = dir.path() + "/media.img";
  auto f = std::make_unique<SparseFile>();
  SparseFile other;
  std::string error;
  ASSERT_TRUE(f->Open(path, 3 * kMiB, error)) << error;
  ASSERT_TRUE(other.Open(path, 0, error)) << error;
  std::vector<std::uint8_t> model(3 * kMiB, 0);
  std::mt19937 rng(1234);
  auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rng() % n); };
  auto expectSame = [&](std::uint64_t at, std::size_t n) {
    std::vector<std::uint8_t> got(n, 0x55), want(n, 0);
    ASSERT_TRUE(f->Read(at, got.data(), n));
    for (std::size_t i = 0; i < n && at + i < model.size(); ++i) want[i] = model[at + i];
    ASSERT_EQ(got, want) << "read at " << at << " of " << n;
  };
  auto randomBytes = [&](std::size_t n) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(1 + rng() % 255);
    return data;
  };
  auto store = [&](std::uint64_t at, const std::vector<std::uint8_t>& data) {
    if (at + data.size() > model.size()) model.resize(at + data.size(), 0);
    std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(at));
  };
  for (int op = 0; op < 3000; ++op) {
    SCOPED_TRACE("operation " + std::to_string(op));
    const std::uint64_t kind = pick(100);
    const std::uint64_t at = pick(model.size() + 8 * kKiB);
    const std::size_t n = 1 + static_cast<std::size_t>(pick(kind < 5 ? 2 * kMiB : 40 * kKiB));
    if (kind < 30) {
      const auto data = randomBytes(n);
      ASSERT_TRUE(f->Write(at, data.data(), n));
      store(at, data);
    } else if (kind < 35) {
      // A stream writing the file directly, as the tests' volume fixtures do; no further than
      // the end, which the object keeps as its size.
      const std::uint64_t to = std::min<std::uint64_t>(at, model.size() - 1);
      const auto data = randomBytes(std::min<std::size_t>(n, static_cast<std::size_t>(model.size() - to)));
      std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(to));
      out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      out.close();
      ASSERT_TRUE(out) << "stream write at " << to;
      store(to, data);
    } else if (kind < 40) {
      const std::uint64_t to = std::min<std::uint64_t>(at, model.size() - 1);
      const auto data = randomBytes(std::min<std::size_t>(n, static_cast<std::size_t>(model.size() - to)));
      ASSERT_TRUE(other.Write(to, data.data(), data.size()));
      store(to, data);
    } else if (kind < 43) {
      ASSERT_TRUE(other.Discard(at, n));  // as far as the size it last saw
      for (std::uint64_t i = at; i < at + n && i < model.size() && i < other.size(); ++i) model[i] = 0;
    } else if (kind < 50) {
      ASSERT_TRUE(f->Discard(at, n));
      for (std::uint64_t i = at; i < at + n && i < model.size(); ++i) model[i] = 0;
    } else if (kind < 55) {
      ASSERT_TRUE(f->MapForReading());
      ASSERT_TRUE(f->Clear(at, n));
      for (std::uint64_t i = at; i < at + n && i < model.size(); ++i) model[i] = 0;
    } else if (kind < 57) {
      const std::uint64_t size = 1 * kMiB + pick(3 * kMiB);
      ASSERT_TRUE(f->Resize(size));
      model.resize(size, 0);
    } else if (kind < 59) {
      f = std::make_unique<SparseFile>();
      ASSERT_TRUE(f->Open(path, 0, error)) << error;
      ASSERT_EQ(f->size(), model.size());
    } else {
      expectSame(at, n);
    }
    if (op % 300 == 299) expectSame(0, model.size() + 4 * kKiB);
  }
}

// A chunk this object wrote and then punched, or never wrote, that another writer filled reads
// back what that writer stored, at once, with the object holding the file open throughout: whole
// sectors, a part of a chunk, a run over chunks this object holds, and past the object's size.
TEST(SparseFileRead, SeesWhatAnotherWriterStoredInItsHoles) {
  struct Case {
    const char* name;
    std::uint64_t ownAt, ownLength;      // written by the object first, 0x11
    std::uint64_t punchAt, punchLength;  // then punched by it
    std::uint64_t foreignAt, foreignLength;  // then written by a stream, 0xC3
  };
  const Case cases[] = {
      {"never written, a sector", 0, 0, 0, 0, 512 * kKiB, 512},
      {"never written, inside a chunk", 0, 0, 0, 0, 8 * kKiB + 1000, 100},
      {"written and punched, whole chunks", 64 * kKiB, 64 * kKiB, 64 * kKiB, 64 * kKiB, 80 * kKiB, 16 * kKiB},
      {"across held data and a hole", 1 * kMiB, 8 * kKiB, 0, 0, 1 * kMiB + 4 * kKiB, 40 * kKiB},
      {"past the object's size", 0, 0, 0, 0, 2 * kMiB + 100, 4 * kKiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.path() + "/media.img";
    SparseFile f;
    std::string error;
    ASSERT_TRUE(f.Open(path, 2 * kMiB, error)) << error;
    std::vector<std::uint8_t> want(3 * kMiB, 0);
    if (c.ownLength) {
      const std::vector<std::uint8_t> own(c.ownLength, 0x11);
      ASSERT_TRUE(f.Write(c.ownAt, own.data(), own.size()));
      std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(c.ownAt), c.ownLength, 0x11);
    }
    if (c.punchLength) {
      ASSERT_TRUE(f.Discard(c.punchAt, c.punchLength));
      std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(c.punchAt), c.punchLength, 0);
    }
    std::vector<std::uint8_t> got(want.size(), 0x55);
    ASSERT_TRUE(f.Read(0, got.data(), got.size()));  // the holes read once before the foreign write
    {
      const std::vector<char> bytes(c.foreignLength, static_cast<char>(0xC3));
      std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(c.foreignAt));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      ASSERT_TRUE(out);
    }
    std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(c.foreignAt), c.foreignLength, 0xC3);
    std::fill(got.begin(), got.end(), 0x55);
    ASSERT_TRUE(f.Read(0, got.data(), got.size()));
    EXPECT_EQ(got, want);
    // The same through a read of just the written range, starting inside it.
    std::vector<std::uint8_t> part(c.foreignLength - 1, 0x55);
    ASSERT_TRUE(f.Read(c.foreignAt + 1, part.data(), part.size()));
    EXPECT_EQ(part, std::vector<std::uint8_t>(part.size(), 0xC3));
  }
}

}  // namespace
}  // namespace emu
