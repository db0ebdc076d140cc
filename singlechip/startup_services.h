// What the main dialog's start-up and its Advance.. button call from the tool's later parts:
// code-swap images, the auto-scan thread, LED restore and the settings dialog (advance_mode_dlg.cpp).
// The auto-scan thread is port_scan.cpp's, the LED restore tiles.cpp's; the code-swap images
// still report failure and change nothing.
#pragma once

class CMpToolV1Dlg;

bool LoadCodeSwapImages(CMpToolV1Dlg& dlg);
bool StartAutoScanThread(CMpToolV1Dlg& dlg);
bool RestoreAllLeds(CMpToolV1Dlg& dlg);
bool RunAdvanceModeDialog(CMpToolV1Dlg& dlg);
