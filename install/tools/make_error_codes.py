#!/usr/bin/env python3
"""Writes the error-code description files ErrorCodes-English.txt, ErrorCodes-TW.txt (code page
950) and ErrorCodes-PRC.txt (code page 936). Lines 1 and 2 are headers; every further line is a
code (two or three digits) or one of the secondary codes of the code above it (one digit),
a blank and the description."""

import os

from qvinstall import INSTALL, write_bytes

# code: (English, Traditional Chinese, Simplified Chinese, [(secondary, English, TW, PRC), ...])
CODES = [
    (0, "Pass", "通過", "通过", []),
    (1, "OPEN_USB_HANDLE_ERROR: the drive cannot be opened", "無法開啟裝置", "无法打开设备", []),
    (2, "FLASH_ID_UNMATCH_ERROR: flash ID not in the flash list or not the configured part",
     "快閃記憶體 ID 不符", "闪存 ID 不符", []),
    (8, "ERASE_ALL_ERROR: erase of all blocks failed", "全部區塊抹除失敗", "全部区块擦除失败", []),
    (10, "WRITE_U_BLOCK_ERROR: writing the USB parameter block failed", "寫入 USB 參數區塊失敗",
     "写入 USB 参数区块失败", []),
    (14, "READ_U_ERROR: reading the USB parameter block failed", "讀取 USB 參數區塊失敗", "读取 USB 参数区块失败", []),
    (16, "CODE_SWAP_CRC_ERROR: code-swap block checksum differs", "Code Swap 檢查碼錯誤", "Code Swap 校验码错误", []),
    (18, "FORMAT_DISK_ERROR: formatting failed", "格式化失敗", "格式化失败", []),
    (20, "MAIN_COPY_FILE_FAIL: pre-copy of files failed", "預拷檔案失敗", "预拷文件失败", []),
    (22, "WRITE_CODE_SWAP_ERROR: writing the code-swap block failed", "寫入 Code Swap 失敗", "写入 Code Swap 失败", []),
    (23, "READ_CODE_SWAP_ERROR: reading the code-swap block failed", "讀取 Code Swap 失敗", "读取 Code Swap 失败", []),
    (24, "TOTAL_FLASH_SIZE_UNMATCH_WITH_CONFIG: flash size differs from the configuration",
     "快閃記憶體容量與設定不符", "闪存容量与设定不符", []),
    (25, "READ_WRITE_TEST_ERROR: read/write test failed", "讀寫測試失敗", "读写测试失败", [
        (1, "write failed", "寫入失敗", "写入失败"),
        (2, "test stopped by a drive error", "裝置錯誤中止測試", "设备错误中止测试"),
        (3, "read failed", "讀取失敗", "读取失败"),
        (4, "data compare failed", "資料比對失敗", "数据比对失败")]),
    (26, "COPY_FILE_TEST_ERROR: file copy test failed", "檔案拷貝測試失敗", "文件拷贝测试失败", []),
    (27, "FILE_COPY_RUN_TIME_ERROR: file copy test could not run", "檔案拷貝測試無法執行", "文件拷贝测试无法执行", []),
    (28, "WRITE_FDM_ERROR: data management block not taken", "寫入 FDM 失敗", "写入 FDM 失败", []),
    (29, "USER_STOP_ERROR: stopped by the operator", "使用者中止", "用户中止", []),
    (30, "WRITE_CDROM_IMG_ERROR: writing the CD-ROM image failed", "寫入光碟映像失敗", "写入光盘映像失败", []),
    (41, "FORMAT_LUN0_ERROR: formatting LUN 0 failed", "LUN0 格式化失敗", "LUN0 格式化失败", [
        (1, "FAT16 impossible for this size", "此容量無法使用 FAT16", "此容量无法使用 FAT16"),
        (2, "FAT32 impossible for this size", "此容量無法使用 FAT32", "此容量无法使用 FAT32")]),
    (42, "FORMAT_LUN1_ERROR: formatting LUN 1 failed", "LUN1 格式化失敗", "LUN1 格式化失败", [
        (1, "FAT16 impossible for this size", "此容量無法使用 FAT16", "此容量无法使用 FAT16"),
        (2, "FAT32 impossible for this size", "此容量無法使用 FAT32", "此容量无法使用 FAT32")]),
    (43, "READ_FW_VERSION_ERROR: firmware version unreadable", "讀取韌體版本失敗", "读取固件版本失败", []),
    (44, "CONTROLLER_MISMATCH_ERROR: no marked block found", "控制器不符", "控制器不符", [
        (1, "no flash chip holds a marked block", "無標記區塊", "无标记区块")]),
    (45, "DISK_ACCESS_ERROR: the drive is a plain disk", "磁碟存取錯誤", "磁盘存取错误", []),
    (47, "Interleave below the configured one", "交錯模式低於設定", "交错模式低于设定", []),
    (50, "DISK_RRECOGNIZE_ERROR: drive not recognised", "裝置無法辨識", "设备无法识别", []),
    (51, "MOUNT_ERROR: controller code could not be started", "掛載失敗", "挂载失败", []),
    (52, "DISMOUNT_ERROR: controller could not be stopped", "卸載失敗", "卸载失败", []),
    (54, "FLASH_DATA_MANAGEMENT_ERROR: second FDM write failed", "FDM 資料管理錯誤", "FDM 数据管理错误", []),
    (56, "ERASE_GOOD_ERROR: erase failed", "抹除失敗", "擦除失败", []),
    (58, "WRITE_ERASE_CODE_BANK_ERROR: erase code download failed", "下載抹除程式失敗", "下载擦除程序失败", []),
    (59, "WRITE_LLF1_CODE_BANK_ERROR: LLF code part 1 download failed", "下載 LLF1 程式失敗", "下载 LLF1 程序失败", []),
    (60, "WRITE_LLF2_CODE_BANK_ERROR: LLF code part 2 download failed", "下載 LLF2 程式失敗", "下载 LLF2 程序失败", []),
    (61, "READ_LLF_RESULT_ERROR: LLF result unreadable", "讀取 LLF 結果失敗", "读取 LLF 结果失败", []),
    (62, "Too many defect blocks (1)", "壞區塊過多 (1)", "坏区块过多 (1)", []),
    (63, "Too many defect blocks (2)", "壞區塊過多 (2)", "坏区块过多 (2)", []),
    (64, "Too many defect blocks (3)", "壞區塊過多 (3)", "坏区块过多 (3)", []),
    (65, "Too many defect blocks (4)", "壞區塊過多 (4)", "坏区块过多 (4)", []),
    (70, "DUMPMEM_ERROR: controller memory unreadable", "讀取控制器記憶體失敗", "读取控制器内存失败", []),
    (71, "FLASH_SPEC_PARAM_ERROR", "快閃記憶體參數錯誤", "闪存参数错误", []),
    (72, "MMC_CID_ERROR", "MMC CID 錯誤", "MMC CID 错误", []),
    (73, "SD_CID_ERROR", "SD CID 錯誤", "SD CID 错误", []),
    (74, "MMC_CSD_ERROR", "MMC CSD 錯誤", "MMC CSD 错误", []),
    (75, "SD_CSD_ERROR", "SD CSD 錯誤", "SD CSD 错误", []),
    (76, "MMC_COMPATIBILITY_PARAM_ERROR", "MMC 相容參數錯誤", "MMC 兼容参数错误", []),
    (77, "MM_EXT_CSD_ERROR", "MMC EXT CSD 錯誤", "MMC EXT CSD 错误", []),
    (78, "SD_COMPATIBILITY_PARAM_ERROR", "SD 相容參數錯誤", "SD 兼容参数错误", []),
    (79, "COMMAND_SET_ERROR", "命令集錯誤", "命令集错误", []),
    (80, "SCR_ERROR", "SCR 錯誤", "SCR 错误", []),
    (81, "PROTECTED_AREA_PARAM_ERROR", "保護區參數錯誤", "保护区参数错误", []),
    (82, "SD_EXT_CSD_ERROR", "SD EXT CSD 錯誤", "SD EXT CSD 错误", []),
    (83, "USB_PARAM_ERROR", "USB 參數錯誤", "USB 参数错误", []),
    (84, "READ_CAPACITY_ERROR: capacity unreadable while waiting", "讀取容量失敗", "读取容量失败", []),
    (85, "CAPACITY_ERROR: capacity differs after LLF", "容量錯誤", "容量错误", []),
    (86, "LLF1_ERROR: LLF part 1 failed", "LLF 第一段失敗", "LLF 第一段失败", []),
    (87, "LLF2_ERROR: LLF part 2 failed", "LLF 第二段失敗", "LLF 第二段失败", []),
    (88, "READ_ABS_ERROR: physical read failed", "實體讀取失敗", "物理读取失败", []),
    (89, "CODE_SWAP_LOAD_ERROR: FDM write failed", "載入 Code Swap 失敗", "加载 Code Swap 失败", []),
    (90, "ISP_VARIFY_ERROR: ISP block verification failed", "ISP 驗證失敗", "ISP 验证失败", []),
    (91, "USB_REBOOT_ERROR: controller did not come back after restart", "USB 重新啟動失敗", "USB 重新启动失败", []),
    (92, "U_BLOCK_CPMPARE_ERROR: parameter block read back differs", "參數區塊比對錯誤", "参数区块比对错误", []),
    (93, "U_BLOCK_2_ERROR: second parameter block failed", "第二參數區塊錯誤", "第二参数区块错误", []),
    (94, "CAN_NOT_FIND_FILE: code-bank image missing", "找不到程式檔", "找不到程序文件", [
        (1, "erase image", "抹除程式", "擦除程序"),
        (2, "LLF image", "LLF 程式", "LLF 程序"),
        (3, "code-swap image", "Code Swap 程式", "Code Swap 程序"),
        (4, "FDM image", "FDM 程式", "FDM 程序")]),
    (95, "WIN2000_LOAD_QV_DRIVER_ERROR: drive runs on the maker's driver", "驅動程式載入錯誤", "驱动程序加载错误", []),
    (96, "LLF part 3 failed", "LLF 第三段失敗", "LLF 第三段失败", []),
    (97, "LLF code part 3 download failed", "下載 LLF3 程式失敗", "下载 LLF3 程序失败", []),
    (98, "4 KB page MLC in dual-channel mode", "不支援 4K 頁 MLC 雙通道", "不支持 4K 页 MLC 双通道", []),
    (99, "TIME_OUT", "逾時", "超时", []),
    (100, "Hidden-area files failed", "隱藏區檔案失敗", "隐藏区文件失败", []),
    (101, "This flash can not be supported", "不支援此快閃記憶體", "不支持此闪存", []),
    (102, "Voltage out of range / CD-ROM check", "電壓異常 / 光碟檢查", "电压异常 / 光盘检查", []),
    (103, "Current out of range / CD-ROM size", "電流異常 / 光碟容量", "电流异常 / 光盘容量", []),
    (104, "CD-ROM image check failed (4)", "光碟映像檢查失敗 (4)", "光盘映像检查失败 (4)", []),
    (105, "CD-ROM image check failed (5)", "光碟映像檢查失敗 (5)", "光盘映像检查失败 (5)", []),
    (106, "CD-ROM image check failed (6)", "光碟映像檢查失敗 (6)", "光盘映像检查失败 (6)", []),
    (107, "CD-ROM image check failed (7)", "光碟映像檢查失敗 (7)", "光盘映像检查失败 (7)", []),
    (108, "CD-ROM image check failed (8)", "光碟映像檢查失敗 (8)", "光盘映像检查失败 (8)", []),
    (109, "CD-ROM image check failed (9)", "光碟映像檢查失敗 (9)", "光盘映像检查失败 (9)", []),
    (110, "CD-ROM image check failed (10)", "光碟映像檢查失敗 (10)", "光盘映像检查失败 (10)", []),
    (255, "UNKNOWN_ERROR", "未知錯誤", "未知错误", []),
]

HEADERS = {
    "English": ["// QV47XX production tool: error code descriptions", "Code  Description"],
    "TW": ["// QV47XX 量產工具: 錯誤碼說明", "代碼  說明"],
    "PRC": ["// QV47XX 量产工具: 错误码说明", "代码  说明"],
}
ENCODING = {"English": "ascii", "TW": "cp950", "PRC": "cp936"}


def main():
    for lang, column in (("English", 1), ("TW", 2), ("PRC", 3)):
        lines = list(HEADERS[lang])
        for entry in CODES:
            lines.append(f"{entry[0]:02d} {entry[column]}")
            for sub in entry[4]:
                lines.append(f"\t{sub[0]} {sub[column]}")
        data = ("\r\n".join(lines) + "\r\n").encode(ENCODING[lang])
        write_bytes(os.path.join(INSTALL, f"ErrorCodes-{lang}.txt"), data)


if __name__ == "__main__":
    main()
