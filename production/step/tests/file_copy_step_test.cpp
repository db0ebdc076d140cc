// The file-copy test step on an emulated drive whose volume mkfs.fat made in the test: how many
// files of which ranges, what stays on the volume after success and failures, and the volume
// checked with fsck.fat afterwards.
#include "production/step/rw_test_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "emulator/drive.h"
#include "emulator/world.h"
#include "testing/fat_judges/fat_tools.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "production/device/port_error_codes.h"
#include "production/device/rw_test_pass.h"
#include "testing/emulated_world/world_on_machine.h"

namespace {

using nlohmann::json;
using PassCall = std::tuple<DWORD, DWORD, int>;  // first, last, kind

// step.rwTestPass checks the arguments of each pass and forwards to filePass, whose default
// records the call and runs the real pass. A test steers or inspects the step by replacing
// filePass after MakeVolume, which builds everything the step needs.
class FileCopyStepTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // ports is still null when an assertion in MakeVolume ended the setup before the table was
    // made.
    if (ports) ports->CloseAllPorts();
  }

  // A drive whose sectors hold a FAT volume of `sectors` with exactly `freeSectors` free clusters of
  // one sector, as fsck.fat counts them.
  void MakeVolume(int fatBits, std::uint32_t sectors, std::uint64_t freeSectors) {
    // The folder name under world matches the drive id "copy" given below, and the image has to be
    // complete before InstallWorld brings the drive up.
    folder = scope.stateDir() + "/world/copy";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/state.json") << json{{"capacitySectors", sectors}}.dump();
    shape.fatBits = fatBits;
    shape.sectors = sectors;
    // With one sector per cluster, free clusters and free sectors are the same number, so a filler
    // of n * 512 bytes takes exactly n of them.
    shape.sectorsPerCluster = 1;
    fattest::MakeImage(Image(), shape);
    const std::uint64_t made = FreeSectors();
    ASSERT_GE(made, freeSectors) << "volume too small";
    // mkfs.fat decides how much room its own tables take, so the surplus is measured and then
    // filled: 1300 free with 1025 wanted would need a filler of 275 sectors.
    if (made > freeSectors) AddFiller(made - freeSectors);
    ASSERT_EQ(FreeSectors(), freeSectors);

    json drive = {{"id", "copy"}, {"serial", "QVCOPY1"}, {"flashPart", "QV29F4G08SLA"}};
    json root = {{"hubs", json::array({{{"name", "ROOT"}, {"ports", json::array({{{"drive", drive}}})}}})}};
    std::string error;
    world = qvtest::InstallWorld(scope, root, error);
    ASSERT_TRUE(world) << error;
    // Machine time stepped until the drive has booted and its volume holds a letter.
    auto letter = scope.emulated()->devices()->LetterOf(world->hubs()[0].ports[0].drive);
    // The limit of 600 steps makes a drive that never gets a letter fail the assertion below
    // instead of looping forever.
    for (int step = 0; !letter && step < 600; ++step) {
      scope.machine().clock().Advance(100);
      letter = scope.emulated()->devices()->LetterOf(world->hubs()[0].ports[0].drive);
    }
    ASSERT_TRUE(letter);
    root_ = std::string(1, *letter) + ":";

    ports = std::make_unique<PORT_TABLE>();
    PORT_RECORD& r = (*ports)[1];
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "\\\\.\\%s", root_.c_str());
    config.RW_TEST_TYPE = "File Copy";
    step.config = &config;
    step.ports = ports.get();
    step.idle = false;
    context.port = &r;
    context.pattern.patternLock = &patternLock;
    context.stopRequest = &stop;
    // This default calls RunRwTestPass directly with pattern 0 and no command object. A test that
    // replaces it without calling it gets neither the recording in calls nor any data in the file.
    filePass = [this](DWORD first, DWORD last, int kind, CFile* file) {
      calls.emplace_back(first, last, kind);
      return RunRwTestPass(first, last, kind, 0, nullptr, file, context);
    };
    // Every pass of the test: the random pattern into or from a file of port 1, no command object.
    step.rwTestPass = [this](DWORD first, DWORD last, int kind, int pattern, CVendorCmd* cmd, int port,
                             CFile* file) {
      EXPECT_EQ(pattern, 0);
      EXPECT_EQ(cmd, nullptr);
      EXPECT_EQ(port, 1);
      EXPECT_NE(file, nullptr);
      // The member is looked up at the time of the call, so a replacement made after MakeVolume
      // takes effect without touching step.rwTestPass.
      return filePass(first, last, kind, file);
    };
  }
  std::string Image() const { return folder + "/media.img"; }
  std::uint64_t FreeSectors() {
    auto r = fattest::Fsck(Image(), shape);
    return fattest::FsckFreeBytes(r.output, 512) / 512;
  }
  void AddFiller(std::uint64_t sectors) {
    const std::string host = folder + "/filler.bin";
    std::filesystem::remove(host);
    { std::ofstream(host, std::ios::binary); }
    // Growing the empty file by its size gives zero bytes without writing them one by one, which
    // matters for the large FAT32 volume.
    std::filesystem::resize_file(host, sectors * 512);
    auto r = fattest::Mtools("mcopy", Image(), shape, fattest::Quote(host) + " ::FILLER.BIN");
    ASSERT_EQ(r.status, 0) << r.output;
    std::filesystem::remove(host);
  }
  // The volume's files as mtools lists them (bare names), after the emulator let go of its store.
  std::string Listing() {
    auto r = fattest::Mtools("mdir", Image(), shape, "-b ::");
    return r.output;
  }
  void ExpectCleanVolume() {
    auto r = fattest::Fsck(Image(), shape);
    EXPECT_EQ(r.status, 0) << r.output;
  }
  bool Exists(int index) {
    // This asks through the drive letter, so it needs the emulated world alive; after
    // world.reset() the tests use Listing on the image instead.
    return GetFileAttributes(TestFileName(root_, index).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Members are destroyed in reverse order, so declaring the machine first keeps it alive until
  // the ports and the world that use it are gone.
  platform::ScopedMachine scope;
  std::string folder, root_;
  fattest::ImageLayout shape;
  std::shared_ptr<emu::World> world;
  std::unique_ptr<PORT_TABLE> ports;
  PRODUCTION_CONFIG config;
  STEP_CONTEXT step;
  std::function<int(DWORD first, DWORD last, int kind, CFile* file)> filePass;
  CSemaphore patternLock{1, 1};
  std::atomic<int> stop{0};
  RW_TEST_PASS_CONTEXT context;
  std::vector<PassCall> calls;
};

TEST_F(FileCopyStepTest, With1025FreeSectorsOneFileOfOneSector) {
  // The step leaves 1024 sectors free, so 1025 is the smallest count that gives a file: 1025 -
  // 1024 = 1 sector, range 0 to 0.
  MakeVolume(12, 1400, 1025);
  std::vector<ULONGLONG> sizes;
  // The default is copied out before filePass is overwritten; calling filePass inside the new
  // function would recurse into itself.
  auto pass = filePass;
  filePass = [&](DWORD first, DWORD last, int kind, CFile* file) {
    const int result = pass(first, last, kind, file);
    // The length is read right after the writing pass, while the file is open, because the step
    // has deleted it by the time it returns.
    if (kind == kPassCompareAll) {
      file->Flush();
      sizes.push_back(file->GetLength());
      EXPECT_EQ(std::string(file->GetFilePath()), root_ + "\\MyFile0.DAT");
    }
    return result;
  };
  EXPECT_EQ(RunFileCopyTest(step, 1), 0);
  EXPECT_EQ(calls, (std::vector<PassCall>{{0, 0, kPassCompareAll}, {0, 0, kPassFileReadCompare}}));
  EXPECT_EQ(sizes, std::vector<ULONGLONG>{512});
  EXPECT_EQ((*ports)[1].hDevice, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Exists(0));
  // The emulator has to let go of its store before mtools and fsck.fat judge the image, and the
  // Exists check above has to come before this.
  world.reset();
  EXPECT_EQ(Listing().find("MYFILE"), std::string::npos) << Listing();
  ExpectCleanVolume();
  EXPECT_EQ(FreeSectors(), 1025u);
}

TEST_F(FileCopyStepTest, FillsTheFreeSpaceThroughTheVolumeAndLeavesItClean) {
  MakeVolume(16, 20000, 12000);
  std::uint64_t freeDuringVerify = 0;
  auto pass = filePass;
  filePass = [&](DWORD first, DWORD last, int kind, CFile* file) {
    if (kind == kPassFileReadCompare) {
      ULARGE_INTEGER toCaller{}, total{}, free{};
      EXPECT_TRUE(GetDiskFreeSpaceEx(root_.c_str(), &toCaller, &total, &free));
      freeDuringVerify = toCaller.QuadPart / 512;
      // mtools finds the written file in the drive's store: the pattern's sector numbers in place.
      const std::string out = folder + "/copied.dat";
      auto r = fattest::Mtools("mcopy", Image(), shape, "-n ::MYFILE0.DAT " + fattest::Quote(out));
      EXPECT_EQ(r.status, 0) << r.output;
      auto bytes = fattest::ReadHostFile(out);
      EXPECT_EQ(bytes.size(), 10976u * 512);
      for (std::uint32_t s : {0u, 129u, 10975u}) {
        // The size check above does not end the test, so a short copy must stop here before the
        // index runs past the buffer.
        if (bytes.size() < (s + 1) * 512) break;
        const BYTE* p = &bytes[std::size_t(s) * 512];
        // Each sector begins with its number in the file, low byte first: 10975 is 0x2ADF, stored
        // as DF 2A 00 00. The top byte is widened to unsigned before its shift so that it cannot
        // overflow an int.
        EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24, s);
      }
    }
    return pass(first, last, kind, file);
  };
  EXPECT_EQ(RunFileCopyTest(step, 1), 0);
  // 12000 - 1024 sectors in one file; 1024 stay free.
  EXPECT_EQ(calls, (std::vector<PassCall>{{0, 10975, kPassCompareAll}, {0, 10975, kPassFileReadCompare}}));
  EXPECT_EQ(freeDuringVerify, 1024u);
  world.reset();
  EXPECT_EQ(Listing().find("MYFILE"), std::string::npos) << Listing();
  ExpectCleanVolume();
  EXPECT_EQ(FreeSectors(), 12000u);
}

