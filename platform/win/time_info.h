// Time and system information, answered by the current machine (its clock and facts), so that a
// world or a test decides the date, the Windows version, the language and the computer name.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/win/last_error.h"
#include "platform/win/win_types.h"

#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#define MAX_COMPUTERNAME_LENGTH 15
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using OSVERSIONINFO = OSVERSIONINFOA;
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using LPOSVERSIONINFO = OSVERSIONINFOA*;

struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
using OSVERSIONINFOEX = OSVERSIONINFOEXA;
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156);

void GetLocalTime(LPSYSTEMTIME st);
void GetSystemTime(LPSYSTEMTIME st);
void GetSystemTimeAsFileTime(LPFILETIME ft);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft);
BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// dwOSVersionInfoSize must be the size of OSVERSIONINFOA or OSVERSIONINFOEXA.
BOOL GetVersionEx(LPOSVERSIONINFOA info);
inline BOOL GetVersionEx(OSVERSIONINFOEXA* info) { return GetVersionEx(reinterpret_cast<LPOSVERSIONINFOA>(info)); }

LANGID GetSystemDefaultLangID();
LANGID GetUserDefaultLangID();
LCID GetSystemDefaultLCID();
LCID GetUserDefaultLCID();
// size: in, the buffer's size in characters; out, the length written (without the terminator),
// or the size needed (with it) when the buffer is short (ERROR_BUFFER_OVERFLOW).
BOOL GetComputerName(LPSTR buffer, LPDWORD size);
UINT GetACP();
UINT GetOEMCP();

// The C runtime's date and time texts, local machine time: "MM/DD/YY" and "HH:MM:SS" (9 bytes each).
char* _strdate(char* buffer);
char* _strtime(char* buffer);

namespace platform {

// Proleptic Gregorian calendar: days since 1970-01-01 and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);
bool IsValidCivil(int year, int month, int day, int hour, int minute, int second);

SYSTEMTIME SystemTimeFromUnixMs(std::int64_t ms);
std::int64_t UnixMsFromSystemTime(const SYSTEMTIME& st);
// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;

// time() and localtime()/gmtime() of the machine's C runtime.
std::time_t MachineTime(std::time_t* out = nullptr);
std::tm MachineLocalTime(std::time_t t);
std::tm MachineGmTime(std::time_t t);
// ctime(): "Thu Dec 27 16:05:13 2007\n" in the machine's zone.
std::string MachineCTime(std::time_t t);

}  // namespace platform
