/*
 * Lays a configuration record out as tagged text and puts that text in place of the file as a
 * whole. WriteConfigRecord refreshes the record's working directory, has ConfigRecordText build
 * the complete text in memory, then hands it to ReplaceTextFile, which leaves the disk work to the
 * platform layer. A failed replacement comes back to the caller as false.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win/files.h"
#include "platform/win/replace_file.h"
#include "singlechip/config/production_config.h"

namespace {

struct Section {
  const char* tag;
  std::initializer_list<const char*> comments;
};

}  // namespace

// A file in a host folder is synced with its folder as well.
bool ReplaceTextFile(const std::string& path, const std::string& text) {
  platform::Replacement how;
  // The first flag lets the move land on an existing file; the second makes it return only once
  // the move has reached the disk.
  how.moveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  how.hostSync = true;
  return platform::ReplaceFileContents(path, text, how);
}

std::string ConfigRecordText(const PRODUCTION_CONFIG_V1& c, ConfigCopy copy) {
  std::string out;
  bool first = true;
  // An empty value still yields its own blank line, while an empty value list yields none, so the
  // caller can append values itself.
  auto section = [&](const char* tag, std::initializer_list<const char*> comments,
                     std::initializer_list<std::string> values) {
    // The separator goes before a section, not after it, so the text does not open with a blank
    // line and none is added behind the last section.
    if (!first) out += "\r\n";
    first = false;
    out += tag;
    out += "\r\n";
    for (const char* comment : comments) out += std::string(comment) + "\r\n";
    for (const std::string& value : values) out += value + "\r\n";
  };
  auto number = [](int v) { return std::to_string(v); };
  const bool main = copy == ConfigCopy::Main;

  section("[TAGNAME_MAX_PRODUCT_COUNT]", {"// STOP WHEN PASS_NUMBER > PRODUCT_COUNT", "// DEFAULT 999999999"},
          {c.maxProductCountText});
  section("[TAGNAME_MAX_CURRENT]", {"//exp 50 ==> max current = 50*2 = 100 mA"}, {c.maxCurrentText});
  section("[TAGNAME_LED_SETTING]", {"//total 7 parameters==>00-00-00-00-00-00-00"}, {c.ledSettingText});
  // With the default passNumber of -1 Main writes "-1"; Settings writes an empty line for an empty
  // passText.
  section("[TAGNAME_PASS]", {"//RECORD PASS NUMBER"}, {main ? number(c.passNumber) : std::string(c.passText)});
  section("[TAGNAME_FAIL]", {"//RECORD FAIL NUMBER"}, {main ? number(c.failNumber) : std::string(c.failText)});
  section("[TAGNAME_PHYSCAN]",
          {"// 0: no", "// 1: yes, do physical read/write check beforce run LLF", "// 2: yes, erase all blocks",
           "// 3: yes, erase all good blocks"},
          {c.physcanText});
  section("[TAGNAME_SN_MODE]", {"// 0: fixed 1:random 2:increase 3:depend on date time"}, {c.snModeText});
  section("[TAGNAME_LINE]", {"//PRODUCTION LINE 0~999"}, {c.lineText});
  section("[TAGNAME_VID]", {"//HEX format"}, {c.vidText});
  section("[TAGNAME_PID]", {"//HEX format"}, {c.pidText});
  section("[TAGNAME_VENDOR_NAME]", {"//Character array Max 8 bytes"}, {c.vendorName});
  section("[TAGNAME_PRODUCT_NAME]", {"//Character array Max 16 bytes"}, {c.productName});
  section("[TAGNAME_PRODUCT_REVISION]", {"//HEX format ( 1.0 )"}, {c.productRevision});
  section("[TAGNAME_SN]", {"//Character array Max 25 bytes"}, {c.snText});
  section("[TAGNAME_LABEL]", {"//Format Label"}, {c.label});
  section("[TAGNAME_CHECK_FLASH_SIZE]", {"//Check Flash Size"}, {c.checkFlashSizeText});
  section("[TAGNAME_TOTAL_FLASH_SIZE]", {"//Total Flash Size"}, {c.totalFlashSizeText});
  section("[TAGNAME_PRE_SCAN_ONLY]", {"//Pre. Scan Only"}, {c.preScanOnlyText});
  section("[TAGNAME_HARDWARE_WP]", {"//Enable Hardware Write Protect for QV4736AB"}, {c.hardwareWpText});
  section("[TAGNAME_SPARE_AREA]", {"//Spare Area Percentage"}, {c.spareAreaText});
  section("[TAGNAME_FORCE_NORMAL_SPEED]", {"//Force Normal Speed for High Speed Flash"}, {c.forceNormalSpeedText});
  section("[TAGNAME_384M_MODE]", {"//384M Mode (2G + 1G flash)"}, {c.mode384MText});
  section("[TAGNAME_FORMAT_TYPE]", {"//Format Type"}, {c.formatType});
  section("[TAGNAME_RW_TEST_TYPE]", {"//Read/Write Test Type"}, {c.rwTestType});
  section("[TAGNAME_RW_TEST_PERCENT]", {"//Read/Write Test Percent"}, {c.rwTestPercent});
  section("[TAGNAME_REBUILD_LVL]", {"//Rebuild Level"}, {c.rebuildLevel});
  section("[TAGNAME_REBUILD_LVL2]", {"//Rebuild Level2"}, {c.rebuildLevel2});
  section("[TAGNAME_RSA_LIST]", {"//Reserved Spare Area List"}, {c.rsaList});
  // The sizes come from the loop below, as their number varies; it must stay directly after this
  // call, or they would land under another tag.
  section("[TAGNAME_AG_SIZE_LIST]", {"//Auto Grading Size List"}, {});
  // A gradingCount of 300 gives 256 lines, so the loop stays inside gradingSizes; 0 leaves the tag
  // and its comment alone.
  const DWORD count = std::min<DWORD>(c.gradingCount, PRODUCTION_CONFIG_V1::kGradingCapacity);
  for (DWORD i = 0; i < count; ++i) out += c.gradingSizes[i] + "\r\n";
  section("[TAGNAME_BIN_2]", {"//Normal mode : 0\t\tBin 2 mode : 1"}, {c.bin2Text});
  section("[TAGNAME_PWD]", {"//Encoded format"}, {c.pwdText});
  return out;
}

bool WriteConfigRecord(PRODUCTION_CONFIG_V1& c, const std::string& path, ConfigCopy copy) {
  char dir[MAX_PATH] = {};
  GetCurrentDirectory(sizeof dir, dir);
  std::memset(c.workingDirectory, 0, sizeof c.workingDirectory);
  // At most 255 characters are copied, so the last of the 256 zeroed bytes remains as the
  // terminator: a 258-character path loses its last 3.
  std::memcpy(c.workingDirectory, dir, std::min(std::strlen(dir), sizeof c.workingDirectory - 1));
  return ReplaceTextFile(path, ConfigRecordText(c, copy));
}
