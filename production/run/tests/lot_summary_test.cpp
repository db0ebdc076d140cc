// The lot summary on its own, without the window: the file name and times from the machine's date
// and time, the file and its copy read back from drive D:, what a write leaves when a folder is
// missing or the disk is full, and a summary that stays unsaved until it is written again.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/block_device.h"
#include "platform/fs/fat_volume.h"
#include "platform/machine/host_fs.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/ui_types.h"
#include "platform/win/files.h"
#include "production/device/handler_protocol.h"
#include "production/device/serial_link.h"
#include "production/run/lot_summary.h"
#include "testing/fat_judges/fat_tools.h"
#include "testing/stepped_clock.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct Box {
  std::string text, caption;
  UINT type;
  bool operator==(const Box&) const = default;
};

void PrintTo(const Box& b, std::ostream* os) { *os << '"' << b.text << "\" \"" << b.caption << "\" " << b.type; }

// 5 March 2008, 14:07:09 (UTC; the machine's offset is 0).
constexpr std::int64_t kAnnounced = 1204726029;

// The head of a named code's line: the label, blanks up to the width, then ":  : Total = ".
std::string Head(const std::string& label, std::size_t width = 42) {
  return label + std::string(width - label.size(), ' ') + ":  : Total = ";
}

// One lot's values in the file's own order.
struct Expected {
  std::string start, end, serialStart, serialEnd;
  int pass = 0, fail = 0;
  std::vector<std::string> codeLines;  // each without its line break
};

std::string SummaryOf(const Expected& e) {
  std::ostringstream text;
  text << std::string(76, '>') << "\r\n"
       << "Program Name : QV4764_SLC_4G\r\n"
       << "Test AP Ver : QV47XX_MRX V2.0.1\r\n"
       << "OP NUM : OP7\r\n"
       << "SUB_Lot : 5050505.2\r\n"
       << "PC NUM : PC3\r\n"
       << "Handler NUM : H5\r\n"
       << "MID/OID(VID/PID) : 2C5A/7D41\r\n"
       << "ROOT(H/W ver) : \r\n"
       << "F/W : C070213A_F070213A\r\n"
       << "FLASH SETTING DATABASE : \r\n"
       << "ISP1 : \r\nISP2 : \r\nISP3 : \r\nISP4 : \r\n"
       << "Card ISP : \r\n"
       << "Controller type : QV4764\r\n"
       << "Flash type : QV29F4G08SLA\r\n"
       << "Card Size : 512 (MB)\r\n"
       << "Start Time : " << e.start << "\r\n"
       << "End Time : " << e.end << "\r\n"
       << "Serial Number(Start) : " << e.serialStart << "\r\n"
       << "Serial Number(End) : " << e.serialEnd << "\r\n"
       << "Lock Password : \r\n"
       << std::string(76, '=') << "\r\n"
       << "Total : " << e.pass + e.fail << "     Pass : " << e.pass << "     Fail : " << e.fail << "\r\n"
       << "\r\n"
       << std::string(76, '=') << "\r\n";
  for (const std::string& line : e.codeLines) text << line << "\r\n";
  text << std::string(76, '<');
  return text.str();
}

class LotSummaryTest : public ::testing::Test {
 protected:
  LotSummaryTest() {
    fs::create_directories(DHost() / "SUM");
    fs::create_directories(DHost() / "summary");
    scoped_.machine().MountDrive('D', std::make_shared<platform::HostFolderFs>(DHost().string()));
    inputs_.configName = "QV4764_SLC_4G";
    inputs_.toolVersion = "QV47XX_MRX V2.0.1";
    inputs_.vid = "2C5A";
    inputs_.pid = "7D41";
    inputs_.codeBankVersion = "C070213A_F070213A";
    inputs_.controllerType = "QV4764";
    inputs_.flashPartNumber = "QV29F4G08SLA";
    inputs_.cardSize = "512";
    inputs_.failures = [this](int code) { return counts_[code & 0xFF]; };
  }
  // The lot fields belong to the handler's reader: no lot of this test stays for the next.
  ~LotSummaryTest() override {
    for (int i = 0; i < kLotFieldCount; ++i) SetLotField(i, "");
  }

  // The machine's local date and time, held there.
  void SetTime(std::int64_t utcSeconds) { scoped_.machine().clock().SetWallStart(utcSeconds * 1000, true); }

