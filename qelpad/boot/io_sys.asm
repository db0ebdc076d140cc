; A stand-in DOS kernel for boot tests: started at 1000:0000 by the loaders, it writes one line to
; COM1 and to the screen, then halts.
        bits    16
        cpu     386
        org     0

        push    cs
        pop     ds
        mov     dx, 0x3F9                       ; COM1: no interrupts, 115200 baud, 8N1
        xor     al, al
        out     dx, al
        mov     dx, 0x3FB
        mov     al, 0x80
        out     dx, al
        mov     dx, 0x3F8
        mov     al, 1
        out     dx, al
        mov     dx, 0x3F9
        xor     al, al
        out     dx, al
        mov     dx, 0x3FB
        mov     al, 3
        out     dx, al
        mov     si, line
.next:
        lodsb
        test    al, al
        jz      .halt
        mov     ah, al
        mov     dx, 0x3FD
.wait:
        in      al, dx
        test    al, 0x20
        jz      .wait
        mov     al, ah
        mov     dx, 0x3F8
        out     dx, al
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        jmp     short .next
.halt:
        cli
        hlt
        jmp     short .halt

line:   db "QelPad boot test", 13, 10, 0
