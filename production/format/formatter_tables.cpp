/*
 * Supplies the constant data the formatter starts from: size tables searched by megabytes, and
 * three 512-byte sector images. The images are put together from small constexpr helpers that
 * write into a zero-filled array, so bytes not written stay zero. They are starting points: the
 * code that builds a volume copies one and then fills in what depends on the volume, such as the
 * partition entry and geometry. The two search functions depend on ascending limits and a closing
 * zero row.
 */
#include "production/format/formatter_tables.h"

#include <string_view>

// Rows must stay in ascending order of limit, since the first match wins: 100 MB passes 8 and 64
// and takes the 256 row, 32 sectors per cluster aligned to 64.
const CLUSTER_TABLE_ENTRY FAT16_CLUSTER_TABLE[6] = {
    {8, 4, 0, 4}, {64, 8, 0, 8}, {256, 32, 0, 64}, {1024, 32, 0, 128}, {2048, 64, 0, 128}, {0, 0, 0, 0},
};
// 2048 MB lies just past the 2047 limit and takes the 4095 row; 4096 MB is the first size to get
// 16 sectors per cluster.
const CLUSTER_TABLE_ENTRY FAT32_CLUSTER_TABLE[9] = {
    {64, 1, 0, 1},   {128, 2, 0, 2},   {256, 4, 0, 4},     {512, 8, 0, 8},  {1024, 8, 0, 8},
    {2047, 8, 0, 8}, {4095, 8, 0, 8},  {32768, 16, 0, 16}, {0, 0, 0, 0},
};
// From the 128 row to the 2016 row the limit is what 1024 cylinders hold: 16 heads * 63 sectors *
// 1024 / 2048 = 504 MB.
const CHS_TABLE_ENTRY CHS_TABLE[11] = {
    {2, 2, 16},     {16, 2, 32},     {32, 4, 32},      {128, 8, 32},  {256, 16, 32}, {504, 16, 63},
    {1008, 32, 63}, {2016, 64, 63},  {2048, 128, 63},  {32768, 128, 63}, {0, 0, 0},
};

