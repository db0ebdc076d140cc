// CUtilityApp: the drive utility's start. It reads the switches, writes the first-run settings and
// the uninstall entry, installs itself into the Windows folder, and runs the panel, a logout or the
// removal.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/afx.h"

class CUtilityApp : public CWinApp {
 public:
  // The command-line arguments after the program name.
  explicit CUtilityApp(std::vector<std::string> arguments = {});
  BOOL InitInstance() override;

  // Paths built at start.
  std::string m_installedProgram;
  std::string m_sourceZipLibrary;
  std::string m_sourceMailLibrary;
  std::string m_installedZipLibrary;
  std::string m_installedMailLibrary;

 private:
  void BuildPaths();
  // The defaults when the settings key is missing; the icon entry only with the program installed.
  void WriteFirstRunSettings(bool installed);
  void WriteUninstallEntry();
  // False when the program itself could not be copied (its libraries then are not tried).
  bool InstallProgram(const std::string& runningProgram);
  void RunPanel();
  std::vector<std::string> arguments_;
};

void UninstallUtility();
