// Edition 1.3's .cfg writer: 78 sections in a fixed order and three more in drive series mode.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "production/edition13/config/config13.h"

namespace e13 {
namespace {

// The text of a fixed field: its characters up to the first zero byte or its end.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
  // The bounded search also ends correctly in a field that has no zero byte.
  return std::string(field, strnlen(field, N));
}

// Collects the file's text in memory, so nothing reaches the disk until the whole text is ready.
// Section covers the usual form of tag, comments, one value line and an empty line. Sections with
// several value lines, or none, call Head and add their own lines.
class Writer {
 public:
  void Section(const char* tag, std::initializer_list<const char*> comments, const std::string& value) {
    Head(tag, comments);
    Line(value);
    // Parts the sections for a human reader; the parser's main loop skips empty lines.
    Line("");
  }
  void Head(const char* tag, std::initializer_list<const char*> comments) {
    Line(std::string("[TAGNAME_") + tag + "]");
    // The comments passed in all begin with a slash, the mark by which the reader's main loop
    // skips a line.
    for (const char* c : comments) Line(c);
  }
  // Ends every line with CR LF, the pair that SplitLines takes off again on reading.
  void Line(const std::string& s) { out_ += s + "\r\n"; }
  // Hands out the buffer itself, not a copy, so the finished text can be moved out at the end.
  std::string& text() { return out_; }

 private:
  std::string out_;
};

std::string Dec(int32_t v) { return std::to_string(v); }
// Kept apart from Dec because the same 32 bits read differently: all ones give 4294967295 here and
// -1 there.
std::string Udec(uint32_t v) { return std::to_string(v); }

}  // namespace

