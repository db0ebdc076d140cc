// Worker steps whose own files are still to come; each does nothing and reports success.
#include "production/run/production_tool_dlg.h"

// pending: r2
int CProductionToolDlg::RunLlf(int) { return 0; }
// pending: d2x
int CProductionToolDlg::RunRwTest(int) { return 0; }
// pending: r4a
int CProductionToolDlg::FormatPortDisk(int, DEVICE_TOOL&, int) { return 0; }
// pending: r4b
int CProductionToolDlg::RunPreCopy(int, DEVICE_TOOL) { return 0; }
// pending: d2x
int CProductionToolDlg::RunFileCopyTest(int) { return 0; }
// pending: r3
int CProductionToolDlg::WriteUsbParameterBlock(int) { return 0; }
// pending: hs
int CProductionToolDlg::WriteHiddenAreaFiles(int) { return 0; }
