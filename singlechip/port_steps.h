// The per-port steps a run's worker calls in order, and the ones the scan and the port release
// call to identify a drive. A step that is absent is passed over; each leaves its outcome in the
// port record, and its return value is not examined.
#pragma once

#include <string>

class CMpToolV1Dlg;

using PortStepFn = int (*)(CMpToolV1Dlg& dlg, int port);

struct PORT_STEPS {
  PortStepFn openDevice = nullptr;  // opens the port and identifies its drive
  PortStepFn llf = nullptr;
  PortStepFn codeSwap = nullptr;
  PortStepFn uBlock = nullptr;
  PortStepFn readWriteTest = nullptr;
  PortStepFn format = nullptr;
  PortStepFn preCopy = nullptr;
  PortStepFn fileCopyTest = nullptr;
  // The identification a scan runs on a new QV4736AB drive and the release runs before it clears
  // the tag (handle open on entry, left open).
  PortStepFn identify = nullptr;
};

// The steps this build of the tool has.
PORT_STEPS DefaultPortSteps();

// The low-level format step of a port through the flash library, from the loaded configuration and
// the flash list of the port's revision.
int RunPortLlfStep(CMpToolV1Dlg& dlg, int port);

// The part name of the flash-list entry a port's drive matched (empty when none).
std::string MatchedPartName(const CMpToolV1Dlg& dlg, int port);
