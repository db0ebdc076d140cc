#!/usr/bin/env python3
"""Checks the code-bank checksums of the production tool against an independent CRC: a bitwise
CRC-16/CCITT written here and Python's binascii.crc_hqx, on image fixtures around the size
boundaries of the check (20480 and 26624-byte buffers, .hex images of 20480 and 20481 data bytes).
Usage: codebank_crc_check.py <codebank_sum executable> <scratch folder>"""

import binascii
import os
import random
import shutil
import subprocess
import sys


def crc_bitwise(data, crc):
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def hex_text(data):
    out = []
    for offset in range(0, len(data), 32):
        chunk = data[offset:offset + 32]
        body = bytes([len(chunk), offset >> 8, offset & 0xFF, 0]) + chunk
        out.append(":" + body.hex().upper() + f"{(-sum(body)) & 0xFF:02X}\r\n")
    out.append(":00000001FF\r\n")
    return "".join(out).encode("ascii")


def hex_records(records, lower=False):
    out = []
    for offset, chunk in records:
        body = bytes([len(chunk), offset >> 8, offset & 0xFF, 0]) + chunk
        line = ":" + body.hex().upper() + f"{(-sum(body)) & 0xFF:02X}\r\n"
        out.append(line.lower() if lower else line)
    out.append(":00000001FF\r\n")
    return "".join(out).encode("ascii")


def hex_cases(rng):
    """(file name, buffer size, text): each holds a record at offset 0, so objcopy's output
    starts where the loader's buffer does."""
    def data(n):
        return bytes(rng.getrandbits(8) for _ in range(n))
    whole = [(o, data(32)) for o in range(0, 8192, 32)]
    shuffled = list(whole)
    rng.shuffle(shuffled)
    gaps = [(0, data(32)), (0x100, data(32)), (0x1000, data(16)), (0x1FE0, data(32))]
    yield "whole.hex", 8192, hex_records(whole)
    yield "shuffled.hex", 8192, hex_records(shuffled)
    yield "gaps.hex", 8192, hex_records(gaps)
    yield "lower.hex", 8192, hex_records(gaps, lower=True)
    yield "fdm_large.hex", 26624, hex_records([(o, data(32)) for o in range(0, 26624, 32)])


def run(tool, *args):
    result = subprocess.run([tool, *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{tool} {args} failed: {result.returncode} {result.stderr}")
    return int(result.stdout.strip())


def main():
    tool, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    rng = random.Random(4764)
    failures = 0

    def check(what, got, want):
        nonlocal failures
        if got != want:
            failures += 1
            print(f"FAIL {what}: tool {got}, independent {want}")
        else:
            print(f"ok   {what}: {got}")

    assert crc_bitwise(b"abc", 0xFFFF) == 0x514A and crc_bitwise(b"abc", 0) == 0x9DD6
    for size in (0, 1, 2047, 2048, 20480, 20481):
        data = bytes(rng.getrandbits(8) for _ in range(size))
        path = os.path.join(scratch, f"raw{size}.dat")
        open(path, "wb").write(data)
        for init in (0x4ABA, 0xFFFF, 0):
            want = crc_bitwise(data, init)
            assert want == binascii.crc_hqx(data, init)
            check(f"crc of {size} bytes from {init:#06x}", run(tool, "crc", str(init), path), want)

    # FDM images: .bin of at most 20480 bytes and .hex of 20480 data bytes take a 20480-byte
    # buffer; a .hex of 20481 data bytes takes 26624.
    for name, size, buffer in (("fdm_small.bin", 1000, 20480), ("fdm_full.bin", 20480, 20480),
                               ("fdm_20480.hex", 20480, 20480), ("fdm_20481.hex", 20481, 26624),
                               ("fdm_26624.hex", 26624, 26624)):
        data = bytes(rng.getrandbits(8) for _ in range(size))
        path = os.path.join(scratch, name)
        open(path, "wb").write(hex_text(data) if name.endswith(".hex") else data)
        padded = data + bytes(buffer - size)
        want = crc_bitwise(padded, 0x4ABA)
        assert want == binascii.crc_hqx(padded, 0x4ABA)
        check(f"FDM checksum of {name}", run(tool, "fdm", path), want)

    # Code-swap checksum: bytes 506 and 507, high byte first, of images shorter and longer than 2 KiB.
    for size in (600, 2048, 8192):
        data = bytes(rng.getrandbits(8) for _ in range(size))
        path = os.path.join(scratch, f"codeswap{size}.bin")
        open(path, "wb").write(data)
        check(f"code-swap checksum of {size} bytes", run(tool, "codeswap", path), data[506] * 256 + data[507])
    path = os.path.join(scratch, "codeswap_short.bin")
    open(path, "wb").write(bytes(100))
    check("code-swap checksum of a 100-byte image", run(tool, "codeswap", path), 0)

    # The sample code bank: every code-swap image carries the CRC of its block as the low-level
    # format checks it (stamp bytes 368-497 and 506-507 as 0xFF; 1536 bytes on 3185, 2048 on 3417).
    install = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "install", "CodeBank")
    for platform in ("3185", "3417"):
        for root, _, files in os.walk(os.path.join(install, platform)):
            for f in files:
                if "CODESWAP" not in f:
                    continue
                data = bytearray(open(os.path.join(root, f), "rb").read()[:2048])
                covered = 1536 if platform == "3185" else 2048
                block = bytearray(data[:covered])
                for i in list(range(368, 498)) + [506, 507]:
                    block[i] = 0xFF
                check(f"sample {f}", data[506] * 256 + data[507], crc_bitwise(block, 0x4ABA))
    # The read-back check of a stamped code-swap block: random blocks of 1536 and 2048 bytes.
    for length in (1536, 2048):
        data = bytearray(rng.getrandbits(8) for _ in range(length))
        path = os.path.join(scratch, f"readback{length}.bin")
        open(path, "wb").write(data)
        masked = bytearray(data)
        for i in list(range(368, 498)) + [506, 507]:
            masked[i] = 0xFF
        want = binascii.crc_hqx(bytes(masked), 0x4ABA)
        check(f"read-back checksum of {length} bytes", run(tool, "block", str(length), path), want)

    # .hex loading against objcopy: records out of order, with gaps, lower-case digits and short
    # records, loaded into zeroed buffers; a record past the buffer is refused.
    objcopy = shutil.which("objcopy")
    if objcopy:
        for name, size, records in hex_cases(rng):
            path = os.path.join(scratch, name)
            open(path, "wb").write(records)
            ref = os.path.join(scratch, name + ".objcopy")
            subprocess.run([objcopy, "-I", "ihex", "-O", "binary", "--gap-fill", "0", path, ref], check=True)
            want = open(ref, "rb").read()
            want = want + bytes(size - len(want))
            out = os.path.join(scratch, name + ".loaded")
            run(tool, "load", str(size), path, out)
            check(f"hex load of {name}", open(out, "rb").read() == want, True)
        path = os.path.join(scratch, "past_end.hex")
        open(path, "wb").write(hex_records([(0x1FF0, bytes(32))]))
        got = subprocess.run([tool, "load", "8192", path, path + ".loaded"]).returncode
        check("hex record past the buffer refused", got, 3)
    else:
        print("SKIP hex loading: objcopy not found")

    print("failures:", failures)
    if failures:
        return 1
    return 0 if objcopy else 77  # the hex comparison did not run: reported as skipped


if __name__ == "__main__":
    sys.exit(main())
