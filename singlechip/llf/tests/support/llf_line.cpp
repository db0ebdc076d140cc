/*
 * Builds an emulated machine with one or more drives on it and opens a handle to each, so that
 * format engines can be run as if against real hardware. The JSON description is put together
 * first, then loaded as a world, attached to the test's machine, and only then are the drives
 * found by interface path and opened. The shorter constructors delegate to the last one, and a
 * world that does not load or a drive that does not open is reported by an exception. Capacity
 * sends a command over the same handles the tests use.
 */
#include "singlechip/llf/tests/support/llf_line.h"

#include <stdexcept>

#include "platform/win/kernel_object.h"
#include "singlechip/llf/llf_context.h"

namespace llftest {

nlohmann::json LlfParts() {
  // JSON has no hexadecimal, so the ids are decimal: 236, 218, 16, 149 is EC DA 10 95, the bytes
  // that open the type-0 test entry.
  return nlohmann::json::parse(R"([
    {"name": "LF2G08SLP", "id": [236, 218, 16, 149, 68], "dies": 1, "planes": 1, "blocksPerDie": 2048,
     "pagesPerBlock": 64, "pageSize": 2048, "spareBytes": 64},
    {"name": "LF4G08SLP", "id": [236, 220, 16, 149, 84], "dies": 1, "planes": 1, "blocksPerDie": 4096,
     "pagesPerBlock": 64, "pageSize": 2048, "spareBytes": 64},
    {"name": "LF2G08MLC", "id": [236, 220, 20, 165, 84], "dies": 2, "planes": 1, "blocksPerDie": 1024,
     "pagesPerBlock": 64, "pageSize": 2048, "spareBytes": 64, "cellType": "MLC"},
    {"name": "LF1G08SLC", "id": [236, 241, 0, 149, 64], "dies": 1, "planes": 1, "blocksPerDie": 1024,
     "pagesPerBlock": 64, "pageSize": 2048, "spareBytes": 64},
    {"name": "LF256S", "id": [236, 117, 0, 0, 0], "dies": 1, "planes": 1, "blocksPerDie": 2048,
     "pagesPerBlock": 32, "pageSize": 512, "spareBytes": 16},
    {"name": "LF128S", "id": [236, 120, 0, 0, 0], "dies": 1, "planes": 1, "blocksPerDie": 2048,
     "pagesPerBlock": 16, "pageSize": 512, "spareBytes": 16}
  ])");
}

LlfLine::LlfLine(const nlohmann::json& drive) : LlfLine(std::vector<nlohmann::json>{drive}) {}

LlfLine::LlfLine(const std::vector<nlohmann::json>& drives) : LlfLine(drives, std::string()) {}

LlfLine::LlfLine(const std::vector<nlohmann::json>& drives, const std::string& worldDir) {
  nlohmann::json hubs = nlohmann::json::array();
  for (std::size_t n = 0; n < drives.size(); ++n) {
    // Each hub the root hub of its own host controller.
    if (n % kPortsPerHub == 0)
      hubs.push_back({{"name", "ROOT" + std::to_string(n / kPortsPerHub)},
                      {"hostController", n / kPortsPerHub},
                      {"ports", nlohmann::json::array()}});
    nlohmann::json d = {{"id", "llf" + std::to_string(n + 1)}, {"chipId", "0x0502"}, {"flashPart", "LF2G08SLP"},
                        {"trace", true}, {"traceFile", false}, {"serial", "LLF" + std::to_string(n + 1)}, {"letter", {{"delayMs", 0}}}};
    // The test's keys replace the defaults whole: a "letter" object given here does not merge with
    // the one above.
    for (auto& [k, v] : drives[n].items()) d[k] = v;
    hubs.back()["ports"].push_back({{"drive", d}});
  }
  nlohmann::json controllers = nlohmann::json::array();
  for (std::size_t h = 0; h < hubs.size(); ++h)
    controllers.push_back({{"name", "HC" + std::to_string(h)}, {"rootHubName", "ROOT" + std::to_string(h)}});
  nlohmann::json root = {{"flashParts", LlfParts()}, {"hostControllers", controllers}, {"hubs", hubs}};
  std::string error;
  auto w = emu::World::Load(root, worldDir.empty() ? scope.stateDir() + "/world" : worldDir, error);
  if (!w) throw std::runtime_error(error);
  platform::Machine* m = &scope.machine();
  // The machine belongs to scope, which is declared before world and so is destroyed after it; the
  // pointer the clock keeps stays valid for this object's life.
  w->SetClock([m] { return m->clock().NowMs(); });
  world = std::shared_ptr<emu::World>(std::move(w));
  scope.emulated()->SetWorld(world);
  scope.machine().clock().SetSpeed(50);
  for (std::size_t n = 0; n < drives.size(); ++n) {
    std::string path = scope.emulated()->devices()->InterfacePathOf(drive(int(n) + 1));
    HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("a drive does not open");
    handles_.push_back(h);
  }
}

LlfLine::~LlfLine() {
  // The handles are closed in the body, while scope and world, destroyed after it, still exist.
  for (HANDLE h : handles_) CloseHandle(h);
}

std::optional<std::uint64_t> LlfLine::Capacity(int port) {
  BYTE answer[8] = {};
  if (!LlfPassThrough(handle(port), 0, 0, 0x25, sizeof answer, answer, TRUE, 0, 0, 0)) return std::nullopt;
  // The answer holds the last sector's number, high byte first: 00 04 06 FF is 263935, so 263936
  // sectors. Byte 0 is widened before its shift because 0x80 or more moved up 24 places would
  // reach an int's sign bit.
  std::uint64_t last = std::uint64_t(answer[0]) << 24 | answer[1] << 16 | answer[2] << 8 | answer[3];
  return last + 1;
}

}  // namespace llftest
