// The Win32 communications calls on COM port handles, overlapped results and error texts.
#pragma once

#include "platform/win/kernel_object.h"
#include "platform/win/win_types.h"

// Each rate macro equals its number of bits per second, and SetState hands DCB.BaudRate to the tty
// as a plain number, so BaudRate is not limited to this list.
#define CBR_110 110u
#define CBR_300 300u
#define CBR_600 600u
#define CBR_1200 1200u
#define CBR_2400 2400u
#define CBR_4800 4800u
#define CBR_9600 9600u
#define CBR_19200 19200u
#define CBR_38400 38400u
#define CBR_57600 57600u
#define CBR_115200 115200u

// Parity and stop bit codes are stored in DCB.Parity and DCB.StopBits. The two sets overlap in
// value (1 is odd parity, but also one and a half stop bits), so a code means nothing without its
// field.
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

#define DTR_CONTROL_DISABLE 0
#define DTR_CONTROL_ENABLE 1
#define DTR_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_DISABLE 0
#define RTS_CONTROL_ENABLE 1
#define RTS_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_TOGGLE 3

// One bit per event, so a mask or a result can hold several. Together the nine bits make 0x1FF,
// which is what SetMask keeps of the mask it is given.
#define EV_RXCHAR 0x0001u
#define EV_RXFLAG 0x0002u
#define EV_TXEMPTY 0x0004u
#define EV_CTS 0x0008u
#define EV_DSR 0x0010u
#define EV_RLSD 0x0020u
#define EV_BREAK 0x0040u
#define EV_ERR 0x0080u
#define EV_RING 0x0100u

// Plain numbers, not flags: each EscapeCommFunction call takes exactly one of them.
#define SETXOFF 1u
#define SETXON 2u
#define SETRTS 3u
#define CLRRTS 4u
#define SETDTR 5u
#define CLRDTR 6u
#define SETBREAK 8u
#define CLRBREAK 9u

// Flags that may be combined, up to 0xF. The ABORT pair ends outstanding requests, the CLEAR pair
// drops queued bytes.
#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

#define CE_RXOVER 0x0001u
#define CE_OVERRUN 0x0002u
#define CE_RXPARITY 0x0004u
#define CE_FRAME 0x0008u
#define CE_BREAK 0x0010u
#define CE_TXFULL 0x0100u

// These bits differ from the EV_ bits of the same lines (CTS is 0x10 here and 0x08 there), so a
// change in status must be translated line by line.
#define MS_CTS_ON 0x0010u
#define MS_DSR_ON 0x0020u
#define MS_RING_ON 0x0040u
#define MS_RLSD_ON 0x0080u

#define MAXDWORD 0xFFFFFFFFu
// OVERLAPPED.Internal while the operation runs.
#define STATUS_PENDING 0x00000103u

// The low byte of the flags holds a line width, so the named flag bits start at 0x100.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
// The sublanguage sits above the ten bits of the primary language: English (0x09) with US (0x01)
// gives 0x0400 | 0x09 = 0x0409.
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))

// Tests the status without waiting. A request that failed or was cancelled counts as completed
// too.
#define HasOverlappedIoCompleted(ov) ((ov)->Internal != STATUS_PENDING)

// The bit fields add up to exactly 32 bits and so fill one DWORD, with fDummy2 as the padding. A
// field added or widened must be taken from it, or everything after it moves.
struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
using LPDCB = DCB*;

// All values are in milliseconds. A total is multiplier * bytes + constant: a read of 100 bytes
// with multiplier 2 and constant 50 may take 250 ms. A total of 0 means no limit.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

// The seven flags and fReserved share one DWORD; the two counts after it are in bytes.
struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  DWORD cbInQue;
  DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

using HLOCAL = void*;

BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue);
BOOL GetCommState(HANDLE h, LPDCB dcb);
BOOL SetCommState(HANDLE h, LPDCB dcb);
BOOL GetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS timeouts);
BOOL SetCommMask(HANDLE h, DWORD mask);
BOOL GetCommMask(HANDLE h, LPDWORD mask);
BOOL GetCommModemStatus(HANDLE h, LPDWORD status);
BOOL WaitCommEvent(HANDLE h, LPDWORD events, LPOVERLAPPED ov);
BOOL EscapeCommFunction(HANDLE h, DWORD function);
BOOL PurgeComm(HANDLE h, DWORD flags);
BOOL ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat);

// Works for every handle whose objects complete OVERLAPPED requests (serial ports here).
BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait);
// Cancels the calling thread's outstanding requests on the handle; they end with
// ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE h);

// FORMAT_MESSAGE_FROM_SYSTEM only (with ALLOCATE_BUFFER, IGNORE_INSERTS and a line width):
// the English text of a Windows error number followed by CR LF. Answers the text's length,
// 0 (ERROR_MR_MID_NOT_FOUND) for a number without text.
DWORD FormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                    void* arguments);
inline DWORD FormatMessageA(DWORD f, LPCVOID s, DWORD m, DWORD l, LPSTR b, DWORD n, void* a) {
  return FormatMessage(f, s, m, l, b, n, a);
}
HLOCAL LocalFree(HLOCAL memory);

#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif
