// World files are outside input: any bytes must give a world or a "place: problem" error.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "emulator/world.h"

// Bytes that are not JSON are dropped early. A world that fails to load without ": " in its error
// traps, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  struct TempFolder {
    std::string path;
    TempFolder() {
      std::string t = (std::filesystem::temp_directory_path() / "qvemu-fuzz-world-XXXXXX").string();
      path = ::mkdtemp(t.data());
    }
    ~TempFolder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static TempFolder folder;
  const std::string& dir = folder.path;
  auto root = nlohmann::json::parse(data, data + size, nullptr, false);
  if (root.is_discarded()) return 0;
  std::string error;
  auto world = emu::World::Load(root, dir, error);
  if (!world && error.find(": ") == std::string::npos) __builtin_trap();
  // The world goes first, so that nothing still uses the files deleted below. Emptying the folder
  // keeps saved state from reaching the next input.
  world.reset();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
  return 0;
}
