; FAT12/FAT16 loader: bytes 62-509 of the boot sector. Works from the BPB alone, its
; hidden-sector count included, so it serves a volume at LBA 0 and a partition at LBA 63 alike.
; The FAT type follows the cluster count, as every FAT reader decides it: below 4085, FAT12.
; Finds "IO      SYS" in the root directory, loads the whole file to 1000:0000 and starts it there
; with DL the boot drive.
        bits    16
        cpu     386
        org     0x7C00

%include "boot_steps.inc"

DRIVE_AT        equ 36
buffer          equ 0x7E00                      ; two sectors: a FAT12 entry may straddle them
load_segment    equ 0x1000

; Working values just below the boot sector, above the stack.
FAT_LBA         equ -4
DATA_LBA        equ -8
FAT12_SHIFT     equ -9                          ; 1 on FAT12 (entry at N + N/2), 0 on FAT16 (N + N)

        jmp     short boot
        nop
        times 62 - ($ - $$) db 0

boot:
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax                          ; no interrupt before the next instruction
        mov     sp, 0x7BF0
        cld
        mov     bp, 0x7C00
        mov     [bp + DRIVE_AT], dl
        movzx   eax, word [bp + 14]             ; reserved sectors
        add     eax, [bp + 28]                  ; hidden sectors
        mov     [bp + FAT_LBA], eax
        movzx   eax, byte [bp + 16]             ; FATs x sectors per FAT
        movzx   ecx, word [bp + 22]
        mul     ecx
        add     eax, [bp + FAT_LBA]             ; root directory
        movzx   ecx, word [bp + 17]             ; root entries / 16 = root sectors
        shr     cx, 4
        lea     edx, [eax + ecx]
        mov     [bp + DATA_LBA], edx

.root_sector:
        mov     bx, buffer
        call    read_sector
        find_io_sys .found
        inc     eax
        loop    .root_sector
        jmp     no_system

.found:
        movzx   eax, word [bp + 19]             ; total sectors: the small field, else the large one
        test    ax, ax
        jnz     .counted
        mov     eax, [bp + 32]
.counted:
        add     eax, [bp + 28]
        sub     eax, [bp + DATA_LBA]            ; data sectors / sectors per cluster = clusters
        movzx   ecx, byte [bp + 13]
        cdq
        div     ecx
        cmp     ax, 4085                        ; FAT16 ends at 65524 clusters: ax holds them
        setb    [bp + FAT12_SHIFT]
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
        mul     ecx
        add     eax, [bp + DATA_LBA]
        load_sectors
        mov     es, cx
        pop     eax                             ; next cluster from the FAT
        mov     cl, [bp + FAT12_SHIFT]
        mov     ebx, eax
        shr     ebx, cl
        add     ebx, eax                        ; the entry's byte offset in the FAT
        mov     ch, al                          ; N's parity picks a FAT12 entry's nibbles
        mov     si, bx
        xchg    eax, ebx
        shr     eax, 9
        add     eax, [bp + FAT_LBA]
        mov     bx, buffer
        call    read_sector
        inc     eax
        mov     bh, (buffer + 512) >> 8
        call    read_sector
        and     si, 511
        movzx   eax, word [buffer + si]
        dec     cl
        jnz     .next
        shr     ch, 1
        jnc     .even
        shr     ax, 4
.even:
        and     ah, 0x0F
        cmp     ax, 0x0FF8                      ; FAT12's end of chain read as FAT16's
        jb      .next
        or      ah, 0xF0
.next:
        jmp     .cluster

.start:
        mov     dl, [bp + DRIVE_AT]
        jmp     load_segment:0

%include "boot_common.inc"

io_name:        db "IO      SYS"

        times 510 - ($ - $$) db 0
        dw      0xAA55
