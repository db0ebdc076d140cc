#!/usr/bin/env python3
"""Writes edition 1.3's working folder install/edition13/ (except its .cfg files, which
make_configs13.py writes): the tool settings default.ini, MRXVer.txt, the counter file
information.ini, current_config.txt, the single error-code file ErrorCodes.txt, the code bank
CodeBank/<platform>/ with edition 1.3's version index CBVer-1.3.0.0.ini, its images and
Support_List.txt, the flash part lists, the CD-ROM image, the pre-copy folders, the configuration
folder cfg/ that the automatic handler's DOWNLOADINI loads from, and the SUM, summary and log
folders. Deterministic; nothing here comes from a real product.

Edition 1.3 takes a version's images by position: CB00-CB04 for chip ids 0x31850801 and
0x34170100, CB05-CB09 for 0x31851109 and 0x34170200, each five as erase, low-level format, FDM
image (flash parameter page byte 4 not 7), FDM image (byte 4 is 7), code swap. The platform 3417
FDM images carry a kind byte at offset 26620 (1: for page byte 4 = 6, 2: for 7), which the
low-level format checks in the image it combines with the code swap. The first part of each
low-level format image is edition 1.3's own stage 1, which erases the original defect tables with
every other block and writes none back (its marked-block check refuses flash that still has them)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import make_cdrom_iso  # noqa: E402
import make_codebank  # noqa: E402
import make_configs13  # noqa: E402
import make_flashlists  # noqa: E402
import make_supportlists13  # noqa: E402
from qvinstall import INSTALL, JOB_LLF1_BARE, VERSIONS, version_folder, write_bytes  # noqa: E402

OUT = os.path.join(INSTALL, "edition13")
CBVER = "1.3.0.0"
# The configuration of the sample line's first lot, which the tool loads at start.
CONFIG = "E13_QV4752AA_MLC_16G"
FDM_KIND_OFFSET = 26620


def crlf(lines):
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def codebank_images(platform, folder):
    """{kind role: (file name, bytes)} of one version folder, in edition 1.3's positional order."""
    images = {}
    for prefix in make_codebank.PREFIXES[platform]:
        for kind, name, data in make_codebank.images_for(platform, prefix, folder):
            if kind == "LLF":
                data = data[:8] + bytes([JOB_LLF1_BARE]) + data[9:]
            images[name] = data
    if platform == "3417":
        nop = images[f"3417_FDM_NOP_{folder}.bin"]
        for kind_byte in (1, 2):
            data = bytearray(nop)
            data[FDM_KIND_OFFSET] = kind_byte
            images[f"3417_FDM_K{kind_byte}_{folder}.bin"] = bytes(data)
    return images


def roles(platform, folder):
    """The five images of each half of the table: (kind, file name)."""
    if platform == "3185":
        halves = [
            ("3185C", f"3185C_FDM_SLC_{folder}.bin", f"3185C_FDM_NOP_{folder}.hex"),
            ("3185B", f"3185B_FDM_SLC_{folder}.hex", f"3185B_FDM_NOP_{folder}.bin"),
        ]
    else:
        halves = [("3417", f"3417_FDM_K1_{folder}.bin", f"3417_FDM_K2_{folder}.bin")] * 2
    out = []
    for prefix, fdm, fdm7 in halves:
        out += [("ERASE", f"{prefix}_ERASE_{folder}.bin"), ("LLF", f"{prefix}_LLF_{folder}.bin"),
                ("FDM", fdm), ("FDM", fdm7), ("CODESWAP", f"{prefix}_CODESWAP_{folder}.bin")]
    return out


def write_codebank():
    for platform, versions in VERSIONS.items():
        base = os.path.join(OUT, "CodeBank", platform)
        ini = ["[MAIN]"] + [f"VER{n:02X}={v}" for n, v in enumerate(versions)] + [f"VER{len(versions):02X}=NONE"]
        for version in versions:
            folder = version_folder(version)
            images = codebank_images(platform, folder)
            table = roles(platform, folder)
            for _, name in table:
                write_bytes(os.path.join(base, folder, name), images[name])
            ini += ["", f"[{version}]"] + [f"CB{n:02X}={kind}, {name}" for n, (kind, name) in enumerate(table)]
            ini.append(f"CB{len(table):02X}=NONE")
        write_bytes(os.path.join(base, f"CBVer-{CBVER}.ini"), crlf(ini))
    make_supportlists13.main(OUT)


