#include "production/settings/edited_record.h"

namespace {

// Set and read on the UI thread only, by the modal dialogs.
PRODUCTION_CONFIG* g_editedRecord = nullptr;
const SETTINGS_HOST* g_editedHost = nullptr;

}  // namespace

PRODUCTION_CONFIG* EditedConfigRecord() { return g_editedRecord; }

const SETTINGS_HOST* EditedSettingsHost() { return g_editedHost; }

void SetEditedConfigRecord(PRODUCTION_CONFIG* record, const SETTINGS_HOST* host) {
  g_editedRecord = record;
  g_editedHost = host;
}
