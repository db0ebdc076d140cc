// The window layer in one include: what a dialog program of the suite uses.
#pragma once

#include "platform/ui/app.h"
#include "platform/ui/controls.h"
#include "platform/ui/ddx.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/resources.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/wnd.h"
