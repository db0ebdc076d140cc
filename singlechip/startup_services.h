// What the main dialog's start-up and its Advance.. button call from the tool's later parts:
// code-swap images, the auto-scan thread, LED restore and the settings dialog (advance_mode_dlg.cpp).
// The code-swap images are port_codeswap.cpp's, the auto-scan thread port_scan.cpp's, the LED restore
// tiles.cpp's.
#pragma once

class CMpToolV1Dlg;

bool LoadCodeSwapImages(CMpToolV1Dlg& dlg);
bool StartAutoScanThread(CMpToolV1Dlg& dlg);
bool RestoreAllLeds(CMpToolV1Dlg& dlg);
bool RunAdvanceModeDialog(CMpToolV1Dlg& dlg);
