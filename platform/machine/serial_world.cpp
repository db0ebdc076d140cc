/*
 * Builds emulated COM ports from JSON or from direct calls and takes them down again. A port over
 * a pty keeps one slave descriptor that each open duplicates, while the master goes to the object
 * on the far end; a host line has only a slot. Openers in the device registry lead a program's
 * open to the slot, and a shared hook reaches the handler or board through raw pointers, so
 * teardown clears the hook before it frees them. The mutex guards the port map and is not
 * recursive, so registry calls and teardown happen outside it.
 */
#include "platform/machine/serial_world.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/machine/serial_host_ports.h"
#include "platform/linux/pty_pair.h"
#include "platform/linux/termios_line.h"
#include "platform/machine/emulated_devices.h"
#include "platform/win/last_error.h"

namespace platform {

namespace {

[[noreturn]] void Bad(const std::string& place, const std::string& problem) {
  throw SerialWorldError(place + ": " + problem);
}

// Takes whole numbers and numeric strings alike; a float is refused even when its value is whole,
// so 5.0 fails. The bounds are tested on the long long, before the cast narrows it to int.
int IntOf(const nlohmann::json& v, const std::string& place, int lo, int hi) {
  long long n = 0;
  if (v.is_number_integer()) {
    n = v.get<long long>();
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    errno = 0;
    // Base 0 reads "0x10" as 16 and "010" as 8. errno is cleared first because strtoll sets it on
    // overflow but does not reset it on success. The test for an empty string is needed since ""
    // parses as 0 with nothing left over.
    n = std::strtoll(s.c_str(), &end, 0);
    if (s.empty() || *end || errno) Bad(place, "not a number");
  } else if (v.is_number_float()) {
    Bad(place, "must be a whole number");
  } else {
    Bad(place, "not a number");
  }
  if (n < lo || n > hi) Bad(place, "out of range");
  return static_cast<int>(n);
}

std::string TextOf(const nlohmann::json& v, const std::string& place) {
  if (!v.is_string()) Bad(place, "not a text");
  return v.get<std::string>();
}

emu::LineFault FaultOf(const nlohmann::json& v, const std::string& place) {
  emu::LineFault f;
  if (!emu::ParseLineFault(TextOf(v, place), f)) Bad(place, "unknown fault");
  return f;
}

// The first key that matches, in the order tested here, decides the step, and keys it does not use
// are ignored: {"raw": "A", "expect": "B"} becomes a Raw step. Errors name their spot, as in
// /serial/ports/0/script/2/send.
std::vector<emu::HandlerStep> ScriptOf(const nlohmann::json& v, const std::string& place) {
  if (!v.is_array()) Bad(place, "not a list");
  std::vector<emu::HandlerStep> steps;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto& s = v[i];
    std::string at = place + "/" + std::to_string(i);
    if (!s.is_object()) Bad(at, "not an object");
    emu::HandlerStep step;
    // Has to come before the test for "send" alone, which would match too and drop the "until"
    // text.
    if (s.contains("send") && s.contains("until")) {
      step.kind = emu::HandlerStep::Kind::SendUntil;
      step.text = TextOf(s["send"], at + "/send");
      step.until = TextOf(s["until"], at + "/until");
      if (s.contains("everyMs")) step.everyMs = IntOf(s["everyMs"], at + "/everyMs", 1, 86400000);
      if (s.contains("timeoutMs")) step.timeoutMs = IntOf(s["timeoutMs"], at + "/timeoutMs", 0, 86400000);
    } else if (s.contains("send")) {
      step.kind = emu::HandlerStep::Kind::Send;
      step.text = TextOf(s["send"], at + "/send");
    } else if (s.contains("raw")) {
      step.kind = emu::HandlerStep::Kind::Raw;
      step.text = TextOf(s["raw"], at + "/raw");
    } else if (s.contains("expect")) {
      step.kind = emu::HandlerStep::Kind::Expect;
      step.text = TextOf(s["expect"], at + "/expect");
      if (s.contains("timeoutMs")) step.timeoutMs = IntOf(s["timeoutMs"], at + "/timeoutMs", 0, 86400000);
    } else if (s.contains("expectPrefix")) {
      step.kind = emu::HandlerStep::Kind::ExpectPrefix;
      step.text = TextOf(s["expectPrefix"], at + "/expectPrefix");
      if (s.contains("timeoutMs")) step.timeoutMs = IntOf(s["timeoutMs"], at + "/timeoutMs", 0, 86400000);
    } else if (s.contains("pauseMs")) {
      step.kind = emu::HandlerStep::Kind::Pause;
      // A pause keeps its length in timeoutMs.
      step.timeoutMs = IntOf(s["pauseMs"], at + "/pauseMs", 0, 86400000);
    } else if (s.contains("fault")) {
      step.kind = emu::HandlerStep::Kind::Fault;
      step.fault = FaultOf(s["fault"], at + "/fault");
    } else {
      Bad(at, "needs send, raw, expect, expectPrefix, pauseMs or fault");
    }
    steps.push_back(step);
  }
  return steps;
}

}  // namespace

