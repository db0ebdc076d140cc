// What the tool can learn about the drive in one port: controller revision, matched flash part, flash
// IDs, the code-swap block's bytes and stamp, and the drive's USB parameter block.
#pragma once

#include <string>

class CMpToolV1Dlg;

// Appends the port's lines to text. Takes the run lock for at most 3 s first and leaves the text as
// it was when a run keeps it; stops after the lines it could read when the drive does not answer.
void ShowDriveInfo(CMpToolV1Dlg* dlg, int port, std::string& text);

// Ends the information windows the dialog's threads show; with closing, none opens any more
// (the tool is closing). Call it on the dialog's own thread.
void CloseDriveInfoWindows(CMpToolV1Dlg* dlg, bool closing);
