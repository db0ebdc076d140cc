// The English texts (ids 2000-2327); translations sit at the same ids plus their language offset.
#include "qelpad/res/resources.h"

#include "qelpad/res/resource.h"

const std::vector<platform::ui::StringResource>& UtilityEnglishStrings() {
  static const std::vector<platform::ui::StringResource> t = {
      {IDS_OK, "OK"},
      {IDS_OPTIONS, "Options"},
      {IDS_EJECT, "Eject"},
      {IDS_HIDDEN, "Hidden"},
      {IDS_EXIT, "Exit"},
      {IDS_LOGIN, "Login"},
      {IDS_DISK_PARTITION, "Disk Partition"},
      {IDS_NEW_PASSWORD, "New Password"},
      {IDS_NO_DEVICE, "No Device Exist"},
      {IDS_INCORRECT_PASSWORD, "Incorrect Password"},
      {IDS_INCORRECT_NEW_PASSWORD, "Incorrect New Password"},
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
