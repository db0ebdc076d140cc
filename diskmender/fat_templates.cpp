#include "diskmender/fat_templates.h"

#include <cstring>

namespace diskmender {

namespace {

constexpr char kMessage[] = "Pen Drive Without Operating System.Remove Pen Drive And Reboot. ";
constexpr char kMessageMode5[] = "USB Memory Without Operating System.Remove USB Memory And Reboot.";
constexpr int kMessageAt = 184;

// Real-mode code loaded at 0x7C00: moves itself to 0x0600, prints the text at offset 184 with the
// BIOS teletype service and hands over to the BIOS boot-failure service.
constexpr BYTE kMbrCode[] = {
    0xFA,                          // cli
    0x31, 0xC0,                    // xor ax, ax
    0x8E, 0xD0,                    // mov ss, ax
    0xBC, 0x00, 0x7C,              // mov sp, 0x7C00
    0x8E, 0xD8,                    // mov ds, ax
    0x8E, 0xC0,                    // mov es, ax
    0xFB,                          // sti
    0xBE, 0x00, 0x7C,              // mov si, 0x7C00
    0xBF, 0x00, 0x06,              // mov di, 0x0600
    0xB9, 0x00, 0x01,              // mov cx, 256
    0xFC,                          // cld
    0xF3, 0xA5,                    // rep movsw
    0xEA, 0x1E, 0x06, 0x00, 0x00,  // jmp 0000:061E
    0xBE, 0xB8, 0x06,              // mov si, 0x0600 + 184
    0xAC,                          // next: lodsb
    0x84, 0xC0,                    // test al, al
    0x74, 0x09,                    // jz fail
    0xB4, 0x0E,                    // mov ah, 0x0E
    0xBB, 0x07, 0x00,              // mov bx, 7
    0xCD, 0x10,                    // int 0x10
    0xEB, 0xF2,                    // jmp next
    0xCD, 0x18,                    // fail: int 0x18
    0xF4,                          // halt: hlt
    0xEB, 0xFD,                    // jmp halt
    0x90,
};
static_assert(sizeof kMbrCode == 53);

// FAT32 boot code at byte 90: no loader is on a freshly formatted volume, so it says so, waits for
// a key and asks the BIOS to boot from elsewhere. The message follows the code.
constexpr BYTE kFat32Code[] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 0x7C00
    0xFB,              // sti
    0x8E, 0xD8,        // mov ds, ax
    0xBE, 0x7D, 0x7C,  // mov si, 0x7C00 + 125 (the message)
    0xFC,              // cld
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x09,        // jz done
    0xB4, 0x0E,        // mov ah, 0x0E
    0xBB, 0x07, 0x00,  // mov bx, 7
    0xCD, 0x10,        // int 0x10
    0xEB, 0xF2,        // jmp next
    0x31, 0xC0,        // done: xor ax, ax
    0xCD, 0x16,        // int 0x16
    0xCD, 0x19,        // int 0x19
};
constexpr int kFat32CodeAt = 90;
static_assert(kFat32CodeAt + sizeof kFat32Code == 125);
// The boot message, then the read-failure text the same code family shows.
constexpr char kFat32Texts[] = "\r\nRemove disks or other media.\r\nPress any key to restart\r\n\0\r\nDisk error\r\n";

}  // namespace

void FillMbrTemplate(BYTE* sector, BYTE cMode) {
  std::memset(sector, 0, 512);
  std::memcpy(sector, kMbrCode, sizeof kMbrCode);
  const char* text = cMode == 5 ? kMessageMode5 : kMessage;
  std::memcpy(sector + kMessageAt, text, std::strlen(text));
}

void FillFat16Template(BYTE* sector) {
  std::memset(sector, 0, 512);
  sector[0] = 0xEB, sector[1] = 0x00, sector[2] = 0x90;
  std::memcpy(sector + 3, "MSDOS5.0", 8);
  sector[36] = 0x80;
  sector[38] = 0x29;
  const BYTE id[4] = {0x13, 0x18, 0xFD, 0xE0};
  std::memcpy(sector + 39, id, 4);
  std::memset(sector + 43, ' ', 11);
  std::memcpy(sector + 54, "FAT16   ", 8);
  sector[510] = 0x55, sector[511] = 0xAA;
}

void FillFat32Template(BYTE* sector) {
  std::memset(sector, 0, 512);
  sector[0] = 0xEB, sector[1] = 0x58, sector[2] = 0x90;
  std::memcpy(sector + 3, "MSDOS5.0", 8);
  std::memcpy(sector + kFat32CodeAt, kFat32Code, sizeof kFat32Code);
  std::memcpy(sector + kFat32CodeAt + sizeof kFat32Code, kFat32Texts, sizeof kFat32Texts);
  sector[510] = 0x55, sector[511] = 0xAA;
}

}  // namespace diskmender
