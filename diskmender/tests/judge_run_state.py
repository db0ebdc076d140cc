#!/usr/bin/env python3
"""Judges what a recovery run left in an emulated drive's state folder, read from the outside.

Usage: judge_run_state.py STATE CHIP PAGE_SIZE BLOCK_SECTORS FDM1 FDM2 PARAM_BLOCK CAPACITY
                          CODESWAP FDM SENT_PAGE ORIGINAL_U

STATE holds nand.img (one record per page: the page data, 16 bytes, then 16 spare cells per
sector, every byte stored inverted) and info/NNN.bin (the info sectors). The expectations are
the recovery tool's documented layouts: the new firmware image in both firmware blocks, the
parameter page as it was sent, and the USB parameter block with the capacity in its places.
Exit 0 when every check holds, 1 with the differences otherwise.
"""
import sys
from pathlib import Path

failures = []


def check(what, got, want):
    if got != want:
        at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        failures.append(f"{what}: first difference at byte {at} of {len(want)}")


def main(argv):
    (state, chip, page_size, block_sectors, fdm1, fdm2, param_block, capacity, codeswap, fdm, sent_page,
     original_u) = argv[1:13]
    chip = int(chip, 16)
    page_size, block_sectors = int(page_size), int(block_sectors)
    fdm1, fdm2, param_block, capacity = int(fdm1), int(fdm2), int(param_block), int(capacity)
    spp = page_size // 512
    record = page_size + 16 + spp * 16
    nand = open(Path(state, "nand.img"), "rb")

    def sectors(first, count):
        out = bytearray()
        for s in range(first, first + count):
            nand.seek((s // spp) * record + (s % spp) * 512)
            raw = nand.read(512).ljust(512, b"\0")  # a hole reads as an erased page
            out += bytes(b ^ 0xFF for b in raw)
        return out

    p3417 = chip >> 16 == 0x3417
    # The new firmware image: CODESWAP, the drive's FDM_INFO over it, zero up to 2048, the FDM image.
    count = 56 if p3417 else 44
    info_at, info_len = (352, 146) if p3417 else (400, 88)
    info = bytearray((0x80 + i) & 0xFF for i in range(146))
    info[129:136] = b"070213A"
    image = bytearray(count * 512)
    cs = Path(codeswap).read_bytes()[:1536]
    image[0:len(cs)] = cs
    image[info_at:info_at + info_len] = info[:info_len]
    fd = Path(fdm).read_bytes()
    image[2048:2048 + len(fd)] = fd
    for n, block in (("FDM block 1", fdm1), ("FDM block 2", fdm2)):
        check(n, sectors(block * block_sectors, count), image)

    # The parameter page: sector 2 of the parameter block, as sent with C2.
    check("parameter page", sectors(param_block * block_sectors + 2, 1), bytearray(Path(sent_page).read_bytes()))

    # The USB parameter block: info sector 1 on 3417, 16 on 3185.
    u = bytearray(Path(state, "info", "001.bin" if p3417 else "016.bin").read_bytes())
    want = bytearray(Path(original_u).read_bytes())
    cap = capacity.to_bytes(4, "big")
    if chip == 0x31851109:
        want[59] = 1
        want[60:64] = cap
        want[64:69] = bytes(5)
        want[69:73] = cap
        want[73:77] = bytes(4)
    elif p3417:
        want[59] = 1
        want[60:65] = bytes(5)
        want[65:69] = cap
        want[69:73] = bytes(4)
        want[99:103] = cap
    want[120] = 9
    for i, (a, b) in enumerate(zip(u, want)):
        if a != b:
            failures.append(f"USB parameter block byte {i}: {a:#04x}, want {b:#04x}")
    if len(u) != len(want):
        failures.append(f"USB parameter block: {len(u)} bytes, want {len(want)}")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
