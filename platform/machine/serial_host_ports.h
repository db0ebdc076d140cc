// COM ports of the host machine: the setting QV_COM_PORTS maps COM numbers to host ttys,
// "COM1=/dev/ttyUSB0;COM3=/dev/ttyS2" (entries apart by ';' or ',').
#pragma once

#include <string>
#include <vector>

#include "platform/dev/device_registry.h"
#include "platform/dev/serial_port.h"

namespace platform {

struct HostSerialMapping {
  int com = 0;
  std::string path;
};

// The entries of a setting; a malformed entry goes to errors ("entry: problem") and is left out.
std::vector<HostSerialMapping> ParseHostSerialSetting(const std::string& setting, std::vector<std::string>& errors);

// A port over a host tty, opened at each open of the port.
std::shared_ptr<SerialPortSlot> HostTtySlot(Clock& clock, const std::string& path);

// Registers "\\.\COMn" for each entry: an open opens the tty then (raw, 8N1 as the program sets it).
void RegisterHostSerialPorts(Machine& machine, DeviceRegistry& registry, const std::vector<HostSerialMapping>& ports);

}  // namespace platform
