// The folder synchronisation dialogs 185 and 188 and the mail dialogs 196, 197, 198 and 212 as data
// (dialog units), with their texts.
#include "platform/ui/afx.h"
#include "qelpad/res/resources.h"
#include "qelpad/res/sync_resource.h"
#include "qelpad/res/sync_resources.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// Local to this source: functions of the same name in the file encryption and skin dialog sources
// are separate copies, kept apart by their unnamed namespaces. A change here reaches only the six
// dialogs below.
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

}  // namespace

// The templates are built on the first call and kept, so the reference stays valid for the rest of
// the run.
const std::vector<DialogTemplate>& SyncDialogTemplates() {
  static const std::vector<DialogTemplate> t = [] {
    DialogTemplate choose = Skinned(IDD_FILE_SYNC, 205, 160);
    // WS_GROUP on the first radio button and again on the host path bounds the three choices, so
    // picking one clears the others. The path rows are 22 units apart (y 68 and 90), and each
    // browse button starts 3 units above its edit, at 65 and 87.
    choose.controls = {
        {CtlKind::AutoRadioButton, IDC_SYNC_FOLDER, "", WS_GROUP, 10, 22, 150, 10},
        {CtlKind::AutoRadioButton, IDC_SYNC_FAVORITES, "", 0, 10, 36, 150, 10},
        {CtlKind::AutoRadioButton, IDC_SYNC_DOCUMENTS, "", 0, 10, 50, 150, 10},
        {CtlKind::Edit, IDC_SYNC_HOST_PATH, "", ES_AUTOHSCROLL | WS_GROUP, 10, 68, 150, 12},
        {CtlKind::PushButton, IDC_SYNC_HOST_BROWSE, "", 0, 166, 65, 22, 18},
        {CtlKind::Edit, IDC_SYNC_DRIVE_PATH, "", ES_AUTOHSCROLL, 10, 90, 150, 12},
        {CtlKind::PushButton, IDC_SYNC_DRIVE_BROWSE, "", 0, 166, 87, 22, 18},
        {CtlKind::DefPushButton, IDOK, "", 0, 175, 120, 27, 23},
        {CtlKind::PushButton, IDCANCEL, "", 0, 186, 8, 14, 12},
    };
    DialogTemplate list = Skinned(IDD_SYNC_LIST, 330, 220);
    // The list has no column header, so the two labels above it, at x 10 and 175, stand in for
    // one. LVS_SINGLESEL allows one selected row at a time.
    list.controls = {
        {CtlKind::LText, IDC_SYNC_HOST_LABEL, "", 0, 10, 12, 140, 10},
        {CtlKind::LText, IDC_SYNC_DRIVE_LABEL, "", 0, 175, 12, 140, 10},
        {CtlKind::ListView, IDC_SYNC_LIST, "", LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL, 10, 24, 310, 150},
        {CtlKind::Progress, IDC_SYNC_PROGRESS, "", 0, 10, 182, 260, 10},
        {CtlKind::DefPushButton, IDOK, "", 0, 285, 178, 30, 24},
        {CtlKind::PushButton, IDCANCEL, "", 0, 310, 6, 14, 12},
    };
    DialogTemplate mode = Skinned(IDD_MAIL_SYNC, 205, 100);
    // Two equal 40 x 30 buttons are told apart by id: the left one is IDOK, which Enter presses as
    // the default, and the right one is IDC_MAIL_TO_HOST.
    mode.controls = {
        {CtlKind::LText, IDC_MAIL_MODE_LABEL, "", 0, 12, 24, 170, 10},
        {CtlKind::DefPushButton, IDOK, "", 0, 40, 48, 40, 30},
        {CtlKind::PushButton, IDC_MAIL_TO_HOST, "", 0, 120, 48, 40, 30},
        {CtlKind::PushButton, IDCANCEL, "", 0, 186, 8, 14, 12},
    };
    DialogTemplate account = Skinned(IDD_MAIL_ACCOUNT, 205, 160);
    // LBS_SORT places the entries alphabetically, so a row's index does not tell when it was
    // added. LBS_NOTIFY reports selection changes and double clicks to the dialog.
    account.controls = {
        {CtlKind::LText, IDC_MAIL_ACCOUNT_LABEL, "", 0, 12, 22, 170, 10},
        {CtlKind::ListBox, IDC_MAIL_ACCOUNTS, "", LBS_SORT | LBS_NOTIFY, 12, 36, 150, 80},
        {CtlKind::DefPushButton, IDOK, "", 0, 175, 120, 27, 23},
        {CtlKind::PushButton, IDCANCEL, "", 0, 186, 8, 14, 12},
    };
    DialogTemplate period = Skinned(IDD_MAIL_PERIOD, 205, 160);
    // Both dates are ES_READONLY: the user cannot type in them, so their text has to be set by
    // code. The WS_GROUP on the first date ends the group of the two radio buttons.
    period.controls = {
        {CtlKind::AutoRadioButton, IDC_MAIL_ALL, "", WS_GROUP, 12, 22, 170, 10},
        {CtlKind::AutoRadioButton, IDC_MAIL_PERIOD, "", 0, 12, 38, 170, 10},
        {CtlKind::LText, IDC_MAIL_FROM_LABEL, "", 0, 22, 58, 50, 10},
        {CtlKind::Edit, IDC_MAIL_FROM, "", ES_AUTOHSCROLL | ES_READONLY | WS_GROUP, 74, 56, 110, 12},
        {CtlKind::LText, IDC_MAIL_TO_LABEL, "", 0, 22, 78, 50, 10},
        {CtlKind::Edit, IDC_MAIL_TO, "", ES_AUTOHSCROLL | ES_READONLY, 74, 76, 110, 12},
        {CtlKind::DefPushButton, IDOK, "", 0, 175, 120, 27, 23},
        {CtlKind::PushButton, IDCANCEL, "", 0, 186, 8, 14, 12},
    };
    DialogTemplate picker = Skinned(IDD_DATE_PICKER, 205, 160);
    // Without MCS_MULTISELECT the calendar selects one date at a time. The two flags leave out the
    // line and the circle that mark today.
    picker.controls = {
        {CtlKind::MonthCal, IDC_MAIL_CALENDAR, "", MCS_NOTODAY | MCS_NOTODAYCIRCLE, 12, 20, 150, 110},
        {CtlKind::DefPushButton, IDOK, "", 0, 175, 120, 27, 23},
        {CtlKind::PushButton, IDCANCEL, "", 0, 186, 8, 14, 12},
    };
    // The list copies the six locals, so a control added to one of them after this point would be
    // lost.
    return std::vector<DialogTemplate>{choose, list, mode, account, period, picker};
  }();
  return t;
}

