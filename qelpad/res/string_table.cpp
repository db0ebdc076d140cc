// The English texts (ids 2000-2327); translations sit at the same ids plus their language offset.
#include "qelpad/res/resources.h"

#include "qelpad/res/resource.h"

// Covers ids 2000 to 2313 with gaps. The texts of other dialogs stand in tables of their own:
// 2100, "Disable", is in PcLockEnglishStrings and 2317, "Synchronize Folder", in
// SyncEnglishStrings.
const std::vector<platform::ui::StringResource>& UtilityEnglishStrings() {
  // The ID_ rows hold the texts of commands under the commands' own numbers. Rows are not sorted
  // by id: IDS_EXIT (2151) follows IDS_TRAY_TIP (2155). "Exit" stands here twice, as ID_EXIT and
  // as IDS_EXIT, so a new wording has to be entered in both rows.
  static const std::vector<platform::ui::StringResource> t = {
      {ID_UTILITY, "Utility"},
      {ID_OPTION, "Option"},
      {ID_EXIT, "Exit"},
      {ID_ZONE_LOGIN, "Private Zone Login"},
      {ID_PC_LOCK, "PC Lock"},
      {ID_MAIL_SYNC, "Mail Synchronize"},
      {ID_FILE_ENCRYPTION, "File Encryption"},
      {ID_ABOUT, "About"},
      {ID_AUTORUN, "Autorun"},
      {ID_DOS_BOOT, "DOS Boot"},
      {ID_ZONE_LOGOUT, "Private Zone Logout"},
      {ID_WRITE_PROTECT, "Enable Write Protect"},
      {ID_FILE_SYNC, "File Synchronize"},
      {ID_MAIL_SYNC_LOGOUT, "Mail Synchronize Logout"},
      {IDS_OK, "OK"},
      {IDS_OPTIONS, "Options"},
      {IDS_EJECT, "Eject"},
      {IDS_HIDDEN, "Hidden"},
      {IDS_TRAY_TIP, "QelPad Utility"},
      {IDS_EXIT, "Exit"},
      {IDS_LOGIN, "Login"},
      {IDS_DISK_PARTITION, "Disk Partition"},
      {IDS_NEW_PASSWORD, "New Password"},
      {IDS_NO_DEVICE, "No Device Exist"},
      {IDS_INCORRECT_PASSWORD, "Incorrect Password"},
      {IDS_INCORRECT_NEW_PASSWORD, "Incorrect New Password"},
      {IDS_ALREADY_RUNNING, "Program is already running"},
      {IDS_LOGIN_DONE, "Login to the Private Zone successfully"},
      {IDS_LOGOUT_DONE, "Logout from the Private Zone successfully"},
      {IDS_LOGOUT_FAIL, "Logout from the Private Zone fail"},
      {IDS_NO_PRIVATE_ZONE, "The Private Zone is not exist"},
      {IDS_PASSWORD, "Password"},
      {IDS_HINT, "Hint"},
      {IDS_USABLE, "Usable"},
      {IDS_THE_NEW_PASSWORD, "The New Password"},
      {IDS_CONFIRM_AGAIN, "Confirm Again"},
      {IDS_LESS_THAN_8, "** Less than 8 characters"},
  };
  return t;
}
