// The drive-series step on emulated drives of the three chip rules: the files of a host folder go
// into the hidden-sector store, read back here by a reader of the store's format that shares no code
// with the writer, from the emulator's own hidden store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "testing/production/device/emulated_port.h"
#include "testing/production/run/dialog_access.h"

namespace {

namespace fs = std::filesystem;

// Runs WriteHiddenAreaFiles on port 1 of a dialog wired to an emulated drive, then decodes what
// reached the drive and compares it with the host files. A test calls MakeDrive first, because it
// replaces the folder and the dialog that AddFile and the step use, and it clears the command
// trace. AddFile puts each file both on disk and in `host`, the expected contents. After the step,
// Stored picks the emulator's backing file for the chip and ReadStore turns it into names, sizes
// and positions. Return value, error codes and traced commands are checked beside the contents.
constexpr std::uint32_t kChip3417 = 0x34170100;
constexpr std::uint32_t kChip1109 = 0x31851109;
constexpr std::uint32_t kChip0801 = 0x31850801;
const std::uint8_t kSignature[10] = {0x5A, 0x69, 0xD2, 0x78, 0x11, 0x96, 0x4B, 0xEE, 0x2D, 0xA5};

using SectorReader = std::function<std::vector<std::uint8_t>(std::uint64_t sector)>;

// Returns 512 bytes whatever happens: a missing file or a read past its end leaves zeros in place.
// A store that was never written therefore shows up in ReadStore as a missing signature, not as an
// out-of-range access.
std::vector<std::uint8_t> ReadFileAt(const fs::path& p, std::uint64_t offset) {
  std::vector<std::uint8_t> s(512, 0);
  std::ifstream in(p, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  if (in) in.read(reinterpret_cast<char*>(s.data()), 512);
  return s;
}

struct StoredFile {
  std::vector<std::uint8_t> data;
  // Counted from the start of the data region, so the directory sectors have to be added to find
  // the hidden sector.
  std::uint32_t firstSector = 0;
  // Includes the first entry, so a name without continuations has 1.
  int entries = 0;
  std::vector<std::uint8_t> entryFirstBytes;  // byte 0 of each continuation entry
};

// `valid` is set only once every entry has been decoded. After an error the header figures and the
// files read so far remain, so tests assert `valid` before looking at the rest.
struct Store {
  bool valid = false;
  std::string error;
  std::uint16_t dirSectors = 0;
  std::uint32_t dataSectors = 0, usedA = 0, usedB = 0, nextFree = 0, entryCount = 0;
  std::map<std::string, StoredFile> files;
  // Kept apart from `files`, whose map sorts by name and so loses the directory order.
  std::vector<std::string> order;  // names in directory order
};

// Header in slot 0 of sector 0; entry e in slot e + 1; continuation entries: number (0x40 on the
// last), 10 name bytes, 0x0F, 20 name bytes; data sector k is hidden sector D + k.
Store ReadStore(const SectorReader& read) {
  Store st;
  auto s0 = read(0);
  if (!std::equal(std::begin(kSignature), std::end(kSignature), s0.begin())) {
    st.error = "no signature";
    return st;
  }
  st.dirSectors = qv::Be16(&s0[10]);
  st.dataSectors = qv::Be32(&s0[12]);
  st.usedA = qv::Be32(&s0[16]);
  st.usedB = qv::Be32(&s0[20]);
  st.nextFree = qv::Be32(&s0[24]);
  st.entryCount = qv::Be32(&s0[28]);
  // Sixteen 32-byte slots fill a sector and the header shifts entries by one: entry 14 is at byte
  // 480 of sector 0, entry 15 at byte 0 of sector 1.
  auto slot = [&](std::uint32_t e) {
    auto s = read((e + 1) / 16);
    std::size_t at = ((e + 1) % 16) * 32;
    return std::vector<std::uint8_t>(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + 32));
  };
  std::uint32_t e = 0;
  // `entryCount` includes continuation entries, so the inner loop advances the same `e`; each pass
  // of this loop consumes one whole file.
  while (e < st.entryCount) {
    auto first = slot(e++);
    // Byte 11 tells the two kinds of entry apart: 0 in a first entry, 0x0F in a continuation. A
    // wrong value here means the reader is out of step with the directory.
    if (first[11] != 0) {
      st.error = "first entry with byte 11 set";
      return st;
    }
    std::size_t length = qv::Be16(&first[12]);
    // The first entry holds up to 11 name bytes, in bytes 0 to 10; the full length in bytes 12-13
    // decides whether continuations follow.
    std::string name(reinterpret_cast<const char*>(first.data()), std::min<std::size_t>(length, 11));
    StoredFile f;
    f.entries = 1;
    // The sector number is split: high half in bytes 20-21, low half in bytes 26-27.
    f.firstSector = std::uint32_t(qv::Be16(&first[20])) << 16 | qv::Be16(&first[26]);
    std::uint32_t size = qv::Be32(&first[28]);
    while (name.size() < length) {
      auto c = slot(e++);
      ++f.entries;
      // `entries` has already been raised, so the first continuation must carry number 2. The mask
      // drops the last-entry flag: 0x42 & 0x3F = 2.
      if (c[11] != 0x0F || (c[0] & 0x3F) != f.entries) {
        st.error = "bad continuation entry of " + name;
        return st;
      }
      f.entryFirstBytes.push_back(c[0]);
      name.append(reinterpret_cast<const char*>(&c[1]), std::min<std::size_t>(10, length - name.size()));
      if (name.size() < length)
        name.append(reinterpret_cast<const char*>(&c[12]), std::min<std::size_t>(20, length - name.size()));
    }
    // A size of 1000 takes 512 bytes from the first sector and 488 from the second; a size of 0
    // reads no sector.
    for (std::uint32_t k = 0; k * 512 < size; ++k) {
      auto d = read(st.dirSectors + f.firstSector + k);
      f.data.insert(f.data.end(), d.begin(), d.begin() + std::min<std::uint32_t>(512, size - k * 512));
    }
    st.order.push_back(name);
    st.files[name] = std::move(f);
  }
  st.valid = true;
  return st;
}

// Test data that differs by seed and by sector. `i * 7` alone repeats every 256 bytes, which would
// make all sectors of a file equal; `i / 256` raises each following sector by 2, so swapped or
// repeated sectors fail the comparison.
std::vector<std::uint8_t> Bytes(std::size_t n, int seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + i / 256);
  return v;
}

