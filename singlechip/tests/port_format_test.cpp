// The format, pre-copy and file-test steps of a port on an emulated drive, judged from outside:
// the volume cut from the drive's LBA store passes fsck.fat -n, minfo names its type and label,
// mcopy -s brings back the "PreCopy" tree that diff -r finds equal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>
#include <algorithm>

#include "testing/fat_judges/fat_tools.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_format.h"
#include "singlechip/port_tests.h"
#include "singlechip/res/resources.h"
#include "singlechip/tests/support/sc_line.h"

namespace sctest {
namespace {

namespace fs = std::filesystem;
using fattest::ImageLayout;
using fattest::Quote;
using fattest::TempDir;
using fattest::ToolResult;

constexpr std::uint32_t kSectors = 70000;  // room for FAT16 and FAT32 by the system's tables

// Runs the port steps on port 1 of a dialog that is never shown. The capacity the steps see comes
// from the record's chip figures, 2048 MB, while the emulated medium has just the sectors the test
// asks for, so large capacities can be tested with a small image.
class FormatPort : public ::testing::Test {
 protected:
  // Called by each test with its own drive description, as capacity and faults differ. A failed
  // ASSERT here returns from Start alone and leaves the later members unset, which TearDown allows
  // for.
  void Start(nlohmann::json drive) {
    line = std::make_unique<ScLine>(std::vector<nlohmann::json>{std::move(drive)});
    RegisterMpToolV1Resources();
    dlg = std::make_unique<CMpToolV1Dlg>();
    const char letter = line->LetterOf(1);
    // Without a letter there is no device path to build, and the steps below would fail for the
    // wrong reason.
    ASSERT_NE(letter, 0);
    PORT_RECORD_V1& r = dlg->ports[1];
    r.handle = INVALID_HANDLE_VALUE;
    std::snprintf(r.devicePath, sizeof r.devicePath, "\\\\.\\%c:", letter);
    // 1 chip x 64 pages x 16384 blocks x 2048 bytes: 2048 MB.
    r.flashKind = 12;
    r.chipCount = 1;
    r.pagesPerBlock = 64;
    r.blocksPerChip = 16384;
    dlg->config.formatType = "Auto";
    std::snprintf(dlg->config.label, sizeof dlg->config.label, "QVDISK");
    dlg->config.rwTestType = "File Copy";
    char here[MAX_PATH] = {};
    GetCurrentDirectory(MAX_PATH, here);
    // Some tests change the current directory to a folder inside tmp, so the original is kept for
    // TearDown.
    savedDir = here;
    savedStop = g_stopRequested.load();
    // The flag is normally set while nothing runs; the steps need it cleared to work through to
    // the end.
    g_stopRequested = false;
  }
  void TearDown() override {
    // dlg is null when Start stopped before creating it, and a step may leave the port's handle
    // open or closed, so both are checked.
    if (dlg && dlg->ports[1].handle != INVALID_HANDLE_VALUE) CloseHandle(dlg->ports[1].handle);
    if (!savedDir.empty()) SetCurrentDirectory(savedDir.c_str());
    g_stopRequested = savedStop;
  }
  PORT_RECORD_V1& Port() { return dlg->ports[1]; }
  // The drive's volume as an image file (a blank drive's volume starts at LBA 0).
  std::string Volume(std::uint32_t sectors = kSectors) {
    // Works on a copy of the drive's store, so the outside tools never touch the drive's own file.
    // Each call overwrites the last copy, and one taken before a later step does not show that
    // step's changes.
    const std::string image = tmp / "volume.img";
    fs::copy_file(line->Drive(1)->stateFolder() + "/media.img", image, fs::copy_options::overwrite_existing);
    // Brings the copy to the exact length of the volume, for example 70000 x 512 = 35840000 bytes.
    // sectors must match the drive's capacity.
    fs::resize_file(image, std::uint64_t{sectors} * 512);
    // The tools take the size from shape, so Volume has to run before they are used on the image.
    shape.sectors = sectors;
    return image;
  }
  // Returns the first capture group, or "<missing>", which equals no expected value and so fails
  // the comparison with a readable text.
  static std::string Field(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string("<missing>");
  }
  void ExpectCleanVolume(const std::string& image, const char* type, const char* label) {
    ToolResult fsck = fattest::Fsck(image, shape);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    // Leaving out the first letter catches both "Warning" and "warning"; fsck may print one and
    // still return 0.
    EXPECT_EQ(fsck.output.find("arning"), std::string::npos) << fsck.output;
    ToolResult info = fattest::Mtools("minfo", image, shape, "::");
    // The expected values carry trailing spaces because FAT stores the type in 8 characters and
    // the label in 11, padded with spaces.
    EXPECT_EQ(Field(info.output, R"(disk type="([^"]*)\")"), type) << info.output;
    EXPECT_EQ(Field(info.output, R"(disk label="([^"]*)\")"), label) << info.output;
  }

  std::unique_ptr<ScLine> line;
  std::unique_ptr<CMpToolV1Dlg> dlg;
  TempDir tmp;
  ImageLayout shape;
  std::string savedDir;
  bool savedStop = true;
};

TEST_F(FormatPort, AutoPicksByCapacityLabelsAreCutAndEveryVolumePassesFsck) {
  // One block is 64 x 2048 bytes = 128 KB, so 8 more blocks add 1 MB. Auto takes FAT16 at 2048 MB
  // and FAT32 at 2049 MB, while the last two rows force the type against that choice.
  // "TWELVECHARSX" has 12 characters and loses the last.
  const struct {
    const char* type;
    DWORD blocks;  // 16384: 2048 MB, 16392: 2049 MB
    const char* label;
    const char* fatType;
    const char* shownLabel;
  } rows[] = {
      {"Auto", 16384, "QVDISK", "FAT16   ", "QVDISK     "},
      {"Auto", 16392, "TWELVECHARSX", "FAT32   ", "TWELVECHARS"},
      {"FAT16", 16392, "data", "FAT16   ", "DATA       "},
      {"FAT32", 16384, "", "FAT32   ", "NO NAME    "},
  };
  Start(ScDrive("fmt", {{"capacity", kSectors}}));
  // The same drive is formatted four times, so each volume also has to replace what the one before
  // left on the medium.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.blocks));
    dlg->config.formatType = row.type;
    Port().blocksPerChip = row.blocks;
    std::snprintf(dlg->config.label, sizeof dlg->config.label, "%s", row.label);
    ASSERT_EQ(FormatDriveV1(*dlg, 1), 0);
    EXPECT_EQ(Port().formatResult, 0);
    EXPECT_EQ(Port().errorCode, 0u);
    ExpectCleanVolume(Volume(), row.fatType, row.shownLabel);
  }
}

TEST_F(FormatPort, FailuresAndDeclines) {
  Start(ScDrive("bad", {{"capacity", kSectors},
                        {"faults", {{"commands", {{{"opcode", 0x28}, {"skip", 40}, {"count", 0},
                                                    {"kind", "transport"}}}}}}}));
  // A type the step does not know gives result 2 and error 18, the same pair as the failed read
  // pass below.
  dlg->config.formatType = "NTFS";
  EXPECT_EQ(FormatDriveV1(*dlg, 1), 2);
  EXPECT_EQ(Port().errorCode, 18u);

  // An error left in the record makes the next step decline, so it is cleared before each new
  // case.
  Port().errorCode = 0;
  dlg->config.formatType = "FAT16";
  EXPECT_EQ(FormatDriveV1(*dlg, 1), 2);  // the drive stops answering reads during the read pass
  EXPECT_EQ(Port().errorCode, 18u);

  // Error 18 is still set from the failed pass: the step declines with -2 and keeps the first
  // error.
  EXPECT_EQ(FormatDriveV1(*dlg, 1), -2);
  EXPECT_EQ(Port().formatResult, -2);
  EXPECT_EQ(Port().errorCode, 18u);

  Port().errorCode = 0;
  // With preScanOnly set the step is skipped on purpose, so it returns -1 but records no error.
  dlg->config.preScanOnly = 1;
  EXPECT_EQ(FormatDriveV1(*dlg, 1), -1);
  EXPECT_EQ(Port().errorCode, 0u);
  dlg->config.preScanOnly = 0;

  // The trailing backslash makes this a different path from the one Start built; the step returns
  // 1 with error 17.
  std::snprintf(Port().devicePath, sizeof Port().devicePath, "\\\\.\\E:\\");
  EXPECT_EQ(FormatDriveV1(*dlg, 1), 1);
  EXPECT_EQ(Port().errorCode, 17u);
}

TEST_F(FormatPort, PreCopiedTreeEqualsTheFolderAndIsCounted) {
  Start(ScDrive("pc", {{"capacity", kSectors}}));
  // The copy needs a formatted volume and a formatResult of 0 in the record.
  ASSERT_EQ(FormatDriveV1(*dlg, 1), 0);
  // PreCopyFolder looks for "PreCopy" in the current directory, so this must come before the call.
  ASSERT_TRUE(SetCurrentDirectory(QV_SC_INSTALL));
  ASSERT_EQ(PreCopyFolder(*dlg, 1), 0);
  EXPECT_EQ(Port().errorCode, 0u);

  const std::string source = std::string(QV_SC_INSTALL) + "/PreCopy";
  // find counts the top folder too, just as copiedFolders does, so the two numbers can be compared
  // directly.
  ToolResult dirs = fattest::Run("find " + Quote(source) + " -type d | wc -l");
  ToolResult files = fattest::Run("find " + Quote(source) + " -type f | wc -l");
  EXPECT_EQ(Port().copiedFolders, std::stoul(dirs.output));
  EXPECT_EQ(Port().copiedFiles, std::stoul(files.output));

  const std::string image = Volume();
  ExpectCleanVolume(image, "FAT16   ", "QVDISK     ");
  const std::string out = tmp / "out";
  fs::create_directories(out);
  // '::*' is quoted to keep the shell from expanding it. -s copies subfolders, -n overwrites
  // without asking and -m keeps the file times.
  ToolResult copy = fattest::Mtools("mcopy", image, shape, "-s -n -m '::*' " + Quote(out + "/"));
  ASSERT_EQ(copy.status, 0) << copy.output;
  // diff -r reports files missing on either side as well as different contents, so something extra
  // on the drive fails the test too.
  ToolResult diff = fattest::Run("diff -r " + Quote(source) + " " + Quote(out));
  EXPECT_EQ(diff.status, 0) << diff.output;
}

TEST_F(FormatPort, EmptyMissingOversizedAndLinkedTrees) {
  // 20000 sectors are 10240000 bytes, small enough for the oversized file further down to stay
  // modest.
  Start(ScDrive("pc2", {{"capacity", 20000}}));
  dlg->config.formatType = "FAT16";
  const fs::path work = fs::path(tmp / "work");
  fs::create_directories(work);
  ASSERT_TRUE(SetCurrentDirectory(work.string().c_str()));

  // Missing: 1, the error code untouched.
  ASSERT_EQ(FormatDriveV1(*dlg, 1), 0);
  // A missing folder is not treated as a drive fault, and the port can go on to the next call
  // without clearing anything.
  EXPECT_EQ(PreCopyFolder(*dlg, 1), 1);
  EXPECT_EQ(Port().errorCode, 0u);

  // Empty: done, one folder (the source itself) and no file.
  fs::create_directories(work / "PreCopy");
  EXPECT_EQ(PreCopyFolder(*dlg, 1), 0);
  EXPECT_EQ(Port().copiedFolders, 1u);
  EXPECT_EQ(Port().copiedFiles, 0u);

  // Links are not followed out of the folder.
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "SECRET.TXT") << "not for the drive";
  std::ofstream(work / "PreCopy" / "KEEP.TXT") << "for the drive";
  // One link to a folder and one to a file, since a tree walk can meet and follow either kind.
  fs::create_directory_symlink(outside, work / "PreCopy" / "LINKDIR");
  fs::create_symlink(outside / "SECRET.TXT", work / "PreCopy" / "LINK.TXT");
  EXPECT_EQ(PreCopyFolder(*dlg, 1), 0);
  // Still 1, like the empty tree: the counts start afresh with each call, and the linked folder is
  // not counted.
  EXPECT_EQ(Port().copiedFolders, 1u);
  EXPECT_EQ(Port().copiedFiles, 1u);
  const std::string image = Volume(20000);
  // -/ lists subfolders as well and -b prints bare paths, so a name copied at any depth would be
  // found.
  ToolResult listing = fattest::Mtools("mdir", image, shape, "-/ -b ::");
  EXPECT_NE(listing.output.find("KEEP.TXT"), std::string::npos) << listing.output;
  EXPECT_EQ(listing.output.find("SECRET"), std::string::npos) << listing.output;
  EXPECT_EQ(listing.output.find("LINK"), std::string::npos) << listing.output;

  // Larger than the drive (20000 sectors): 3 and error 20.
  fs::remove(work / "PreCopy" / "LINKDIR");
  fs::remove(work / "PreCopy" / "LINK.TXT");
  {
    // The inner block closes the stream before the file is resized.
    std::ofstream big(work / "PreCopy" / "BIG.BIN", std::ios::binary);
  }
  // 12 << 20 is 12582912 bytes, more than the 10240000 the drive holds. Resizing sets the length
  // without writing the data.
  fs::resize_file(work / "PreCopy" / "BIG.BIN", 12u << 20);
  EXPECT_EQ(PreCopyFolder(*dlg, 1), 3);
  EXPECT_EQ(Port().errorCode, 20u);
  // The error 20 of the previous call is still in the record, so this call declines.
  EXPECT_EQ(PreCopyFolder(*dlg, 1), -2);

  Port().errorCode = 0;
  // With the error cleared, a format that did not end in 0 is enough to stop the copy.
  Port().formatResult = -1;
  EXPECT_EQ(PreCopyFolder(*dlg, 1), -1);
}

TEST_F(FormatPort, FileTestFillsTheFreeSpaceAndLeavesACleanVolume) {
  Start(ScDrive("ft", {{"capacity", kSectors}}));
  ASSERT_EQ(FormatDriveV1(*dlg, 1), 0);
  EXPECT_EQ(FileCopyTest(*dlg, 1), 0);
  EXPECT_EQ(Port().errorCode, 0u);
  const std::string image = Volume();
  ExpectCleanVolume(image, "FAT16   ", "QVDISK     ");
  ToolResult listing = fattest::Mtools("mdir", image, shape, "-b ::");
  // The test file has to be deleted again, or the drive would leave the line with its space
  // filled.
  EXPECT_EQ(listing.output.find("MYFILE"), std::string::npos) << listing.output;
  // The file went through the drive: its pattern lies in the store's data area.
  ToolResult used = fattest::Run("cmp -s -n 512 " + Quote(image) + " /dev/zero; echo $?");
  EXPECT_EQ(used.output, "1\n");
}

TEST_F(FormatPort, FlippedBitInTheFreeAreaGives26) {
  // Sector 50000 of 70000 lies far behind the file system's tables, so format and directory stay
  // intact, and the file that fills the free space covers the flipped bit.
  Start(ScDrive("flip", {{"capacity", kSectors},
                         {"faults", {{"flips", {{{"where", "lba"}, {"address", 50000}, {"byte", 17}, {"bit", 4}}}}}}}));
  ASSERT_EQ(FormatDriveV1(*dlg, 1), 0);
  // The return value just says that the test failed; the cause is in the record, here -4 in
  // rwResult with error 26.
  EXPECT_EQ(FileCopyTest(*dlg, 1), -1);
  EXPECT_EQ(Port().rwResult, -4);
  EXPECT_EQ(Port().errorCode, 26u);
  ToolResult listing = fattest::Mtools("mdir", Volume(), shape, "-b ::");
  // The test file is removed after a failed comparison too.
  EXPECT_EQ(listing.output.find("MYFILE"), std::string::npos) << listing.output;
}

TEST_F(FormatPort, FileTestWriteThatFailsGives26) {
  // The drive stops taking writes once the format is done and the test file is under way.
  Start(ScDrive("wf", {{"capacity", kSectors},
                       {"faults", {{"commands", {{{"opcode", 0x2A}, {"skip", 60}, {"count", 0},
                                                  {"kind", "transport"}}}}}}}));
  // The skip of 60 must be larger than the number of write commands the format needs. If the
  // format came to need more, this line would fail and the skip would have to grow.
  ASSERT_EQ(FormatDriveV1(*dlg, 1), 0);
  EXPECT_EQ(FileCopyTest(*dlg, 1), -1);
  EXPECT_EQ(Port().fileCopyResult, -4);
  EXPECT_EQ(Port().errorCode, 26u);
}

TEST_F(FormatPort, FileTestOnANearlyFullVolumePassesWithAnEmptyFile) {
  Start(ScDrive("full", {{"capacity", 20000}}));
  dlg->config.formatType = "FAT16";
  ASSERT_EQ(FormatDriveV1(*dlg, 1), 0);
  // Skipping the 4 characters of the "\\.\" prefix leaves the letter and colon, and the added
  // backslash makes it a root path.
  const std::string root = std::string(Port().devicePath + 4) + "\\";
  ULARGE_INTEGER freeBytes{};
  ASSERT_TRUE(GetDiskFreeSpaceEx(root.c_str(), &freeBytes, nullptr, nullptr));
  // Leave 100 KiB: 200 sectors, below the test's 256-sector margin.
  HANDLE fill = CreateFile((root + "FILL.BIN").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(fill, INVALID_HANDLE_VALUE);
  std::vector<BYTE> chunk(65536, 0x3C);
  // 100 x 1024 bytes / 512 = 200 sectors stay free. The subtraction is unsigned, so it relies on
  // more than 100 KiB being free, which the fresh volume of nearly 10 MB provides.
  for (std::uint64_t left = freeBytes.QuadPart - 100 * 1024; left > 0;) {
    // The last piece may be shorter than the 64 KB chunk, so the total ends exactly at the target.
    const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(left, chunk.size()));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(fill, chunk.data(), n, &done, nullptr));
    ASSERT_EQ(done, n);
    left -= n;
  }
  // Closed before the test starts, so the file's final size is settled on the volume.
  CloseHandle(fill);
  // With less room than the margin there is nothing to write, and that counts as a pass and not as
  // an error.
  EXPECT_EQ(FileCopyTest(*dlg, 1), 0);
  EXPECT_EQ(Port().errorCode, 0u);
  const std::string image = Volume(20000);
  ToolResult listing = fattest::Mtools("mdir", image, shape, "-b ::");
  EXPECT_NE(listing.output.find("FILL.BIN"), std::string::npos) << listing.output;
  EXPECT_EQ(listing.output.find("MYFILE"), std::string::npos) << listing.output;
  ToolResult fsck = fattest::Fsck(image, shape);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST_F(FormatPort, FileTestDeclines) {
  Start(ScDrive("fd", {{"capacity", kSectors}}));
  // Any type other than "File Copy" is tried here with "Quick Test": the step declines and
  // fileCopyResult says -1.
  dlg->config.rwTestType = "Quick Test";
  EXPECT_EQ(FileCopyTest(*dlg, 1), -1);
  EXPECT_EQ(Port().fileCopyResult, -1);
  dlg->config.rwTestType = "File Copy";
  // An earlier error makes the step decline with -2, and that error must still be there
  // afterwards.
  Port().errorCode = 12;
  EXPECT_EQ(FileCopyTest(*dlg, 1), -2);
  EXPECT_EQ(Port().fileCopyResult, -2);
  EXPECT_EQ(Port().errorCode, 12u);
  Port().errorCode = 0;
  // The record names a letter other than the drive's own. The return value is -1 as for the wrong
  // test type, so fileCopyResult, -3 against -1, tells the two apart.
  std::snprintf(Port().devicePath, sizeof Port().devicePath, "\\\\.\\Y:");
  EXPECT_EQ(FileCopyTest(*dlg, 1), -1);
  EXPECT_EQ(Port().fileCopyResult, -3);
  EXPECT_EQ(Port().errorCode, 15u);
}

}  // namespace
}  // namespace sctest
