// Test fixture for the file calls: a fresh emulated machine whose drive T: is a new host folder,
// with T:\ as the current directory and T:\WINDOWS as the Windows directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/host_fs.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"
#include "testing/temp_folder/temp_folder.h"

class FileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    scoped_ = std::make_unique<platform::ScopedMachine>();
    machine().MountDrive('T', std::make_shared<platform::HostFolderFs>(root_));
    machine().SetCurrentDirectoryPath("T:\\");
    machine().SetWindowsDirectory("T:\\WINDOWS");
    machine().SetTempDirectory("T:\\TEMP\\");
  }
  void TearDown() override {
    scoped_.reset();
    folders_.clear();
  }

  // A fresh host folder that lives as long as the fixture.
  std::string MakeTempDir() {
    folders_.push_back(std::make_unique<qvtest::TempFolder>("qv-files"));
    return folders_.back()->path();
  }

  platform::Machine& machine() { return scoped_->machine(); }
  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }

  void WriteHost(const std::string& rel, const std::string& bytes) {
    std::filesystem::path p = Host(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string ReadHost(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool HostExists(const std::string& rel) const { return std::filesystem::exists(Host(rel)); }

  std::string root_;
  std::unique_ptr<platform::ScopedMachine> scoped_;
  std::vector<std::unique_ptr<qvtest::TempFolder>> folders_;
};
