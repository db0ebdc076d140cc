// What the main dialog's start-up and its Advance.. button call from the tool's later parts:
// error descriptions, code-swap images, the log file name, the
// auto-scan thread, LED restore and the settings dialog. Until each lands it reports failure,
// so the dialog keeps SCAN and Auto-LLF disabled.
#pragma once

class CMpToolV1Dlg;

bool LoadErrorDescriptions(CMpToolV1Dlg& dlg);
bool LoadCodeSwapImages(CMpToolV1Dlg& dlg);
bool MakeLogFileName(CMpToolV1Dlg& dlg);
bool StartAutoScanThread(CMpToolV1Dlg& dlg);
bool RestoreAllLeds(CMpToolV1Dlg& dlg);
bool RunAdvanceModeDialog(CMpToolV1Dlg& dlg);