SerialWorld::SerialWorld(Machine& machine, DeviceRegistry& registry, EmulatedDevices* devices)
    : machine_(machine), registry_(registry), devices_(devices) {}

SerialWorld::~SerialWorld() {
  // The map is emptied under the lock and the ports are then taken down without it, in the same
  // order as in Remove.
  std::map<int, Port> ports;
  {
    std::lock_guard lock(mutex_);
    ports.swap(ports_);
  }
  for (auto& [com, p] : ports) {
    registry_.Remove(PathOf(com));
    if (p.peer) p.peer->Set({}, {});
    p.handler.reset();
    p.board.reset();
    if (p.heldSlave >= 0) ::close(p.heldSlave);
  }
}

std::string SerialWorld::PathOf(int com) { return "\\\\.\\COM" + std::to_string(com); }

// Locks mutex_ itself and again through Remove, so the caller must not hold it. The old port is
// gone before the new opener is registered. The slot is shared by that opener and the map entry.
void SerialWorld::Register(int com, Port port) {
  Remove(com);
  auto slot = port.slot;
  registry_.Add(PathOf(com), [slot](DWORD access, DWORD, DWORD flags, DWORD& err) { return slot->Open(access, flags, err); });
  std::lock_guard lock(mutex_);
  ports_[com] = std::move(port);
}

// The port must already be in the map; for an unknown number this returns and start is dropped.
// Otherwise the path is registered again with an opener that wraps the slot's own open.
void SerialWorld::StartOnFirstOpen(int com, std::function<void()> start) {
  std::shared_ptr<SerialPortSlot> slot;
  {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(com);
    if (it == ports_.end()) return;
    slot = it->second.slot;
  }
  struct Once {
    std::once_flag flag;
    std::function<void()> start;
  };
  // A once_flag cannot be copied, so it sits behind a shared pointer and all copies of the opener
  // use the same one.
  auto once = std::make_shared<Once>();
  once->start = std::move(start);
  registry_.Add(PathOf(com), [slot, once](DWORD access, DWORD, DWORD flags, DWORD& err) {
    auto object = slot->Open(access, flags, err);
    // A failed open does not use up the flag, and neither does a start that throws: the next
    // successful open runs it again. Opens that race on the first success wait here until start
    // has returned.
    if (object) std::call_once(once->flag, [&] { once->start(); });
    return object;
  });
}

// Does nothing for an unknown number. The registry entry goes first, then the hook is cleared,
// because the slot's opener shares the hook and can outlive this port, while the callbacks point
// at the handler or board freed next.
void SerialWorld::Remove(int com) {
  Port old;
  {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(com);
    if (it == ports_.end()) return;
    old = std::move(it->second);
    ports_.erase(it);
  }
  registry_.Remove(PathOf(com));
  if (old.peer) old.peer->Set({}, {});
  old.handler.reset();
  old.board.reset();
  if (old.heldSlave >= 0) ::close(old.heldSlave);
}

