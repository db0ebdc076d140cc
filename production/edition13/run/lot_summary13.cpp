#include "production/edition13/run/lot_summary13.h"

#include <cstdio>

#include "platform/win/files.h"
#include "platform/win/threads.h"
#include "production/device/handler_protocol.h"

namespace e13 {
namespace {

struct CodeName {
  int code;
  const char* name;
};
constexpr CodeName kCodeNames[] = {
    {1, "OPEN_USB_HANDLE_ERROR"},
    {2, "FLASH_ID_UNMATCH_ERROR"},
    {8, "ERASE_ALL_ERROR"},
    {10, "WRITE_U_BLOCK_ERROR"},
    {14, "READ_U_ERROR"},
    {16, "CODE_SWAP_CRC_ERROR"},
    {18, "FORMAT_DISK_ERROR"},
    {20, "MAIN_COPY_FILE_FAIL"},
    {22, "WRITE_CODE_SWAP_ERROR"},
    {23, "READ_CODE_SWAP_ERROR"},
    {24, "TOTAL_FLASH_SIZE_UNMATCH_WITH_CONFIG"},
    {25, "READ_WRITE_TEST_ERROR"},
    {26, "COPY_FILE_TEST_EROR"},
    {27, "FILE_COPY_RUN_TIME_ERROR"},
    {28, "WRITE_FDM_ERROR"},
    {29, "USER_STOP_ERROR"},
    {30, "WRITE_CDROM_IMG_ERROR"},
    {41, "FORMAT_LUN0_ERROR"},
    {42, "FORMAT_LUN1_ERROR"},
    {43, "READ_FW_VERSION_ERROR"},
    {44, "CONTROLLER_MISMATCH_ERROR"},
    {45, "DISK_ACCESS_ERROR"},
    {50, "DISK_RRECOGNIZE_ERROR"},
    {51, "MOUNT_ERROR"},
    {52, "DISMOUNT_ERROR"},
    {54, "FLASH_DATA_MANAGEMENT_ERROR"},
    {56, "ERASE_GOOD_ERROR"},
    {58, "WRITE_ERASE_CODE_BANK_ERROR"},
    {59, "WRITE_LLF1_CODE_BANK_ERROR"},
    {60, "WRITE_LLF2_CODE_BANK_ERROR"},
    {61, "READ_LLF_RESULT_ERROR"},
    {70, "DUMPMEM_ERROR"},
    {71, "FLASH_SPEC_PARAM_ERROR"},
    {72, "MMC_CID_ERROR"},
    {73, "SD_CID_ERROR"},
    {74, "MMC_CSD_ERROR"},
    {75, "SD_CSD_ERROR"},
    {76, "MMC_COMPATIBILITY_PARAM_ERROR"},
    {77, "MM_EXT_CSD_ERROR"},
    {78, "SD_COMPATIBILITY_PARAM_ERROR"},
    {79, "COMMAND_SET_ERROR"},
    {80, "SCR_ERROR"},
    {81, "PROTECTED_AREA_PARAM_ERROR"},
    {82, "SD_EXT_CSD_ERROR"},
    {83, "USB_PARAM_ERROR"},
    {84, "READ_CAPACITY_ERROR"},
    {85, "CAPACITY_ERROR"},
    {86, "LLF1_ERROR"},
    {87, "LLF2_ERROR"},
    {88, "READ_ABS_ERROR"},
    {89, "CODE_SWAP_LOAD_ERROR"},
    {90, "ISP_VARIFY_ERROR"},
    {91, "USB_REBOOT_ERROR"},
    {92, "U_BLOCK_CPMPARE_ERROR"},
    {93, "U_BLOCK_2_ERROR"},
    {94, "CAN_NOT_FIND_FILE"},
    {95, "WIN2000_LOAD_QV_DRIVER_ERROR"},
    {99, "TIME_OUT"},
    {255, "UNKNOWN_ERROR"},
};

bool WideColons(int code) {
  return code == 20 || code == 44 || code == 52 || code == 75 || code == 80 || code == 84 || code == 255;
}

}  // namespace

std::string ErrorCountLabel(int code) {
  for (const CodeName& c : kCodeNames) {
    if (c.code != code) continue;
    char number[8];
    std::snprintf(number, sizeof number, "%02d", code);
    return std::string(number) + " . " + c.name + (WideColons(code) ? " :  : Total = " : " : : Total = ");
  }
  return {};
}

void WriteErrorCountLine(std::string& text, int code) { text += ErrorCountLabel(code); }

std::string LotSummaryText(const LOT_SUMMARY& s) {
  char totals[128];
  std::snprintf(totals, sizeof totals, "Total : %i     Pass : %i     Fail : %i", s.pass + s.fail, s.pass, s.fail);
  const std::string lines[] = {
      std::string(76, '>'),
      "Database : " + s.configName,
      "OP_NUM : " + s.fields[0],
      "SUB_LOT : " + s.fields[1],
      "SYSTEM NUM : " + s.fields[2],
      "HANDLER NUM : " + s.fields[3],
      "MID/OID : ",
      "Root : ",
      "F/W : " + s.codeBankVersion,
      "Flash Setting Database : ",
      "ISP1 : ",
      "ISP2 : ",
      "ISP3 : ",
      "ISP4 : ",
      "Card ISP : ",
      "Controller : " + s.controller,
      "Start Time : " + s.startTime,
      "End Time : " + s.endTime,
      "Serial Number (Start) : " + s.serialStart,
      "Serial Number (End) : " + s.serialEnd,
      "Lock Password : ",
      std::string(76, '='),
      totals,
      "",
      std::string(76, '='),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  for (int code = 1; code <= 255; ++code) {
    const DWORD count = s.failures[static_cast<std::size_t>(code)];
    if (count == 0) continue;
    WriteErrorCountLine(text, code);
    text += std::to_string(static_cast<int>(count)) + "\r\n";
  }
  return text + std::string(76, '<');
}

bool WriteLotSummary(const std::string& workDir, const std::string& fileName, const LOT_SUMMARY& s) {
  // The sub-lot comes from the handler's line: it must not lead the file out of its folder.
  if (!IsSafeLotName(s.fields[1].c_str()) || !IsSafeLotName(fileName.c_str())) return false;
  const std::string name = s.fields[1] + "_" + fileName;
  const std::string path = workDir + "\\SUM\\" + name;
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  SetFilePointer(file, 0, nullptr, FILE_END);
  const std::string text = LotSummaryText(s);
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != text.size()) return false;
  CopyFile(path.c_str(), (workDir + "\\summary\\" + name).c_str(), FALSE);
  Sleep(1000);
  return true;
}

}  // namespace e13
