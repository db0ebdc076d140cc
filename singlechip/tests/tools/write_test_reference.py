#!/usr/bin/env python3
"""Expected LBA store of a fresh drive after the single-chip tool's write test.

usage: write_test_reference.py LAST_LBA PERCENT TYPE OUT
Pattern 0 of sector s: the C runtime generator seeded with s (state = state * 214013 + 2531011
mod 2**32, value = (state >> 16) & 0x7FFF), the low bytes of 512 values. Pattern 2: zeros.
"""
import sys


def pattern0(sector):
    state = sector & 0xFFFFFFFF
    out = bytearray(512)
    for i in range(512):
        state = (state * 214013 + 2531011) & 0xFFFFFFFF
        out[i] = (state >> 16) & 0xFF
    return bytes(out)


def main():
    last, percent, kind, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    image = bytearray((last + 1) * 512)

    def write(first, final, pattern):
        for s in range(first, final + 1):
            image[s * 512:(s + 1) * 512] = pattern0(s) if pattern == 0 else bytes(512)

    n = last * percent // 100
    if kind == "File Copy" or n == 0:
        tail = last - 511
        for first, pattern in ((0, 0), (tail, 0), (0, 0), (tail, 0), (tail, 2)):
            write(first, first + 511, pattern)
    elif kind == "Quick Test":
        write(0, n, 0)
        write(0, n, 0)
    with open(path, "wb") as f:
        f.write(image)


main()