// The pty is opened before the old port is touched, so a failure throws and leaves that port as it
// was. The caller receives the master descriptor and has to hand it to an owner.
int SerialWorld::AddPty(int com, std::shared_ptr<SerialPeerHook> peer) {
  linux_tty::PtyPair pty;
  std::string error;
  if (!pty.Open(error)) throw std::runtime_error("COM" + std::to_string(com) + ": " + error);
  Port port;
  port.heldSlave = pty.ReleaseSlave();
  port.peer = peer;
  int held = port.heldSlave;
  port.slot = std::make_shared<SerialPortSlot>(machine_.clock(), [held, peer](std::shared_ptr<SerialModemLines>& lines, DWORD& err) {
    // Each open gets a descriptor of its own, so a program that closes its port leaves the held
    // slave open. With no slave open at all, Linux fails reads on the master with EIO.
    int fd = ::fcntl(held, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      err = ErrnoToWinError(errno);
      return -1;
    }
    lines = std::make_shared<SerialModemLines>();
    lines->peer = peer;
    return fd;
  });
  int master = pty.ReleaseMaster();
  Register(com, std::move(port));
  return master;
}

// The returned pointer is borrowed: the port owns the handler, which dies when the number is
// removed or replaced or the world is destroyed.
emu::AutoHandler* SerialWorld::AddHandler(int com) {
  auto peer = std::make_shared<SerialPeerHook>();
  int master = AddPty(com, peer);
  auto handler = std::make_unique<emu::AutoHandler>(std::make_unique<emu::LineEnd>(master));
  auto* h = handler.get();
  peer->Set([h](SerialPeerHook::Sink sink) { h->Attach(std::move(sink)); },
            [h](const std::string& bytes) { h->Delivered(bytes); });
  std::lock_guard lock(mutex_);
  ports_[com].handler = std::move(handler);
  return h;
}

emu::PowerBoard* SerialWorld::AddPowerBoard(int com, emu::PowerBoardConfig config, std::vector<BoardOutput> outputs,
                                            std::vector<int> hubs) {
  auto peer = std::make_shared<SerialPeerHook>();
  int master = AddPty(com, peer);
  EmulatedDevices* devices = devices_;
  // The board's output number is an index into `outputs`. With [{1, 1}, {1, 2}], output 1 switches
  // port 2 of hub 1, and output 2 is ignored. Without emulated devices the board still runs but
  // switches nothing.
  auto onOutput = [devices, outputs](int output, bool on) {
    if (!devices || output < 0 || output >= static_cast<int>(outputs.size())) return;
    devices->SetPortPower(outputs[static_cast<std::size_t>(output)].hub, outputs[static_cast<std::size_t>(output)].port, on);
  };
  auto onHubs = [devices, hubs](bool on) {
    if (!devices) return;
    for (int h : hubs) devices->SetHubConnected(h, on);
  };
  // The board's waits go through the machine's clock, which must outlive the board.
  Clock* clock = &machine_.clock();
  auto board = std::make_unique<emu::PowerBoard>(std::make_unique<emu::LineEnd>(master), std::move(config), onOutput,
                                                 onHubs, [clock](std::int64_t ms) { clock->SleepMs(ms); });
  auto* b = board.get();
  peer->Set([b](SerialPeerHook::Sink sink) { b->Attach(std::move(sink)); },
            [b](const std::string& bytes) { b->Delivered(bytes); });
  std::lock_guard lock(mutex_);
  ports_[com].board = std::move(board);
  return b;
}

// The handler made here serves as owner of the master end and gets no hook. As a result
// handler(com) is not null for a silent line.
void SerialWorld::AddSilentLine(int com) {
  int master = AddPty(com);
  // Nobody reads the master end; keep it open so the line stays up, and drop it with the port.
  std::lock_guard lock(mutex_);
  ports_[com].handler = std::make_unique<emu::AutoHandler>(std::make_unique<emu::LineEnd>(master));
}

// heldSlave stays -1 and there is no peer, so Remove has nothing to close. The path is not tried
// here, only when a program opens the port.
void SerialWorld::AddHostLine(int com, const std::string& path) {
  Port port;
  port.slot = HostTtySlot(machine_.clock(), path);
  Register(com, std::move(port));
}

// Null for an unknown number or a port without a handler. The lock covers the lookup alone, so the
// caller must not use the pointer across a Remove of that port.
emu::AutoHandler* SerialWorld::handler(int com) {
  std::lock_guard lock(mutex_);
  auto it = ports_.find(com);
  return it == ports_.end() ? nullptr : it->second.handler.get();
}

