// World files: JSON that describes an emulated machine. This part reads the sections of the
// machine itself ("system", "stateDir", "drives") and hands the whole document to the emulator,
// which reads the hardware sections.
//
//   "system": {"windowsVersion": "2000" | "5.0" | "XP" | "5.1", "language": 2052, "userLanguage": 1033,
//              "computerName": "LINE01", "userName": "ann", "ansiCodePage": 950,
//              "clock": {"start": "2026-12-14T08:00:00", "frozen": false, "speed": 1.0, "utcOffsetMinutes": 480}}
//   "stateDir": "line.state"                 (relative to the world file; default "<world file>.state")
//   "drives": {"C": "root", "D": "data"}     (drive letters on host folders, relative to the world file)
//   "mail": {...}                            (the stand-in mail client and its user's store: platform/mailclient/mail_store.h)
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/machine/emulated_machine.h"

namespace emu {
class World;
}

namespace platform {

// what(): "<file>:<line>:<column>: <problem>" when the file does not parse,
// "<file>: <place>: <problem>" (place a JSON pointer) when a value is wrong.
class WorldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::shared_ptr<EmulatedMachine> LoadWorldFile(const std::string& path);

// The world's drives keep the machine's time, as in a loaded world file: its clock, its waits (in
// real milliseconds a faster machine clock would not shorten them) and the bus timing's microseconds.
void KeepMachineTime(emu::World& world, Machine& machine);

}  // namespace platform
