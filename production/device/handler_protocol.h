// The automatic handler's line protocol (link 1): the handler state, the command lines, the lot
// fields and the acknowledgement sent when a run the handler started has ended.
#pragma once

#include <atomic>
#include <string>

#include "production/device/serial_link.h"

constexpr BYTE kHandlerLocked = 0x01;
constexpr BYTE kHandlerTimeout = 0x02;
constexpr BYTE kHandlerRunFinished = 0x08;
constexpr BYTE kHandlerSecondGroup = 0x10;

constexpr DWORD kHandlerReplySize = 512;
constexpr int kHandlerMaxWords = 30;
constexpr int kLotFieldCount = 4;
constexpr int kLotFieldSize = 30;  // 29 characters and the closing zero

// Shared by the handler reader, the run thread and the main thread.
struct HANDLER_STATE {
  std::atomic<BYTE> bFlags;  // changed only by whole atomic read-modify-writes
  std::atomic<DWORD> dwSessionValue;
  std::atomic<BYTE> bReady;
  std::atomic<WORD> wPortMask;  // DUT mask: [RS232] DUT at start, then every START_TEST
};
extern HANDLER_STATE g_HandlerState;

// Lot fields: 1 operator, 2 sub-lot (part of the lot summary's file name), 3 PC, 4 handler number.
extern char g_LotFields[kLotFieldCount][kLotFieldSize];
// Lot field 0-3 as the handler reader last stored it (read under the reader's lock).
std::string LotField(int index);
extern std::atomic<BYTE> g_bLotFieldsFlag;

// Main dialog construction: flags 0, ready 1, session 0, code text empty, port mask from [RS232] DUT.
void ResetHandlerState();
BYTE HandlerFlags();
void SetHandlerFlags(BYTE bits);
void ClearHandlerFlags(BYTE bits);
// The run's per-port result codes: the run appends " " and each port's code of at least two digits.
void AppendHandlerCodeText(const char* text);
std::string HandlerCodeText();
void ClearHandlerCodeText();

// A name that cannot change the path it is put into: no separator, ":", "..", control character or
// other character Windows refuses in file names; at most 29 characters. The empty name is allowed
// (no summary is written for it).
bool IsSafeLotName(const char* name);

// One received line (changed in place); the reply goes to reply (kHandlerReplySize bytes).
// Nonzero when a reply stands in the buffer.
int ProcessHandlerCommand(char* line, char* reply);
// The handler reader's protocol after each pass: line assembly and the run-end acknowledgement.
void HandlerProtocolPass(RECEIVE_BUFFER& buffer);
void CheckHandlerRunEnd();

// CProductionToolDlg::ParseHandlerCommand (no caller): classifies a line after cutting a trailing CR:
// 1 PORT_STS, 2 LOCK, 3 SITE_STS, 4 START_TEST (port from the last two characters, hexadecimal),
// 5 UNLOCK, 6 TIMEOUT, 7 FINISH, 8 a line containing CMD; kUnknownHandlerCommand otherwise.
constexpr int kUnknownHandlerCommand = -1;
int ParseHandlerCommand(const char* line, int* port);

// The handler link's reader loop with the protocol in place; returns when the link stops.
void HandlerReaderAndStatusProc(int link);
UINT HandlerReaderThreadProc(LPVOID param);
// The protocol the handler reader runs after each pass; edition 1.3 puts its own in place before the
// link opens. nullptr: edition 2.0's HandlerProtocolPass.
using HANDLER_PROTOCOL = void (*)(RECEIVE_BUFFER& buffer);
void SetHandlerProtocol(HANDLER_PROTOCOL protocol);
// Stores lot field 0-3 (cut to 29 characters) under the lock LotField reads with.
void SetLotField(int index, const char* text);
// CProductionToolDlg::OpenHandlerPort: COM1 at 9600 baud on link 1. True when the link is open.
bool OpenHandlerPort();
// The handler-open flag: the dialog stops the link at exit only when it is set.
bool HandlerLinkOpen();
void CloseHandlerLink();
