#!/usr/bin/env python3
"""Reads sectors out of an emulated drive's nand.img on its own, from the state file's layout:
record n (page n) at n x (page size + 16 + sectors a page x 16) holds the page's data first,
every byte stored inverted so that a hole reads as an erased page.
Usage: read_nand.py <nand.img> <page size> <first sector> <count>; prints the sectors in hex."""
import sys


def main():
    path, page_size, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    sectors_per_page = page_size // 512
    record = page_size + 16 + sectors_per_page * 16
    out = bytearray()
    with open(path, "rb") as f:
        for sector in range(first, first + count):
            page, within = divmod(sector, sectors_per_page)
            f.seek(page * record + within * 512)
            raw = f.read(512).ljust(512, b"\0")
            out += bytes(b ^ 0xFF for b in raw)
    sys.stdout.write(out.hex())


if __name__ == "__main__":
    main()
