// The production tool's resources: dialog 102, the string tables of the three languages, the
// accelerator table and the folder of its pictures. Registered once at start-up.
#pragma once

#include "platform/ui/dialog_template.h"

// Dialog 102 as data (positions in dialog units).
const platform::ui::DialogTemplate& ProductionToolDialogTemplate();

void RegisterProductionToolResources();
