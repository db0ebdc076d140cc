// The format service as programs reach it: "fmifs.dll" by name, "FormatEx" by name, a drive root,
// progress calls and one done call carrying the outcome.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/format_ex.h"
#include "platform/dev/modules.h"
#include "platform/fs/fat_volume.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"

namespace {

// What one formatEx call reported back. outcome starts at -1, so a run in which no done call came
// cannot be taken for a failure (0) or a success (1).
struct Calls {
  std::vector<DWORD> progress;
  int done = 0;
  int outcome = -1;
};
// The callback has no parameter for the caller's own data, so Record finds its target through this
// pointer. Run sets it just for the length of one formatEx call; a callback on another thread
// would see null.
thread_local Calls* g_calls = nullptr;

// The type behind argument depends on the command: a DWORD for progress, a single byte for the
// outcome of done. Other commands are ignored.
BOOL Record(int command, DWORD, void* argument) {
  if (command == kFmifsProgress) g_calls->progress.push_back(*static_cast<DWORD*>(argument));
  if (command == kFmifsDone) {
    ++g_calls->done;
    g_calls->outcome = *static_cast<unsigned char*>(argument);
  }
  return TRUE;
}

class FormatService : public ::testing::Test {
 protected:
  void SetUp() override {
    disk = std::make_shared<platform::MemoryBlockDevice>(60000);
    volume = platform::FatVolume::Create(disk);
    scope.machine().MountDrive('Q', volume);
    HMODULE lib = LoadLibrary("fmifs.dll");
    ASSERT_NE(lib, nullptr);
    formatEx = reinterpret_cast<PFORMATEX>(GetProcAddress(lib, "FormatEx"));
    ASSERT_NE(formatEx, nullptr);
    EXPECT_EQ(GetProcAddress(lib, "Format"), nullptr);
    // The tests call formatEx after this release, so the pointer has to stay usable without the
    // handle.
    FreeLibrary(lib);
  }
  Calls Run(const char16_t* root, const char16_t* fs, const char16_t* label) {
    Calls calls;
    g_calls = &calls;
    formatEx(root, kFmifsRemovable, fs, label, FALSE, 0, Record);
    g_calls = nullptr;
    return calls;
  }

  platform::ScopedMachine scope;
  std::shared_ptr<platform::MemoryBlockDevice> disk;
  std::shared_ptr<platform::FatVolume> volume;
  PFORMATEX formatEx = nullptr;
};

TEST_F(FormatService, FormatsTheLettersVolumeAndTheFileSystemSeesIt) {
  // Files written before the format are gone after it; the volume answers with the new label.
  Calls first = Run(u"Q:\\", u"FAT32", u"FIRST");
  ASSERT_EQ(first.outcome, 0);  // 30 MB is too small for FAT32 in the system's tables
  Calls c = Run(u"Q:\\", u"FAT", u"NEWLABEL");
  EXPECT_EQ(c.done, 1);
  EXPECT_EQ(c.outcome, 1);
  // back() on an empty vector is undefined, so the test must stop here if no progress came.
  ASSERT_FALSE(c.progress.empty());
  EXPECT_EQ(c.progress.back(), 100u);
  HANDLE f = CreateFile("Q:\\A.TXT", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);

  // The lower-case letter must reach the same volume. A.TXT was created after the previous format,
  // so its absence below shows that this one emptied the volume.
  c = Run(u"q:\\", u"FAT", u"AGAIN");
  EXPECT_EQ(c.outcome, 1);
  EXPECT_EQ(GetFileAttributes("Q:\\A.TXT"), INVALID_FILE_ATTRIBUTES);
  std::string label, fsName;
  DWORD serial = 0, maxLen = 0, flags = 0, err = 0;
  ASSERT_TRUE(volume->VolumeInformation(label, serial, fsName, maxLen, flags, err));
  EXPECT_EQ(label, "AGAIN");
  EXPECT_EQ(fsName, "FAT");
}

TEST_F(FormatService, NtfsUnknownLettersAndBadRootsReportFailureOnce) {
  const struct {
    const char16_t* root;
    const char16_t* fs;
  } rows[] = {{u"Q:\\", u"NTFS"}, {u"Q:\\", u"exFAT"}, {u"R:\\", u"FAT"}, {u"", u"FAT"}, {u"1:\\", u"FAT"}};
  for (const auto& r : rows) {
    Calls c = Run(r.root, r.fs, u"L");
    EXPECT_EQ(c.done, 1);
    EXPECT_EQ(c.outcome, 0);
  }
  // Nothing was written to the drive.
  for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(disk->Data()[i], 0) << i;
}

TEST(FormatServiceModule, ComesFromNoFileOnlyByItsName) {
  platform::ScopedMachine scope;
  // The name matches in any case and without its extension.
  EXPECT_NE(LoadLibrary("FMIFS"), nullptr);
  EXPECT_NE(LoadLibrary("C:\\anywhere\\fmifs.dll"), nullptr);  // a path names the built-in library
  SetLastError(0);
  EXPECT_EQ(LoadLibrary("fmifs2.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