// Holds one drive, dialog and source folder at a time, all for port 1. `host` is not emptied by
// MakeDrive, so a test that loops over drives and compares against it has to add the same names
// again.
class HiddenFilesTest : public qvtest::EmulatedPort {
 public:
  using EmulatedPort::drive;
  using EmulatedPort::Fault;

  void TearDown() override {
    // The ports are closed and the dialog destroyed before the base fixture is torn down. The
    // pointer is null if the test never reached the dialog's creation.
    if (dlg) dlg->m_ports.CloseAllPorts();
    dlg.reset();
    EmulatedPort::TearDown();
  }

  // A drive of the chip whose parameter block declares a hidden area of `hidden` sectors: in front
  // of LUN 0 (0x34170100, 0x31851109), or behind the declared visible sectors up to the
  // controller's total (0x31850801).
  void MakeDrive(std::uint32_t chip, std::uint32_t hidden) {
    Make(chip, false);
    std::vector<std::uint8_t> b(512, 0);
    // Info sector that receives the parameter block: 1 on 0x34170100, 16 on the other two.
    std::uint8_t index = chip == kChip3417 ? 1 : 16;
    if (chip == kChip0801) {
      b[0] = 0x03, b[1] = 0xFC;
      // The hidden area is the tail of the controller's total, so the visible end is the total
      // less `hidden`. Stored and the WRITE(10) checks measure from this value.
      visibleEnd = qv::Be32(&harness->Mem(0)[171]) - hidden;
      qv::PutBe32(&b[60], visibleEnd);
    } else {
      b[0] = chip == kChip3417 ? 0x05 : 0x06;
      // Byte 1 is the complement of byte 0: 0x05 goes with 0xFA, 0x06 with 0xF9.
      b[1] = static_cast<std::uint8_t>(~b[0]);
      b[59] = 1;
      std::size_t entry = chip == kChip3417 ? 60 : 64;
      qv::PutBe32(&b[entry + 1], hidden);
      qv::PutBe32(&b[entry + 5], 20000);
    }
    ASSERT_TRUE(harness->Out(emu::test::Cdb(0xD3, 0, index), b).ok());
    chip_ = chip;
    folder = std::make_unique<emu::test::TempDir>();
    dlg = std::make_unique<TestProductionToolDlg>();
    PORT_RECORD& r = dlg->m_ports[1];
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", qvtest::DeviceFixture::kPath);
    r.nTransportMode = 1;
    r.dwChipId = chip;
    dlg->m_config.HIDDEN_PRECOPY_PATH = folder->path().c_str();
    // Drops the parameter-block write above from the trace, so that it holds the step's own
    // commands; the test that expects an empty trace depends on this.
    drive().ClearTrace();
  }
  void AddFile(const std::string& name, const std::vector<std::uint8_t>& data) {
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the step reads it.
    std::ofstream(fs::path(folder->path()) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    host[name] = data;
  }
  // The emulator's hidden store: hidden.img for D8 07/08, the LBA store past the visible end on
  // 0x31850801.
  Store Stored() {
    fs::path state(drive().stateFolder());
    if (chip_ == kChip0801)
      return ReadStore([&](std::uint64_t s) { return ReadFileAt(state / "media.img", (visibleEnd + s) * 512); });
    return ReadStore([&](std::uint64_t s) { return ReadFileAt(state / "hidden.img", s * 512); });
  }
  int Code() { return dlg->m_ports[1].nErrorCode; }
  int Secondary() { return dlg->m_ports[1].nSecondaryCode; }

  std::unique_ptr<TestProductionToolDlg> dlg;
  std::unique_ptr<emu::test::TempDir> folder;
  std::map<std::string, std::vector<std::uint8_t>> host;
  std::uint32_t chip_ = 0;
  std::uint32_t visibleEnd = 0;
};

// A first entry takes 11 name characters and each continuation 30 more, so 41 = 11 + 30 still fits
// two entries and 42 needs a third.
const std::string k10 = "ABCDEFGHIJ";                                    // 1 entry
const std::string k12 = "report-12.tx";                                  // 2 entries
const std::string k41 = "a-name-of-forty-one-characters-in-all.bin";     // 2 entries
const std::string k42 = "a-name-of-forty-two-characters-in-all-.bin";    // 3 entries

TEST_F(HiddenFilesTest, AHundredSectorAreaStoresTheFolderOnEachChipRule) {
  ASSERT_EQ(k10.size(), 10u);
  ASSERT_EQ(k12.size(), 12u);
  ASSERT_EQ(k41.size(), 41u);
  ASSERT_EQ(k42.size(), 42u);
  for (std::uint32_t chip : {kChip3417, kChip1109, kChip0801}) {
    SCOPED_TRACE(testing::Message() << std::hex << chip);
    MakeDrive(chip, 100);
    AddFile(k10, Bytes(1000, 1));
    AddFile(k12, {});
    AddFile(k41, Bytes(512, 2));
    AddFile(k42, Bytes(1500, 3));
    // Only files directly in the folder count: the later check for exactly four stored files fails
    // if the subfolder or its file is taken.
    fs::create_directories(fs::path(folder->path()) / "sub");
    std::ofstream(fs::path(folder->path()) / "sub" / "inner.txt") << "not stored";

    EXPECT_EQ(dlg->WriteHiddenAreaFiles(1), 1);
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(dlg->m_ports[1].hDevice, INVALID_HANDLE_VALUE);

    Store st = Stored();
    ASSERT_TRUE(st.valid) << st.error;
    // D = (100 + 15) / 16 = 7 directory sectors, 93 data sectors; 2 + 0 + 1 + 3 sectors used.
    EXPECT_EQ(st.dirSectors, 7);
    EXPECT_EQ(st.dataSectors, 93u);
    EXPECT_EQ(st.usedA, 6u);
    EXPECT_EQ(st.usedB, 6u);
    EXPECT_EQ(st.nextFree, 6u);
    EXPECT_EQ(st.entryCount, 1u + 2 + 2 + 3);
    ASSERT_EQ(st.files.size(), 4u);
    for (const auto& [name, data] : host) {
      // Looked up with count first, because operator[] would insert an empty file and the
      // zero-length one would then match without being stored.
      ASSERT_TRUE(st.files.count(name)) << name;
      EXPECT_TRUE(st.files[name].data == data) << name;
    }
    const std::map<std::string, std::pair<int, std::vector<std::uint8_t>>> entries = {
        {k10, {1, {}}}, {k12, {2, {0x42}}}, {k41, {2, {0x42}}}, {k42, {3, {0x02, 0x43}}}};
    for (const auto& [name, expected] : entries) {
      EXPECT_EQ(st.files[name].entries, expected.first) << name;
      EXPECT_EQ(st.files[name].entryFirstBytes, expected.second) << name;
    }
    // Files follow each other in directory order; the empty one takes no sector.
    std::uint32_t next = 0;
    for (const auto& name : st.order) {
      EXPECT_EQ(st.files[name].firstSector, next) << name;
      // Sizes round up to whole sectors: 1000 bytes advance by 2, 0 by 0, 512 by 1 and 1500 by 3,
      // six in all.
      next += static_cast<std::uint32_t>((host[name].size() + 511) / 512);
    }

    // The chip's access path: D8 08 inside the area, or WRITE(10) past the visible end, each after
    // a fresh read of the info sector.
    auto trace = drive().trace();
    int hiddenWrites = 0, lbaWrites = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
      const auto& c = trace[i].cdb;
      if (c[0] == 0xD8 && c[1] == 0x08) {
        ++hiddenWrites;
        // D8 08 addresses count from the start of the hidden area, while the WRITE(10) addresses
        // below are drive-wide and start at `visibleEnd`.
        EXPECT_LT(qv::Be32(&c[2]), 100u);
      }
      if (c[0] == 0x2A) {
        ++lbaWrites;
        EXPECT_GE(qv::Be32(&c[2]), visibleEnd);
        EXPECT_LT(qv::Be32(&c[2]), visibleEnd + 100);
        // Guards the `i - 1` below, which would wrap around at the first command.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(trace[i - 1].cdb[0], 0xD4);
      }
    }
    EXPECT_GT(chip == kChip0801 ? lbaWrites : hiddenWrites, 0);
    EXPECT_EQ(chip == kChip0801 ? hiddenWrites : lbaWrites, 0);
  }
}

