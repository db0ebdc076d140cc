// The DiskMender application: settings, language bundle, main window.
#pragma once

#include "platform/ui/afx.h"

class CDiskMenderApp : public CWinApp {
 public:
  CDiskMenderApp();
  BOOL InitInstance() override;
  int ExitInstance() override;

  void ReadAppSettings();
  // Loads the bundle of the user's language from LangDll; null for other languages or when the
  // bundle is missing or damaged.
  HINSTANCE LoadLanguageDll();
  // The bundle file name for a language id; empty for the languages without one.
  static const char* LanguageBundleName(LANGID language);

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  HINSTANCE m_hLangDll = nullptr;
};
