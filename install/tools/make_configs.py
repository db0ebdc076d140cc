#!/usr/bin/env python3
"""Writes the sample product configurations (*.cfg) of install/ in the format the settings
dialog saves: tagged blocks in the writer's order, CR LF line ends, FLASH_PARA as 32 lines of
16 "%.2x " values, the checksums of the configured code bank. Run after make_codebank.py and
make_flashlists.py, which it reads."""

import os

from qvinstall import (INSTALL, flash_param_block, flash_parts, list_file_of, version_folder, write_bytes)

DATE = "2026/12/1"

# The settings password of every sample configuration (the settings dialog's Check).
SAMPLE_PIN = "0000"


def pin_form(pin):
    """The 14-byte stored form of a settings password: a length byte, six 16-bit words (high byte
    first), one per digit position (multiplier * digit + addend) in the slot of its position, and a
    check byte over the length byte and the words."""
    positions = [(0x0306, 0x8B95, 3), (0x050A, 0x9183, 0), (0x0204, 0xC7A9, 5),
                 (0x0402, 0xA1D1, 1), (0x010C, 0xE587, 4), (0x0308, 0x83A3, 2)]
    digits = [int(c) for c in pin] + [0] * (6 - len(pin))
    words = [0] * 6
    for (multiplier, addend, slot), digit in zip(positions, digits):
        words[slot] = multiplier * digit + addend
    total = 0x9B + 14 * len(pin) + sum(words)
    form = [0x9B + 14 * len(pin)]
    for w in words:
        form += [w >> 8, w & 0xFF]
    form.append(0x81 + ((total * 7 + (total >> 8)) % 63) * 2)
    return "".join(chr(b) for b in form)


BASE = {
    "MAX_PRODUCT_COUNT": "999999999", "MAX_CURRENT": "200", "LED_SETTING": "32-04-32-32-07-07-00",
    "PASS": "0", "FAIL": "0", "SN_START": "0", "SN_END": "0", "PHYSCAN": "0", "SN_MODE": "2", "LINE": "899",
    "VID": "2C5A", "PID": "7D41", "VENDOR_NAME": "QELVORA", "PRODUCT_NAME": "USB Flash Disk",
    "PRODUCT_REVISION": "1.00", "SN": "QV2026120100001", "TIME_OUT": "0", "CARDTYPE": " ", "PRECOPY": "0",
    "PRECOPY_CMP": "0", "LUN0_PRECOPY_PATH": "PreCopy", "PRIVATE_PRECOPY": "0",
    "LUN0_PRIVATE_PRECOPY_PATH": " ", "HIDDEN_PRECOPY_PATH": "", "PRECOPY2": "0", "WP": "0", "PRIVATE_WP": "0",
    "WP2": "0", "PRIVATE_WP2": "0", "CDROM": "0", "CDROM_CMP": "0", "AES_KEY_LENGTH": "128",
    "INTERLEAVE_PARA": "0", "INTERLEAVE_ON": "0", "LABEL": "UFD", "LABEL2": "UFD", "CHECK_FLASH_SIZE": "0",
    "TOTAL_FLASH_SIZE": "0", "FLASH_BYTE_WORD": "0", "NUMBER_OF_FLASH": "1", "PRE_SCAN_ONLY": "0",
    "HARDWARE_WP": "0", "SPARE_AREA": "2.0", "HIDDEN": "0", "LUN0": "100", "LUN1": "0", "LUN0_PRIVATE": "0",
    "LUN0_PRIVATE_SIZE": "0", "LUN0_PRIVATE_PWD": "", "LUN0_PRIVATE_PWD_HINT": "", "LUN1_PRIVATE": "0",
    "LUN1_PRIVATE_SIZE": "0", "LUN1_PRIVATE_PWD": "", "LUN1_PRIVATE_PWD_HINT": "", "FORCE_NORMAL_SPEED": "0",
    "384M_MODE": "0", "FORMAT_TYPE": "0", "LUN0_ALLOCATION_UNIT_SIZE": "0", "SCANT_DEFECT_COVERAGE": "0",
    "PATTERN_MODE": "0", "FORMAT_TYPE2": "0", "DISK_TYPE": "0", "DISK_TYPE2": "0", "RW_TEST_TYPE": "0",
    "RW_TEST_PERCENT": "10", "REBUILD_LVL": "ECC OFF", "RSA_LIST": "0", "PARTITION_NUM": "1",
    "AG_SIZE_LIST": "".join(f"{1 << n} " for n in range(2, 16)), "FLASH_CURRENT": "1", "CDROM_IMG": " ",
    "CDROM_IMG_SIZE": "0", "AUTORUN_COUNT": "0", "MBR_FILE_PATH": " ", "PBR_FILE_PATH": " ", "PWD": pin_form(SAMPLE_PIN),
    "ERASE_ALL": "0", "CARD_SIZE_MODE": "0", "DEFINED_CARD_SIZE": ["0"] * 8, "MINIMUM_GRADING_SIZE": "0",
}

