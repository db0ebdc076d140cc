/*
 * Hands the tool's dialog templates, picture folders and accelerator keys to the platform's UI
 * layer, which has to happen before a dialog is created by its id.
 */
#include "singlechip/res/resources.h"

#include <string>

#include "singlechip/res/resource.h"

void RegisterMpToolV1Resources() {
  // Later calls return at once, so a caller need not know whether another came first; the test
  // fixture calls this in SetUp() for each test.
  static bool done = false;
  if (done) return;
  done = true;
  platform::ui::RegisterDialogTemplate(MpToolV1DialogTemplate());
  platform::ui::RegisterDialogTemplate(AutoGradingDialogTemplate());
  platform::ui::RegisterDialogTemplate(FlashPriorityDialogTemplate());
  platform::ui::RegisterDialogTemplate(AdvanceModeDialogTemplate());
  platform::ui::RegisterDialogTemplate(ShowInfoDialogTemplate());
  platform::ui::AddResourceFolderBesideProgram("res/bitmaps");
#ifdef QV_SINGLECHIP_RES_DIR
  platform::ui::AddResourceFolder(QV_SINGLECHIP_RES_DIR "/bitmaps");
#endif
  platform::ui::RegisterAccelerators(IDR_ACCELERATORS, {{FVIRTKEY, VK_SPACE, IDC_AUTO_LLF},
                                                        {FVIRTKEY, 'G', IDC_GET_INFO},
                                                        {FVIRTKEY, 'S', IDC_SCAN}});
}
