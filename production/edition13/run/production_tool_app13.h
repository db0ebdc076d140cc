// Edition 1.3's application: its own single-instance mutex, its tool settings and main dialog.
#pragma once

#include "platform/ui/afx.h"
#include "production/run/production_tool_app.h"

namespace e13 {

class CProductionToolApp : public CWinApp {
 public:
  explicit CProductionToolApp(const CInstanceMutex& instanceMutex);
  ~CProductionToolApp() override;
  // Always FALSE: the process ends when the main dialog has ended.
  BOOL InitInstance() override;

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  const CInstanceMutex& instanceMutex_;
};

}  // namespace e13
