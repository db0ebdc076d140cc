// The single-chip tool's flash list readers over arbitrary bytes: the main table and the priority
// dialog's copy, which must write back exactly what it read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "singlechip/config/flash_priority_list.h"
#include "singlechip/config/flash_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::filesystem::create_directories("FlashList_N");
  std::ofstream("FlashList_N/flash_list_A.txt", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  static FLASH_TABLE_V1 table;
  if (!LoadFlashTable(table, ".", 'A', 0)) __builtin_trap();
  if (table.entryCount > FLASH_TABLE_V1::kMaxEntries || table.largestValueCount > FLASH_TABLE_V1::kMaxValues + 0u ||
      table.commonCount > FLASH_TABLE_V1::kMaxCommon)
    __builtin_trap();
  FlashPriorityList list;
  if (!list.Read(".", 0, 0)) __builtin_trap();
  if (list.entryCount() > FlashPriorityList::kMaxEntries) __builtin_trap();
  list.MarkConflicts(list.entryCount() - 1);
  list.SwapEntries(-1, list.entryCount() - 1);
  list.SwapEntries(-1, list.entryCount() - 1);  // back again
  if (!list.Write()) __builtin_trap();
  // The save leaves out the last line end, so a blank last line is the one line a save may drop.
  FlashPriorityList again;
  if (!again.Read(".", 0, 0)) __builtin_trap();
  // The last line: the one the final line end closes, else what follows the last line end. The
  // reader's text mode takes the '\r' of a "\r\n" pair, then the reader one more trailing '\r'.
  std::size_t end = size;
  int carriageReturns = 1;
  if (end > 0 && data[end - 1] == '\n') --end, ++carriageReturns;
  std::size_t start = end;
  while (start > 0 && data[start - 1] != '\n') --start;
  std::size_t length = end - start;
  for (; carriageReturns > 0 && length > 0 && data[start + length - 1] == '\r'; --carriageReturns) --length;
  const bool blankLastLine = size > 0 && length == 0;
  if (again.lineCount() != list.lineCount() && !(blankLastLine && again.lineCount() == list.lineCount() - 1))
    __builtin_trap();
  return 0;
}
