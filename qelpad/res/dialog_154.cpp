// Dialogs 154 (File Encryption) and 162 (the password asked again while decrypting) as data
// (dialog units), with their texts.
#include "platform/ui/afx.h"
#include "qelpad/res/file_encrypt_resource.h"
#include "qelpad/res/resource.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// Fills in what the two dialogs share and leaves the controls to the caller. Sizes are dialog
// units, measured in the font set here, so a change of font resizes both dialogs and can pull them
// out of step with their pictures.
DialogTemplate Skinned(UINT id, int cx, int cy) {
  DialogTemplate d;
  d.id = id;
  d.cx = cx;
  d.cy = cy;
  d.fontFace = "Times New Roman";
  d.pointSize = 9;
  d.style = WS_POPUP | DS_SETFONT;
  return d;
}

// Horizontally both templates come to about 1.76 pixels a unit: 360 / 205 and 320 / 182.
const std::vector<DialogTemplate>& FileEncryptTemplates() {
  static const std::vector<DialogTemplate> t = [] {
    // Sized to the background picture (360 x 300 pixels).
    DialogTemplate encrypt = Skinned(IDD_FILE_ENCRYPT, 205, 160);
    // IDOK is the default button, the one Enter presses; decrypting has its own id beside it. The
    // progress bar ends at y 88 + 8 = 96, just above the buttons at 100.
    encrypt.controls = {
        {CtlKind::LText, IDC_ENCRYPT_PASSWORD_LABEL, "", 0, 20, 32, 50, 10},
        {CtlKind::Edit, IDC_ENCRYPT_PASSWORD, "", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, 70, 30, 90, 13},
        {CtlKind::LText, IDC_ENCRYPT_HINT_LABEL, "", 0, 20, 52, 50, 10},
        {CtlKind::Edit, IDC_ENCRYPT_HINT, "", ES_AUTOHSCROLL | WS_TABSTOP, 70, 50, 90, 13},
        {CtlKind::AutoCheckBox, IDC_ENCRYPT_REPLACE, "", WS_TABSTOP, 20, 72, 150, 10},
        {CtlKind::Progress, IDC_ENCRYPT_PROGRESS, "", 0, 20, 88, 140, 8},
        {CtlKind::PushButton, IDC_DECRYPT_FILE, "", 0, 140, 100, 27, 23},
        {CtlKind::DefPushButton, IDOK, "", 0, 175, 100, 27, 23},
        {CtlKind::PushButton, IDCANCEL, "", 0, 186, 12, 14, 12},
    };
    // Sized to its picture (320 x 130 pixels).
    DialogTemplate password = Skinned(IDD_DECRYPT_PASSWORD, 182, 74);
    // The hint is plain text here, "?" until it is replaced, whereas dialog 154 has an edit for
    // it. Cancel ends at x 130 + 21 = 151 and OK starts at 155.
    password.controls = {
        {CtlKind::LText, IDC_DECRYPT_FILE_LABEL, "", 0, 10, 6, 140, 10},
        {CtlKind::LText, IDC_DECRYPT_PASSWORD_LABEL, "", 0, 10, 20, 38, 10},
        {CtlKind::Edit, IDC_DECRYPT_PASSWORD, "", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, 50, 18, 95, 12},
        {CtlKind::LText, IDC_DECRYPT_HINT_LABEL, "", 0, 10, 35, 38, 10},
        {CtlKind::LText, IDC_DECRYPT_HINT, "?", 0, 50, 35, 95, 10},
        {CtlKind::PushButton, IDCANCEL, "", 0, 130, 48, 21, 19},
        {CtlKind::DefPushButton, IDOK, "", 0, 155, 48, 21, 19},
    };
    // The list copies both locals, so their controls must be complete by now.
    return std::vector<DialogTemplate>{encrypt, password};
  }();
  return t;
}

const std::vector<platform::ui::StringResource>& FileEncryptEnglishStrings() {
  static const std::vector<platform::ui::StringResource> t = {
      {IDS_ENCRYPT_FILE_TIP, "Encrypt File"},
      {IDS_DECRYPT_FILE_TIP, "Decrypt File"},
      {IDS_ENCRYPTION_DONE, "Encryption completely"},
      {IDS_DECRYPTION_DONE, "Decryption completely"},
      {IDS_REPLACE_EXISTING, "Replace the Existing Files"},
      {IDS_FILE_NAME, "File Name : "},
      {IDS_OPERATION_INCOMPLETE, "Operation Incomplete"},
  };
  return t;
}

}  // namespace

void RegisterFileEncryptResources() {
  // Set before registering, so a second call returns at once.
  static bool done = false;
  if (done) return;
  done = true;
  for (const auto& d : FileEncryptTemplates()) platform::ui::RegisterDialogTemplate(d);
  platform::ui::RegisterStrings(FileEncryptEnglishStrings());
}
