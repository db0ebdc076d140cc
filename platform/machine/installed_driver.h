// Which driver this machine's own device installation gives a USB device when it arrives, as
// Windows decides it: the service named by the device's key under Enum\USB in the registry, else
// the service that an INF in the Windows folder's INF folder installs for the device's hardware id.
#pragma once

#include <string>

#include "platform/machine/machine.h"

namespace platform {

// Empty when neither the registry nor an INF names one.
std::string InstalledServiceOf(Machine& machine, USHORT vendorId, USHORT productId, const std::string& instance);

// True when HKLM\SYSTEM\CurrentControlSet\Services\<service> exists.
bool ServiceInstalled(Machine& machine, const std::string& service);

// The service an INF's text installs for a hardware id ("USB\VID_2C5A&PID_7D3B"), or empty: the
// install section of the first model line that lists the id, then the AddService line of that
// section's .Services (or .NT.Services) section. Names compare without regard to case.
std::string InfServiceFor(const std::string& infText, const std::string& hardwareId);

}  // namespace platform
