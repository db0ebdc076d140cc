// CMpToolV1App: the single-chip tool's application object.
#pragma once

#include "platform/ui/afx.h"

class CMpToolV1App : public CWinApp {
 public:
  CMpToolV1App();
  BOOL InitInstance() override;
  DECLARE_MESSAGE_MAP()
};
