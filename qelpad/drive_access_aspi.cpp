// CDriveAccess in ASPI mode (Windows 95, 98 and ME): the drive found through the disk-drive
// devices' hardware keys and the host adapters, and single requests through WNASPI32.
#include <cstring>
#include <vector>

#include "platform/dev/setupapi.h"
#include "platform/dev/setupapi_properties.h"
#include "platform/dev/usb_ioctl.h"
#include "platform/win/registry.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "qelpad/drive_access.h"

namespace {

constexpr DWORD kEventWaitMs = 3000;
constexpr DWORD kAbortPollMs = 4000;
constexpr DWORD kPollMs = 10;

// Reads a text value of at most `size` bytes; empty when missing.
std::vector<BYTE> ReadValue(HKEY key, const char* name, DWORD size) {
  std::vector<BYTE> value(size + 1, 0);
  DWORD length = size;
  if (RegQueryValueEx(key, name, nullptr, nullptr, value.data(), &length) != ERROR_SUCCESS) return {};
  value.resize(length);
  return value;
}

}  // namespace

int CDriveAccess::FindDriveAspi() {
  m_driveLetter = 0;
  HDEVINFO devices = SetupDiGetClassDevs(&GUID_DEVCLASS_DISKDRIVE, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return 0;
  int found = 0;
  bool stop = false;
  for (DWORD index = 0; !found && !stop; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(devices, index, &device)) break;
    std::vector<BYTE> description(64);
    DWORD needed = 0;
    bool described = false;
    while (!described) {
      if (SetupDiGetDeviceRegistryProperty(devices, &device, SPDRP_DEVICEDESC, nullptr, description.data(),
                                           static_cast<DWORD>(description.size()), &needed)) {
        described = true;
      } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > description.size()) {
        description.resize(needed);
      } else {
        break;
      }
    }
    if (!described) {
      if (GetLastError() == ERROR_INVALID_DATA) continue;
      stop = true;
      break;
    }
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) continue;
    const std::vector<BYTE> maker = ReadValue(key, "Manufacturer", 32);
    if (maker.size() >= 7 && std::memcmp(maker.data(), g_makerVendorText, 7) == 0) {
      const std::vector<BYTE> letter = ReadValue(key, "CurrentDriveLetterAssignment", 32);
      const std::vector<BYTE> target = ReadValue(key, "SCSITargetID", 32);
      const std::vector<BYTE> lun = ReadValue(key, "SCSILUN", 32);
      const char driveLetter = letter.empty() ? 0 : static_cast<char>(letter[0]);
      m_scsiTarget = target.empty() ? 0 : static_cast<BYTE>(target[0] - '0');
      m_scsiLun = lun.empty() ? 0 : static_cast<BYTE>(lun[0] - '0');
      const BYTE adapters = static_cast<BYTE>(m_aspiSupportInfo & 0xFF);
      for (BYTE adapter = 0; adapter < adapters; ++adapter) {
        m_hostAdapter = adapter;
        if (IsMakerDrive()) {
          m_driveLetter = driveLetter;
          found = 1;
          break;
        }
      }
    }
    RegCloseKey(key);
  }
  SetupDiDestroyDeviceInfoList(devices);
  if (!found) m_driveLetter = 0;
  return found;
}

BYTE CDriveAccess::AspiStatus() const {
  // The library answers the request on its own thread.
  return __atomic_load_n(&m_aspiRequest.SRB_Status, __ATOMIC_ACQUIRE);
}

int CDriveAccess::SendAspiRequest(const BYTE (&cdb)[10], Direction direction, BYTE* data, DWORD length) {
  if (!m_sendAspiCommand) return 0;
  std::memset(&m_aspiRequest, 0, sizeof m_aspiRequest);
  m_aspiRequest.SRB_Cmd = SC_EXEC_SCSI_CMD;
  m_aspiRequest.SRB_HaId = m_hostAdapter;
  m_aspiRequest.SRB_Target = m_scsiTarget;
  m_aspiRequest.SRB_Lun = m_scsiLun;
  m_aspiRequest.SRB_BufLen = direction == Direction::None ? 0 : length;
  m_aspiRequest.SRB_BufPointer = direction == Direction::None ? nullptr : data;
  m_aspiRequest.SRB_SenseLen = 0;
  m_aspiRequest.SRB_CDBLen = sizeof cdb;
  std::memcpy(m_aspiRequest.CDBByte, cdb, sizeof cdb);
  m_aspiRequest.SRB_Flags = static_cast<BYTE>((direction == Direction::In ? SRB_DIR_IN : SRB_DIR_OUT) | SRB_EVENT_NOTIFY);
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!event) return 0;
  m_aspiRequest.SRB_PostProc = event;
  const int done = WaitAspiRequest(event);
  // The event lives as long as its request.
  CloseHandle(event);
  return done;
}

int CDriveAccess::WaitAspiRequest(HANDLE event) {
  ResetEvent(event);
  m_sendAspiCommand(&m_aspiRequest);
  // A request the drive ended with an error is a failure, so that no caller reports it as done.
  if (AspiStatus() != SS_PENDING) return AspiStatus() == SS_COMP;
  // Only the status ends the request: until it leaves pending the library owns the request block
  // and the caller's buffer. A wake with the status still pending (a stray signal) waits on for the
  // rest of the event's time.
  const DWORD eventStart = GetTickCount();
  for (;;) {
    const DWORD waited = GetTickCount() - eventStart;
    if (waited >= kEventWaitMs) break;
    if (WaitForSingleObject(event, kEventWaitMs - waited) == WAIT_OBJECT_0) ResetEvent(event);
    if (AspiStatus() != SS_PENDING) return AspiStatus() == SS_COMP;
  }
  const DWORD start = GetTickCount();
  for (;;) {
    if (AspiStatus() != SS_PENDING) return AspiStatus() == SS_COMP;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed / 1000 > kEventWaitMs / 1000 + 1) break;
    Sleep(elapsed < kEventWaitMs ? kPollMs : 1000);
  }
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_HaId = m_hostAdapter;
  abort.SRB_ToAbort = &m_aspiRequest;
  m_sendAspiCommand(&abort);
  const DWORD abortStart = GetTickCount();
  while (__atomic_load_n(&abort.SRB_Status, __ATOMIC_ACQUIRE) == SS_PENDING &&
         GetTickCount() - abortStart < kAbortPollMs)
    Sleep(kPollMs);
  return 0;
}
