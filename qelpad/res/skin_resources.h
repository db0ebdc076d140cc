// The skinned windows' resources: dialog templates, texts and the folder of their pictures.
#pragma once

#include <vector>

#include "platform/ui/dialog_template.h"
#include "platform/ui/resources.h"

const std::vector<platform::ui::DialogTemplate>& SkinDialogTemplates();
const std::vector<platform::ui::StringResource>& SkinEnglishStrings();
// Registers the above and the picture folders (beside the program, then the build's own).
void RegisterSkinResources();
