#!/usr/bin/env python3
"""Writes the sample product configurations of edition 1.3 (install/edition13/*.cfg) in the file
format that its settings dialog saves: 78 tagged sections in a fixed order (three more in drive
series mode), CR LF line ends, FLASH_PARA as 32 lines of 16 "%.2x " values, the grading list on
one line with no empty line after it, the code-bank version with no comment line, and the two
image checksums and the pre-run test switch as unsigned numbers. Run after make_flashlists.py."""

import binascii
import configparser
import os
import zlib

from make_configs import SAMPLE_PIN, pin_form
from qvinstall import INSTALL, flash_param_block, flash_parts, list_file_of, write_bytes

DATE = "2026/12/1"
OUT = os.path.join(INSTALL, "edition13")

# (tag, comment lines, field); rows marked series=True are written only in drive series mode.
SECTIONS = [
    ("MAX_PRODUCT_COUNT", ["// STOP WHEN PASS_NUMBER > PRODUCT_COUNT", "// DEFAULT 999999999"]),
    ("MAX_CURRENT", ["//exp 50 ==> max current = 50*2 = 100 mA"]),
    ("LED_SETTING", ["//total 7 parameters==>00-00-00-00-00-00-00"]),
    ("PASS", ["//RECORD PASS NUMBER"]),
    ("FAIL", ["//RECORD FAIL NUMBER"]),
    ("SN_START", ["//RECORD SN Start Number"]),
    ("SN_END", ["//RECORD SN End Number"]),
    ("PHYSCAN", ["// 0: no", "// 1: yes, do physical read/write check beforce run LLF",
                 "// 2: yes, erase all blocks", "// 3: yes, erase all good blocks"]),
    ("SN_MODE", ["// 0: fixed 1:random 2:increase 3:Reserve Existed SN 4:increase with daily 5.ranged"]),
    ("LINE", ["//PRODUCTION LINE 0~999"]),
    ("VID", ["//HEX format"]),
    ("PID", ["//HEX format"]),
    ("VENDOR_NAME", ["//Character array Max 8 bytes"]),
    ("PRODUCT_NAME", ["//Character array Max 16 bytes"]),
    ("PRODUCT_REVISION", ["//HEX format ( 1.0 )"]),
    ("SN", ["//Character array Max 25 bytes"]),
    ("TIME_OUT", ["//0(disable),1-15"]),
    ("CARDTYPE", ["//SD OR MMC OR SD+MMC"]),
    ("PRECOPY", ["//Enable Pre-Copy Files"]),
    ("LUN0_PRECOPY_PATH", ["//LUN0 precopy folder path"]),
    ("HIDDEN_PRECOPY_PATH", ["//LUN 0 Hidden Area Precopy Path"], True),
    ("PRECOPY2", ["//Enable LUN1 Pre-Copy Files"]),
    ("WP", ["//Enable LUN0 Write Protect"]),
    ("PRIVATE_WP", ["//Enable LUN0 Private Write Protect"]),
    ("WP2", ["//Enable LUN1 Write Protect"]),
    ("PRIVATE_WP2", ["//Enable LUN1 Private Write Protect"]),
    ("CDROM", ["//Enable CDROM"]),
    ("AES_KEY_LENGTH", ["//AES Key Length"]),
    ("INTERLEAVE_PARA", ["//0:Disable   1:2-Way   2:4-Way"]),
    ("INTERLEAVE_ON", ["//0:Disable   1:2-Way   2:4-Way"]),
    ("LABEL", ["//LUN0 Format Label"]),
    ("LABEL2", ["//LUN1 Format Label"]),
    ("CONTROLLER_TYPE", ["//Controller Type"]),
    ("FLASH_PART_NUMBER", ["//Flash Part Number"]),
    ("CHECK_FLASH_SIZE", ["//Check Flash Size"]),
    ("TOTAL_FLASH_SIZE", ["//Total Flash Size"]),
    ("FLASH_BYTE_WORD", ["//Byte or Word Mode"]),
    ("NUMBER_OF_FLASH", ["//Number of Flash"]),
    ("PRE_SCAN_ONLY", ["//Pre. Scan Only"]),
    ("HARDWARE_WP", ["//Enable Hardware Write Protect for QV4736AB"]),
    ("SPARE_AREA", ["//Spare Area Percentage"]),
    ("HIDDEN", ["//Hidden Area LBA"]),
    ("LUN0", ["//LUN0 Area Percentage"]),
    ("LUN1", ["//LUN1 Area Percentage"]),
    ("LUN0_PRIVATE", ["//LUN0 Private Area Percentage"]),
    ("LUN0_PRIVATE_SIZE", ["//LUN0 Private Area Size (OPALIX use)", "//x512KB"], True),
    ("LUN0_PRIVATE_PWD", ["//LUN0 Private Area Password"]),
    ("LUN0_PRIVATE_PWD_HINT", ["//LUN0 Private Area Password Hint"]),
    ("LUN1_PRIVATE", ["//LUN1 Private Area Percentage"]),
    ("LUN1_PRIVATE_SIZE", ["//LUN1 Private Area Size (OPALIX use)", "//x512KB"], True),
    ("LUN1_PRIVATE_PWD", ["//LUN1 Private Area Password"]),
    ("LUN1_PRIVATE_PWD_HINT", ["//LUN1 Private Area Password Hint"]),
    ("FORCE_NORMAL_SPEED", ["//Force Normal Speed for High Speed Flash"]),
    ("384M_MODE", ["//384M Mode (2G + 1G flash)"]),
    ("FORMAT_TYPE", ["//LUN0 Format Type"]),
    ("FORMAT_TYPE2", ["//LUN1 Format Type"]),
    ("DISK_TYPE", ["//LUN0 Disk Type"]),
    ("DISK_TYPE2", ["//LUN1 Disk Type"]),
    ("RW_TEST_TYPE", ["//Read/Write Test Type"]),
    ("RW_TEST_PERCENT", ["//Read/Write Test Type"]),
    ("REBUILD_LVL", ["//Rebuild Level"]),
    ("RSA_LIST", ["//Reserved Spare Area List"]),
    ("PARTITION_NUM", ["//1,2"]),
    ("AG_SIZE_LIST", ["//Auto Grading Size List"]),
    ("FLASH_CURRENT", ["//Flash Driving Current"]),
    ("CDROM_IMG", ["//Image file path"]),
    ("CDROM_IMG_SIZE", ["//Image file size"]),
    ("AUTORUN_COUNT", ["//CDROM auto run count"]),
    ("MBR_FILE_PATH", ["//MBR File Path"]),
    ("PBR_FILE_PATH", ["//PBR File Path"]),
    ("PWD", ["//Encoded format"]),
    ("ERASE_ALL", ["//Enable ERASE ALL"]),
    ("FLASH_PARA", ["//All Flash Parameters"]),
    ("CODEBANK_VER", []),
    ("USB_PARA", ["//All USB Parameters"]),
    ("CARD_SIZE_MODE", ["//Card Size Mode", "//0 => (1) Default Density, 1 => (2) User Defined Density"]),
    ("DEFINED_CARD_SIZE", ["//Defined Card Size"]),
    ("FDM_CHECK_SUM", ["//0 <= Check sum hasn't been initialized (capability issue)"]),
    ("CODESWAP_CHECK_SUM", ["//0 <= Check sum hasn't been initialized (capability issue)"]),
    ("EN_PRE_RW_TEST", ["//0 <= Disable, 1 <= Enable"]),
]

