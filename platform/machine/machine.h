// The machine a program runs on: everything the platform calls see. EmulatedMachine is built
// from a world file (QV_WORLD) or by a test; HostMachine is this Linux host.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/machine/clock.h"
#include "platform/machine/file_system.h"
#include "platform/win/kernel_object.h"

namespace platform {

class Registry;

struct SystemFacts {
  DWORD majorVersion = 5;  // 5.0 Windows 2000, 5.1 XP
  DWORD minorVersion = 1;
  DWORD buildNumber = 2600;
  DWORD platformId = 2;  // VER_PLATFORM_WIN32_NT
  std::string servicePack = "Service Pack 2";
  LANGID systemLanguage = 1033;
  LANGID userLanguage = 1033;
  std::string computerName = "QVSTATION";
  std::string userName = "user";  // the logged-on user (GetUserName)
  UINT ansiCodePage = 1252;  // follows the language unless set
};

// Opens device paths (\\?\usb#..., \\.\X:, \\.\COMn, hub and host-controller names).
// Answers null with the Windows error in err when there is no such device.
class DeviceNamespace {
 public:
  virtual ~DeviceNamespace() = default;
  virtual std::shared_ptr<KernelObject> OpenDevice(const std::string& path, DWORD access, DWORD share, DWORD flags,
                                                   DWORD& err) = 0;
};

class Machine {
 public:
  virtual ~Machine();

  // The machine of this process: the emulated one when QV_WORLD names a world file, else the host.
  static Machine& Current();
  // Replaces the current machine (tests; a program's start-up). Returns the previous one.
  static std::shared_ptr<Machine> SetCurrent(std::shared_ptr<Machine> machine);
  // What Current() builds when no machine was set. The library that builds emulated and host
  // machines installs it when it is loaded, so that this interface never depends on the emulator.
  using Builder = std::shared_ptr<Machine> (*)();
  static void SetDefaultBuilder(Builder builder);

  virtual bool IsEmulated() const = 0;

  Clock& clock() { return clock_; }
  SystemFacts facts() const;
  void SetFacts(const SystemFacts& facts);

  virtual Registry& registry() = 0;
  // Where the lock files of names other processes see (Global\..., Local\...) live: each machine
  // has its own namespace. The host's is shared by every process of the host.
  virtual std::string NamedObjectFolder() const;

  // Drive letters: 'A'..'Z' to a file system. C: is the host's root unless the machine says otherwise.
  void MountDrive(char letter, std::shared_ptr<FileSystem> fs);
  void UnmountDrive(char letter);
  std::shared_ptr<FileSystem> Drive(char letter) const;
  // Bit n set when letter 'A'+n is mounted (GetLogicalDrives).
  DWORD DriveMask() const;

  // Windows-form folders: "C:\\...".
  std::string CurrentDirectory() const;
  void SetCurrentDirectoryPath(const std::string& windowsPath);
  std::string WindowsDirectory() const { return windowsDir_; }
  std::string TempDirectory() const { return tempDir_; }
  std::string ModuleFileName() const { return moduleFile_; }
  void SetWindowsDirectory(const std::string& p) { windowsDir_ = p; }
  void SetTempDirectory(const std::string& p) { tempDir_ = p; }
  void SetModuleFileName(const std::string& p) { moduleFile_ = p; }

  // Devices. Filled by the device layer of the machine (emulated drives, hubs, serial ports).
  void SetDeviceNamespace(std::shared_ptr<DeviceNamespace> ns);
  std::shared_ptr<DeviceNamespace> Devices() const;

 protected:
  Machine();

 private:
  Clock clock_;
  mutable std::mutex mutex_;
  SystemFacts facts_;
  std::map<char, std::shared_ptr<FileSystem>> drives_;
  std::string currentDir_;
  std::string windowsDir_ = "C:\\WINDOWS";
  std::string tempDir_ = "C:\\TEMP\\";
  std::string moduleFile_;
  std::shared_ptr<DeviceNamespace> devices_;
};

}  // namespace platform