# name: (controller type, flash part, code-bank version, drive series mode, overrides)
CONFIGS = {
    "QV4764_SLC_4G": ("QV4764", "QV29F4G08SLA", "C070213A_F070213A", False, {}),
    "QV4764AA_MLC_16G_PRIVATE": ("QV4764AA", "QV29G16G08MLA", "C070213A_F070213A", False, {
        "LUN0_PRIVATE": "20", "LUN0_PRIVATE_PWD": "731905", "LUN0_PRIVATE_PWD_HINT": "line 2 key",
        "PRIVATE_WP": "0", "SN_MODE": "1"}),
    "QV4769_SLC_8G_CDROM": ("QV4769", "QV29F8G08SLB", "C071102B_F071102B", False, {
        "CDROM": "1", "CDROM_CMP": "1", "CDROM_IMG": "CDROM\\QV_AUTORUN.iso", "CDROM_IMG_SIZE": "1024",
        "AUTORUN_COUNT": "3"}),
    "QV4752_MLC_16G": ("QV4752", "HX27G16G8T2A", "C080115B_F080115B", False, {"MAX_CURRENT": "300"}),
    "QV4739_MLC_32G_2LUN": ("QV4739", "TX58G32G08MLB", "C080115B_F080115B", False, {
        "PARTITION_NUM": "2", "LUN0": "50", "LUN1": "50", "LABEL2": "DATA", "DISK_TYPE2": "Fixed"}),
    "SERIES_QV4764_MLC_32G": ("QV4764", "QV29G32G08MLD", "C070213A_F070213A", True, {
        "HIDDEN": "4096", "HIDDEN_PRECOPY_PATH": "PreCopyForHidden", "LUN0_PRIVATE": "10",
        "LUN0_PRIVATE_SIZE": "64", "LUN0_PRIVATE_PWD": "246810", "LUN0_PRIVATE_PWD_HINT": "series key",
        "CARD_SIZE_MODE": "1", "DEFINED_CARD_SIZE": ["32000", "16000", "8000", "4000", "0", "0", "0", "0"]}),
}


def crc16_ccitt(data, crc):
    import binascii
    return binascii.crc_hqx(bytes(data), crc)


def hex_size(path):
    text = open(path, "rb").read().decode("latin-1")
    total, pos = 0, 0
    while pos < len(text) and text[pos] == ":":
        total += int(text[pos + 1:pos + 3], 16)
        pos += 77
    return total


def load_image(path, size):
    buf = bytearray(size)
    raw = open(path, "rb").read()
    if path.lower().endswith(".bin"):
        buf[:len(raw)] = raw
        return buf
    for line in raw.decode("ascii").split("\r\n"):
        if not line.startswith(":"):
            continue
        count, offset = int(line[1:3], 16), int(line[3:7], 16)
        for i in range(count):
            buf[offset + i] = int(line[9 + 2 * i:11 + 2 * i], 16)
    return buf