  // "@LOT:OP7|<lot>|PC3|H5|" at the announcement's time.
  void Announce(const char* lot = "5050505.2") {
    const char* fields[] = {"OP7", lot, "PC3", "H5"};
    for (int i = 0; i < kLotFieldCount; ++i) SetLotField(i, fields[i]);
    SetTime(kAnnounced);
    summary_.MakeSummaryFileName();
    summary_.StampLotStartTime();
  }

  fs::path DHost() const { return folder_.host() / "ddrive"; }
  static std::string ReadHost(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in a folder of drive D:'s host folder.
  std::vector<std::string> FilesIn(const char* folder) const {
    std::vector<std::string> names;
    if (!fs::exists(DHost() / folder)) return names;
    for (const auto& entry : fs::directory_iterator(DHost() / folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<Box> boxes_;
  platform::ScopedMachine scoped_;
  qvtest::SteppedClock clock_{scoped_.machine().clock()};
  qvtest::TempFolder folder_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  DWORD counts_[256] = {};
  LOT_SUMMARY_INPUTS inputs_;
  CLotSummary summary_{[this](LPCSTR text, LPCSTR caption, UINT type) {
    boxes_.push_back({text, caption, type});
    return IDOK;
  }};
};

constexpr const char* kFile = "5050505.2_2008_03_05_14_07_09.txt";

// The name is the date and time of the announcement; the start and end times are those of their stamps.
TEST_F(LotSummaryTest, TheFileNameAndTimesAreTheMachinesDateAndTime) {
  struct Case {
    std::int64_t utc;
    const char* name;
    const char* stamp;
  };
  const Case cases[] = {
      {1204726029, "2008_03_05_14_07_09.txt", "2008/03/05 14:07:09"},  // 5 March 2008, 14:07:09
      {1574931901, "2019_11_28_09_05_01.txt", "2019/11/28 09:05:01"},  // 28 November 2019, 09:05:01
      {946684800, "2000_01_01_00_00_00.txt", "2000/01/01 00:00:00"},   // 1 January 2000, midnight
      {4102444799, "2099_12_31_23_59_59.txt", "2099/12/31 23:59:59"},  // 31 December 2099, 23:59:59
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTime(c.utc);
    summary_.MakeSummaryFileName();
    summary_.StampLotStartTime();
    EXPECT_EQ(summary_.SummaryFileName(), c.name);
    EXPECT_EQ(summary_.SummaryFileName().size(), 23u);
    EXPECT_EQ(summary_.Record().startTime, c.stamp);
    // The end stamp, 1 h 2 min 3 s later, changes neither the name nor the start.
    SetTime(c.utc + 3723);
    summary_.StampLotEndTime();
    const LOT_RECORD lot = summary_.Record();
    EXPECT_EQ(lot.summaryName, c.name);
    EXPECT_EQ(lot.startTime, c.stamp);
    EXPECT_NE(lot.endTime, c.stamp);
  }
  SetTime(1204726029 + 3723);
  summary_.StampLotEndTime();
  EXPECT_EQ(summary_.Record().endTime, "2008/03/05 15:09:12");
}

// A small lot's file in the layout's order, the copy beside it, and a second write of the lot
// replacing both whole under the same name. Each written summary is followed by a 1 s wait.
TEST_F(LotSummaryTest, AWrittenSummaryHoldsTheLotAndItsCopyIsTheSame) {
  Announce();
  summary_.SetLotSerialRange("SNSTART1", "SNSTART1");
  summary_.SetLotSerialEnd("SNEND9");
  counts_[0] = 5;  // no code 0 line
  counts_[1] = 1;
  counts_[20] = 2;
  counts_[25] = 2;
  counts_[47] = 3;  // no name: the count alone
  counts_[255] = 1;
  inputs_.pass = 4;
  inputs_.fail = 9;
  SetTime(kAnnounced + 4971);  // 15:30:00
  summary_.StampLotEndTime();
  const std::int64_t before = clock_.NowMs();
  ASSERT_TRUE(summary_.WriteLotSummary(inputs_));
  EXPECT_EQ(clock_.NowMs() - before, 1000);
  Expected first{"2008/03/05 14:07:09", "2008/03/05 15:30:00", "SNSTART1", "SNEND9", 4, 9,
                 {Head("01.OPEN_USB_HANDLE_ERROR") + "1", Head("20 MAIN_COPY_FILE_FAIL") + "2",
                  Head("25.READ_WRITE_TEST_ERROR") + "2", "3", Head("255.UNKNOWN_ERROR") + "1"}};
  EXPECT_EQ(ReadHost(DHost() / "SUM" / kFile), SummaryOf(first));
  EXPECT_EQ(ReadHost(DHost() / "summary" / kFile), SummaryOf(first));

  // The next report of the lot: a later end, new totals and serial end, fewer codes.
  std::fill(std::begin(counts_), std::end(counts_), 0);
  counts_[25] = 1;
  inputs_.pass = 5;
  inputs_.fail = 1;
  summary_.SetLotSerialEnd("SNEND10-A-LONG-SERIAL-TEXT-CUT-HERE");
  SetTime(kAnnounced + 4971 + 59);
  summary_.StampLotEndTime();
  ASSERT_TRUE(summary_.WriteLotSummary(inputs_));
  const Expected second{"2008/03/05 14:07:09", "2008/03/05 15:30:59", "SNSTART1", "SNEND10-A-LONG-SERIAL-TEXT-CU",
                        5, 1, {Head("25.READ_WRITE_TEST_ERROR") + "1"}};
  EXPECT_EQ(ReadHost(DHost() / "SUM" / kFile), SummaryOf(second));
  EXPECT_EQ(ReadHost(DHost() / "summary" / kFile), SummaryOf(second));
  EXPECT_EQ(FilesIn("SUM"), std::vector<std::string>{kFile});
  EXPECT_EQ(FilesIn("summary"), std::vector<std::string>{kFile});
  EXPECT_TRUE(boxes_.empty());
}

// Without a lot there is nothing to write; a missing SUM folder or a lot number that would lead out
// of it fails; a missing copy folder does not. Only a written file is followed by the wait.
TEST_F(LotSummaryTest, WhatAWriteLeavesWhenThereIsNoLotOrAFolderIsMissing) {
  struct Case {
    const char* what;
    const char* lot;  // null: no lot announced
    bool sumFolder, copyFolder;
    bool result;
    std::vector<std::string> sum, copy;  // the folders' files afterwards
    std::int64_t waitMs;
  };
  const std::string file = kFile;
  const Case cases[] = {
      {"no lot", nullptr, true, true, true, {}, {}, 0},
      {"no SUM folder", "5050505.2", false, true, false, {}, {}, 0},
      {"no copy folder", "5050505.2", true, false, true, {file}, {}, 1000},
      {"lot number leading out", "..", true, true, false, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(DHost());
    if (c.sumFolder) fs::create_directories(DHost() / "SUM");
    if (c.copyFolder) fs::create_directories(DHost() / "summary");
    if (c.lot) Announce(c.lot);
    const std::int64_t before = clock_.NowMs();
    EXPECT_EQ(summary_.WriteLotSummary(inputs_), c.result);
    EXPECT_EQ(clock_.NowMs() - before, c.waitMs);
    EXPECT_EQ(FilesIn("SUM"), c.sum);
    EXPECT_EQ(FilesIn("summary"), c.copy);
    EXPECT_EQ(fs::exists(DHost()) ? std::distance(fs::directory_iterator(DHost()), fs::directory_iterator()) : 0,
              int(c.sumFolder) + int(c.copyFolder))
        << "a file outside the two folders";
  }
  EXPECT_TRUE(boxes_.empty()) << "the write itself shows nothing";
}

// D: as a small FAT volume made by mkfs.fat: once it is full, the next write fails and the lot's
// earlier file and copy stay as they were, not torn.
TEST_F(LotSummaryTest, AFullDiskFailsTheWriteAndLeavesThePreviousSummary) {
  fattest::TempDir dir;
  const fattest::ImageLayout layout{16, 8192, 1, false, 0, "LOTS"};
  fattest::MakeImage(dir / "d.img", layout);
  auto device = std::make_shared<platform::MemoryBlockDevice>(fattest::ReadHostFile(dir / "d.img"));
  scoped_.machine().MountDrive('D', platform::FatVolume::Create(device));
  ASSERT_TRUE(CreateDirectory("D:\\SUM", nullptr));
  ASSERT_TRUE(CreateDirectory("D:\\summary", nullptr));
  auto read = [](const std::string& path) {
    std::string text;
    HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string("<missing>");
    char buffer[4096];
    for (DWORD got = 1; ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0;) text.append(buffer, got);
    CloseHandle(h);
    return text;
  };

  Announce();
  counts_[25] = 1;
  inputs_.pass = 1;
  inputs_.fail = 1;
  summary_.StampLotEndTime();
  ASSERT_TRUE(summary_.WriteLotSummary(inputs_));
  const std::string path = std::string("D:\\SUM\\") + kFile, copy = std::string("D:\\summary\\") + kFile;
  const std::string written = read(path);
  ASSERT_EQ(written, SummaryOf({"2008/03/05 14:07:09", "2008/03/05 14:07:09", "", "", 1, 1,
                                {Head("25.READ_WRITE_TEST_ERROR") + "1"}}));

  HANDLE fill = CreateFile("D:\\fill.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(fill, INVALID_HANDLE_VALUE);
  const std::vector<char> block(512, 'f');
  for (DWORD put = 512; put == 512;)
    if (!WriteFile(fill, block.data(), 512, &put, nullptr)) break;
  CloseHandle(fill);
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceEx("D:\\", &available, &total, &free));
  ASSERT_EQ(free.QuadPart, 0u);

  counts_[25] = 2;
  inputs_.fail = 2;
  SetTime(kAnnounced + 600);
  summary_.StampLotEndTime();
  const std::int64_t before = clock_.NowMs();
  EXPECT_FALSE(summary_.WriteLotSummary(inputs_));
  EXPECT_EQ(clock_.NowMs(), before) << "no wait after a failed write";
  EXPECT_EQ(read(path), written);
  EXPECT_EQ(read(copy), written);
  EXPECT_TRUE(boxes_.empty());
}

// A failed write is noted and shown once; further failed reports of the same lot are only noted
// until the operator asks for a run, which shows it again; once the summary is written again it is
// saved and nothing more is shown or written.
TEST_F(LotSummaryTest, AnUnsavedSummaryIsShownAndWrittenAgainBeforeTheNextRun) {
  fs::remove_all(DHost() / "SUM");
  Announce();
  const std::string path = std::string("D:\\SUM\\") + kFile;
  const Box shown{" update file(" + path + ") fail ", "Info", MB_OK | MB_ICONERROR};
  auto noted = [&] {
    const auto notes = SerialStatusNotes();
    return std::count_if(notes.begin(), notes.end(), [&](const std::string& n) {
      return n.find("Lot summary not written: " + path) != std::string::npos;
    });
  };
  const auto notedBefore = noted();

  EXPECT_TRUE(summary_.SaveUnsavedLotSummary(inputs_)) << "nothing unsaved yet";
  summary_.ReportLotSummaryWrite(summary_.WriteLotSummary(inputs_));
  EXPECT_TRUE(summary_.Unsaved());
  EXPECT_EQ(boxes_, std::vector<Box>{shown});
  EXPECT_EQ(noted(), notedBefore + 1);
  // The next run's end, still unwritten: noted, not shown again.
  summary_.ReportLotSummaryWrite(summary_.WriteLotSummary(inputs_));
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(noted(), notedBefore + 2);
  // A run asked for while it cannot be written: refused, and shown.
  EXPECT_FALSE(summary_.SaveUnsavedLotSummary(inputs_));
  EXPECT_EQ(boxes_, (std::vector<Box>{shown, shown}));
  EXPECT_TRUE(summary_.Unsaved());

  fs::create_directories(DHost() / "SUM");
  EXPECT_TRUE(summary_.SaveUnsavedLotSummary(inputs_));
  EXPECT_FALSE(summary_.Unsaved());
  EXPECT_EQ(FilesIn("SUM"), std::vector<std::string>{kFile});
  EXPECT_EQ(boxes_.size(), 2u);
  // Saved: nothing is written again, and no wait.
  fs::remove(DHost() / "SUM" / kFile);
  const std::int64_t before = clock_.NowMs();
  EXPECT_TRUE(summary_.SaveUnsavedLotSummary(inputs_));
  EXPECT_EQ(clock_.NowMs(), before);
  EXPECT_TRUE(FilesIn("SUM").empty());
  EXPECT_EQ(noted(), notedBefore + 3);
}

// Only the ".new" files a killed write left go; the summaries stay.
TEST_F(LotSummaryTest, StaleCopiesAreRemovedFromBothFolders) {
  for (const char* folder : {"SUM", "summary"}) {
    std::ofstream(DHost() / folder / "LOT1_2008_03_05_14_07_09.txt") << "kept";
    std::ofstream(DHost() / folder / "LOT1_2008_03_05_14_07_09.txt.new") << "torn";
    std::ofstream(DHost() / folder / "LOT2_2008_03_06_08_00_00.txt.new") << "torn";
  }
  CLotSummary::RemoveStaleSummaryCopies();
  for (const char* folder : {"SUM", "summary"})
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"LOT1_2008_03_05_14_07_09.txt"}) << folder;
}

}  // namespace
