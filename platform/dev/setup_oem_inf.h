// SetupCopyOEMInf: registers a driver's INF by copying it into the Windows folder's INF folder as
// oem<n>.inf, reusing the name of an oem*.inf that already holds the same text. The media location
// is accepted and not kept (there is no precompiled .pnf here).
#pragma once

#include "platform/win/win_types.h"

#define SPOST_NONE 0u
#define SPOST_PATH 1u
#define SPOST_URL 2u

#define SP_COPY_REPLACEONLY 0x00000002u
#define SP_COPY_NOOVERWRITE 0x00000008u

// With SP_COPY_REPLACEONLY only an INF that is already there as oem*.inf succeeds
// (ERROR_FILE_NOT_FOUND otherwise); with SP_COPY_NOOVERWRITE one that is already there fails with
// ERROR_FILE_EXISTS. destName (optional) receives the full path of the oem*.inf.
BOOL SetupCopyOEMInf(LPCSTR sourceInf, LPCSTR mediaLocation, DWORD mediaType, DWORD copyStyle, LPSTR destName,
                     DWORD destNameSize, PDWORD requiredSize, LPSTR* destNameComponent);
inline BOOL SetupCopyOEMInfA(LPCSTR s, LPCSTR m, DWORD t, DWORD c, LPSTR d, DWORD n, PDWORD r, LPSTR* p) {
  return SetupCopyOEMInf(s, m, t, c, d, n, r, p);
}