def checksums(controller, version, block):
    """CODESWAP_CHECKSUM and FDM_CHECKSUM as the settings writer's code-bank check finds them."""
    if not controller.startswith(("QV4764", "QV4769")):
        return "", ""
    folder = os.path.join(INSTALL, "CodeBank", "3185", version_folder(version))
    prefix = "3185B" if controller.startswith(("QV4769", "QV4764AA")) else "3185C"
    names = os.listdir(folder)
    swap = [n for n in names if n.startswith(prefix) and "CODESWAP" in n][0]
    data = open(os.path.join(folder, swap), "rb").read()
    codeswap = str(data[506] * 256 + data[507])
    if not controller.startswith("QV4764"):
        return codeswap, ""
    kind = "NOP" if block[4] == 7 else "SLC"
    fdm = [n for n in names if n.startswith(prefix) and "FDM" in n and kind in n][0]
    path = os.path.join(folder, fdm)
    size = 26624 if hex_size(path) > 20480 else 20480
    return codeswap, str(crc16_ccitt(load_image(path, size), 0x4ABA))


def block(out, tag, comments, value, empty_line=True):
    out.append(f"[TAGNAME_{tag}]")
    out.extend(comments)
    out.append(value)
    if empty_line:
        out.append("")


def config_text(controller, part, version, series, values, para, sums):
    v = values
    o = []
    block(o, "CONFIG_VER", ["//Config version : Add TAGNAME_CONFIG_VER, TAGNAME_CDROM_CMP, TAGNAME_CODESWAP_CHECKSUM"],
          "001")
    block(o, "DATE", ["// SYSTEM DATE", "// FORMAT: YY/MM/DD"], DATE)
    block(o, "MAX_PRODUCT_COUNT", ["// STOP WHEN PASS_NUMBER > PRODUCT_COUNT", "// DEFAULT 999999999"],
          v["MAX_PRODUCT_COUNT"])
    block(o, "MAX_CURRENT", ["//exp 50 ==> max current = 50*2 = 100 mA"], v["MAX_CURRENT"])
    block(o, "LED_SETTING", ["//total 7 parameters==>00-00-00-00-00-00-00"], v["LED_SETTING"])
    block(o, "PASS", ["//RECORD PASS NUMBER"], v["PASS"])
    block(o, "FAIL", ["//RECORD FAIL NUMBER"], v["FAIL"])
    block(o, "SN_START", ["//RECORD PASS NUMBER"], v["SN_START"])
    block(o, "SN_END", ["//RECORD FAIL NUMBER"], v["SN_END"])
    block(o, "PHYSCAN", ["// 0: no", "// 1: yes, do physical read/write check beforce run LLF",
                         "// 2: yes, erase all blocks", "// 3: yes, erase all good blocks"], v["PHYSCAN"])
    block(o, "SN_MODE", ["// 0: fixed 1:random 2:increase 3:don't change SN 4:increase with daily 5.ranged"],
          v["SN_MODE"])
    block(o, "LINE", ["//PRODUCTION LINE 0~999"], v["LINE"])
    block(o, "VID", ["//HEX format"], v["VID"])
    block(o, "PID", ["//HEX format"], v["PID"])
    block(o, "VENDOR_NAME", ["//Character array Max 8 bytes"], v["VENDOR_NAME"])
    block(o, "PRODUCT_NAME", ["//Character array Max 16 bytes"], v["PRODUCT_NAME"])
    block(o, "PRODUCT_REVISION", ["//HEX format ( 1.0 )"], v["PRODUCT_REVISION"])
    block(o, "SN", ["//Character array Max 25 bytes"], v["SN"])
    block(o, "TIME_OUT", ["//0(disable),1-16"], v["TIME_OUT"])
    block(o, "CARDTYPE", ["//SD OR MMC OR SD+MMC"], v["CARDTYPE"])
    block(o, "PRECOPY", ["//Enable Pre-Copy Files"], v["PRECOPY"])
    block(o, "PRECOPY_CMP", ["//Enable Pre-Copy Files Comparison"], v["PRECOPY_CMP"])
    block(o, "LUN0_PRECOPY_PATH", ["//LUN0 precopy folder path"], v["LUN0_PRECOPY_PATH"])
    block(o, "PRIVATE_PRECOPY", ["//Enable Preivate Zone Pre-Copy Files"], v["PRIVATE_PRECOPY"])
    block(o, "LUN0_PRIVATE_PRECOPY_PATH", ["//LUN0 private zone precopy folder path"],
          v["LUN0_PRIVATE_PRECOPY_PATH"])
    if series:
        block(o, "HIDDEN_PRECOPY_PATH", ["//LUN 0 Hidden Area Precopy Path"], v["HIDDEN_PRECOPY_PATH"])
    block(o, "PRECOPY2", ["//Enable LUN1 Pre-Copy Files"], v["PRECOPY2"])
    block(o, "WP", ["//Enable LUN0 Write Protect"], v["WP"])
    block(o, "PRIVATE_WP", ["//Enable LUN0 Private Write Protect"], v["PRIVATE_WP"])
    block(o, "WP2", ["//Enable LUN1 Write Protect"], v["WP2"])
    block(o, "PRIVATE_WP2", ["//Enable LUN1 Private Write Protect"], v["PRIVATE_WP2"])
    block(o, "CDROM", ["//Enable CDROM"], v["CDROM"])
    block(o, "CDROM_CMP", ["//Enable CDROM Comparison"], v["CDROM_CMP"])
    block(o, "AES_KEY_LENGTH", ["//AES Key Length"], v["AES_KEY_LENGTH"])
    block(o, "INTERLEAVE_PARA", ["//0:Disable   1:2-Way   2:4-Way"], v["INTERLEAVE_PARA"])
    block(o, "INTERLEAVE_ON", ["//0:Disable   1:2-Way   2:4-Way"], v["INTERLEAVE_ON"])
    block(o, "LABEL", ["//LUN0 Format Label"], v["LABEL"])
    block(o, "LABEL2", ["//LUN1 Format Label"], v["LABEL2"])
    block(o, "CONTROLLER_TYPE", ["//Controller Type"], controller)
    block(o, "FLASH_PART_NUMBER", ["//Flash Part Number"], part)
    block(o, "CHECK_FLASH_SIZE", ["//Check Flash Size"], v["CHECK_FLASH_SIZE"])
    block(o, "TOTAL_FLASH_SIZE", ["//Total Flash Size"], v["TOTAL_FLASH_SIZE"])
    block(o, "FLASH_BYTE_WORD", ["//Byte or Word Mode"], v["FLASH_BYTE_WORD"])
    block(o, "NUMBER_OF_FLASH", ["//Number of Flash"], v["NUMBER_OF_FLASH"])
    block(o, "PRE_SCAN_ONLY", ["//Pre. Scan Only"], v["PRE_SCAN_ONLY"])
    block(o, "HARDWARE_WP", ["//Enable Hardware Write Protect for QV4736AB"], v["HARDWARE_WP"])
    block(o, "SPARE_AREA", ["//Spare Area Percentage"], v["SPARE_AREA"])
    block(o, "HIDDEN", ["//Hidden Area LBA"], v["HIDDEN"])
    block(o, "LUN0", ["//LUN0 Area Percentage"], v["LUN0"])
    block(o, "LUN1", ["//LUN1 Area Percentage"], v["LUN1"])
    block(o, "LUN0_PRIVATE", ["//LUN0 Private Area Percentage"], v["LUN0_PRIVATE"])
    if series:
        block(o, "LUN0_PRIVATE_SIZE", ["//LUN0 Private Area Size (OPALIX use)", "//x512KB"], v["LUN0_PRIVATE_SIZE"])
    block(o, "LUN0_PRIVATE_PWD", ["//LUN0 Private Area Password"], v["LUN0_PRIVATE_PWD"])
    block(o, "LUN0_PRIVATE_PWD_HINT", ["//LUN0 Private Area Password Hint"], v["LUN0_PRIVATE_PWD_HINT"])
    block(o, "LUN1_PRIVATE", ["//LUN1 Private Area Percentage"], v["LUN1_PRIVATE"])
    if series:
        block(o, "LUN1_PRIVATE_SIZE", ["//LUN1 Private Area Size (OPALIX use)", "//x512KB"], v["LUN1_PRIVATE_SIZE"])
    block(o, "LUN1_PRIVATE_PWD", ["//LUN1 Private Area Password"], v["LUN1_PRIVATE_PWD"])
    block(o, "LUN1_PRIVATE_PWD_HINT", ["//LUN1 Private Area Password Hint"], v["LUN1_PRIVATE_PWD_HINT"])
    block(o, "FORCE_NORMAL_SPEED", ["//Force Normal Speed for High Speed Flash"], v["FORCE_NORMAL_SPEED"])
    block(o, "384M_MODE", ["//384M Mode (2G + 1G flash)"], v["384M_MODE"])
    block(o, "FORMAT_TYPE", ["//LUN0 Format Type"], v["FORMAT_TYPE"])
    block(o, "LUN0_ALLOCATION_UNIT_SIZE", ["//LUN0 Allocation Unit Size"], v["LUN0_ALLOCATION_UNIT_SIZE"])
    block(o, "SCANT_DEFECT_COVERAGE", ["//Scan Defect Coverage"], v["SCANT_DEFECT_COVERAGE"])
    block(o, "PATTERN_MODE", ["//Scan Defect Pattern Mode"], v["PATTERN_MODE"])
    block(o, "FORMAT_TYPE2", ["//LUN1 Format Type"], v["FORMAT_TYPE2"])
    block(o, "DISK_TYPE", ["//LUN0 Disk Type"], v["DISK_TYPE"])
    block(o, "DISK_TYPE2", ["//LUN1 Disk Type"], v["DISK_TYPE2"])
    block(o, "RW_TEST_TYPE", ["//Read/Write Test Type"], v["RW_TEST_TYPE"])
    block(o, "RW_TEST_PERCENT", ["//Read/Write Test Type"], v["RW_TEST_PERCENT"])
    block(o, "REBUILD_LVL", ["//Rebuild Level"], v["REBUILD_LVL"])
    block(o, "RSA_LIST", ["//Reserved Spare Area List"], v["RSA_LIST"])
    block(o, "PARTITION_NUM", ["//1,2"], v["PARTITION_NUM"])
    block(o, "AG_SIZE_LIST", ["//Auto Grading Size List"], v["AG_SIZE_LIST"], empty_line=False)
    block(o, "FLASH_CURRENT", ["//Flash Driving Current"], v["FLASH_CURRENT"])
    block(o, "CDROM_IMG", ["//Image file path"], v["CDROM_IMG"])
    block(o, "CDROM_IMG_SIZE", ["//Image file size"], v["CDROM_IMG_SIZE"])
    block(o, "AUTORUN_COUNT", ["//CDROM auto run count"], v["AUTORUN_COUNT"])
    block(o, "MBR_FILE_PATH", ["//MBR File Path"], v["MBR_FILE_PATH"])
    block(o, "PBR_FILE_PATH", ["//PBR File Path"], v["PBR_FILE_PATH"])
    block(o, "PWD", ["//Encoded format"], v["PWD"])
    block(o, "ERASE_ALL", ["//Enable ERASE ALL"], v["ERASE_ALL"])
    o.append("[TAGNAME_FLASH_PARA]")
    o.append("//All Flash Parameters")
    for row in range(32):
        o.append("".join(f"{b:02x} " for b in para[row * 16:row * 16 + 16]))
    o.append("")
    block(o, "CODEBANK_VER", [], version)
    block(o, "USB_PARA", ["//All USB Parameters"], "", empty_line=False)
    block(o, "CARD_SIZE_MODE", ["//Card Size Mode", "//0 => (1) Default Density, 1 => (2) User Defined Density"],
          v["CARD_SIZE_MODE"])
    o.append("[[TAGNAME_DEFINED_CARD_SIZE]")
    o.append("//Defined Card Size")
    o.extend(v["DEFINED_CARD_SIZE"])
    o.append("")
    block(o, "MINIMUM_GRADING_SIZE", ["//MINIMUM GRADING SIZE"], v["MINIMUM_GRADING_SIZE"])
    block(o, "FDM_CHECKSUM", [], sums[1])
    block(o, "CODESWAP_CHECKSUM", [], sums[0])
    return ("\r\n".join(o) + "\r\n").encode("latin-1")


def main():
    parts = {p["name"]: p for p in flash_parts()}
    for name, (controller, part, version, series, overrides) in CONFIGS.items():
        values = dict(BASE)
        values.update(overrides)
        para = flash_param_block(parts[part], list_file_of(parts[part]))
        sums = checksums(controller, version, para)
        write_bytes(os.path.join(INSTALL, name + ".cfg"), config_text(controller, part, version, series, values,
                                                                    para, sums))


if __name__ == "__main__":
    main()