BASE = {
    "MAX_PRODUCT_COUNT": "999999999", "MAX_CURRENT": "200", "LED_SETTING": "32-04-32-32-07-07-00",
    "PASS": "0", "FAIL": "0", "SN_START": "1", "SN_END": "99999", "PHYSCAN": "0", "SN_MODE": "2", "LINE": "12",
    "VID": "2C5A", "PID": "7D41", "VENDOR_NAME": "QELVORA", "PRODUCT_NAME": "USB Flash Disk",
    "PRODUCT_REVISION": "1.00", "SN": "QV13A0000001", "TIME_OUT": "00000", "CARDTYPE": " ", "PRECOPY": "0",
    "LUN0_PRECOPY_PATH": "PreCopy", "HIDDEN_PRECOPY_PATH": "", "PRECOPY2": "0", "WP": "0", "PRIVATE_WP": "0",
    "WP2": "0", "PRIVATE_WP2": "0", "CDROM": "0", "AES_KEY_LENGTH": "128", "INTERLEAVE_PARA": "0",
    "INTERLEAVE_ON": "0", "LABEL": "UFD", "LABEL2": "UFD", "CHECK_FLASH_SIZE": "1", "TOTAL_FLASH_SIZE": "0",
    "FLASH_BYTE_WORD": "0", "NUMBER_OF_FLASH": "1", "PRE_SCAN_ONLY": "0", "HARDWARE_WP": "0", "SPARE_AREA": "2.5",
    "HIDDEN": "0", "LUN0": "100", "LUN1": "0", "LUN0_PRIVATE": "0", "LUN0_PRIVATE_SIZE": "0",
    "LUN0_PRIVATE_PWD": "480627", "LUN0_PRIVATE_PWD_HINT": "480627", "LUN1_PRIVATE": "0", "LUN1_PRIVATE_SIZE": "0",
    "LUN1_PRIVATE_PWD": "480627", "LUN1_PRIVATE_PWD_HINT": "480627", "FORCE_NORMAL_SPEED": "0", "384M_MODE": "0",
    "FORMAT_TYPE": "Auto", "FORMAT_TYPE2": "Auto", "DISK_TYPE": "Removale", "DISK_TYPE2": "Removale",
    "RW_TEST_TYPE": "Quick Test", "RW_TEST_PERCENT": "0", "REBUILD_LVL": "ECC OFF", "RSA_LIST": "By Flash Spec.",
    "PARTITION_NUM": "1", "AG_SIZE_LIST": [str(1 << n) for n in range(2, 16)], "FLASH_CURRENT": "10",
    "CDROM_IMG": " ", "CDROM_IMG_SIZE": "0", "AUTORUN_COUNT": "0", "MBR_FILE_PATH": " ", "PBR_FILE_PATH": " ",
    "PWD": pin_form(SAMPLE_PIN), "ERASE_ALL": "0", "USB_PARA": None, "CARD_SIZE_MODE": "0", "DEFINED_CARD_SIZE": [],
    "FDM_CHECK_SUM": "0", "CODESWAP_CHECK_SUM": "0", "EN_PRE_RW_TEST": "0",
}

