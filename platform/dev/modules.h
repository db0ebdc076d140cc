// Libraries by name, with the stand-ins of platform/dev registered (WNASPI32.DLL on Windows 95, 98
// and ME); see platform/win/modules.h.
#pragma once

#include "platform/win/modules.h"
