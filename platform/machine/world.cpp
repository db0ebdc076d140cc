/*
 * Turns a JSON world file into an emulated machine. LoadWorldFile parses the text, lets a
 * WorldReader check the machine's own sections on a throwaway machine, and only then creates the
 * state folder and applies the same sections to the real machine. The mail client and, where the
 * emulator's header is present, the hardware world are added last, and the drives are put on the
 * machine's clock. A refusal leaves as a WorldError whose text starts with the path as the caller
 * gave it.
 */
#include "platform/machine/world.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/machine/host_fs.h"
#include "platform/machine/host_machine.h"
#include "platform/machine/machine_select.h"
#include "platform/mailclient/mail_store.h"
#include "platform/win/time_info.h"

#if __has_include("emulator/world.h")
#include "emulator/world.h"
#define QV_HAVE_EMULATOR_WORLD 1
#endif

namespace platform {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class WorldReader {
 public:
  WorldReader(std::string file, fs::path baseDir) : file_(std::move(file)), base_(std::move(baseDir)) {}

  // An empty place stands for the whole document and is written as "/".
  [[noreturn]] void Fail(const std::string& place, const std::string& problem) const {
    throw WorldError(file_ + ": " + (place.empty() ? "/" : place) + ": " + problem);
  }

  // The key must be present: at() would throw the JSON library's own exception and not a
  // WorldError, so callers make sure of it first.
  const json& Object(const json& parent, const char* key, const std::string& place) const {
    const json& v = parent.at(key);
    if (!v.is_object()) Fail(place, "must be an object");
    return v;
  }

  std::int64_t Integer(const json& v, const std::string& place, std::int64_t lo, std::int64_t hi) const {
    if (!v.is_number_integer()) Fail(place, "must be a whole number");
    // A value above INT64_MAX would turn negative in the conversion, so it is held at INT64_MAX.
    // As utcOffsetMinutes, 18446744073709551615 would otherwise be read as -1 and accepted.
    std::int64_t n = v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                         ? INT64_MAX
                         : v.get<std::int64_t>();
    if (n < lo || n > hi) Fail(place, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
    return n;
  }

  std::string String(const json& v, const std::string& place) const {
    if (!v.is_string()) Fail(place, "must be a text");
    return v.get<std::string>();
  }

  fs::path Path(const std::string& p) const {
    fs::path path(p);
    return path.is_absolute() ? path : base_ / path;
  }

  // Called twice for a load, on the probe and on the real machine. The facts are gathered in a
  // copy and set at the end, but the clock is changed on m directly.
  void ReadSystem(const json& root, EmulatedMachine& m) const {
    if (!root.contains("system")) return;
    const json& sys = Object(root, "system", "/system");
    SystemFacts f = m.facts();
    bool userSet = false, acpSet = false;
    for (auto& [key, v] : sys.items()) {
      std::string place = "/system/" + key;
      if (key == "windowsVersion") {
        std::string ver = String(v, place);
        if (ver == "2000" || ver == "5.0") {
          f.majorVersion = 5, f.minorVersion = 0, f.buildNumber = 2195, f.servicePack = "Service Pack 4";
        } else if (ver == "XP" || ver == "5.1") {
          f.majorVersion = 5, f.minorVersion = 1, f.buildNumber = 2600, f.servicePack = "Service Pack 2";
        } else {
          Fail(place, "must be \"2000\", \"5.0\", \"XP\" or \"5.1\"");
        }
      } else if (key == "language") {
        f.systemLanguage = static_cast<LANGID>(Integer(v, place, 1, 0xFFFF));
      } else if (key == "userLanguage") {
        f.userLanguage = static_cast<LANGID>(Integer(v, place, 1, 0xFFFF));
        userSet = true;
      } else if (key == "computerName") {
        std::string name = String(v, place);
        if (name.empty() || name.size() > 15) Fail(place, "must be 1 to 15 characters");
        // unsigned char matters: with a signed char, bytes above 127 would be negative, fall below
        // 0x20 and be refused.
        for (unsigned char c : name)
          if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) Fail(place, "holds a character a computer name cannot have");
        f.computerName = name;
      } else if (key == "userName") {
        std::string name = String(v, place);
        if (name.empty() || name.size() > 256) Fail(place, "must be 1 to 256 characters");
        for (unsigned char c : name)
          if (c < 0x20 || std::strchr("\\/[]:;|=,+*?<>\"", c)) Fail(place, "holds a character a user name cannot have");
        f.userName = name;
      } else if (key == "ansiCodePage") {
        auto cp = Integer(v, place, 0, 65535);
        if (cp != 1252 && cp != 950 && cp != 936) Fail(place, "must be 1252, 950 or 936");
        f.ansiCodePage = static_cast<UINT>(cp);
        acpSet = true;
      } else if (key == "clock") {
        ReadClock(Object(sys, "clock", place), m);
      } else {
        Fail(place, "is not a setting of the system section");
      }
    }
    // Settled after the loop because these values depend on the language, whichever key comes
    // first. Language 2052 alone gives user language 2052 and code page 936.
    if (!userSet) f.userLanguage = f.systemLanguage;
    if (!acpSet) f.ansiCodePage = AnsiCodePageForLanguage(f.systemLanguage);
    m.SetFacts(f);
  }

