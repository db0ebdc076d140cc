#!/usr/bin/env python3
"""Writes the drive store's template: a 32,768-byte personal-folders file in the ANSI layout.

The header follows the published personal-folders file format (ANSI): "!BDN", the partial CRC,
client signature "SM", format version 14, client version 19, the root structure with the file's
end and the allocation map state. The blocks after the header are left empty (zeros); the mail
client stand-in keeps the store's content beside the file.

Usage: make_sync_template.py OUTPUT
"""
import struct
import sys

SIZE = 32768


def crc32_pst(data: bytes) -> int:
    # The format's CRC: the reflected polynomial 0xEDB88320, starting at 0, no final inversion.
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    crc = 0
    for b in data:
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def header() -> bytes:
    h = bytearray(512)
    h[0:4] = b"!BDN"
    h[8:10] = b"SM"
    struct.pack_into("<HHBB", h, 10, 14, 19, 0x01, 0x01)  # wVer, wVerClient, platforms
    # dwReserved1, dwReserved2 at 16; bidNextB at 24, bidNextP at 28, dwUnique at 32.
    struct.pack_into("<III", h, 24, 0x4, 0x4, 0x1)
    # rgnid[32] at 36: the next node id of each type (index 2 = normal folders and so on).
    for i in range(32):
        struct.pack_into("<I", h, 36 + 4 * i, (0x400 << 5) | i)
    root = 164
    # ROOT: dwReserved, ibFileEof, ibAMapLast, cbAMapFree, cbPMapFree, BREF NBT, BREF BBT, fAMapValid.
    struct.pack_into("<IIIII", h, root, 0, SIZE, 0x4400, 0, 0)
    struct.pack_into("<IIII", h, root + 20, 0, 0, 0, 0)
    h[root + 36] = 0x00  # the allocation map is to be rebuilt
    h[root + 40 + 128 + 128] = 0x80  # bSentinel after rgbFM and rgbFP
    h[root + 40 + 128 + 128 + 1] = 0x00  # bCryptMethod: none
    struct.pack_into("<I", h, 4, crc32_pst(bytes(h[8:8 + 471])))
    return bytes(h)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    data = header() + bytes(SIZE - 512)
    assert len(data) == SIZE
    with open(sys.argv[1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
