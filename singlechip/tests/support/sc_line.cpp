/*
 * Sets up an emulated machine with one hub of single-chip drives and offers small readers for the
 * files a test checks. The constructor turns the drive entries, mostly made by ScDrive, into a
 * world and installs it on the scoped machine. After that, drives are reached by port number, and
 * waits go through the machine's clock.
 */
#include "singlechip/tests/support/sc_line.h"

#include <fstream>
#include <sstream>

#include "platform/win/kernel_object.h"
#include "testing/emulated_world/world_on_machine.h"

namespace sctest {

// Block, page and size multiply to the capacity: 1024 x 64 x 2048 bytes is 128 MB for the first
// part, 1024 x 32 x 512 is 16 MB for the second.
nlohmann::json FixtureParts() {
  return nlohmann::json::parse(R"([
    {"name": "SC1G08SLC", "id": [236, 241, 0, 149, 64], "dies": 1, "planes": 1, "blocksPerDie": 1024,
     "pagesPerBlock": 64, "pageSize": 2048, "spareBytes": 64},
    {"name": "SC128S", "id": [236, 121, 0, 0, 0], "dies": 1, "planes": 1, "blocksPerDie": 1024,
     "pagesPerBlock": 32, "pageSize": 512, "spareBytes": 16}
  ])");
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tag must be the whole line, apart from a carriage return, which the binary read in Slurp
// leaves in place. An empty line after the tag counts as its value; "(none)" means the tag is
// absent or only comments follow it.
std::string ConfigValue(const std::string& file, const std::string& tag) {
  std::istringstream in(Slurp(file));
  std::string l;
  bool found = false;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!found) {
      found = l == tag;
    } else if (l.rfind("//", 0) != 0) {
      return l;
    }
  }
  return "(none)";
}

nlohmann::json ScDrive(const std::string& id, nlohmann::json extra) {
  nlohmann::json d = {{"id", id},      {"chipId", "0x0502"}, {"flashPart", "SC1G08SLC"},
                      {"trace", true}, {"serial", "SC" + id}, {"letter", {{"delayMs", 0}}}};
  // An extra key replaces the whole default value: a new "letter" object is not merged with the
  // old one.
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

ScLine::ScLine(const std::vector<nlohmann::json>& drives) {
  nlohmann::json ports = nlohmann::json::array();
  // A null entry still takes its place in the list, so the drives after it keep their port
  // numbers.
  for (const auto& d : drives) ports.push_back(d.is_null() ? nlohmann::json(nullptr) : nlohmann::json{{"drive", d}});
  nlohmann::json root = {{"flashParts", FixtureParts()}, {"hubs", {{{"name", "ROOT"}, {"ports", ports}}}}};
  std::string error;
  world = qvtest::InstallWorld(scope, root, error);
  if (!world) throw std::runtime_error(error);
  devices = scope.emulated()->devices();
  scope.machine().clock().SetSpeed(50);
}

ScLine::~ScLine() {
  // This body runs before the members are destroyed, so the handles are closed while the machine
  // still exists.
  for (HANDLE h : opened_) CloseHandle(h);
}

char ScLine::LetterOf(int port) {
  // At most 100 waits of 100 ms, that is 10 seconds of machine time.
  for (int i = 0; i < 100; ++i) {
    if (auto l = devices->LetterOf(Drive(port))) return *l;
    scope.machine().clock().SleepMs(100);
  }
  return 0;
}

HANDLE ScLine::Open(const std::string& path) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  // Recorded handles are closed by the destructor, so a caller must not close them as well.
  if (h != INVALID_HANDLE_VALUE) opened_.push_back(h);
  return h;
}

}  // namespace sctest
