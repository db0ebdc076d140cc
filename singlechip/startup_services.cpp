#include "singlechip/startup_services.h"

// Not yet available: each reports failure and changes nothing.
bool LoadCodeSwapImages(CMpToolV1Dlg&) { return false; }
