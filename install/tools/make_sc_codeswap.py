#!/usr/bin/env python3
"""Writes the single-chip tool's sample code-swap images: singlechip/CodeSwap/<A-D>/SWAP<letter>_01.bin,
1024 bytes each, bytes 480-499 0xFF (the place the tool stamps with the configuration name and time)."""
import os
import random

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "singlechip", "CodeSwap")
for i, letter in enumerate("ABCD"):
    folder = os.path.join(here, letter)
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(0x4736 + i)
    data = bytearray(rnd.randrange(256) for _ in range(1024))
    data[480:500] = b"\xff" * 20
    with open(os.path.join(folder, f"SWAP{letter}_01.bin"), "wb") as f:
        f.write(data)
