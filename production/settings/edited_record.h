// The configuration record that the open settings dialog edits, of either edition, and what that
// dialog reaches of the main dialog; the partition dialogs it opens work on both. Null while no
// settings dialog is open.
#pragma once

#include "production/config/production_config.h"
#include "production/settings/settings_host.h"

PRODUCTION_CONFIG* EditedConfigRecord();
const SETTINGS_HOST* EditedSettingsHost();
void SetEditedConfigRecord(PRODUCTION_CONFIG* record, const SETTINGS_HOST* host);
