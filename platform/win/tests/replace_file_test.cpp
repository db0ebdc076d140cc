// Replacing a file whole through program paths: the target ends with the old contents or the new,
// no temporary stays beside it, and a failure says why in the last error as Windows would.
#include "platform/win/replace_file.h"

#include <sys/stat.h>

#include <atomic>
#include <set>

#include "platform/fs/fat_format.h"
#include "platform/fs/fat_volume.h"
#include "platform/win/file_paths.h"
#include "platform/win/tests/file_test_fixture.h"

namespace {

using ReplaceFile = FileFixture;

std::set<std::string> HostNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(ReplaceFile, LeavesTheOldOrTheNewFileAndNoTemporary) {
  struct Case {
    const char* what;
    const char* existing;   // host name under the root made beforehand; nullptr: none
    bool readOnly;          // the existing file is read-only
    const char* target;     // the program path replaced
    bool ok;
    DWORD error;
    const char* contentAt;  // host name that ends with the new bytes on success, the old on failure
  } cases[] = {
      {"a new file", nullptr, false, "T:\\NEW.TXT", true, ERROR_SUCCESS, "NEW.TXT"},
      {"replacing a file", "OLD.TXT", false, "T:\\OLD.TXT", true, ERROR_SUCCESS, "OLD.TXT"},
      {"'/' and '\\' both separate", "sub/Mixed.ini", false, "T:/sub\\Mixed.ini", true, ERROR_SUCCESS,
       "sub/Mixed.ini"},
      {"a name in another case names the same file", "sub/Config.INI", false, "T:\\SUB\\config.ini", true,
       ERROR_SUCCESS, "sub/Config.INI"},
      {"the target's folder is missing", nullptr, false, "T:\\NOPE\\A.TXT", false, ERROR_PATH_NOT_FOUND, nullptr},
      {"a read-only target", "RO.TXT", true, "T:\\RO.TXT", false, ERROR_ACCESS_DENIED, "RO.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ + "/sub");
    if (c.existing) {
      WriteHost(c.existing, "old contents, longer than the new ones");
      if (c.readOnly) ::chmod(Host(c.existing).c_str(), 0444);
    }
    const std::set<std::string> before = HostNames(root_), subBefore = HostNames(root_ + "/sub");

    SetLastError(12345);
    EXPECT_EQ(platform::ReplaceFileContents(c.target, "new") != FALSE, c.ok);
    EXPECT_EQ(GetLastError(), c.error);

    if (c.contentAt) {
      EXPECT_EQ(ReadHost(c.contentAt), c.ok ? "new" : "old contents, longer than the new ones");
    }
    std::set<std::string> after = HostNames(root_);
    if (c.ok && !c.existing && c.contentAt) after.erase(c.contentAt);
    EXPECT_EQ(after, before) << "a temporary or a second spelling stayed";
    EXPECT_EQ(HostNames(root_ + "/sub"), subBefore);
    if (c.readOnly) ::chmod(Host(c.existing).c_str(), 0644);
  }
}

TEST_F(ReplaceFile, FailedFillOrMoveRemovesTheTemporaryAndKeepsItsError) {
  struct Case {
    const char* what;
    bool fillOk;
    const char* target;
    DWORD error;
  } cases[] = {
      {"the fill gives up", false, "T:\\KEEP.TXT", ERROR_HANDLE_DISK_FULL},
      {"the target is a folder", true, "T:\\DIR", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ + "/DIR");
    WriteHost("KEEP.TXT", "kept");
    platform::Replacement how;
    how.temp = "T:\\scratch.$$$";
    std::string filled;
    EXPECT_FALSE(platform::ReplaceFileThrough(
        c.target,
        [&](const std::string& temp) {
          filled = temp;
          HANDLE h = CreateFile(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY, nullptr);
          DWORD done = 0;
          WriteFile(h, "part", 4, &done, nullptr);
          CloseHandle(h);
          if (!c.fillOk) SetLastError(ERROR_HANDLE_DISK_FULL);
          return c.fillOk;
        },
        how));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(filled, how.temp);
    EXPECT_EQ(ReadHost("KEEP.TXT"), "kept");
    EXPECT_EQ(HostNames(root_), (std::set<std::string>{"DIR", "KEEP.TXT"})) << "the read-only temporary stayed";
  }
}

// Every point a crash test may stop at sees the target whole: old or new, never a part.
TEST_F(ReplaceFile, AReaderSeesTheOldOrTheNewFileAtEveryWritePoint) {
  const std::string oldText(50, 'o'), newText(70, 'n');
  WriteHost("STATE.INI", oldText);
  platform::Replacement how;
  how.piece = 16;
  int points = 0;
  bool seenNew = false;
  how.writePoint = [&] {
    ++points;
    const std::string now = ReadHost("STATE.INI");
    if (now == newText) {
      seenNew = true;
    } else {
      EXPECT_EQ(now, oldText) << "at write point " << points;
    }
    EXPECT_TRUE(!seenNew || now == newText) << "the old file came back at write point " << points;
  };
  ASSERT_TRUE(platform::ReplaceFileContents("t:\\state.ini", newText, how));
  EXPECT_EQ(points, 5 + 2);  // 70 bytes in five 16-byte pieces, then before and after the move
  EXPECT_TRUE(seenNew);
  EXPECT_EQ(HostNames(root_), (std::set<std::string>{"STATE.INI"}));
}

// The host's replace for a host folder (file and folder synced): same outcome, no temporary left.
TEST_F(ReplaceFile, HostSyncReplacesAHostFileThroughItsProgramPath) {
  WriteHost("sub/Lot.TXT", "old");
  platform::Replacement how;
  how.hostSync = true;
  ASSERT_TRUE(platform::ReplaceFileContents("T:\\SUB\\lot.txt", "synced", how));
  EXPECT_EQ(ReadHost("sub/Lot.TXT"), "synced");
  EXPECT_EQ(HostNames(root_ + "/sub"), (std::set<std::string>{"Lot.TXT"}));
  EXPECT_FALSE(platform::ReplaceFileContents("T:\\NOPE\\lot.txt", "x", how));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A drive whose writes can be refused, as a write-protected stick refuses them.
class ProtectableDrive : public platform::BlockDevice {
 public:
  explicit ProtectableDrive(std::uint64_t sectors) : memory_(sectors) {}
  bool ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) override {
    return memory_.ReadSectors(lba, count, buffer, err);
  }
  bool WriteSectors(std::uint64_t lba, std::uint32_t count, const void* buffer, DWORD& err) override {
    if (locked) {
      err = ERROR_WRITE_PROTECT;
      return false;
    }
    return memory_.WriteSectors(lba, count, buffer, err);
  }
  std::uint64_t SectorCount() const override { return memory_.SectorCount(); }
  std::atomic<bool> locked{false};

 private:
  platform::MemoryBlockDevice memory_;
};

// On a FAT drive: names are found without regard to case, and a drive that takes no writes keeps the
// old file and leaves nothing beside it.
TEST_F(ReplaceFile, OnAFatDrive) {
  auto drive = std::make_shared<ProtectableDrive>(16384);
  platform::fat::Layout layout;
  DWORD err = 0;
  ASSERT_TRUE(platform::fat::FormatDrive(*drive, {}, [](unsigned) { return true; }, layout, err));
  machine().MountDrive('F', platform::FatVolume::Create(drive));
  ASSERT_TRUE(CreateDirectory("F:\\Lot", nullptr));
  ASSERT_TRUE(platform::ReplaceFileContents("F:\\Lot\\Count.ini", "one"));
  ASSERT_TRUE(platform::ReplaceFileContents("f:/LOT/COUNT.INI", "two"));

  drive->locked = true;
  EXPECT_FALSE(platform::ReplaceFileContents("F:\\LOT\\count.INI", "three"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  drive->locked = false;

  WIN32_FIND_DATA found{};
  HANDLE find = FindFirstFile("F:\\Lot\\*", &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::set<std::string> names;
  do names.insert(found.cFileName);
  while (FindNextFile(find, &found));
  FindClose(find);
  // One entry, in whichever spelling the move gave it.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(platform::LowerAscii(*std::prev(names.end())), "count.ini");
  HANDLE h = CreateFile("F:\\Lot\\Count.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char text[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, text, sizeof text, &got, nullptr));
  CloseHandle(h);
  EXPECT_EQ(std::string(text, got), "two");
}

}  // namespace
