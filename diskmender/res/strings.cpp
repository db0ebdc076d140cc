// The English string table.
#include "diskmender/res/resources.h"

#include "diskmender/res/resource.h"

// Holds the wording of both editions side by side, and the caller picks the id, as RunRecovery
// does with IDS_UPDATE_OK and IDS_ALL_DONE. These texts also stand in for ids that a language
// bundle lacks.
const std::vector<platform::ui::StringResource>& DiskMenderStrings() {
  // Line ends are part of the log texts. A step such as "Erase...." has none, so the "OK\r\n" that
  // follows finishes the same line; an error text brings its own. The titles stop at "V" because
  // the version is added behind it, giving "Disk Mender V1.07" for version 1.07.
  static const std::vector<platform::ui::StringResource> table = {
      {IDS_ABOUTBOX, "&About DiskMender..."},
      {IDS_WARNING_CAPTION, "Notice"},
      {IDS_WARNING_TEXT, "After running disk mender program, all data will be lost. Do you want to continue?"},
      {IDS_WARNING_OK, "OK"},
      {IDS_WARNING_CANCEL, "Cancel"},
      {IDS_ABOUT_CAPTION, "About"},
      {IDS_ABOUT_TEXT, "Disk Mender"},
      {IDS_ABOUT_OK, "OK"},
      {IDS_ABOUT_CANCEL, "Cancel"},
      {IDS_DEVICE_NOT_FOUND, "Device Path not found!\r\n"},
      {IDS_NOT_READY, "Device Is Not Ready!\r\n"},
      {IDS_LLF_PARAM_ERROR, "LLF Parameter Read Error!\r\n"},
      {IDS_CS_VER_ERROR, "Retrieve CS Ver Error!\r\n"},
      {IDS_U_INFO_ERROR, "Retrieve Info from USB U Error!\r\n"},
      {IDS_CB_FILES_ERROR, "Get CB Files Error!\r\n"},
      {IDS_ERASE, "Erase...."},
      {IDS_ERASE_ERROR, "Erase Flash Error!\r\n"},
      {IDS_ERASE_OK, "OK\r\n"},
      {IDS_LLF, "LLF......"},
      {IDS_LLF_ERROR, "LLF Flash Error!\r\n"},
      {IDS_LOAD_FDM_ERROR, "LOAD FDM Error!\r\n"},
      {IDS_REBOOTING, "Rebooting Device......"},
      {IDS_REBOOT_ERROR, "Reboot USB Device Error!\r\n"},
      {IDS_REBOOT_OK, "OK\r\n"},
      {IDS_VERIFY_ERROR, "Verification after LLF Error!\r\n"},
      {IDS_WRITE_U_ERROR, "Write U Error!\r\n"},
      {IDS_WRITE_U_OK, "OK\r\n"},
      {IDS_FORMATTING, "Formatting Disk......"},
      {IDS_FORMAT_ERROR, "Windows Format Error!\r\n"},
      {IDS_FORMAT_OK, "OK\r\n"},
      {IDS_ALL_DONE, "*All Done*\r\n"},
      {IDS_REPLUG, "Please replug pendrive\r\n"},
      {IDS_TITLE, "Disk Mender V"},
      {IDS_START, "START"},
      {IDS_EXIT, "EXIT"},
      {IDS_WRITE_U, "Write U Block......"},
      {IDS_ABOUTBOX_RENEWER, "&About DiskRenewer..."},
      {IDS_WARNING_TEXT_RENEWER, "After running Disk renewer program, all data will be lost. Do you want to continue?"},
      {IDS_ABOUT_TEXT_RENEWER, "Disk Renewer"},
      {IDS_UPDATE_OK, "*Update OK*\r\n"},
      {IDS_TITLE_RENEWER, "Disk Renewer V"},
      {IDS_SECOND_DRIVE, "More than one drive found! Leave only the drive to recover.\r\n"},
  };
  // The table is static, so callers may hold on to the reference.
  return table;
}
