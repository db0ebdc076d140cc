// Edition 1.3's automatic-handler command set on link 1 (COM1, 9600 baud): its line rule, the
// command table, the handler status and the lot record the handler fills.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <string>

#include "production/device/handler_protocol.h"
#include "production/device/port_error_codes.h"
#include "production/device/serial_link.h"

namespace e13 {

// HANDLER_STATUS is the shared handler state: these bits of its flags, its session value and its
// code text (the result text). The run sets LLF complete at its end and appends the port codes.
constexpr BYTE kStatusLocked = kHandlerLocked;
constexpr BYTE kStatusConfigured = 0x02;
constexpr BYTE kStatusLlfOngoing = 0x04;
constexpr BYTE kStatusLlfComplete = kHandlerRunFinished;
using HANDLER_STATUS = HANDLER_STATE;

constexpr DWORD kHandlerLineSize = 512;
// The code each port named by START_TEST gets when no power board can start it.
constexpr int kNoBoardCode = TIME_OUT;

// LOT_INFO: the four fields and the new-lot flag are the shared g_LotFields and g_bLotFieldsFlag;
// the failure counters per result code and the lot's first serial are edition 1.3's.
struct LOT_INFO {
  std::array<std::atomic<DWORD>, 256> failures{};
  SharedText firstSerial;
};
extern LOT_INFO g_LotInfo;
void CountLotFailure(int code);
void ClearLotFailures();

// What the 1.3 commands need of the main dialog beyond the shared serial hooks.
struct HANDLER13_HOST {
  // DOWNLOADINI with a configuration name: empty the current name, list the configurations, select
  // the first that begins with the name and load it. True when the load succeeded.
  std::function<bool(const std::string& name)> loadConfiguration;
  // The active configuration's serial-number start text.
  std::function<std::string()> serialStart;
  // The end of a START_TEST: StampLotEndTime and the lot summary, before the reply goes out.
  std::function<void()> lotEnded;
  // The board's start completion asks the scan thread to pause without waiting for it.
  std::function<void()> requestScanPause;
};
extern HANDLER13_HOST g_Handler13Host;

// One command line (ending with CR) is executed; the reply text is returned (empty: no reply).
// START_TEST with a board link answers later, from HandlerProtocolPass13.
std::string ProcessHandlerCommand13(char* line);
// The reader's protocol after each pass: the line rule, the commands, and START_TEST's reply once
// the run has ended.
void HandlerProtocolPass13(RECEIVE_BUFFER& buffer);
// True while a START_TEST waits for its pass.
bool StartTestPending();
// Set by the main dialog while its start-up (which opens the board's line after the handler's)
// runs; a START_TEST waits for it to end.
void SetStartUpPending(bool pending);
// Back to the state at the main dialog's construction.
void ResetHandler13();

}  // namespace e13