TEST_F(HiddenFilesTest, EntriesRunAcrossDirectorySectorsUntilTheDirectoryIsFull) {
  // 100 sectors: 7 directory sectors of 16 slots, the header in one: 111 entries. Files with
  // 12-character names take 2 entries each: 55 fit, the 56th would need slot 112.
  MakeDrive(kChip3417, 100);
  for (int i = 0; i < 56; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "file-%03d.dat", i);
    // Every third file is empty, so the 56 files need only 37 of the 93 data sectors and it is the
    // directory that runs out.
    AddFile(name, i % 3 == 0 ? std::vector<std::uint8_t>{} : Bytes(20, i));
  }
  EXPECT_EQ(dlg->WriteHiddenAreaFiles(1), 0);
  EXPECT_EQ(Code(), 100);
  EXPECT_EQ(Secondary(), 2);
  Store st = Stored();
  ASSERT_TRUE(st.valid) << st.error;
  // The refused file leaves no partial entry: 55 x 2 = 110. Which file is refused is not assumed;
  // the loop below checks whichever names were stored.
  EXPECT_EQ(st.entryCount, 110u);
  ASSERT_EQ(st.files.size(), 55u);
  for (const auto& [name, file] : st.files) {
    EXPECT_EQ(file.entries, 2) << name;
    EXPECT_TRUE(file.data == host[name]) << name;
  }
}

