; Master boot program: moves itself out of the way, finds the active partition, loads its first
; sector to 0x7C00 and starts it with DS:SI on the partition entry and DL the boot drive.
        bits    16
        cpu     386
        org     0x0600

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, 0x7C00
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, 0x7C00
        mov     di, 0x0600
        mov     cx, 256
        rep movsw
        jmp     0:relocated

relocated:
        mov     [boot_drive], dl
        mov     si, table
        mov     cx, 4
.find:
        cmp     byte [si], 0x80
        je      .found
        cmp     byte [si], 0
        jne     bad_table
        add     si, 16
        loop    .find
        jmp     short bad_table
.found:
        mov     di, si
.others:                                ; no second active entry
        add     di, 16
        cmp     di, table + 64
        jae     .load
        cmp     byte [di], 0
        jne     bad_table
        jmp     short .others
.load:
        mov     [entry], si
        mov     ah, 0x41
        mov     bx, 0x55AA
        mov     dl, [boot_drive]
        int     0x13
        jc      .chs
        cmp     bx, 0xAA55
        jne     .chs
        push    dword 0
        push    dword [si + 8]
        push    word 0
        push    word 0x7C00
        push    word 1
        push    word 16
        mov     si, sp
        mov     ah, 0x42
        mov     dl, [boot_drive]
        int     0x13
        lea     sp, [si + 16]
        jc      load_error
        jmp     short .check
.chs:
        mov     si, [entry]
        mov     dh, [si + 1]
        mov     cx, [si + 2]
        mov     dl, [boot_drive]
        mov     bx, 0x7C00
        mov     ax, 0x0201
        int     0x13
        jc      load_error
.check:
        cmp     word [0x7DFE], 0xAA55
        jne     missing_os
        mov     si, [entry]
        mov     dl, [boot_drive]
        jmp     0:0x7C00

bad_table:
        mov     si, msg_table
        jmp     short stop
load_error:
        mov     si, msg_load
        jmp     short stop
missing_os:
        mov     si, msg_missing
stop:
        lodsb
        test    al, al
        jz      .halt
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        jmp     short stop
.halt:
        hlt
        jmp     short .halt

msg_table:      db "Invalid partition table", 0
msg_load:       db "Error loading operating system", 0
msg_missing:    db "Missing operating system", 0

boot_drive      equ 0x0500
entry           equ 0x0502

        times 432 - ($ - $$) db 0
        times 446 - ($ - $$) db 0
table:
        times 510 - ($ - $$) db 0
        dw      0xAA55
