; A stand-in command interpreter for the sample DOS folder: says what it is and returns to DOS.
        bits    16
        org     0x100

        mov     dx, text
        mov     ah, 0x09
        int     0x21
        mov     ax, 0x4C00
        int     0x21

text:   db "QelPad test command interpreter", 13, 10, "$"
