#include "qelpad/power_off.h"

#include "platform/ui/desktop_state.h"

void PowerOffComputer() {
  // The shutdown privilege of the platform's process token is not modelled here: every process may.
  ExitWindowsEx(EWX_SHUTDOWN | EWX_POWEROFF, 0);
}
