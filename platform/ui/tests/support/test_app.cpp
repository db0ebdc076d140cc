// Every layer test runs with an application object, as a program would.
#include "platform/ui/app.h"

CWinApp g_testApp("QV UI Test");
