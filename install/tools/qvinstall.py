"""Shared pieces of the sample installation generators: the CRC, the image header, the flash
parts of the emulated drives and the flash parameter block built from a flash part list."""

import hashlib
import json
import os

INSTALL = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Code-bank versions per platform; the version folder is the text up to "_" without "C", the
# flash list version the text from its 11th character on.
VERSIONS = {
    "3185": ["C070213A_F070213A", "C071102B_F071102B"],
    "3417": ["C080115B_F080115B"],
}

CHIPS = {"3185": ["4764", "4769"], "3417": ["4752", "4739"]}

# Jobs of the emulator's image header (base/image_header.h).
JOB_ERASE, JOB_LLF1, JOB_LLF2, JOB_CODESWAP, JOB_FDM, JOB_ISP, JOB_LLF3 = 1, 2, 3, 4, 5, 6, 7
# First low-level format stage of edition 1.3's code: erases the original defect tables too.
JOB_LLF1_BARE = 8


def crc16_ccitt(data, crc):
    """Bitwise CRC-16/CCITT: polynomial 0x1021, most significant bit first, no final XOR."""
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def version_folder(version):
    return version.split("_", 1)[0].replace("C", "")


def list_version(version):
    return version[10:]


def filler(seed, size):
    """Deterministic filler bytes for a synthetic image."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}:{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


def image_header(job, platform):
    return b"QVEMUIMG" + bytes([job, (platform >> 8) & 0xFF, platform & 0xFF, 1, 0, 0, 0, 0])


def hex_records(data):
    """Colon records of 32 data bytes, each 77 characters with CR LF, and the end record."""
    lines = []
    for offset in range(0, len(data), 32):
        chunk = data[offset:offset + 32]
        body = bytes([len(chunk), offset >> 8, offset & 0xFF, 0]) + chunk
        checksum = (-sum(body)) & 0xFF
        lines.append(":" + body.hex().upper() + f"{checksum:02X}" + "\r\n")
    lines.append(":00000001FF\r\n")
    return "".join(lines).encode("ascii")


def flash_parts():
    with open(os.path.join(INSTALL, "worlds", "flash_parts.json")) as f:
        # Parts of single-chip drives have lists of their own layout.
        return [p for p in json.load(f)["parts"] if not p.get("singleChip")]


def entry_values(part):
    values = list(part["listValues"]) + [0] * 60
    return values[:60]


# Sections of a list file: deterministic register contents per list file.
SECTION_SIZES = [
    ("SD_CID", 16), ("MMC_CID", 16), ("SD_CSD", 16), ("MMC_CSD", 16), ("SD_COMP_PARAS", 40),
    ("MMC_COMP_PARAS", 40), ("VERSION", 2), ("MMC_EXT_CSD", 32), ("SD_EXT_CSD", 32),
    ("MULPAGE_WRITE_CMD_SET", 10), ("MULPAGE_READ_CMD_SET", 10), ("MULPAGE_CB_CMD_SET", 10),
    ("MULBLOCK_ERASE_CMD_SET", 10), ("SD_SCR", 8), ("SD_SIZE_OF_PROTECTED_AREA", 4),
]

COMMAND_SETS = {
    "MULPAGE_WRITE_CMD_SET": [0x80, 0x11, 0x81, 0x10, 0x70, 0, 0, 0, 0, 0],
    "MULPAGE_READ_CMD_SET": [0x00, 0x30, 0x05, 0xE0, 0x70, 0, 0, 0, 0, 0],
    "MULPAGE_CB_CMD_SET": [0x00, 0x35, 0x85, 0x10, 0x70, 0, 0, 0, 0, 0],
    "MULBLOCK_ERASE_CMD_SET": [0x60, 0x60, 0xD0, 0x70, 0, 0, 0, 0, 0, 0],
}


def section_values(list_name, section, size):
    if section == "VERSION":
        return [0x01, 0x07]
    if section in COMMAND_SETS:
        return COMMAND_SETS[section]
    return list(filler(f"{list_name}:{section}", size))


def flash_param_block(part, list_name, word_mode=0, flash_count=1):
    """The FLASH_PARAM_BLOCK that the flash part selection builds from the detail tables."""
    block = bytearray([0x30] * 512)
    values = entry_values(part)
    for i in range(55):
        block[i] = values[5 + i] & 0xFF
    block[25] = block[26] = 0
    sec = {name: section_values(list_name, name, size) for name, size in SECTION_SIZES}

    def put(at, vals, count):
        for i in range(count):
            block[at + i] = vals[i] & 0xFF

    put(32, sec["MMC_CID"], 16)
    put(48, sec["SD_CID"], 16)
    put(64, sec["MMC_CSD"], 16)
    put(80, sec["SD_CSD"], 16)
    put(96, sec["MMC_COMP_PARAS"], 32)
    put(128, sec["VERSION"], 2)
    put(144, sec["MMC_EXT_CSD"], 32)
    put(176, sec["SD_COMP_PARAS"], 32)
    put(208, sec["MULPAGE_WRITE_CMD_SET"], 10)
    put(224, sec["MULPAGE_READ_CMD_SET"], 10)
    put(240, sec["MULPAGE_CB_CMD_SET"], 10)
    put(256, sec["MULBLOCK_ERASE_CMD_SET"], 10)
    put(272, sec["SD_SCR"], 8)
    put(288, sec["SD_SIZE_OF_PROTECTED_AREA"], 4)
    put(304, sec["SD_EXT_CSD"], 32)
    block[508], block[509], block[510], block[511] = 0xA5, word_mode, 0x5A, flash_count
    return bytes(block)


def list_file_of(part):
    """The list file a part is listed in: one file for SLC parts, one for MLC parts."""
    return "QV_SLC_List.txt" if part["cellType"] == "SLC" else "QV_MLC_List.txt"


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
