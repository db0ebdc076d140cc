// The COM ports of an emulated machine: each "\\.\COMn" is the slave end of a pseudo-terminal whose
// master end an emulated peer holds (automatic handler, power board), or nobody, or a host tty
// that a real device or an outside program is on.
//
//   "serial": {"ports": [
//     {"com": 1, "peer": "handler", "script": [{"send": "LOCK"}, {"expect": "LOCK_ACK"}]},
//     {"com": 5, "peer": "powerBoard", "hubCtrlMode": 1, "delayMs": 0,
//      "outputs": [{"hub": 1, "port": 1}, ...], "hubs": [1, 2], "fault": "silent", "faultAfter": 10},
//     {"com": 2, "peer": "none"},
//     {"com": 3, "peer": "host", "path": "/dev/ttyUSB0"}]}
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/serial/auto_handler.h"
#include "emulator/serial/power_board.h"
#include "platform/dev/device_registry.h"
#include "platform/dev/serial_port.h"

namespace platform {

class EmulatedDevices;

// A wrong "serial" section: what() is "<JSON pointer>: <problem>".
class SerialWorldError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct BoardOutput {
  int hub = 0;   // index into the world's hubs
  int port = 0;  // 1-based port of that hub
};

class SerialWorld {
 public:
  SerialWorld(Machine& machine, DeviceRegistry& registry, EmulatedDevices* devices);
  ~SerialWorld();
  SerialWorld(const SerialWorld&) = delete;
  SerialWorld& operator=(const SerialWorld&) = delete;

  // Builds the ports of a world's "serial" section; throws SerialWorldError. A handler keeps the
  // transcript of its line in stateDir (when given) as com<n>-handler.txt.
  void Load(const nlohmann::json& serial, const std::string& stateDir = {});

  // Ports made by code (tests). Each replaces what the COM number had.
  emu::AutoHandler* AddHandler(int com);
  emu::PowerBoard* AddPowerBoard(int com, emu::PowerBoardConfig config, std::vector<BoardOutput> outputs,
                                 std::vector<int> hubs);
  // A line with nobody on the far end: it opens, and nothing ever answers.
  void AddSilentLine(int com);
  // A host tty (a serial device or a pty that an outside program holds).
  void AddHostLine(int com, const std::string& path);
  void Remove(int com);

  emu::AutoHandler* handler(int com);
  emu::PowerBoard* board(int com);

 private:
  struct Port {
    int heldSlave = -1;  // keeps the pty's slave side open while no program has the port open
    std::shared_ptr<SerialPortSlot> slot;
    std::shared_ptr<SerialPeerHook> peer;  // the emulated peer, served in the port's writes
    std::unique_ptr<emu::AutoHandler> handler;
    std::unique_ptr<emu::PowerBoard> board;
  };
  static std::string PathOf(int com);
  // A pty for a COM number; returns the master end. The peer on it is served through `peer`.
  int AddPty(int com, std::shared_ptr<SerialPeerHook> peer = nullptr);
  void Register(int com, Port port);
  // Runs start once, when the port is first opened.
  void StartOnFirstOpen(int com, std::function<void()> start);

  Machine& machine_;
  DeviceRegistry& registry_;
  EmulatedDevices* devices_;
  std::mutex mutex_;
  std::map<int, Port> ports_;
};

}  // namespace platform
