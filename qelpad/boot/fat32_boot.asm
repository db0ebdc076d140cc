; FAT32 loader: bytes 90-509 of the boot sector (first part) and the whole of reserved sector 2
; (second part). The first part loads the second behind itself at 0x7E00; the second walks the root
; directory's cluster chain for "IO      SYS", loads the whole file to 1000:0000 and starts it there
; with DL the boot drive.
        bits    16
        cpu     386
        org     0x7C00

DRIVE_AT        equ 64
buffer          equ 0x8000
load_segment    equ 0x1000

        jmp     short boot
        nop
        times 90 - ($ - $$) db 0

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
        mov     eax, [bp + 28]                  ; hidden sectors + 2: the second part
        add     eax, 2
        mov     bx, 0x7E00
        call    read_sector
        cmp     word [0x7FFE], 0xAA55
        jne     no_system
        jmp     part2

%include "boot_common.inc"

        times 510 - ($ - $$) db 0
        dw      0xAA55

part2:
        movzx   eax, word [bp + 14]             ; reserved sectors
        add     eax, [bp + 28]                  ; hidden sectors
        mov     [fat_lba], eax
        movzx   eax, byte [bp + 16]             ; FATs x sectors per FAT
        mul     dword [bp + 36]
        add     eax, [fat_lba]
        mov     [data_lba], eax
        mov     eax, [bp + 44]                  ; root directory cluster

.dir_cluster:
        cmp     eax, 0x0FFFFFF8
        jae     no_system
        cmp     eax, 2
        jb      no_system
        push    eax
        call    first_sector
.dir_sector:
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
        loop    .dir_sector
        pop     eax
        call    next_cluster
        jmp     short .dir_cluster

.found:
        pop     eax
        mov     ax, [di + 20]                   ; first cluster, high and low words
        shl     eax, 16
        mov     ax, [di + 26]
        mov     di, load_segment
.file_cluster:
        cmp     eax, 0x0FFFFFF8
        jae     .start
        cmp     eax, 2
        jb      no_system
        push    eax
        call    first_sector
.file_sector:
        mov     es, di
        xor     bx, bx
        call    read_sector
        inc     eax
        add     di, 0x20
        loop    .file_sector
        xor     bx, bx
        mov     es, bx
        pop     eax
        call    next_cluster
        jmp     short .file_cluster

.start:
        mov     dl, [bp + DRIVE_AT]
        jmp     load_segment:0

; eax = cluster -> eax = its first sector, ecx = sectors per cluster.
first_sector:
        sub     eax, 2
        movzx   ecx, byte [bp + 13]
        mul     ecx
        add     eax, [data_lba]
        ret

; eax = cluster -> eax = the next one, from the FAT.
next_cluster:
        push    ax
        shr     eax, 7
        add     eax, [fat_lba]
        mov     bx, buffer
        call    read_sector
        pop     bx
        and     bx, 127
        shl     bx, 2
        mov     eax, [buffer + bx]
        and     eax, 0x0FFFFFFF
        ret

io_name:        db "IO      SYS"

fat_lba         equ 0x0600
data_lba        equ 0x0604

        times 1022 - ($ - $$) db 0
        dw      0xAA55
