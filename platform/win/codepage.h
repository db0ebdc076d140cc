// Code pages: conversions between the Windows ANSI code pages the programs use (1252, 950, 936),
// UTF-8 and UTF-16, with the platform's size queries and error rules. 1252 uses the Windows table
// (0x80-0x9F included); the double-byte pages use the host's iconv. Characters without a mapping
// become the default character ('?') one way and U+FFFD the other; best-fit mappings are not made.
#pragma once

#include "platform/win/last_error.h"
#include "platform/win/win_types.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_UTF7 65000u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_COMPOSITECHECK 0x00000200u
#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif

using LPBOOL = BOOL*;

// srcLength -1: the text up to and including its terminator (which is counted in the result).
// dstSize 0: answers the size needed, writes nothing.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst, int dstSize,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);

BOOL IsValidCodePage(UINT codePage);
// True for a lead byte of a double-byte character in the code page (CP_ACP: the machine's).
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c);
BOOL IsDBCSLeadByte(BYTE c);

// The C runtime's multibyte upper-casing in the ANSI code page: ASCII letters are raised, the
// bytes of double-byte characters are left alone.
unsigned char* _mbsupr(unsigned char* text);