# A checksum setting that the generator takes from the images the code bank ships.
FROM_CODE_BANK = object()

# name: (controller type, flash part, code-bank version, drive series mode, overrides)
CONFIGS = {
    "E13_QV4764_SLC_4G": ("QV4764", "QV29F4G08SLA", "C070213A_F070213A", False, {}),
    "E13_QV4752_MLC_16G": ("QV4752", "HX27G16G8T2A", "C080115B_F080115B", False, {
        "MAX_CURRENT": "250", "FDM_CHECK_SUM": FROM_CODE_BANK, "CODESWAP_CHECK_SUM": FROM_CODE_BANK,
        "EN_PRE_RW_TEST": "1", "RW_TEST_PERCENT": "10"}),
    # The sample line's platform 3417 lots: each variant of the controller with its own chip id
    # (QV4752AA 0x34170100, QV4752BA 0x34170200), as the settings dialog saves them.
    "E13_QV4752AA_MLC_16G": ("QV4752AA", "HX27G16G8T2A", "C080115B_F080115B", False, {
        "MAX_CURRENT": "250", "FDM_CHECK_SUM": FROM_CODE_BANK, "CODESWAP_CHECK_SUM": FROM_CODE_BANK}),
    "E13_QV4752BA_MLC_16G": ("QV4752BA", "HX27G16G8T2A", "C080115B_F080115B", False, {
        "MAX_CURRENT": "250", "FDM_CHECK_SUM": FROM_CODE_BANK, "CODESWAP_CHECK_SUM": FROM_CODE_BANK}),
    "E13_SERIES_QV4739_MLC_32G": ("QV4739", "TX58G32G08MLB", "C080115B_F080115B", True, {
        "HIDDEN": "4096", "HIDDEN_PRECOPY_PATH": "PreCopyForHidden", "LUN0_PRIVATE": "10",
        "LUN0_PRIVATE_SIZE": "64", "LUN0_PRIVATE_PWD": "246810", "LUN0_PRIVATE_PWD_HINT": "series key",
        "PARTITION_NUM": "2", "LUN0": "50", "LUN1": "50", "LABEL2": "DATA", "CARD_SIZE_MODE": "1",
        "DEFINED_CARD_SIZE": ["32000", "16000", "8000"]}),
}


