// The folder and mail synchronisation dialogs' templates and texts, registered with the others.
#pragma once

#include <vector>

#include "platform/ui/dialog_template.h"
#include "platform/ui/resources.h"

const std::vector<platform::ui::DialogTemplate>& SyncDialogTemplates();  // 185, 188, 196, 197, 198, 212
const std::vector<platform::ui::StringResource>& SyncEnglishStrings();
void RegisterSyncResources();
