// The SCSI library of Windows 95, 98 and ME, registered with the machine's libraries.
#include "platform/dev/modules.h"

#include <cstring>

#include "platform/dev/aspi_stand_in.h"
#include "platform/dev/format_ex.h"
#include "platform/machine/machine.h"

namespace {

bool Windows9x() { return platform::Machine::Current().facts().platformId == 1; }

FARPROC AspiExport(const char* name) {
  if (std::strcmp(name, "GetASPI32SupportInfo") == 0)
    return reinterpret_cast<FARPROC>(&platform::aspi::GetASPI32SupportInfo);
  if (std::strcmp(name, "SendASPI32Command") == 0) return reinterpret_cast<FARPROC>(&platform::aspi::SendASPI32Command);
  return nullptr;
}

const platform::LibraryStandIn kAspiLibrary{"WNASPI32.DLL", Windows9x, AspiExport, platform::aspi::Unload};

bool Always() { return true; }

FARPROC FormatExport(const char* name) {
  return std::strcmp(name, "FormatEx") == 0 ? reinterpret_cast<FARPROC>(&platform::FormatEx) : nullptr;
}

// The format service is part of every Windows the machine can be.
const platform::LibraryStandIn kFormatLibrary{"fmifs.dll", Always, FormatExport, nullptr};

}  // namespace

// Named in the library's link options, so that every program linking it keeps this registration.
extern "C" const bool qv_platform_dev_libraries =
    (platform::RegisterLibraryStandIn(kAspiLibrary), platform::RegisterLibraryStandIn(kFormatLibrary), true);