def config_text(controller, part, version, series, values, para):
    values = dict(values, CONTROLLER_TYPE=controller, FLASH_PART_NUMBER=part, CODEBANK_VER=version)
    out = ["[TAGNAME_DATE]", "// SYSTEM DATE", "// FORMAT: YY/MM/DD", DATE, ""]
    for row in SECTIONS:
        tag, comments = row[0], row[1]
        if len(row) > 2 and not series:
            continue
        out.append(f"[TAGNAME_{tag}]")
        out += comments
        if tag == "AG_SIZE_LIST":
            out.append("".join(v + " " for v in values[tag]))
            continue  # no empty line after the grading list
        if tag == "FLASH_PARA":
            out += ["".join(f"{b:02x} " for b in para[r * 16:r * 16 + 16]) for r in range(32)]
        elif tag == "DEFINED_CARD_SIZE":
            out += values[tag]
        elif tag != "USB_PARA":
            out.append(values[tag])
        out.append("")
    return ("\r\n".join(out) + "\r\n").encode("latin-1")


def code_bank_checksums(version, page_byte4):
    """The two image checksums the low-level format checks on platform 3417: the code swap's CRC-16
    (polynomial 0x1021, initial value 0x4ABA, bytes 506 and 507 taken as 0xFF) and the CRC-32 of the
    FDM image of the page's kind (entry 3 when page byte 4 is 7, else entry 2), zero-padded to 26624
    or 51200 bytes."""
    folder = os.path.join(OUT, "CodeBank", "3417")
    index = configparser.ConfigParser()
    index.read(os.path.join(folder, "CBVer-1.3.0.0.ini"))
    entries = index[version]
    sub = os.path.join(folder, version.split("_")[0][1:])
    def image(key):
        return open(os.path.join(sub, entries[key].split(",")[1].strip()), "rb").read()
    swap = bytearray(image("CB04"))
    swap[506] = swap[507] = 0xFF
    fdm = image("CB03" if page_byte4 == 7 else "CB02")
    size = 51200 if len(fdm) > 64077 else 26624
    return str(zlib.crc32(fdm[:size].ljust(size, b"\0"))), str(binascii.crc_hqx(bytes(swap), 0x4ABA))


def main():
    parts = {p["name"]: p for p in flash_parts()}
    for name, (controller, part, version, series, overrides) in CONFIGS.items():
        values = dict(BASE)
        values.update(overrides)
        # The capacity check compares the drive's flash size with this: the part's size (blocks,
        # pages per block and page size of its list entry) times the flash count, in MB.
        v = parts[part]["listValues"]
        chip_bytes = (v[6] + 1) * 256 * (1 << v[9]) * ((1 << v[7]) * 512)
        values["TOTAL_FLASH_SIZE"] = str(chip_bytes * int(values["NUMBER_OF_FLASH"]) // 0x100000)
        para = flash_param_block(parts[part], list_file_of(parts[part]))
        if values["CODESWAP_CHECK_SUM"] is FROM_CODE_BANK:
            values["FDM_CHECK_SUM"], values["CODESWAP_CHECK_SUM"] = code_bank_checksums(version, para[4])
        write_bytes(os.path.join(OUT, name + ".cfg"), config_text(controller, part, version, series, values, para))


if __name__ == "__main__":
    main()
