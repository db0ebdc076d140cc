// The WNASPI32.DLL of a Windows 95/98/ME machine: each disk of the machine is one host adapter with
// the disk at target 0, LUN 0. A request runs in the background and stays pending (SS_PENDING)
// until the disk answers; when it ends its status leaves pending, after which the library touches
// neither the request nor its buffer, and then its event (SRB_EVENT_NOTIFY) is set: the event object
// named at the send, whatever its handle's value names by then. SC_ABORT_SRB ends a pending one at
// once, and the late answer is dropped.
#pragma once

#include <string>
#include <vector>

#include "platform/dev/wnaspi32.h"

namespace platform::aspi {

DWORD GetASPI32SupportInfo();
DWORD SendASPI32Command(LPSRB request);
// The device paths of the host adapters in their order.
std::vector<std::string> AdapterPaths();
// Waits for the requests still running (the library is unloaded).
void Unload();

// One command through the machine's pass-through on a device path; false when it fails or the
// status is not GOOD. timeoutSeconds as the pass-through takes it.
bool PassThrough(const std::string& devicePath, const BYTE (&cdb)[16], BYTE cdbLength, bool dataIn, BYTE* data,
                 DWORD length, ULONG timeoutSeconds, BYTE* scsiStatus = nullptr);

}  // namespace platform::aspi