namespace {

// Writes no terminator; a text ends in a zero because the byte after it was left untouched.
constexpr void Put(SECTOR_TEMPLATE& s, std::size_t at, std::string_view bytes) {
  for (char c : bytes) s[at++] = static_cast<BYTE>(c);
}
constexpr void PutBytes(SECTOR_TEMPLATE& s, std::size_t at, std::initializer_list<BYTE> bytes) {
  for (BYTE b : bytes) s[at++] = b;
}
// The MBR template goes without this mark; FormatterBuildBootSectors sets it in its copy together
// with the partition entry.
constexpr void Signature(SECTOR_TEMPLATE& s) {
  s[510] = 0x55;
  s[511] = 0xAA;
}

constexpr SECTOR_TEMPLATE MakeMbr() {
  SECTOR_TEMPLATE s{};
  PutBytes(s, 0, {0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8B, 0xF4, 0x50, 0x07, 0x50, 0x1F,
                  0xFB, 0xFC, 0xBF, 0x00, 0x06, 0xB9, 0x00, 0x01, 0xF2, 0xA5, 0xEA, 0x1D, 0x06, 0x00,
                  0x00, 0xBE, 0xB8, 0x06, 0xAC, 0x3C, 0x00, 0x74, 0x0E, 0x56, 0xBB, 0x07, 0x00, 0xB4,
                  0x0E, 0xCD, 0x10, 0x5E, 0xEA, 0x20, 0x06, 0x00, 0x00, 0xCD, 0x18});
  // The 64 characters end at offset 247, clear of the partition table at 446. The code above is
  // literal bytes, so no address in it follows this text if it is moved.
  Put(s, 184, "Pen Drive Without Operating System.Remove Pen Drive And Reboot. ");
  return s;
}

// FAT12 volumes start from this image too, because FormatterBuildBootSectors chooses between the
// templates by FAT32 or not.
constexpr SECTOR_TEMPLATE MakeFat16Boot() {
  SECTOR_TEMPLATE s{};
  PutBytes(s, 0, {0xEB, 0x00, 0x90});
  Put(s, 3, "        ");
  PutBytes(s, 11, {0x00, 0x02});
  s[36] = 0x80;
  s[38] = 0x29;
  PutBytes(s, 39, {0x13, 0x18, 0xFD, 0xE0});
  Put(s, 43, "           ");
  Put(s, 54, "FAT16   ");
  Signature(s);
  return s;
}

// Real-mode code loaded at 0000:7C00; the message addresses are computed from where the texts land.
constexpr SECTOR_TEMPLATE MakeFat32Boot() {
  SECTOR_TEMPLATE s{};
  PutBytes(s, 0, {0xEB, 0x58, 0x90});
  Put(s, 3, "MSDOS5.0");
  PutBytes(s, 11, {0x00, 0x02});
  // The jump at offset 0 is two bytes long and skips 0x58 more: 2 + 88 = 90, so this must agree
  // with it.
  constexpr std::size_t kCode = 90;
  // 41 is the byte length of the code ahead of the print routine, and 15 below is the length of
  // that routine; both must follow any change to the instructions.
  constexpr std::size_t kPrint = kCode + 41;
  constexpr std::string_view kRemove = "\r\nRemove disks or other media.";
  constexpr std::string_view kDiskError = "\r\nDisk error";
  constexpr std::string_view kPress = "\r\nPress any key to restart\r\n";
  constexpr std::size_t kRemoveAt = kPrint + 15;
  constexpr std::size_t kDiskErrorAt = kRemoveAt + kRemove.size() + 1;
  constexpr std::size_t kPressAt = kDiskErrorAt + kDiskError.size() + 1;
  // Split a 16-bit address for little-endian operands: the first text lands at 90 + 41 + 15 = 146,
  // giving 7C92h, stored as 92h, 7Ch.
  constexpr auto lo = [](std::size_t at) { return static_cast<BYTE>((0x7C00 + at) & 0xFF); };
  constexpr auto hi = [](std::size_t at) { return static_cast<BYTE>((0x7C00 + at) >> 8); };
  // The call and jump distances are literals, unlike the text addresses. The first call ends 29
  // bytes in, and 29 + 0Ch = 41 reaches print; an inserted instruction shifts them.
  PutBytes(s, kCode, {
      0xFA,                          // cli
      0x33, 0xC0,                    // xor ax,ax
      0x8E, 0xD0,                    // mov ss,ax
      0xBC, 0x00, 0x7C,              // mov sp,7C00h
      0x8E, 0xD8,                    // mov ds,ax
      0xFB,                          // sti
      0xFC,                          // cld
      0x8A, 0x16, 0x40, 0x7C,        // mov dl,[7C40h]  (drive number of the boot sector)
      0xCD, 0x13,                    // int 13h, ah 0: reset the drive
      0xBE, lo(kRemoveAt), hi(kRemoveAt),        // mov si,remove
      0x73, 0x03,                    // jnc +3
      0xBE, lo(kDiskErrorAt), hi(kDiskErrorAt),  // mov si,disk error
      0xE8, 0x0C, 0x00,              // call print
      0xBE, lo(kPressAt), hi(kPressAt),          // mov si,press
      0xE8, 0x06, 0x00,              // call print
      0x32, 0xE4,                    // xor ah,ah
      0xCD, 0x16,                    // int 16h: wait for a key
      0xCD, 0x19,                    // int 19h: restart
      // print: teletype the zero-terminated text at si
      0xAC,                          // lodsb
      0x84, 0xC0,                    // test al,al
      0x74, 0x09,                    // jz done
      0xB4, 0x0E,                    // mov ah,0Eh
      0xBB, 0x07, 0x00,              // mov bx,7
      0xCD, 0x10,                    // int 10h
      0xEB, 0xF2,                    // jmp print
      0xC3,                          // done: ret
  });
  // The + 1 in each following position leaves one zero byte between texts, which is where print
  // stops.
  Put(s, kRemoveAt, kRemove);
  Put(s, kDiskErrorAt, kDiskError);
  Put(s, kPressAt, kPress);
  Signature(s);
  return s;
}

}  // namespace

const SECTOR_TEMPLATE MBR_TEMPLATE = MakeMbr();
const SECTOR_TEMPLATE FAT16_BOOT_TEMPLATE = MakeFat16Boot();
const SECTOR_TEMPLATE FAT32_BOOT_TEMPLATE = MakeFat32Boot();

// With the FAT16 table, 65 MB gives index 2 and 3000 MB gives -1, so the result needs a check
// before it is used as an index.
int FindClusterTableEntry(const CLUSTER_TABLE_ENTRY* table, int count, DWORD mb) {
  for (int i = 0; i < count && table[i].wMbLimit != 0; ++i)
    if (table[i].wMbLimit >= mb) return i;
  return -1;
}

// With CHS_TABLE, 2048 MB gives index 8 and 2049 MB index 9.
int FindSizeClassIndex(const CHS_TABLE_ENTRY* table, int count, DWORD mb) {
  for (int i = 0; i < count && table[i].wMbLimit != 0; ++i)
    if (table[i].wMbLimit >= mb) return i;
  return -1;
}
