#include "singlechip/startup_services.h"

// Not yet available: each reports failure and changes nothing.
bool StartAutoScanThread(CMpToolV1Dlg&) { return false; }
bool RestoreAllLeds(CMpToolV1Dlg&) { return false; }