TEST_F(HiddenFilesTest, TheLastDataSectorIsNeverUsed) {
  // Of the 93 data sectors 92 can be filled: 47104 bytes fit exactly, and one byte more needs the
  // 93rd and is refused.
  for (std::size_t size : {std::size_t(92) * 512, std::size_t(92) * 512 + 1}) {
    SCOPED_TRACE(size);
    MakeDrive(kChip1109, 100);
    AddFile("FULL.BIN", Bytes(size, 4));
    const bool fits = size <= 92 * 512;
    EXPECT_EQ(dlg->WriteHiddenAreaFiles(1), fits ? 1 : 0);
    EXPECT_EQ(Code(), fits ? 0 : 100);
    EXPECT_EQ(Secondary(), fits ? 0 : 2);
    Store st = Stored();
    ASSERT_TRUE(st.valid) << st.error;
    // A refusal still leaves a valid store, with no file in it and the next free sector at 0.
    EXPECT_EQ(st.files.size(), fits ? 1u : 0u);
    EXPECT_EQ(st.nextFree, fits ? 92u : 0u);
  }
}

TEST_F(HiddenFilesTest, AnEmptyFolderGivesAnEmptyStoreAndNoAreaWritesNothing) {
  MakeDrive(kChip3417, 100);
  EXPECT_EQ(dlg->WriteHiddenAreaFiles(1), 1);
  Store st = Stored();
  ASSERT_TRUE(st.valid) << st.error;
  EXPECT_EQ(st.entryCount, 0u);
  EXPECT_EQ(st.nextFree, 0u);

  // With a hidden size of 0 the step succeeds without a D8 08 write, even though a file is
  // waiting.
  MakeDrive(kChip3417, 0);
  AddFile("A.TXT", Bytes(10, 5));
  EXPECT_EQ(dlg->WriteHiddenAreaFiles(1), 1);
  EXPECT_EQ(Code(), 0);
  EXPECT_TRUE(Traced(0xD8, 0x08).empty());
}