DEFAULT_INI = [
    "; Tool settings of edition 1.3 of the QV47XX production tool (read once at start).",
    "[KTX]", "KTXSpecial=0", "",
    "[RS232]", "RS232Enable=1", "DelayTime=0", "DUT=65535", "MaxWaitTimeAfterHubPwrEn=40", "HubDevEqlMRXDevTimes=4", "",
    "[OTHERS]", "LLFTimeOut=20", "EnumHubDelay=2500", "EnumInterval=500", "FindDrvLetterDelay=2500", "WL=0",
    "TIMEOUT=0", "DefaultConfigEn=1", "ROOTHUBCALIBRATION=", "CONTROLLER=QV4764", "BYPASSDRIVER=1",
    "CONFIGPATH=cfg", "CTRL_TYPE=QV4752", "EN_RW_DEFAULT=0", "EN_CTRL_AUTO_DETECT=0", "EN_CH_AUTO_DETECT=0",
    "CHECKODBTEN=1", "DATEAPPSN =0", "SUPPORTLISTEN=1", "WRITE_LOG=1", "OPALIX_SERIES=0", "EN_PRE_RW=0",
    "BARCODEEN=0", f"CBVer={CBVER}", "",
    "[AES]", "UseExtKey=0", "",
    "[ProductLine]", "UseIni=1", "ProductLine=899", "",
    "[AutoHandler]", "AutoHandlerEnable=1", "LLF_MAXTIME=2000",
]

# Code, name (the lot summary's labels), what it means.
ERROR_CODES = [
    (0, "PASS", "the drive passed every step"),
    (1, "OPEN_USB_HANDLE_ERROR", "the drive cannot be opened"),
    (2, "FLASH_ID_UNMATCH_ERROR", "flash id not in the flash list or not the configured part"),
    (8, "ERASE_ALL_ERROR", "erase failed"),
    (10, "WRITE_U_BLOCK_ERROR", "writing the USB parameter block failed"),
    (14, "READ_U_ERROR", "reading the USB parameter block failed"),
    (16, "CODE_SWAP_CRC_ERROR", "code-swap block checksum differs"),
    (18, "FORMAT_DISK_ERROR", "formatting failed"),
    (20, "MAIN_COPY_FILE_FAIL", "pre-copy of files failed"),
    (22, "WRITE_CODE_SWAP_ERROR", "writing the code-swap block failed"),
    (23, "READ_CODE_SWAP_ERROR", "reading the code-swap block failed"),
    (24, "TOTAL_FLASH_SIZE_UNMATCH_WITH_CONFIG", "flash size differs from the configuration"),
    (25, "READ_WRITE_TEST_ERROR", "read/write test failed"),
    (26, "COPY_FILE_TEST_ERROR", "file copy test failed"),
    (27, "FILE_COPY_RUN_TIME_ERROR", "file copy test could not run"),
    (28, "WRITE_FDM_ERROR", "data management block not taken"),
    (29, "USER_STOP_ERROR", "stopped by the operator"),
    (30, "WRITE_CDROM_IMG_ERROR", "writing the CD-ROM image failed"),
    (41, "FORMAT_LUN0_ERROR", "formatting LUN 0 failed"),
    (42, "FORMAT_LUN1_ERROR", "formatting LUN 1 failed"),
    (43, "READ_FW_VERSION_ERROR", "reading the firmware version failed"),
    (44, "CONTROLLER_MISMATCH_ERROR", "controller differs from the configuration"),
    (45, "DISK_ACCESS_ERROR", "the drive cannot be accessed"),
    (50, "DISK_RRECOGNIZE_ERROR", "the drive was not recognized again"),
    (51, "MOUNT_ERROR", "mount failed"),
    (52, "DISMOUNT_ERROR", "dismount failed"),
    (54, "FLASH_DATA_MANAGEMENT_ERROR", "flash data management failed"),
    (56, "ERASE_GOOD_ERROR", "erase of good blocks failed"),
    (58, "WRITE_ERASE_CODE_BANK_ERROR", "erase code not taken"),
    (59, "WRITE_LLF1_CODE_BANK_ERROR", "first low-level format code not taken"),
    (60, "WRITE_LLF2_CODE_BANK_ERROR", "second low-level format code not taken"),
    (61, "READ_LLF_RESULT_ERROR", "reading the low-level format result failed"),
    (70, "DUMPMEM_ERROR", "reading controller memory failed"),
    (71, "FLASH_SPEC_PARAM_ERROR", "flash parameter page differs"),
    (83, "USB_PARAM_ERROR", "USB parameter block cannot be built"),
    (84, "READ_CAPACITY_ERROR", "reading the capacity failed"),
    (85, "CAPACITY_ERROR", "capacity out of range"),
    (86, "LLF1_ERROR", "first low-level format part failed"),
    (87, "LLF2_ERROR", "second low-level format part failed"),
    (88, "READ_ABS_ERROR", "reading the block table failed"),
    (89, "CODE_SWAP_LOAD_ERROR", "code-swap image cannot be loaded"),
    (90, "ISP_VARIFY_ERROR", "parameter page verification failed"),
    (91, "USB_REBOOT_ERROR", "the drive did not come back after its restart"),
    (92, "U_BLOCK_CPMPARE_ERROR", "USB parameter block read back differs"),
    (93, "U_BLOCK_2_ERROR", "second USB parameter block failed"),
    (94, "CAN_NOT_FIND_FILE", "code-bank index, version or image missing"),
    (95, "WIN2000_LOAD_QV_DRIVER_ERROR", "the maker's driver is not loaded"),
    (99, "TIME_OUT", "time out"),
    (255, "UNKNOWN_ERROR", "unknown error"),
]


