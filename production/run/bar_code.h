// Bar-code input of the lot texts: the reader types like a keyboard into the main dialog, whose key
// pre-translation collects the keys; Enter classifies the scan by its shape and hands it to the
// handler of its kind, which keeps the order lot numbers, operator, test type, machine.
#pragma once

#include <string>

#include "platform/win/win_types.h"

// Kinds of ClassifyBarCode.
inline constexpr int kBarCodeLot = 0;
inline constexpr int kBarCodeOperator = 1;
inline constexpr int kBarCodeTestType = 2;
inline constexpr int kBarCodeMachine = 3;
inline constexpr int kBarCodeNone = 99;

// BAR_CODE_STATE: bits 0-4 the lot numbers as a run of ones, 0x20 operator, 0x40 test type,
// 0x80 machine.
inline constexpr BYTE kBarCodeLotBits = 0x1F;
inline constexpr BYTE kBarCodeOperatorBit = 0x20;
inline constexpr BYTE kBarCodeTestTypeBit = 0x40;
inline constexpr BYTE kBarCodeMachineBit = 0x80;

// Cases of ClassifyInputState / ClassifyLotInputState.
inline constexpr int kInputOperatorEntered = 1;
inline constexpr int kInputTestTypeEntered = 2;
inline constexpr int kInputAllEntered = 3;
inline constexpr int kInputLotsFull = 4;
inline constexpr int kInputLotAccepted = 5;
inline constexpr int kInputNoLotYet = 6;
inline constexpr int kInputLotsEntered = 7;
inline constexpr int kInputOutOfOrder = 127;

// The scan typed since the last Enter, the order state and the joined lot numbers.
struct BAR_CODE_INPUT {
  std::string scan;
  BYTE BAR_CODE_STATE = 0;
  std::string lotText;
};

// Digits and letters append themselves, the period and minus keys '.' and '-'; any other key
// throws the typed part away.
void AppendScanKey(std::string& buffer, UINT key);

bool IsLotNumber(const std::string& code);
bool IsOperatorCode(const std::string& code);
bool IsTestTypeCode(const std::string& code);
bool IsMachineCode(const std::string& code);
// kBarCodeLot .. kBarCodeMachine by the first shape that fits, else kBarCodeNone.
int ClassifyBarCode(const std::string& buffer);

int ClassifyInputState(BYTE state);
int ClassifyLotInputState(BYTE state);

// Each empties the scan and returns the text to show: the lot handler always the lot text, the
// others the scan when accepted and an empty text when refused (with a message box).
std::string AcceptLotScan(std::string& scan, BYTE& state, std::string& lotText);
std::string AcceptOperatorScan(std::string& scan, BYTE& state);
std::string AcceptTestTypeScan(std::string& scan, BYTE& state);
std::string AcceptMachineScan(std::string& scan, BYTE& state);

class CWnd;
// Hands the scan to the handler of its kind and shows the result in the box of the dialog; a scan
// of no kind is only dropped.
void DispatchBarCode(BAR_CODE_INPUT& input, int kind, CWnd* dialog, int box);
