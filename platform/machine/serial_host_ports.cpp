/*
 * Turns a text setting into COM ports backed by host ttys. Parsing checks only the text and yields
 * number and path pairs; registration then gives each pair a slot of its own. No tty is touched
 * until a program opens the port, so a missing device shows up as an error of that open.
 */
#include "platform/machine/serial_host_ports.h"

#include <cerrno>
#include <cstdlib>

#include "platform/dev/serial_port.h"
#include "platform/linux/termios_line.h"
#include "platform/win/last_error.h"

namespace platform {

std::vector<HostSerialMapping> ParseHostSerialSetting(const std::string& setting, std::vector<std::string>& errors) {
  std::vector<HostSerialMapping> out;
  std::size_t at = 0;
  // `at` goes one past the size to end the loop. An empty setting and doubled or trailing
  // separators give empty entries, which are skipped.
  while (at <= setting.size()) {
    std::size_t end = setting.find_first_of(";,", at);
    std::string entry = setting.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? setting.size() + 1 : end + 1;
    if (entry.empty()) continue;
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos || entry.size() < 5 || (entry.compare(0, 3, "COM") != 0 && entry.compare(0, 3, "com") != 0)) {
      errors.push_back(entry + ": expected COMn=/dev/tty...");
      continue;
    }
    // The prefix test puts '=' at index 3 or later, so eq - 3 cannot wrap. "COM12=/dev/ttyS0"
    // gives "12"; "COM=/dev/ttyS0" gives an empty number, refused below.
    std::string number = entry.substr(3, eq - 3);
    char* stop = nullptr;
    long com = std::strtol(number.c_str(), &stop, 10);
    if (number.empty() || *stop || com < 1 || com > 256) {
      errors.push_back(entry + ": COM number out of range");
      continue;
    }
    std::string path = entry.substr(eq + 1);
    if (path.empty() || path[0] != '/') {
      errors.push_back(entry + ": the tty must be an absolute path");
      continue;
    }
    out.push_back({static_cast<int>(com), path});
  }
  return out;
}

std::shared_ptr<SerialPortSlot> HostTtySlot(Clock& clock, const std::string& path) {
  return std::make_shared<SerialPortSlot>(clock, [path](std::shared_ptr<SerialModemLines>& lines, DWORD& err) {
    int e = 0;
    int fd = linux_tty::OpenTty(path, e);
    if (fd < 0) {
      err = e == ENOENT ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : ErrnoToWinError(e);
      return -1;
    }
    // A pty has no modem lines: the port keeps them itself then.
    int bits = 0;
    if (!linux_tty::GetModemBits(fd, bits, e)) lines = std::make_shared<SerialModemLines>();
    return fd;
  });
}

void RegisterHostSerialPorts(Machine& machine, DeviceRegistry& registry, const std::vector<HostSerialMapping>& ports) {
  for (const auto& p : ports) {
    auto slot = HostTtySlot(machine.clock(), p.path);
    // The opener holds its own reference to the slot, which keeps it alive after this loop step.
    registry.Add("\\\\.\\COM" + std::to_string(p.com),
                 [slot](DWORD access, DWORD, DWORD flags, DWORD& err) { return slot->Open(access, flags, err); });
  }
}

}  // namespace platform
