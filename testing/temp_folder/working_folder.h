// A temporary folder made the current machine's current directory for one test.
#pragma once

#include <filesystem>
#include <string>

#include "testing/temp_folder/temp_folder.h"

class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& tag);
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  const std::filesystem::path& host() const { return folder_.host(); }
  // The folder in the machine's form, "C:\...".
  const std::string& windows() const { return folder_.windows(); }
  void Write(const std::string& relative, const std::string& bytes) const { folder_.Write(relative, bytes); }
  std::string Read(const std::string& relative) const { return folder_.Read(relative); }
  // Makes it the current machine's current directory (and restores the previous one at the end).
  void Enter();

 private:
  qvtest::TempFolder folder_;
  std::string previous_;
  bool entered_ = false;
};
