// The counter file information.ini and current_config.txt: the state that survives from one start
// of the tool to the next. Both are replaced atomically, so a crash leaves the old or new contents.
#pragma once

#include <string>
#include <vector>

#include "production/config/production_config.h"

// <current directory>/information.ini
std::string CounterFilePath();

// Reads "Serial No"/"SNStart", "Test Result"/"PassNum" and "FailNum" into SN, PASS and FAIL (at most
// 29 characters each) and the counts. A missing or empty SNStart keeps SN as it is (the
// configuration's serial); a missing count reads "0".
// Serves CDialog_AdvanceMode::ReadCounters and CProductionToolDlg::LoadCounters.
void ReadCounters(PRODUCTION_CONFIG& cfg);
// Writes SN and the two counts ("%i"). Serves WriteCounters and SaveCounters. False when the file
// could not be replaced (it then holds its previous contents).
bool WriteCounters(const PRODUCTION_CONFIG& cfg);

// <directory>\current_config.txt
std::string CurrentConfigPath(const std::string& toolDirectory);
// The first line of current_config.txt; false when the file cannot be opened.
bool ReadCurrentConfigName(const std::string& toolDirectory, std::string& name);
// The configuration to select at start: the first line of current_config.txt when an entry of the
// configuration list begins with it (without regard to case). Returns false when the file cannot
// be opened or no entry fits; else name is the line itself and index the first entry that fits.
bool FindStartupConfiguration(const std::string& toolDirectory, const std::vector<std::string>& listEntries,
                              std::string& name, int& index);
// Replaces current_config.txt with the name, followed by a line end when lineEnd is set.
// Nothing is reported when it cannot be written; the result says whether it was.
bool WriteCurrentConfigName(const std::string& toolDirectory, const std::string& name, bool lineEnd);
