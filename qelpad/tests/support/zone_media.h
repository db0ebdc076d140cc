// The drive's stored sectors as the outside judges see them: zones cut out of media.img into image
// files, the commands the drive received, and files put into the machine's Windows folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/drive.h"

namespace qelpad::test {

// media.img of the drive in a UtilityMachine's state folder.
std::string MediaPath(const std::string& stateDir);
// Copies sectors [firstLba, firstLba + sectors) of the image into outPath (holes stay holes).
void CutSectors(const std::string& image, std::uint64_t firstLba, std::uint64_t sectors, const std::string& outPath);
std::vector<std::uint8_t> ReadSectorsOf(const std::string& image, std::uint64_t lba, std::uint32_t count);

// The LBA and length of each WRITE(10) in the trace, in order, with the vendor commands between.
struct TracedCommand {
  std::uint8_t op = 0, sub = 0;
  std::uint32_t lba = 0, count = 0;  // WRITE(10) and READ(10)
  std::vector<std::uint8_t> data;
};
std::vector<TracedCommand> Commands(const std::vector<emu::TraceEntry>& trace);

// Writes a file into the current machine's Windows folder through the platform.
void PutWindowsFile(const std::string& name, const std::string& content);

}  // namespace qelpad::test
