// Command blocks and data from the host are outside input to the controller: no sequence may
// crash it. Input: records of [cdb length, cdb bytes, direction, length (2 bytes), data].
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emulator/drive.h"

namespace {

// The drive's clock. Sleeping only moves it forward, so waits cost no real time.
std::int64_t g_now = 0;

struct TempFolder {
  std::string path;
  TempFolder() {
    std::string t = (std::filesystem::temp_directory_path() / "qvemu-fuzz-cmd-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// One drive serves all inputs, so its state carries over from one to the next. The folder is
// declared first and is therefore destroyed last, after the drive that uses it.
emu::Drive& TheDrive() {
  static TempFolder folder;
  static std::unique_ptr<emu::Drive> drive = [] {
    const std::string& dir = folder.path;
    emu::DriveConfig c;
    c.id = "d";
    c.part = *emu::FindFlashPart(emu::BuiltInFlashParts(), "QV29F4G08SLA");
    emu::FillFlashIds(c);
    std::string error;
    auto d = emu::Drive::Create(c, dir + "/d", error);
    d->SetClock([] { return g_now; });
    d->SetSleep([](std::int64_t ms) { g_now += ms; });
    return d;
  }();
  return *drive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  emu::Drive& drive = TheDrive();
  g_now += 100000;
  // An earlier input may have left the drive absent.
  if (!drive.present()) drive.Plug();
  std::size_t at = 0;
  while (at < size) {
    // Gives command blocks of 0 to 16 bytes, the empty one included.
    std::size_t want = data[at] % 17;
    ++at;
    std::size_t cdbLen = std::min<std::size_t>(want, size - at);
    std::vector<std::uint8_t> cdb(data + at, data + at + cdbLen);
    at += cdbLen;
    if (at + 3 > size) break;
    auto dir = static_cast<qv::ScsiDirection>(data[at] % 3);
    std::size_t len = ((std::size_t(data[at + 1]) << 8) | data[at + 2]) % 40000;
    at += 3;
    std::vector<std::uint8_t> buf(len, 0);
    // When the input runs out, the rest of the buffer stays zero.
    for (std::size_t i = 0; i < len && at + i < size; ++i) buf[i] = data[at + i];
    // Only data sent to the drive uses up input. For other directions the same bytes merely
    // prefill the buffer and are then read again as the next record.
    if (dir == qv::ScsiDirection::Out) at += std::min(len, size - at);
    qv::ScsiRequest q;
    q.cdb = cdb;
    q.direction = dir;
    q.data = buf;
    q.timeoutSeconds = 6;
    drive.Execute(q);
  }
  return 0;
}
