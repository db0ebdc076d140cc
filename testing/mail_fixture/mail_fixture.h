// A machine with a USB drive E: on a temporary host folder, the stand-in mail client seeded from a
// JSON store, COM initialised on the test's thread and every message box recorded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/com/com.h"
#include "platform/machine/machine_select.h"
#include "platform/mailclient/mail_store.h"
#include "platform/ui/message_box.h"

namespace mailtest {

// A local time as an OLE date, worked out by hand from the calendar (days since 1899-12-30).
double OleDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

struct IndexRecord {
  std::string pc, usb;
  double pcModified = 0, usbModified = 0;
};
// An index file read by the test's own reader of the documented layout; false when malformed.
bool ReadIndex(const std::string& hostPath, std::vector<IndexRecord>& out);

// The drive's file system with a switch: a write-protected drive refuses every change, a full one
// takes writes until `room` bytes are used up. Every directory asked of the drive is noted by its
// path below the drive's root ("" is the root itself).
struct DriveState {
  bool readOnly = false;
  long long room = -1;  // -1: no limit
  std::vector<std::string> madeDirectories;
};

class MailFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Installs the mail client with this store (and faults) as the user's.
  void Install(const nlohmann::json& seed);
  platform::mailclient::MailClient& client();
  std::string HostOf(const std::string& windowsPath) const;
  std::string AccountFolder() const { return "E:\\Outlook Data\\QVSTATION-ann\\"; }
  std::string StorePath() const { return AccountFolder() + "~DuroROD.pst"; }
  std::string IndexHostPath() const { return HostOf(AccountFolder() + "~DuroROD.upi"); }
  // The drive store's content as the stand-in keeps it.
  nlohmann::json DriveStore();
  std::vector<std::string> Messages() const { return messages_; }
  void ClearMessages() { messages_.clear(); }
  int pauses() const { return *pauses_; }

  std::unique_ptr<platform::ScopedMachine> scope_;
  std::filesystem::path usbRoot_;
  std::vector<std::string> messages_;
  std::shared_ptr<int> pauses_ = std::make_shared<int>(0);
  std::shared_ptr<DriveState> drive_ = std::make_shared<DriveState>();
  platform::ui::MessageBoxHandler previousHandler_;
};

// Every item of a store document: folder path ("Inbox/Sub") -> items.
std::map<std::string, std::vector<nlohmann::json>> ItemsByFolder(const nlohmann::json& store);
// Folder path -> folder document (without its items and sub-folders).
std::map<std::string, nlohmann::json> FoldersByPath(const nlohmann::json& store);

}  // namespace mailtest
