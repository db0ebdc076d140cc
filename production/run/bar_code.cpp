/*
 * Gathers key presses into a scan text and, on Enter, sorts it by its form and hands it to the
 * matching handler. One state byte enforces the order lots, operator, test type, machine: its low
 * bits fill up with accepted lots and its top three bits record the other steps. The handlers
 * change that byte only on acceptance or to restart the sequence, and they empty the scan text
 * either way, so the next code starts clean.
 */
#include "production/run/bar_code.h"

#include <algorithm>

#include "base/leading_number.h"
#include "platform/ui/afx.h"
#include "production/run/production_tool_dlg.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "UTA" / "URB" followed by three digits.
bool IsPrefixedCode(const std::string& code, const char* prefix) {
  // The length is tested first, which keeps the indexes 3 to 5 in range. "UTA012" passes for
  // "UTA"; "UTA12" and "UTA01X" do not.
  return code.size() == 6 && code.compare(0, 3, prefix) == 0 && IsDigit(code[3]) && IsDigit(code[4]) &&
         IsDigit(code[5]);
}

void Warn(const std::string& text) { ::MessageBox(nullptr, text.c_str(), "Info", MB_OKCANCEL | MB_ICONINFORMATION); }

constexpr const char* kAllFilled = "Warning Message: All data filled!!!\nPlease Input Lot NO first!!!";
constexpr const char* kBarCodeError = "Warning Message: Bar Code Error!!!";
constexpr const char* kInputLotFirst = "Warning Message: Input LOT NO first!!!";
constexpr const char* kInputOperatorFirst = "Warning Message: Input Operator first!!!";
constexpr const char* kInputTestType = "Warning Message: Input Test Type!!!";
constexpr const char* kInputMachine = "Warning Message: Input Machine!!!";

// The cases every handler treats alike; true when the case was one of them (the scan refused).
bool RefuseCommonCase(int inputCase, BYTE& state) {
  switch (inputCase) {
    case kInputTestTypeEntered:
      Warn(kInputMachine);
      return true;
    case kInputAllEntered:
      // Back to 0, so the sequence restarts with a lot. The old lot text is not cleared here; the
      // next accepted lot overwrites it.
      state = 0;
      Warn(kAllFilled);
      return true;
    case kInputOutOfOrder:
      state = 0;
      Warn(kBarCodeError);
      return true;
    default:
      return false;
  }
}

// The operator, test-type and machine handlers: accepted in their own case (setting their bit),
// else the warning of the case; `afterOperator` is the text when only the operator is in.
std::string AcceptInOrder(std::string& scan, BYTE& state, int acceptedCase, BYTE bit, const char* afterOperator) {
  // Stays empty on a refusal, which tells DispatchBarCode to leave the box's text alone.
  std::string shown;
  const int inputCase = ClassifyInputState(state);
  if (inputCase == acceptedCase) {
    state |= bit;
    shown = scan;
  } else if (inputCase == kInputNoLotYet) {
    Warn(kInputLotFirst);
  } else if (inputCase == kInputLotsEntered) {
    Warn(kInputOperatorFirst);
  } else if (inputCase == kInputOperatorEntered) {
    Warn(afterOperator);
  } else {
    // Every handler tests its accepted case first, so the machine handler never gets here with the
    // test type just entered.
    RefuseCommonCase(inputCase, state);
  }
  scan.clear();
  return shown;
}

}  // namespace

void AppendScanKey(std::string& buffer, UINT key) {
  // Virtual key codes of the main digit row and the letters equal their ASCII capitals, so the
  // cast is enough. Numeric keypad digits have other codes and, like any other key, empty the
  // buffer.
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
    buffer += static_cast<char>(key);
  else if (key == VK_OEM_PERIOD)
    buffer += '.';
  else if (key == VK_OEM_MINUS)
    buffer += '-';
  else
    buffer.clear();
}

bool IsLotNumber(const std::string& code) {
  // Seven characters, a dot, then one to three more, as in "1234567.12". The lower bound also
  // keeps code[7] and substr(8) valid.
  if (code.size() < 9 || code.size() > 11) return false;
  if (code.find('-') != std::string::npos) return false;
  if (std::count(code.begin(), code.end(), '.') != 1 || code[7] != '.') return false;
  // Both parts must give a non-zero number, so "0000000.12" is no lot.
  return qv::LeadingDigitsWrapped(code.substr(0, 7)) != 0 && qv::LeadingDigitsWrapped(code.substr(8)) != 0;
}

bool IsOperatorCode(const std::string& code) {
  // Only the length, the dash and the absence of a dot count: "1234-5" and "ABCD-1" both pass.
  return code.size() == 6 && code.find('.') == std::string::npos &&
         std::count(code.begin(), code.end(), '-') == 1 && code[4] == '-';
}

bool IsTestTypeCode(const std::string& code) { return IsPrefixedCode(code, "UTA"); }
bool IsMachineCode(const std::string& code) { return IsPrefixedCode(code, "URB"); }

int ClassifyBarCode(const std::string& buffer) {
  // The order of these tests does not matter: a lot has at least 9 characters and the others 6,
  // and position 4 is a dash for an operator but a digit for the prefixed codes.
  if (IsLotNumber(buffer)) return kBarCodeLot;
  if (IsOperatorCode(buffer)) return kBarCodeOperator;
  if (IsTestTypeCode(buffer)) return kBarCodeTestType;
  if (IsMachineCode(buffer)) return kBarCodeMachine;
  return kBarCodeNone;
}

