#include "singlechip/llf/tests/support/llf_line.h"

#include <stdexcept>

#include "platform/win/kernel_object.h"
#include "singlechip/llf/llf_context.h"

namespace llftest {

nlohmann::json LlfParts() {
  return nlohmann::json::parse(R"([
    {"name": "LF2G08SLP", "id": [236, 218, 16, 149, 68], "dies": 1, "planes": 1, "blocksPerDie": 2048,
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

LlfLine::LlfLine(const nlohmann::json& extra) {
  nlohmann::json d = {{"id", "llf"}, {"chipId", "0x0502"}, {"flashPart", "LF2G08SLP"}, {"trace", true},
                      {"serial", "LLF1"}, {"letter", {{"delayMs", 0}}}};
  for (auto& [k, v] : extra.items()) d[k] = v;
  nlohmann::json root = {{"flashParts", LlfParts()}, {"hubs", {{{"name", "ROOT"}, {"ports", {{{"drive", d}}}}}}}};
  std::string error;
  auto w = emu::World::Load(root, scope.stateDir() + "/world", error);
  if (!w) throw std::runtime_error(error);
  platform::Machine* m = &scope.machine();
  w->SetClock([m] { return m->clock().NowMs(); });
  world = std::shared_ptr<emu::World>(std::move(w));
  scope.emulated()->SetWorld(world);
  scope.machine().clock().SetSpeed(50);
  std::string path = scope.emulated()->devices()->InterfacePathOf(drive());
  handle_ = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("the drive does not open");
}

LlfLine::~LlfLine() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

std::optional<std::uint64_t> LlfLine::Capacity() {
  BYTE answer[8] = {};
  if (!LlfPassThrough(handle_, 0, 0, 0x25, sizeof answer, answer, TRUE, 0, 0, 0)) return std::nullopt;
  std::uint64_t last = std::uint64_t(answer[0]) << 24 | answer[1] << 16 | answer[2] << 8 | answer[3];
  return last + 1;
}

}  // namespace llftest
