#!/usr/bin/env python3
"""Writes CDROM/QV_AUTORUN.iso: a small ISO 9660 image (512 KiB, 1024 sectors of 512 bytes) for
the CD-ROM area of the sample configuration QV4769_SLC_8G_CDROM. Built by hand: system area,
primary volume descriptor, terminator, path tables, root directory and three files."""

import os
import struct

from qvinstall import INSTALL, filler, write_bytes

SECTOR = 2048
TOTAL_SECTORS = 256  # 512 KiB
DATE = (126, 12, 1, 9, 0, 0, 32)  # years since 1900, month, day, hour, minute, second, GMT offset
DATE17 = b"2026120109000000" + bytes([32])


def both16(v):
    return struct.pack("<H", v) + struct.pack(">H", v)


def both32(v):
    return struct.pack("<I", v) + struct.pack(">I", v)


def text(s, n):
    return s.encode("ascii").ljust(n, b" ")


def dir_record(name, extent, size, is_dir):
    ident = name if isinstance(name, bytes) else name.encode("ascii")
    length = 33 + len(ident)
    length += length % 2
    rec = bytes([length, 0]) + both32(extent) + both32(size) + bytes(DATE) + bytes([2 if is_dir else 0, 0, 0])
    rec += both16(1) + bytes([len(ident)]) + ident
    return rec.ljust(length, b"\0")


def main(out=INSTALL):
    autorun = b"[autorun]\r\nopen=README.TXT\r\nlabel=QV Drive\r\n"
    readme = b"Sample CD-ROM area of the QV47XX production tool's sample installation.\r\n"
    files = [("AUTORUN.INF;1", autorun), ("README.TXT;1", readme)]
    first_file = 21
    extents = []
    next_sector = first_file
    for _, data in files:
        extents.append(next_sector)
        next_sector += (len(data) + SECTOR - 1) // SECTOR
    filler_size = (TOTAL_SECTORS - next_sector) * SECTOR
    files.append(("DATA.BIN;1", filler("cdrom-data", filler_size)))
    extents.append(next_sector)

    root = dir_record(b"\0", 20, SECTOR, True) + dir_record(b"\1", 20, SECTOR, True)
    for (name, data), extent in zip(files, extents):
        root += dir_record(name, extent, len(data), False)
    root = root.ljust(SECTOR, b"\0")

    path_l = bytes([1, 0]) + struct.pack("<I", 20) + struct.pack("<H", 1) + b"\0\0"
    path_m = bytes([1, 0]) + struct.pack(">I", 20) + struct.pack(">H", 1) + b"\0\0"

    pvd = bytes([1]) + b"CD001" + bytes([1, 0]) + text("QV47XX", 32) + text("QV_AUTORUN", 32) + bytes(8)
    pvd += both32(TOTAL_SECTORS) + bytes(32) + both16(1) + both16(1) + both16(SECTOR)
    pvd += both32(len(path_l)) + struct.pack("<I", 18) + struct.pack("<I", 0)
    pvd += struct.pack(">I", 19) + struct.pack(">I", 0)
    pvd += dir_record(b"\0", 20, SECTOR, True)
    pvd += text("", 128) + text("QELVORA", 128) + text("QV47XX SAMPLE INSTALLATION", 128) + text("", 128)
    pvd += text("", 37) * 3 + DATE17 + DATE17 + b"0" * 16 + bytes([0]) + DATE17 + bytes([1, 0])
    pvd = pvd.ljust(SECTOR, b"\0")
    terminator = (bytes([255]) + b"CD001" + bytes([1])).ljust(SECTOR, b"\0")

    image = bytearray(SECTOR * 16) + pvd + terminator + path_l.ljust(SECTOR, b"\0") + path_m.ljust(SECTOR, b"\0")
    image += root
    for _, data in files:
        image += data.ljust(((len(data) + SECTOR - 1) // SECTOR) * SECTOR, b"\0")
    assert len(image) == TOTAL_SECTORS * SECTOR
    write_bytes(os.path.join(out, "CDROM", "QV_AUTORUN.iso"), bytes(image))


if __name__ == "__main__":
    main()