TEST_F(HiddenFilesTest, AnEarlierErrorLeavesTheDriveAlone) {
  MakeDrive(kChip1109, 100);
  AddFile("A.TXT", Bytes(10, 5));
  // Stands for an error of an earlier step. It is set after MakeDrive, which builds a new dialog
  // and its port records.
  dlg->m_ports[1].nErrorCode = 25;
  EXPECT_EQ(dlg->WriteHiddenAreaFiles(1), 0);
  EXPECT_EQ(Code(), 25);
  EXPECT_TRUE(drive().trace().empty());
}

TEST_F(HiddenFilesTest, FailuresGiveCode100WithTheirSecondaryCode) {
  struct Case {
    const char* name;
    std::uint32_t chip;
    int secondary;
    // Called after MakeDrive, since it changes the drive, folder or configuration that MakeDrive
    // has just set up.
    std::function<void()> arrange;
  };
  HiddenFilesTest& t = *this;
  const std::vector<Case> cases = {
      {"size unreadable: info sector read fails", kChip3417, 4, [&t] { t.Fault(0xD4, 0); }},
      {"size unreadable: the port cannot be opened", kChip1109, 4,
       [&t] { std::snprintf(t.dlg->m_ports[1].szDevicePath, 16, "%s", "\\\\?\\usb#none"); }},
      {"store not created: a directory sector write fails", kChip1109, 1, [&t] { t.Fault(0xD8, 3); }},
      {"store not created: the header write fails on 0x31850801", kChip0801, 1, [&t] { t.Fault(0x2A, 7); }},
      {"file not stored: data region full", kChip3417, 2, [&t] { t.AddFile("BIG.BIN", Bytes(93 * 512, 6)); }},
      {"file not stored: a data sector write fails", kChip0801, 2,
       [&t] {
         // 2000 bytes take four data sectors, so the write picked by the fault below falls among
         // the data and not on the nine writes before it.
         t.AddFile("A.BIN", Bytes(2000, 7));
         // 7 directory sectors, the header, the entry sector, then data.
         t.Fault(0x2A, 10);
       }},
      {"file path longer than its 300-byte buffer", kChip1109, 2,
       [&t] {
         // The two names make 300 characters before the temporary folder's path and the separators
         // are added, so the whole path cannot fit.
         fs::path deep = fs::path(t.folder->path()) / std::string(100, 'd');
         fs::create_directories(deep);
         std::ofstream(deep / std::string(200, 'f')) << "x";
         t.dlg->m_config.HIDDEN_PRECOPY_PATH = deep.string().c_str();
       }},
      {"folder cannot be searched", kChip3417, 3, [&t] { t.dlg->m_config.HIDDEN_PRECOPY_PATH = "/nonexistent/folder"; }},
      {"no folder configured", kChip1109, 3, [&t] { t.dlg->m_config.HIDDEN_PRECOPY_PATH = ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog and folder for each case, so a changed path or setting does not carry over to
    // the next one.
    MakeDrive(c.chip, 100);
    c.arrange();
    EXPECT_EQ(dlg->WriteHiddenAreaFiles(1), 0);
    EXPECT_EQ(Code(), 100);
    EXPECT_EQ(Secondary(), c.secondary);
    // The closed handle is required where storing or searching for files failed; for secondary
    // codes 1 and 4 the handle's state is not checked.
    if (c.secondary == 2 || c.secondary == 3) {
      EXPECT_EQ(dlg->m_ports[1].hDevice, INVALID_HANDLE_VALUE);
    }
  }
}

}  // namespace
