// A temporary working folder for one test: the machine's current directory while it lives.
#pragma once

#include <filesystem>
#include <string>

class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& tag);
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  const std::filesystem::path& host() const { return dir_; }
  // The folder in the machine's form, "C:\...".
  const std::string& windows() const { return windows_; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  // Makes it the current machine's current directory (and restores the previous one at the end).
  void Enter();

 private:
  std::filesystem::path dir_;
  std::string windows_;
  std::string previous_;
  bool entered_ = false;
};
