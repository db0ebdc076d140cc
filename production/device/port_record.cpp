/*
 * Builds, resets and tears down the port, log file and code-swap records, and opens and closes
 * port handles. PORT_TABLE zeroes its raw storage, constructs the records in place and resets
 * them; after that OpenPort opens a handle on first need and ClosePort marks it closed again.
 */
#include "production/device/port_record.h"

#include <cstring>

void ConstructPortRecord(void* storage) {
  // Default-initialisation: only the text string is built.
  new (storage) PORT_RECORD;
}

void TeardownPortRecord(PORT_RECORD* record) { record->~PORT_RECORD(); }

// Only marks the handle closed without closing it, so a port that is open must go through
// ClosePort first.
void ResetPortRecord(PORT_RECORD& record) {
  record.hDevice = INVALID_HANDLE_VALUE;
  record.nErrorCode = 0;
  record.nSecondaryCode = 0;
  record.dwVolumeStart = 0;
  record.szDevicePath[0] = '\0';
}

PORT_TABLE::PORT_TABLE() {
  // Has to come before construction, as zeroing afterwards would wipe the CString already built in
  // each record.
  std::memset(storage_, 0, sizeof storage_);
  for (int i = 0; i < kPortRecordCount; ++i) ConstructPortRecord(storage_ + i * sizeof(PORT_RECORD));
  // A zeroed handle differs from INVALID_HANDLE_VALUE, so without this reset OpenPort would take
  // every port for open.
  ResetAll();
}

// Destroys the records but closes no handle; that is left to ClosePort or CloseAllPorts
// beforehand.
PORT_TABLE::~PORT_TABLE() {
  for (int i = 0; i < kPortRecordCount; ++i) TeardownPortRecord(&records()[i]);
}

void PORT_TABLE::ResetAll() {
  for (int i = 0; i < kPortRecordCount; ++i) ResetPortRecord(records()[i]);
}

bool PORT_TABLE::OpenPort(int port) {
  if (port < 0 || port >= kPortRecordCount) return false;
  PORT_RECORD& r = records()[port];
  if (r.hDevice == INVALID_HANDLE_VALUE && r.szDevicePath[0] != '\0') {
    r.hDevice = CreateFile(r.szDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  }
  return r.hDevice != INVALID_HANDLE_VALUE;
}

void PORT_TABLE::ClosePort(int port) {
  if (port < 0 || port >= kPortRecordCount) return;
  PORT_RECORD& r = records()[port];
  if (r.hDevice == INVALID_HANDLE_VALUE) return;
  CloseHandle(r.hDevice);
  r.hDevice = INVALID_HANDLE_VALUE;
}

void PORT_TABLE::CloseAllPorts() {
  for (int port = kFirstToolPort; port <= kLastToolPort; ++port) ClosePort(port);
}

void ConstructLogFileRecord(void* storage) { new (storage) LOG_FILE_RECORD; }

namespace {
// Flushes and closes; a flush that fails has already closed the file and has nobody to tell.
void CloseQuietly(CStdioFile& file) {
  // The exception must stop here, otherwise the callers would never reach the record's destructor.
  try {
    file.Close();
  } catch (const CFileException&) {
  }
}
}  // namespace

void TeardownLogFileRecord(LOG_FILE_RECORD* record) {
  CloseQuietly(record->file);
  record->~LOG_FILE_RECORD();
}

void ConstructCodeSwapImage(void* storage) { new (storage) CODESWAP_IMAGE; }

void TeardownCodeSwapImage(CODESWAP_IMAGE* image) {
  CloseQuietly(image->file);
  image->~CODESWAP_IMAGE();
}