def error_codes_text():
    lines = ["// Error codes of the QV47XX production tool, edition 1.3",
             "// code name: meaning"]
    lines += [f"{code:02d} {name}: {meaning}" for code, name, meaning in ERROR_CODES]
    return crlf(lines)


def main():
    make_configs13.main()
    write_codebank()
    make_flashlists.main(OUT)
    make_cdrom_iso.main(OUT)
    write_bytes(os.path.join(OUT, "default.ini"), crlf(DEFAULT_INI))
    write_bytes(os.path.join(OUT, "MRXVer.txt"), crlf(["[MRX]", "VERSION=QV47XX_MRX V1.3.0"]))
    write_bytes(os.path.join(OUT, "information.ini"),
                crlf(["[Serial NO]", "SNStart=202612010000000000000001", "", "[Test Result]", "Pass Num=0",
                      "Fail Num=0"]))
    write_bytes(os.path.join(OUT, "current_config.txt"), crlf([CONFIG, "AutoScan=1", "Enum=0"]))
    write_bytes(os.path.join(OUT, "ErrorCodes.txt"), error_codes_text())
    # The configuration folder holds the one configuration the handler's DOWNLOADINI loads for the first lot.
    for name in os.listdir(os.path.join(OUT, "cfg")):
        if name.lower().endswith(".cfg"):
            os.remove(os.path.join(OUT, "cfg", name))
    with open(os.path.join(OUT, CONFIG + ".cfg"), "rb") as f:
        write_bytes(os.path.join(OUT, "cfg", CONFIG + ".cfg"), f.read())
    write_bytes(os.path.join(OUT, "PreCopy", "Welcome.txt"),
                crlf(["Files pre-copied onto every drive by edition 1.3 of the QV47XX production tool."]))
    write_bytes(os.path.join(OUT, "PreCopyForHidden", "hidden.dat"), crlf(["Hidden-area sample file."]))
    # Empty folders the tool writes into (the lot summary does not create its own).
    for folder in ("SUM", "summary", "log"):
        write_bytes(os.path.join(OUT, folder, ".keep"), b"")


if __name__ == "__main__":
    main()
