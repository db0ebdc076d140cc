// The part of a port context that every edition takes from the shared main dialog as it is.
#pragma once

#include "production/step/step_context.h"

class CProductionToolDlg;

// The dialog's ports and active record, the line's serial lock, serial sources and R/W test lock,
// the run's stop flag, the pattern table and the working folder. An edition adds
// its settings and hooks.
STEP_CONTEXT LineStepContext(CProductionToolDlg& dialog);
