// Edition 1.3's application: the production tool's start with its own tool settings, resources and
// main dialog.
#pragma once

#include "production/run/production_tool_app.h"

namespace e13 {

class CProductionToolApp : public ::CProductionToolApp {
 public:
  using ::CProductionToolApp::CProductionToolApp;

 protected:
  void LoadSettings() override;
  void RegisterResources() override;
  void RunMainDialog() override;
};

}  // namespace e13
