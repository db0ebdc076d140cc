// Profile (INI) functions with the platform's rules: case-insensitive sections and keys, blanks
// around keys and values trimmed, surrounding quotes removed, defaults, truncation to the buffer.
#pragma once

#include "platform/win/win_types.h"

DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size, LPCSTR file);
UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT def, LPCSTR file);
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
DWORD GetPrivateProfileSection(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file);
BOOL WritePrivateProfileSection(LPCSTR section, LPCSTR data, LPCSTR file);
DWORD GetPrivateProfileSectionNames(LPSTR buffer, DWORD size, LPCSTR file);
