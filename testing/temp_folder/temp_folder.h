// A fresh folder under the temporary directory ($TMPDIR, else /tmp) for one test, removed with
// everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace qvtest {

class TempFolder {
 public:
  // The folder is named "<tag>_<process id>_<serial>", a name no other test holds at the time.
  explicit TempFolder(const std::string& tag = "qv");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& host() const { return dir_; }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The folder as the machine's C: drive names it, "C:\tmp\...".
  const std::string& windows() const { return windows_; }
  // Writes a file below the folder, making its parent folders.
  void Write(const std::string& relative, const std::string& bytes) const;
  // The bytes of a file below the folder; empty when it is missing.
  std::string Read(const std::string& relative) const;

 private:
  std::filesystem::path dir_;
  std::string path_;
  std::string windows_;
};

}  // namespace qvtest