TEST_F(FileCopyStepTest, AVerifyDifferenceDeletesTheRestAndFailsWith26) {
  MakeVolume(16, 20000, 12000);
  // One byte of the test file changes after the pattern went in.
  auto pass = filePass;
  filePass = [&](DWORD first, DWORD last, int kind, CFile* file) {
    const int result = pass(first, last, kind, file);
    if (kind == kPassCompareAll) {
      // This is byte 9 of sector 5000, inside the 10976 sectors of the file. It is changed after
      // the writing pass, so only the verifying pass can meet the difference.
      file->Seek(5000 * 512 + 9, CFile::begin);
      const BYTE bad = 0x5A;
      file->Write(&bad, 1);
    }
    return result;
  };
  EXPECT_EQ(RunFileCopyTest(step, 1), COPY_FILE_TEST_ERROR);
  EXPECT_FALSE(Exists(0));
  EXPECT_EQ((*ports)[1].hDevice, INVALID_HANDLE_VALUE);
  world.reset();
  ExpectCleanVolume();
  EXPECT_EQ(FreeSectors(), 12000u);
}

// Two files need 0x400000 + 1025 free sectors; the passes are scripted here, so the files stay
// empty and only their names, ranges and deletion are looked at.
TEST_F(FileCopyStepTest, FileCountAtTheTwoGigabyteBoundaryAndFailuresOfTheSecondFile) {
  // Less the 1024 sectors kept free, 0x400001 remain: the first file takes 0 to 0x3FFFFF, and the
  // second takes the single sector 0x400000, as numbering continues across files.
  MakeVolume(32, 4300000, 0x400000 + 1025);
  std::vector<int> script;
  filePass = [&](DWORD first, DWORD last, int kind, CFile*) {
    calls.emplace_back(first, last, kind);
    // The current call is already in calls, so call n takes script[n - 1], and calls beyond the
    // script pass. In "second differs" the fourth call, the verification of the second file,
    // returns 2.
    return calls.size() <= script.size() ? script[calls.size() - 1] : kPassOk;
  };
  // Both files are written before either is verified. A result of 2 gives code 26 and no file
  // stays; 3 gives 27 and leaves just the file that failed; 4 lets the remaining passes run and
  // ends with 0. After a 2 or 3 no further pass is made, so "first unwritable" has one call and no
  // second file.
  struct Case {
    const char* name;
    std::vector<int> script;
    std::vector<int> kinds;
    int code;
    bool file0, file1;  // left on the volume
  } cases[] = {
      {"pass", {}, {2, 2, 3, 3}, 0, false, false},
      {"second differs", {0, 0, 0, 2}, {2, 2, 3, 3}, 26, false, false},
      {"first differs", {0, 0, 2}, {2, 2, 3}, 26, false, false},
      {"second unreadable", {0, 0, 0, 3}, {2, 2, 3, 3}, 27, false, true},
      {"first unwritable", {3}, {2}, 27, true, false},
      {"stopped", {4, 4, 4, 4}, {2, 2, 3, 3}, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (*ports)[1].nErrorCode = 0;
    script = c.script;
    calls.clear();
    EXPECT_EQ(RunFileCopyTest(step, 1), c.code);
    std::vector<int> kinds;
    for (auto& [first, last, kind] : calls) {
      kinds.push_back(kind);
      const bool second = first == 0x400000;
      EXPECT_EQ(last, second ? 0x400000u : 0x3FFFFFu);
      if (!second) {
        EXPECT_EQ(first, 0u);
      }
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(Exists(0), c.file0);
    EXPECT_EQ(Exists(1), c.file1);
    EXPECT_EQ((*ports)[1].hDevice, INVALID_HANDLE_VALUE);
    // Some rows leave a file behind on purpose, and the next row must start without test files for
    // its Exists checks to mean anything.
    for (int i : {0, 1}) DeleteFile(TestFileName(root_, i).c_str());
  }
  // One sector less free: one file of 0x400000 sectors.
  (*ports)[1].nErrorCode = 0;
  HANDLE f = CreateFile((root_ + "\\PAD.BIN").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  BYTE pad[512] = {};
  DWORD done = 0;
  // These 512 bytes take one cluster, so 0x400000 + 1024 sectors stay free and the second file is
  // no longer needed.
  ASSERT_TRUE(WriteFile(f, pad, sizeof pad, &done, nullptr));
  CloseHandle(f);
  calls.clear();
  script.clear();
  EXPECT_EQ(RunFileCopyTest(step, 1), 0);
  EXPECT_EQ(calls, (std::vector<PassCall>{{0, 0x3FFFFF, 2}, {0, 0x3FFFFF, 3}}));
}

TEST_F(FileCopyStepTest, WhenNothingIsTested) {
  // With 1024 free sectors nothing is left after the reserve. That row still ends with the port
  // open, unlike the others, since the step has to reach the volume to learn its free space.
  MakeVolume(12, 1400, 1024);
  struct Case {
    const char* name;
    std::function<void(STEP_CONTEXT&, PORT_RECORD&)> set;
    int code;
    bool open;  // the port is left open
  } cases[] = {
      {"1024 free sectors", [](auto&, auto&) {}, 0, true},
      {"other letter case", [](auto& s, auto&) { s.config->RW_TEST_TYPE = "File copy"; }, 0, false},
      {"quick test", [](auto& s, auto&) { s.config->RW_TEST_TYPE = "Quick Test"; }, 0, false},
      {"erase good manually", [](auto& s, auto&) { s.eraseGoodManually = true; }, 0, false},
      {"no run", [](auto& s, auto&) { s.idle = true; }, 0, false},
      {"pre-scan only", [](auto& s, auto&) { s.config->preScanOnlyValue = 1; }, 0, false},
      {"earlier error", [](auto&, auto& r) { r.nErrorCode = 41; }, 41, false},
      {"no drive", [](auto&, auto& r) { r.szDevicePath[0] = 0; }, 1, false},
      {"no volume behind the letter", [](auto&, auto& r) { std::strcpy(r.szDevicePath, "\\\\.\\Q:"); }, 1, false},
  };
  // The rows change both the context and the configuration it points to, so both are saved.
  // Assigning config back in place keeps the pointer in step valid.
  const STEP_CONTEXT base = step;
  const PRODUCTION_CONFIG baseConfig = config;
  const std::string path = (*ports)[1].szDevicePath;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row leaves its port open; without this close the next row would find the old
    // handle and fail its check of hDevice.
    ports->ClosePort(1);
    step = base;
    config = baseConfig;
    PORT_RECORD& r = (*ports)[1];
    r.nErrorCode = 0;
    std::strcpy(r.szDevicePath, path.c_str());
    c.set(step, r);
    calls.clear();
    EXPECT_EQ(RunFileCopyTest(step, 1), c.code);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(r.hDevice != INVALID_HANDLE_VALUE, c.open);
  }
}

}  // namespace
