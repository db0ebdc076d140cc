#!/usr/bin/env python3
"""Writes the flash test tool's sample folder flashprobe/: default.ini ([OTHERS] FANormal=0,
UNIQUEID=1), the flat FlashList/ (the SLC and MLC lists of the sample installation side by side),
CodeBank/ with one erase image per chip prefix (3185B and 3417 as .bin, 3185C as .hex), a sample
script and a pattern file."""

import os
import shutil

from qvinstall import INSTALL, JOB_ERASE, filler, hex_records, image_header, write_bytes

OUT = os.path.join(INSTALL, "flashprobe")


def erase_image(prefix, platform):
    size = 8192 if platform == 0x3185 else 7168
    return image_header(JOB_ERASE, platform) + filler(f"flashprobe:{prefix}:erase", size - 16)


def main():
    os.makedirs(os.path.join(OUT, "FlashList"), exist_ok=True)
    os.makedirs(os.path.join(OUT, "CodeBank"), exist_ok=True)
    with open(os.path.join(OUT, "default.ini"), "wb") as f:
        f.write(b"[OTHERS]\r\nFANormal=0\r\nUNIQUEID=1\r\nLLFTimeOut=20\r\n")
    lists = {"QV_SLC_List.txt": "FlashList/3185/4764/070213A/QV_SLC_List.txt",
             "QV_MLC_List.txt": "FlashList/3417/4739/080115B/QV_MLC_List.txt"}
    for name, source in lists.items():
        shutil.copyfile(os.path.join(INSTALL, source), os.path.join(OUT, "FlashList", name))
    write_bytes(os.path.join(OUT, "CodeBank", "3185B_ERASE_070213A.bin"), erase_image("3185B", 0x3185))
    write_bytes(os.path.join(OUT, "CodeBank", "3185C_ERASE_071102B.hex"), hex_records(erase_image("3185C", 0x3185)))
    write_bytes(os.path.join(OUT, "CodeBank", "3417_ERASE_080115B.bin"), erase_image("3417", 0x3417))
    # A write, an RW1Test and a GetDef, in the script file's line form.
    with open(os.path.join(OUT, "sample_script.txt"), "wb") as f:
        f.write(b"(Write,SEQN,Logical,0,0,0,0,Sectros,128,BP_YES,ECCCHK__NO,)\r\r\n"
                b"(RW1Test,5AA5,Physical,0,16,0,0,Sectros,64,BP_YES,ECCCHK__NO,)\r\r\n"
                b"(GetDef,5AA5,Physical,0,0,0,0,All,,BP__NO,ECCCHK__NO,)\r\r\n")
    write_bytes(os.path.join(OUT, "pattern.bin"), bytes(range(256)) * 2)


if __name__ == "__main__":
    main()