int ClassifyInputState(BYTE state) {
  // Each step keeps the earlier bits, so the top three bits go 0, 1, 3, 7. State 0x23 gives 1:
  // operator in, after two lots. The values 2, 4, 5 and 6 mean a step was skipped.
  switch (state >> 5) {
    case 0: return (state & kBarCodeLotBits) == 0 ? kInputNoLotYet : kInputLotsEntered;
    case 1: return kInputOperatorEntered;
    case 3: return kInputTestTypeEntered;
    case 7: return kInputAllEntered;
    default: return kInputOutOfOrder;
  }
}

int ClassifyLotInputState(BYTE state) {
  // Before the operator is in, lots may still be added until all lot bits are set; 0x03 is
  // therefore an accepted case here, while ClassifyInputState calls it lots entered.
  if ((state >> 5) == 0) return (state & kBarCodeLotBits) == kBarCodeLotBits ? kInputLotsFull : kInputLotAccepted;
  return ClassifyInputState(state);
}

std::string AcceptLotScan(std::string& scan, BYTE& state, std::string& lotText) {
  const int inputCase = ClassifyLotInputState(state);
  if (inputCase == kInputLotsFull) {
    Warn("Warning Message: Lot No full, Input Operator!!!");
  } else if (inputCase == kInputOperatorEntered) {
    Warn(kInputTestType);
  } else if (!RefuseCommonCase(inputCase, state)) {
    if (state == 0) {
      // The first lot replaces whatever text an earlier sequence left.
      lotText = scan;
      state = 1;
    } else {
      const std::string prefix = scan.substr(0, 7);
      const std::string previous = lotText.substr(0, 7);
      // Later lots must share the first one's number before the dot, and only their ending is
      // added: "1234567.1" then "1234567.25" gives "1234567.1/.25", and the state goes from 1 to
      // 3. A different prefix changes neither text nor state.
      if (qv::LeadingDigitsWrapped(prefix) == qv::LeadingDigitsWrapped(previous)) {
        const std::size_t dot = scan.find('.');
        lotText += "/" + (dot == std::string::npos ? std::string() : scan.substr(dot));
        // Shifts in one more 1 bit per lot. It cannot spill into the operator bit, because a full
        // set was refused above.
        state = static_cast<BYTE>(state * 2 + 1);
      } else {
        Warn("Warning Message: Input prefix of BarCode \"" + prefix + "\" is not = previous one \"" + previous +
             "\"!!\nPlease input same prefix of BarCode \"" + previous + "\" or input Operator!!");
      }
    }
  }
  scan.clear();
  // Returned after refusals too, so the lot box always shows the lots held so far.
  return lotText;
}

std::string AcceptOperatorScan(std::string& scan, BYTE& state) {
  return AcceptInOrder(scan, state, kInputLotsEntered, kBarCodeOperatorBit, kInputTestType);
}

std::string AcceptTestTypeScan(std::string& scan, BYTE& state) {
  // The null text is never shown: the operator case is the accepted one here, so AcceptInOrder
  // leaves before reaching that warning.
  return AcceptInOrder(scan, state, kInputOperatorEntered, kBarCodeTestTypeBit, nullptr);
}

std::string AcceptMachineScan(std::string& scan, BYTE& state) {
  return AcceptInOrder(scan, state, kInputTestTypeEntered, kBarCodeMachineBit,
                       "Warning Message: Input Test Type First!!!");
}

void DispatchBarCode(BAR_CODE_INPUT& input, int kind, CWnd* dialog, int box) {
  std::string shown;
  switch (kind) {
    case kBarCodeLot: shown = AcceptLotScan(input.scan, input.BAR_CODE_STATE, input.lotText); break;
    case kBarCodeOperator: shown = AcceptOperatorScan(input.scan, input.BAR_CODE_STATE); break;
    case kBarCodeTestType: shown = AcceptTestTypeScan(input.scan, input.BAR_CODE_STATE); break;
    case kBarCodeMachine: shown = AcceptMachineScan(input.scan, input.BAR_CODE_STATE); break;
    // An unrecognised code is dropped without a message, and the state stays as it was.
    default: input.scan.clear(); return;
  }
  // Without a dialog the scan has still been applied to the input; only the display is skipped.
  if (dialog == nullptr) return;
  if (box == IDC_LOT_NO || !shown.empty()) dialog->SetDlgItemText(box, shown.c_str());
}

BOOL CProductionToolDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN) {
    const UINT key = static_cast<UINT>(msg->wParam);
    if (key == VK_RETURN) {
      static constexpr int kBoxes[] = {IDC_LOT_NO, IDC_OPERATOR, IDC_TEST_TYPE, IDC_MACHINE};
      const int kind = ClassifyBarCode(m_barCode.scan);
      // The kind indexes kBoxes, so the box order must follow the kind numbers. Box 0 is never
      // written, since DispatchBarCode returns early for other kinds.
      DispatchBarCode(m_barCode, kind, this, kind >= 0 && kind <= kBarCodeMachine ? kBoxes[kind] : 0);
    } else {
      AppendScanKey(m_barCode.scan, key);
    }
  }
  // Keyboard messages end here whether or not an accelerator matched, so the base class never
  // applies its dialog key handling, such as Enter pressing the default button.
  if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST)
    return TranslateAccelerator(m_hWnd, m_hAccel, msg);
  return CDialog::PreTranslateMessage(msg);
}