  // The offset is read first because start is a local time and needs it to become UTC.
  void ReadClock(const json& clock, EmulatedMachine& m) const {
    int offset = 0;
    if (clock.contains("utcOffsetMinutes"))
      offset = static_cast<int>(Integer(clock["utcOffsetMinutes"], "/system/clock/utcOffsetMinutes", -720, 840));
    m.clock().SetUtcOffsetMinutes(offset);
    if (clock.contains("speed")) {
      const json& s = clock["speed"];
      if (!s.is_number()) Fail("/system/clock/speed", "must be a number");
      double speed = s.get<double>();
      if (!(speed >= 0.001 && speed <= 100000)) Fail("/system/clock/speed", "must be from 0.001 to 100000");
      m.clock().SetSpeed(speed);
    }
    bool frozen = false;
    if (clock.contains("frozen")) {
      if (!clock["frozen"].is_boolean()) Fail("/system/clock/frozen", "must be true or false");
      frozen = clock["frozen"].get<bool>();
    }
    for (auto& [key, v] : clock.items())
      if (key != "start" && key != "frozen" && key != "speed" && key != "utcOffsetMinutes")
        Fail("/system/clock/" + key, "is not a setting of the clock");
    if (clock.contains("start")) {
      std::string text = String(clock["start"], "/system/clock/start");
      int y, mo, d, h, mi, s;
      char tail;
      // The seventh conversion must fail: a character left after the seconds makes the count 7.
      // The length test catches short fields, such as 2026-2-3T8:0:0, which %2d would accept.
      if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6 ||
          text.size() != 19)
        Fail("/system/clock/start", "must be a local time written YYYY-MM-DDTHH:MM:SS");
      if (y < 1980 || y > 2099 || !IsValidCivil(y, mo, d, h, mi, s))
        Fail("/system/clock/start", "is not a date and time from 1980 to 2099");
      // For 08:30 at offset 480 the time of day is 30600000 ms, less 28800000 ms for the offset,
      // which leaves 1800000 ms or 00:30 UTC.
      std::int64_t localMs = DaysFromCivil(y, mo, d) * 86400000 + h * 3600000LL + mi * 60000LL + s * 1000LL;
      m.clock().SetWallStart(localMs - offset * 60000LL, frozen);
    } else if (frozen) {
      Fail("/system/clock/frozen", "a frozen clock needs a start");
    }
  }

  void ReadDrives(const json& root, EmulatedMachine& m) const {
    const json& drives = Object(root, "drives", "/drives");
    for (auto& [key, v] : drives.items()) {
      std::string place = "/drives/" + key;
      // A key that is not one character long gives 0, which the range test below refuses.
      char letter = key.size() == 1 ? key[0] : 0;
      if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
      if (letter < 'A' || letter > 'Z') Fail(place, "must be named by one drive letter A to Z");
      fs::path folder = Path(String(v, place));
      std::error_code ec;
      // With the error_code form a path that cannot be examined counts as missing instead of
      // throwing a filesystem_error.
      if (!fs::is_directory(folder, ec)) Fail(place, "the folder " + folder.string() + " does not exist");
      m.MountDrive(letter, std::make_shared<HostFolderFs>(fs::weakly_canonical(folder, ec).string()));
    }
  }

 private:
  std::string file_;
  fs::path base_;
};

// nlohmann's message is "[json.exception.parse_error.101] parse error at line 1, column 2: <problem>".
std::string ParseProblem(const std::string& what) {
  auto at = what.find("parse error");
  if (at != std::string::npos) {
    // The search starts at "parse error", so the text kept is what follows the line and column.
    auto colon = what.find(": ", at);
    if (colon != std::string::npos) return what.substr(colon + 2);
  }
  return what;
}

// The process's working folder in the world's drive letters: on the drive whose host folder holds
// it, else the root of C: when the world maps C: elsewhere.
void PlaceCurrentDirectory(EmulatedMachine& m) {
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  char best = 0;
  std::string bestRest;
  std::size_t bestLen = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto drive = m.Drive(letter);
    std::string root = drive ? drive->HostRoot() : std::string();
    if (root.empty()) continue;
    // The slash keeps a drive on /a/b from claiming /a/bc. A root of "/" has one already.
    std::string prefix = root == "/" ? root : root + "/";
    if (cwd != root && cwd.rfind(prefix, 0) != 0) continue;
    // Among nested folders the longest root wins; on equal length the earlier letter stays.
    if (best && root.size() <= bestLen) continue;
    best = letter;
    bestLen = root.size();
    // With C: on /w/root and the process in /w/root/work/install, the rest is work/install and the
    // machine's folder becomes C:\work\install.
    bestRest = cwd == root ? std::string() : cwd.substr(prefix.size());
  }
  if (best) {
    for (char& c : bestRest)
      if (c == '/') c = '\\';
    m.SetCurrentDirectoryPath(std::string(1, best) + ":\\" + bestRest);
  } else if (m.Drive('C')) {
    m.SetCurrentDirectoryPath("C:\\");
  }
}

}  // namespace

