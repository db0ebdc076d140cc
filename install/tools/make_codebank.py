#!/usr/bin/env python3
"""Writes the sample code bank CodeBank/<platform>/: the version index CBVer-2.1.0.0.ini, one
folder per version with its synthetic controller images and "Support List.txt".

Every image starts with the emulator's 16-byte header naming its job, followed by filler chosen
so that the image has the size and checksums the tool's rules accept:
- code-swap images (2048 bytes): bytes 506-507 hold, high byte first, the CRC-16/CCITT from
  0x4ABA over the first 1536 bytes (platform 3185) or 2048 bytes (3417) with bytes 368-497 and
  506-507 taken as 0xFF, as the low-level format checks the block it reads back;
- LLF images hold their parts at 8192-byte (3185) or 7168-byte (3417) steps, each part with its
  own header (stage 1, 2, 3);
- FDM images fit the data-management buffer: up to 20480 bytes, or 26624 for a large .hex image.
"""

import os

from qvinstall import (INSTALL, JOB_CODESWAP, JOB_ERASE, JOB_FDM, JOB_LLF1, JOB_LLF2, JOB_LLF3, VERSIONS,
                       crc16_ccitt, filler, hex_records, image_header, version_folder, write_bytes)

# Prefix of the image names per chip, and the platform.
PREFIXES = {"3185": ["3185C", "3185B"], "3417": ["3417"]}

SUPPORT_LISTS = {"3185": ["QV29F", "QV29G", "HX27G"], "3417": ["HX27G", "TX58G", "QV29G"]}


def image(job, platform, size, seed):
    return image_header(job, platform) + filler(seed, size - 16)


def codeswap_image(platform, seed):
    data = bytearray(image(JOB_CODESWAP, platform, 2048, seed))
    covered = 1536 if platform == 0x3185 else 2048
    check = bytearray(data[:covered])
    for i in list(range(368, 498)) + [506, 507]:
        if i < covered:
            check[i] = 0xFF
    crc = crc16_ccitt(check, 0x4ABA)
    data[506], data[507] = crc >> 8, crc & 0xFF
    return bytes(data)


def llf_image(platform, seed):
    part = 8192 if platform == 0x3185 else 7168
    jobs = [JOB_LLF1, JOB_LLF2] if platform == 0x3185 else [JOB_LLF1, JOB_LLF2, JOB_LLF3]
    return b"".join(image(job, platform, part, f"{seed}:{n}") for n, job in enumerate(jobs))


def images_for(platform_text, prefix, folder):
    """(kind, file name, bytes) of the images of one chip prefix."""
    platform = int(platform_text, 16)
    erase_size = 8192 if platform == 0x3185 else 7168
    seed = f"{prefix}_{folder}"
    out = [
        ("ERASE", f"{prefix}_ERASE_{folder}.bin", image(JOB_ERASE, platform, erase_size, seed + ":erase")),
        ("LLF", f"{prefix}_LLF_{folder}.bin", llf_image(platform, seed + ":llf")),
        ("CODESWAP", f"{prefix}_CODESWAP_{folder}.bin", codeswap_image(platform, seed + ":codeswap")),
    ]
    # One .hex and one .bin data-management image per prefix; the 3185C NOP image is a large one.
    if prefix == "3185C":
        nop = hex_records(image(JOB_FDM, platform, 24576, seed + ":nop"))
        out.append(("FDM", f"{prefix}_FDM_NOP_{folder}.hex", nop))
        out.append(("FDM", f"{prefix}_FDM_SLC_{folder}.bin", image(JOB_FDM, platform, 20480, seed + ":slc")))
    elif prefix == "3185B":
        out.append(("FDM", f"{prefix}_FDM_NOP_{folder}.bin", image(JOB_FDM, platform, 20480, seed + ":nop")))
        slc = hex_records(image(JOB_FDM, platform, 16384, seed + ":slc"))
        out.append(("FDM", f"{prefix}_FDM_SLC_{folder}.hex", slc))
    else:
        out.append(("FDM", f"{prefix}_FDM_NOP_{folder}.bin", image(JOB_FDM, platform, 26624, seed + ":nop")))
        slc = hex_records(image(JOB_FDM, platform, 20480, seed + ":slc"))
        out.append(("FDM", f"{prefix}_FDM_SLC_{folder}.hex", slc))
    return out


def main():
    for platform_text, versions in VERSIONS.items():
        base = os.path.join(INSTALL, "CodeBank", platform_text)
        ini = ["[MAIN]"]
        ini += [f"VER{n:02X}={v}" for n, v in enumerate(versions)]
        ini.append(f"VER{len(versions):02X}=NONE")
        for version in versions:
            folder = version_folder(version)
            entries = []
            for prefix in PREFIXES[platform_text]:
                for kind, name, data in images_for(platform_text, prefix, folder):
                    write_bytes(os.path.join(base, folder, name), data)
                    entries.append(f"{kind}, {name}")
            ini.append("")
            ini.append(f"[{version}]")
            ini += [f"CB{n:02X}={e}" for n, e in enumerate(entries)]
            ini.append(f"CB{len(entries):02X}=NONE")
            support = "\r\n".join(SUPPORT_LISTS[platform_text]) + "\r\n"
            write_bytes(os.path.join(base, folder, "Support List.txt"), support.encode("ascii"))
        write_bytes(os.path.join(base, "CBVer-2.1.0.0.ini"), ("\r\n".join(ini) + "\r\n").encode("ascii"))


if __name__ == "__main__":
    main()
