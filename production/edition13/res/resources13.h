// Edition 1.3's resources: its dialog 102 (edition 2.0's layout with the bar-code button beside the
// lot-number box and the hidden customization button) and its accelerator table 151.
#pragma once

#include "platform/ui/dialog_template.h"

namespace e13 {

inline constexpr int IDC_CUSTOMIZE = 1331;
inline constexpr int IDC_LOAD_BARCODE_CONFIG = 1333;

const platform::ui::DialogTemplate& ProductionToolDialogTemplate();
// After the shared resources: replaces dialog 102 and accelerator table 151 with edition 1.3's.
void RegisterEdition13Resources();

}  // namespace e13