// The functions hold a plain pointer, so the machine must outlive the world's use of them.
// LoadWorldFile gives the machine shared ownership of the world, and a shared pointer back could
// keep both alive for good.
void KeepMachineTime(emu::World& world, Machine& machine) {
  Machine* m = &machine;
  world.SetClock([m] { return m->clock().NowMs(); });
  world.SetSleep([m](std::int64_t ms) { m->clock().SleepMs(ms); });
  world.SetBusClock([m] { return m->clock().NowUs(); }, [m](std::int64_t us) { m->clock().SleepUs(us); });
}

std::shared_ptr<EmulatedMachine> LoadWorldFile(const std::string& path) {
  std::error_code folderError;
  if (fs::is_directory(path, folderError)) throw WorldError(path + ": is a folder, not a world file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw WorldError(path + ": cannot read the world file: " + std::strerror(errno));
  std::stringstream ss;
  // An empty file adds nothing here and reaches the parser as empty text, which is refused at 1:1.
  ss << in.rdbuf();
  if (in.bad()) throw WorldError(path + ": cannot read the world file: " + std::strerror(errno));
  std::string text = ss.str();

  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    std::size_t pos = e.byte == 0 ? 0 : std::min<std::size_t>(e.byte - 1, text.size());
    std::size_t line = 1, lineStart = 0;
    for (std::size_t i = 0; i < pos; ++i)
      if (text[i] == '\n') ++line, lineStart = i + 1;
    std::size_t column = pos - lineStart + 1;
    throw WorldError(path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + ParseProblem(e.what()));
  }

  fs::path worldPath = fs::absolute(path);
  WorldReader reader(path, worldPath.parent_path());
  if (!root.is_object()) reader.Fail("", "a world must be a JSON object");

  // Check the machine's sections before anything is created on disk.
  {
    EmulatedMachine probe("");
    reader.ReadSystem(root, probe);
    if (root.contains("drives")) reader.ReadDrives(root, probe);
  }

  std::string stateDir = worldPath.string() + ".state";
  if (root.contains("stateDir")) {
    std::string s = reader.String(root["stateDir"], "/stateDir");
    if (s.empty()) reader.Fail("/stateDir", "must name a folder");
    stateDir = reader.Path(s).string();
  }
  std::error_code ec;
  fs::create_directories(stateDir, ec);
  // The error from create_directories is not looked at; whether the folder is there afterwards
  // decides, so an existing one is fine.
  if (!fs::is_directory(stateDir, ec)) reader.Fail("/stateDir", "cannot create the folder " + stateDir);

  std::shared_ptr<EmulatedMachine> machine;
  try {
    machine = std::make_shared<EmulatedMachine>(stateDir);
  } catch (const std::exception& e) {
    throw WorldError(path + ": /stateDir: " + e.what());
  }
  reader.ReadSystem(root, *machine);
  // Follows ReadSystem so that the computer name from the world is already set.
  WriteComputerNameKey(*machine);
  if (root.contains("drives")) {
    reader.ReadDrives(root, *machine);
    PlaceCurrentDirectory(*machine);
  }

  if (root.contains("mail")) {
    try {
      mailclient::Install(*machine, root["mail"], stateDir);
    } catch (const mailclient::SeedError& e) {
      throw WorldError(path + ": /mail: " + e.what());
    }
  }

#ifdef QV_HAVE_EMULATOR_WORLD
  std::string error;
  std::unique_ptr<emu::World> world;
  try {
    // Load reports failure in two ways, by an exception or by a null result with a text that may
    // be empty; both become a WorldError.
    world = emu::World::Load(root, stateDir, error);
  } catch (const std::exception& e) {
    throw WorldError(path + ": " + e.what());
  }
  if (!world) throw WorldError(path + ": " + (error.empty() ? std::string("the world cannot be built") : error));
  // The drives keep time by the machine's clock, so a sped-up world runs its hardware faster too.
  KeepMachineTime(*world, *machine);
  try {
    // A WorldError from SetWorld is caught and thrown again with the path put in front.
    machine->SetWorld(std::shared_ptr<emu::World>(std::move(world)));
  } catch (const WorldError& e) {
    throw WorldError(path + ": " + e.what());
  }
#endif
  return machine;
}

}  // namespace platform