emu::PowerBoard* SerialWorld::board(int com) {
  std::lock_guard lock(mutex_);
  auto it = ports_.find(com);
  return it == ports_.end() ? nullptr : it->second.board.get();
}

// Entries are built in order, each one checked in full before its port is made. An error in entry
// 2 therefore leaves ports 0 and 1 of the list in place, and a repeated COM number ends up with
// the later entry. An entry without "peer" becomes a silent line.
void SerialWorld::Load(const nlohmann::json& serial, const std::string& stateDir) {
  if (serial.is_null()) return;
  if (!serial.is_object()) Bad("/serial", "not an object");
  if (!serial.contains("ports")) return;
  const auto& ports = serial["ports"];
  if (!ports.is_array()) Bad("/serial/ports", "not a list");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    std::string at = "/serial/ports/" + std::to_string(i);
    const auto& p = ports[i];
    if (!p.is_object()) Bad(at, "not an object");
    if (!p.contains("com")) Bad(at + "/com", "missing");
    int com = IntOf(p["com"], at + "/com", 1, 256);
    std::string peer = p.contains("peer") ? TextOf(p["peer"], at + "/peer") : "none";
    if (peer == "handler") {
      std::vector<emu::HandlerStep> script;
      if (p.contains("script")) script = ScriptOf(p["script"], at + "/script");
      auto* h = AddHandler(com);
      // The handler starts, and writes its transcript, when a program first opens its line: the
      // machine of a program that ends before it listens (a second instance) leaves the line alone.
      std::string transcript = stateDir.empty() ? std::string() : stateDir + "/com" + std::to_string(com) + "-handler.txt";
      // The transcript is set before the script runs so that it is in place for the first step.
      // Moving the script out is fine because this runs once.
      StartOnFirstOpen(com, [h, transcript = std::move(transcript), script = std::move(script)]() mutable {
        if (!transcript.empty()) h->SetTranscript(transcript);
        if (!script.empty()) h->RunScript(std::move(script));
      });
    } else if (peer == "powerBoard") {
      // Settings left out keep the defaults of PowerBoardConfig.
      emu::PowerBoardConfig c;
      if (p.contains("hubCtrlMode")) c.hubCtrlMode = IntOf(p["hubCtrlMode"], at + "/hubCtrlMode", 0, 99);
      if (p.contains("delayMs")) c.delayMs = IntOf(p["delayMs"], at + "/delayMs", 0, 9999);
      if (p.contains("voltage")) c.voltage = IntOf(p["voltage"], at + "/voltage", 0, 9999);
      if (p.contains("fault")) c.fault = FaultOf(p["fault"], at + "/fault");
      if (p.contains("faultAfter")) c.faultAfter = IntOf(p["faultAfter"], at + "/faultAfter", 0, 1000000);
      std::vector<BoardOutput> outputs;
      if (p.contains("outputs")) {
        const auto& o = p["outputs"];
        // Position in the list is the board's output number, so the order matters.
        if (!o.is_array() || o.size() > 16) Bad(at + "/outputs", "not a list of at most 16 outputs");
        for (std::size_t k = 0; k < o.size(); ++k) {
          std::string ok = at + "/outputs/" + std::to_string(k);
          if (!o[k].is_object() || !o[k].contains("hub") || !o[k].contains("port")) Bad(ok, "needs hub and port");
          outputs.push_back({IntOf(o[k]["hub"], ok + "/hub", 0, 15), IntOf(o[k]["port"], ok + "/port", 1, 15)});
        }
      }
      std::vector<int> hubs;
      if (p.contains("hubs")) {
        const auto& h = p["hubs"];
        if (!h.is_array()) Bad(at + "/hubs", "not a list");
        for (std::size_t k = 0; k < h.size(); ++k) hubs.push_back(IntOf(h[k], at + "/hubs/" + std::to_string(k), 0, 15));
      }
      AddPowerBoard(com, c, outputs, hubs);
    } else if (peer == "none") {
      AddSilentLine(com);
    } else if (peer == "host") {
      if (!p.contains("path")) Bad(at + "/path", "missing");
      AddHostLine(com, TextOf(p["path"], at + "/path"));
    } else {
      Bad(at + "/peer", "unknown peer");
    }
  }
}

}  // namespace platform
