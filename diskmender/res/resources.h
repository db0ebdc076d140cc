// DiskMender's resources: dialogs 100, 102 and 129, the English string table and the icon folder.
#pragma once

#include <vector>

#include "platform/ui/dialog_template.h"
#include "platform/ui/resources.h"

const std::vector<platform::ui::DialogTemplate>& DiskMenderDialogs();
const std::vector<platform::ui::StringResource>& DiskMenderStrings();

// Registers everything once; later calls do nothing.
void RegisterDiskMenderResources();
