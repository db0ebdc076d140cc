/*
 * Copies the machine's user name, with its terminator, to the caller; a null or short buffer gets
 * only the needed size, so a caller can ask first and allocate afterwards.
 */
#include "platform/win/user_info.h"

#include <cstring>
#include <string>

#include "platform/machine/machine.h"
#include "platform/win/last_error.h"

BOOL GetUserName(LPSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name = platform::Machine::Current().facts().userName;
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}
