// Info-sector faults (a byte read back differently) and the trace's view of the USB parameter
// block: the private-area passwords it carries never reach the trace.
#include "emulator/drive.h"

namespace emu {

void Drive::ApplyInfoFlips(unsigned index, std::uint8_t* sector) const {
  for (const auto& f : faults_.flips)
    if (f.where == BitFlip::Where::Info && f.address == index && f.byte < 512)
      sector[f.byte] ^= static_cast<std::uint8_t>(1u << (f.bit & 7));
}

void Drive::RedactInfoWrite(TraceEntry& entry) const {
  if (entry.cdb.size() < 6 || entry.cdb[0] != 0xD3 || entry.data.size() < 512) return;
  const unsigned index = entry.cdb[5];
  const bool usbBlock = (config_.platform() == 0x3185 && index == 16) || (config_.platform() == 0x3417 && index == 1);
  // Layouts with a LUN table (tags 06 F9 and 05 FA) hold LUN0's password at 129 and LUN1's at 177.
  if (!usbBlock || !((entry.data[0] == 0x06 && entry.data[1] == 0xF9) || (entry.data[0] == 0x05 && entry.data[1] == 0xFA)))
    return;
  for (std::size_t at : {std::size_t(129), std::size_t(177)})
    for (std::size_t i = 0; i < 16; ++i) entry.data[at + i] = '*';
}

}  // namespace emu
