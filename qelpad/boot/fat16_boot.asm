; FAT16 loader: bytes 62-509 of the boot sector. Works from the BPB alone, its
; hidden-sector count included, so it serves a volume at LBA 0 and a partition at LBA 63 alike.
; Finds "IO      SYS" in the root directory, loads the whole file to 1000:0000 and starts it there
; with DL the boot drive.
        bits    16
        cpu     386
        org     0x7C00

DRIVE_AT        equ 36
buffer          equ 0x7E00
load_segment    equ 0x1000

        jmp     short boot
        nop
        times 62 - ($ - $$) db 0

boot:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        cld
        mov     bp, 0x7C00
        mov     [bp + DRIVE_AT], dl
        movzx   eax, word [bp + 14]             ; reserved sectors
        add     eax, [bp + 28]                  ; hidden sectors
        mov     [fat_lba], eax
        movzx   eax, byte [bp + 16]             ; FATs x sectors per FAT
        movzx   ecx, word [bp + 22]
        mul     ecx
        add     eax, [fat_lba]
        mov     [root_lba], eax
        movzx   ecx, word [bp + 17]             ; root entries / 16 = root sectors
        shr     cx, 4
        lea     edx, [eax + ecx]
        mov     [data_lba], edx

.root_sector:
        mov     bx, buffer
        call    read_sector
        mov     di, bx
.entry:
        cmp     byte [di], 0
        je      no_system
        push    di
        push    cx
        mov     si, io_name
        mov     cx, 11
        repe cmpsb
        pop     cx
        pop     di
        je      .found
        add     di, 32
        cmp     di, buffer + 512
        jb      .entry
        inc     eax
        loop    .root_sector
        jmp     no_system

.found:
        movzx   eax, word [di + 26]             ; first cluster
        mov     di, load_segment
.cluster:
        cmp     ax, 0xFFF8
        jae     .start
        cmp     ax, 2
        jb      no_system
        push    eax
        sub     eax, 2
        movzx   ecx, byte [bp + 13]
        push    ecx
        mul     ecx
        pop     ecx
        add     eax, [data_lba]
.sector:
        mov     es, di
        xor     bx, bx
        call    read_sector
        inc     eax
        add     di, 0x20
        loop    .sector
        xor     bx, bx
        mov     es, bx
        pop     eax                             ; next cluster from the FAT
        push    ax
        shr     eax, 8
        add     eax, [fat_lba]
        mov     bx, buffer
        call    read_sector
        pop     bx
        movzx   bx, bl
        shl     bx, 1
        movzx   eax, word [buffer + bx]
        jmp     short .cluster

.start:
        mov     dl, [bp + DRIVE_AT]
        jmp     load_segment:0

%include "boot_common.inc"

io_name:        db "IO      SYS"

fat_lba         equ 0x0600
root_lba        equ 0x0604
data_lba        equ 0x0608

        times 510 - ($ - $$) db 0
        dw      0xAA55
