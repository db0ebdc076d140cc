// The drive utility's resources: its dialog templates and string tables, registered once at start.
#pragma once

#include <vector>

#include "platform/ui/dialog_template.h"
#include "platform/ui/resources.h"

const platform::ui::DialogTemplate& MainPanelDialogTemplate();   // 102
const platform::ui::DialogTemplate& ZoneLoginDialogTemplate();    // 144
const platform::ui::DialogTemplate& NewPasswordDialogTemplate();  // 143
const std::vector<platform::ui::StringResource>& UtilityEnglishStrings();
const std::vector<platform::ui::DialogTemplate>& ZoneToolDialogTemplates();  // 130, 170
const std::vector<platform::ui::StringResource>& ZoneToolEnglishStrings();

void RegisterUtilityResources();
