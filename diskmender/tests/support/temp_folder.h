// A temporary folder made the current machine's current directory for one test.
#pragma once

#include <filesystem>
#include <string>

namespace dmtest {

class TempFolder {
 public:
  explicit TempFolder(const std::string& tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& host() const { return dir_; }
  const std::string& windows() const { return windows_; }  // "C:\..."
  void Write(const std::string& relative, const std::string& bytes) const;
  void Enter();

 private:
  std::filesystem::path dir_;
  std::string windows_;
  std::string previous_;
  bool entered_ = false;
};

}  // namespace dmtest
