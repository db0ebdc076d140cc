#!/usr/bin/env python3
"""Writes the recovery tool's sample code bank install/diskmender/CodeBank/: CBVer.ini and the
version folder 070213A with the five image kinds for each chip prefix (3185B, 3185C, 3417A, 3417E).

Every image starts with the emulator's 16-byte header naming its job, followed by filler:
- erase images: 8192 bytes (3185) or 7168 (3417), the size the tool downloads;
- LLF images: two 8192-byte stages (3185) or three 7168-byte stages (3417), each with its own header;
- CODESWAP images: 1536 bytes, the part the tool reads;
- FDM images: 20480 bytes (3185) or 26624 (3417); each prefix has one .bin and one .hex kind.
"""

import os

from qvinstall import (INSTALL, JOB_CODESWAP, JOB_ERASE, JOB_FDM, JOB_LLF1, JOB_LLF2, JOB_LLF3, filler,
                       hex_records, image_header, write_bytes)

VERSION = "070213A"
PREFIXES = [("3185B", 0x3185), ("3185C", 0x3185), ("3417A", 0x3417), ("3417E", 0x3417)]
BASE = os.path.join(INSTALL, "diskmender", "CodeBank")


def image(job, platform, size, seed):
    return image_header(job, platform) + filler(seed, size - 16)


def images_for(prefix, platform):
    step = 8192 if platform == 0x3185 else 7168
    stages = [JOB_LLF1, JOB_LLF2] if platform == 0x3185 else [JOB_LLF1, JOB_LLF2, JOB_LLF3]
    fdm_size = 20480 if platform == 0x3185 else 26624
    seed = f"diskmender:{prefix}"
    llf = b"".join(image(job, platform, step, f"{seed}:llf:{n}") for n, job in enumerate(stages))
    nop = image(JOB_FDM, platform, fdm_size, seed + ":nop")
    slc = image(JOB_FDM, platform, fdm_size, seed + ":slc")
    # The .hex kind alternates so that both loaders carry a firmware image of each platform.
    hex_nop = prefix in ("3185C", "3417A")
    return [
        f"{prefix}_ERASE_V1.bin", image(JOB_ERASE, platform, step, seed + ":erase"),
        f"{prefix}_LLF_V1.bin", llf,
        f"{prefix}_CODESWAP_V1.bin", image(JOB_CODESWAP, platform, 1536, seed + ":codeswap"),
        f"{prefix}_FDM_NOP_V1.hex" if hex_nop else f"{prefix}_FDM_NOP_V1.bin", hex_records(nop) if hex_nop else nop,
        f"{prefix}_FDM_SLC_V1.bin" if hex_nop else f"{prefix}_FDM_SLC_V1.hex", slc if hex_nop else hex_records(slc),
    ]


def main():
    names = []
    for prefix, platform in PREFIXES:
        files = images_for(prefix, platform)
        for name, data in zip(files[0::2], files[1::2]):
            write_bytes(os.path.join(BASE, VERSION, name), data)
            names.append(name)
    ini = ["[MAIN]", f"VER00={VERSION}", "VER01=NONE", "", f"[{VERSION}]"]
    ini += [f"CB{n:02X}={n + 1}, {name}" for n, name in enumerate(names)]
    ini.append(f"CB{len(names):02X}=NONE")
    write_bytes(os.path.join(BASE, "CBVer.ini"), ("\r\n".join(ini) + "\r\n").encode("ascii"))


if __name__ == "__main__":
    main()