const std::vector<platform::ui::StringResource>& SyncEnglishStrings() {
  static const std::vector<platform::ui::StringResource> t = {
      {IDS_SELECT_HOST_FOLDER, "Select a Folder on PC"},
      {IDS_SELECT_DRIVE_FOLDER, "Select a Folder on USB Drive"},
      {IDS_SYNC_START, "Synchronize Computer's Data with USB Drive"},
      {IDS_MAIL_TO_DRIVE_TIP, "Update data from PC to USB drive"},
      {IDS_MAIL_TO_HOST_TIP, "Update data from USB drive to PC"},
      {IDS_SYNC_WRITE_PROTECTED, "USB drive is write protected"},
      {IDS_SYNC_DRIVE_FULL, "USB drive is Full"},
      {IDS_SYNC_READ_ONLY, "The files are read only"},
      {IDS_SYNC_WRITE_ERROR, "Write data error"},
      {IDS_SYNC_OK, "Files synchronize OK"},
      {IDS_SYNC_NO_FOLDER, "Please select a folder to synchronize data"},
      {IDS_SYNC_BAD_FOLDER, "The folder name is not correct"},
      {IDS_MAIL_TO_DRIVE_OK, "The Outlook data update to USB drive OK"},
      {IDS_MAIL_TO_DRIVE_FAIL, "The Outlook data update to USB drive fail"},
      {IDS_MAIL_TO_HOST_OK, "The Outlook data update to your PC OK"},
      {IDS_MAIL_TO_HOST_FAIL, "The Outlook data update to your PC fail"},
      {IDS_MAIL_LOGIN_OK, "Login to Outlook OK"},
      {IDS_MAIL_LOGIN_FAIL, "Login to Outlook fail"},
      {IDS_MAIL_NO_DATA, "No Outlook data exist"},
      {IDS_MAIL_BAD_DATE, "The date input is not correct"},
      {IDS_SYNC_FOLDER, "Synchronize Folder"},
      {IDS_SYNC_FAVORITES, "Synchronize My Favorites"},
      {IDS_SYNC_DOCUMENTS, "Synchronize My Document"},
      {IDS_SYNC_COMPUTER, "Computer"},
      {IDS_SYNC_USB_DRIVE, "USB Drive"},
      {IDS_MAIL_ALL, "Update all of the data"},
      {IDS_MAIL_ACCOUNT_LABEL, "Select the mail account to login"},
      {IDS_MAIL_MODE_LABEL, "Select the synchronize mode"},
      {IDS_MAIL_PERIOD, "Update the data in the specific period"},
      {IDS_MAIL_FROM, "Start From"},
      {IDS_MAIL_TO, "End To"},
  };
  return t;
}

// RegisterUtilityResources does not call this, so it needs its own call before one of these
// dialogs is opened. It keeps no flag, so each call passes the templates and texts on again.
void RegisterSyncResources() {
  for (const auto& t : SyncDialogTemplates()) platform::ui::RegisterDialogTemplate(t);
  platform::ui::RegisterStrings(SyncEnglishStrings());
}
