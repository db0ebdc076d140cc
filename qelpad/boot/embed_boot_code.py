#!/usr/bin/env python3
"""Turns the assembled boot sectors into the program's boot code tables (a C++ source)."""
import sys


def table(name, data):
    rows = [", ".join(f"0x{b:02X}" for b in data[i:i + 16]) for i in range(0, len(data), 16)]
    body = ",\n    ".join(rows)
    return f"const std::array<BYTE, {len(data)}> {name} = {{\n    {body}}};\n"


def main():
    out, mbr, fat16, fat32 = sys.argv[1:5]
    mbr = open(mbr, "rb").read()
    fat16 = open(fat16, "rb").read()
    fat32 = open(fat32, "rb").read()
    assert len(mbr) == 512 and len(fat16) == 512 and len(fat32) == 1024
    text = "// Generated from qelpad/boot/*.asm at build time.\n#include \"qelpad/boot_code.h\"\n\n"
    text += table("g_masterBootCode", mbr[0:432])
    text += table("g_fat16BootCode", fat16[62:510])
    text += table("g_fat32BootCode", fat32[90:510])
    text += table("g_fat32BootCode2", fat32[512:1024])
    text += "const bool g_bootCodeAssembled = true;\n"
    open(out, "w").write(text)


if __name__ == "__main__":
    main()