std::string FormatConfigText(const PRODUCTION_CONFIG& c, const CONFIG_LOAD_OPTIONS& o, const prodcfg::CalendarTime& d) {
  Writer w;
  char date[48];
  // Month and day are not padded: 7 March 2020 becomes 2020/3/7. Three ints of up to 11
  // characters, two slashes and the terminator need at most 36 bytes, so the buffer cannot cut the
  // date.
  std::snprintf(date, sizeof date, "%d/%d/%d", d.year, d.month, d.day);
  w.Section("DATE", {"// SYSTEM DATE", "// FORMAT: YY/MM/DD"}, date);
  w.Section("MAX_PRODUCT_COUNT", {"// STOP WHEN PASS_NUMBER > PRODUCT_COUNT", "// DEFAULT 999999999"},
            Text(c.MAX_PRODUCT_COUNT));
  // The text is written, not currentUnits, so the reader's halving does not have to be undone
  // here.
  w.Section("MAX_CURRENT", {"//exp 50 ==> max current = 50*2 = 100 mA"}, Text(c.MAX_CURRENT));
  w.Section("LED_SETTING", {"//total 7 parameters==>00-00-00-00-00-00-00"}, Text(c.LED_SETTING));
  // PASS and FAIL are written from the numbers, not from their text fields. A record that holds
  // only defaults gives -1 for both.
  w.Section("PASS", {"//RECORD PASS NUMBER"}, Dec(c.passCount));
  w.Section("FAIL", {"//RECORD FAIL NUMBER"}, Dec(c.failCount));
  w.Section("SN_START", {"//RECORD SN Start Number"}, Dec(c.snStartValue));
  w.Section("SN_END", {"//RECORD SN End Number"}, Dec(c.snEndValue));
  w.Section("PHYSCAN",
            {"// 0: no", "// 1: yes, do physical read/write check beforce run LLF", "// 2: yes, erase all blocks",
             "// 3: yes, erase all good blocks"},
            Text(c.PHYSCAN));
  w.Section("SN_MODE", {"// 0: fixed 1:random 2:increase 3:Reserve Existed SN 4:increase with daily 5.ranged"},
            Text(c.SN_MODE));
  w.Section("LINE", {"//PRODUCTION LINE 0~999"}, Text(c.LINE));
  // Written as text, so what the file held comes back unchanged even if it was not valid
  // hexadecimal.
  w.Section("VID", {"//HEX format"}, Text(c.VID));
  w.Section("PID", {"//HEX format"}, Text(c.PID));
  w.Section("VENDOR_NAME", {"//Character array Max 8 bytes"}, Text(c.VENDOR_NAME));
  w.Section("PRODUCT_NAME", {"//Character array Max 16 bytes"}, Text(c.PRODUCT_NAME));
  w.Section("PRODUCT_REVISION", {"//HEX format ( 1.0 )"}, Text(c.PRODUCT_REVISION));
  w.Section("SN", {"//Character array Max 25 bytes"}, Text(c.SN));
  w.Section("TIME_OUT", {"//0(disable),1-15"}, Text(c.TIME_OUT));
  w.Section("CARDTYPE", {"//SD OR MMC OR SD+MMC"}, c.CARDTYPE.str());
  w.Section("PRECOPY", {"//Enable Pre-Copy Files"}, c.PRECOPY.str());
  w.Section("LUN0_PRECOPY_PATH", {"//LUN0 precopy folder path"}, c.LUN0_PRECOPY_PATH.str());
  // Outside drive series mode the section is missing, and loading the file leaves this field at
  // its default, an empty text. The two private size sections depend on the same switch and fall
  // back to "0".
  if (o.driveSeries)
    w.Section("HIDDEN_PRECOPY_PATH", {"//LUN 0 Hidden Area Precopy Path"}, c.HIDDEN_PRECOPY_PATH.str());
  w.Section("PRECOPY2", {"//Enable LUN1 Pre-Copy Files"}, c.PRECOPY2.str());
  w.Section("WP", {"//Enable LUN0 Write Protect"}, c.WP.str());
  w.Section("PRIVATE_WP", {"//Enable LUN0 Private Write Protect"}, c.PRIVATE_WP.str());
  w.Section("WP2", {"//Enable LUN1 Write Protect"}, c.WP2.str());
  w.Section("PRIVATE_WP2", {"//Enable LUN1 Private Write Protect"}, c.PRIVATE_WP2.str());
  w.Section("CDROM", {"//Enable CDROM"}, c.CDROM.str());
  w.Section("AES_KEY_LENGTH", {"//AES Key Length"}, c.AES_KEY_LENGTH.str());
  w.Section("INTERLEAVE_PARA", {"//0:Disable   1:2-Way   2:4-Way"}, c.INTERLEAVE_PARA.str());
  w.Section("INTERLEAVE_ON", {"//0:Disable   1:2-Way   2:4-Way"}, c.INTERLEAVE_ON.str());
  w.Section("LABEL", {"//LUN0 Format Label"}, c.LABEL.str());
  w.Section("LABEL2", {"//LUN1 Format Label"}, c.LABEL2.str());
  w.Section("CONTROLLER_TYPE", {"//Controller Type"}, c.CONTROLLER_TYPE.str());
  w.Section("FLASH_PART_NUMBER", {"//Flash Part Number"}, c.FLASH_PART_NUMBER.str());
  w.Section("CHECK_FLASH_SIZE", {"//Check Flash Size"}, Text(c.CHECK_FLASH_SIZE));
  w.Section("TOTAL_FLASH_SIZE", {"//Total Flash Size"}, Text(c.TOTAL_FLASH_SIZE));
  w.Section("FLASH_BYTE_WORD", {"//Byte or Word Mode"}, Dec(c.flashByteWordValue));
  w.Section("NUMBER_OF_FLASH", {"//Number of Flash"}, c.NUMBER_OF_FLASH.str());
  w.Section("PRE_SCAN_ONLY", {"//Pre. Scan Only"}, Text(c.PRE_SCAN_ONLY));
  w.Section("HARDWARE_WP", {"//Enable Hardware Write Protect for QV4736AB"}, c.HARDWARE_WP.str());
  // The percentage goes out as its text; spareAreaTenths is computed anew on reading.
  w.Section("SPARE_AREA", {"//Spare Area Percentage"}, Text(c.SPARE_AREA));
  w.Section("HIDDEN", {"//Hidden Area LBA"}, c.HIDDEN.str());
  w.Section("LUN0", {"//LUN0 Area Percentage"}, c.LUN0.str());
  w.Section("LUN1", {"//LUN1 Area Percentage"}, c.LUN1.str());
  w.Section("LUN0_PRIVATE", {"//LUN0 Private Area Percentage"}, c.LUN0_PRIVATE.str());
  if (o.driveSeries)
    w.Section("LUN0_PRIVATE_SIZE", {"//LUN0 Private Area Size (OPALIX use)", "//x512KB"}, c.LUN0_PRIVATE_SIZE.str());
  w.Section("LUN0_PRIVATE_PWD", {"//LUN0 Private Area Password"}, c.LUN0_PRIVATE_PWD.str());
  w.Section("LUN0_PRIVATE_PWD_HINT", {"//LUN0 Private Area Password Hint"}, c.LUN0_PRIVATE_PWD_HINT.str());
  w.Section("LUN1_PRIVATE", {"//LUN1 Private Area Percentage"}, c.LUN1_PRIVATE.str());
  if (o.driveSeries)
    w.Section("LUN1_PRIVATE_SIZE", {"//LUN1 Private Area Size (OPALIX use)", "//x512KB"}, c.LUN1_PRIVATE_SIZE.str());
  w.Section("LUN1_PRIVATE_PWD", {"//LUN1 Private Area Password"}, c.LUN1_PRIVATE_PWD.str());
  w.Section("LUN1_PRIVATE_PWD_HINT", {"//LUN1 Private Area Password Hint"}, c.LUN1_PRIVATE_PWD_HINT.str());
  w.Section("FORCE_NORMAL_SPEED", {"//Force Normal Speed for High Speed Flash"}, Text(c.FORCE_NORMAL_SPEED));
  // The tag starts with a digit, which a C++ name cannot, hence the different member name.
  w.Section("384M_MODE", {"//384M Mode (2G + 1G flash)"}, Text(c.MODE_384M));
  w.Section("FORMAT_TYPE", {"//LUN0 Format Type"}, c.FORMAT_TYPE.str());
  w.Section("FORMAT_TYPE2", {"//LUN1 Format Type"}, c.FORMAT_TYPE2.str());
  w.Section("DISK_TYPE", {"//LUN0 Disk Type"}, c.DISK_TYPE.str());
  w.Section("DISK_TYPE2", {"//LUN1 Disk Type"}, c.DISK_TYPE2.str());
  w.Section("RW_TEST_TYPE", {"//Read/Write Test Type"}, c.RW_TEST_TYPE.str());
  w.Section("RW_TEST_PERCENT", {"//Read/Write Test Type"}, c.RW_TEST_PERCENT.str());
  w.Section("REBUILD_LVL", {"//Rebuild Level"}, c.REBUILD_LVL.str());
  w.Section("RSA_LIST", {"//Reserved Spare Area List"}, c.RSA_LIST.str());
  w.Section("PARTITION_NUM", {"//1,2"}, c.PARTITION_NUM.str());
  // The grading list: one line of entries each followed by a blank, and no empty line after it.
  w.Head("AG_SIZE_LIST", {"//Auto Grading Size List"});
  std::string grades;
  // Both the count and the array's size limit the loop. Entries 4, 8 and 16 give "4 8 16 " with a
  // blank at the end, and a count of 0 gives an empty line.
  for (int i = 0; i < c.gradingCount && i < kGradingListSize; ++i) grades += c.AG_SIZE_LIST[i].str() + " ";
  w.Line(grades);
  w.Section("FLASH_CURRENT", {"//Flash Driving Current"}, Text(c.FLASH_CURRENT));
  w.Section("CDROM_IMG", {"//Image file path"}, c.CDROM_IMG.str());
  w.Section("CDROM_IMG_SIZE", {"//Image file size"}, c.CDROM_IMG_SIZE.str());
  w.Section("AUTORUN_COUNT", {"//CDROM auto run count"}, c.AUTORUN_COUNT.str());
  w.Section("MBR_FILE_PATH", {"//MBR File Path"}, c.MBR_FILE_PATH.str());
  w.Section("PBR_FILE_PATH", {"//PBR File Path"}, c.PBR_FILE_PATH.str());
  w.Section("PWD", {"//Encoded format"}, Text(c.PWD));
  w.Section("ERASE_ALL", {"//Enable ERASE ALL"}, c.ERASE_ALL.str());
  w.Head("FLASH_PARA", {"//All Flash Parameters"});
  // 32 rows of 16 bytes cover 512 bytes; row 2, column 3 is byte 2 * 16 + 3 = 35.
  for (int row = 0; row < 32; ++row) {
    std::string line;
    for (int i = 0; i < 16; ++i) {
      char b[4];
      // Two digits, a blank and the terminator fill the four bytes exactly. The leading zero is
      // kept, so 0x0a prints as "0a ".
      std::snprintf(b, sizeof b, "%.2x ", c.FLASH_PARA[row * 16 + i]);
      line += b;
    }
    w.Line(line);
  }
  w.Line("");
  // The only section without a comment line: the value follows its tag directly. With the
  // defaults' zeroed field that value is an empty line.
  w.Section("CODEBANK_VER", {}, Text(c.CODEBANK_VER));
  // Only the heading is written, with an empty line in place of parameters. The reader knows the
  // tag and drops its value line.
  w.Head("USB_PARA", {"//All USB Parameters"});
  w.Line("");
  w.Section("CARD_SIZE_MODE", {"//Card Size Mode", "//0 => (1) Default Density, 1 => (2) User Defined Density"},
            Dec(c.cardSizeMode));
  w.Head("DEFINED_CARD_SIZE", {"//Defined Card Size"});
  // One number per line, as the reader's loop expects. With no sizes only the empty line below
  // follows, which the reader takes as an empty list.
  for (int i = 0; i < c.cardSizeCount && i < kDefinedCardSizes; ++i) w.Line(Dec(c.definedCardSizes[i]));
  // Ends the list for the reader when it holds fewer than eight numbers; after eight the reader
  // has already stopped, and its main loop skips this line.
  w.Line("");
  // Written unsigned, so a checksum above 2147483647 does not appear as a negative number.
  w.Section("FDM_CHECK_SUM", {"//0 <= Check sum hasn't been initialized (capability issue)"}, Udec(c.fdmCheckSum));
  w.Section("CODESWAP_CHECK_SUM", {"//0 <= Check sum hasn't been initialized (capability issue)"},
            Udec(c.codeSwapCheckSum));
  // Passing the byte as a uint32_t prints it as a number, not as a character.
  w.Section("EN_PRE_RW_TEST", {"//0 <= Disable, 1 <= Enable"}, Udec(c.EN_PRE_RW_TEST));
  // text() returns a reference, so without the move the whole text would be copied. The writer is
  // not used afterwards.
  return std::move(w.text());
}

}  // namespace e13
