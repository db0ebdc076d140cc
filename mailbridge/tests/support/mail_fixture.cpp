/*
 * Gives the mail tests a simulated machine with a USB drive backed by a host folder, and readers
 * that check what ends up on that drive. SetUp builds the machine, its drive E and its hooks, and
 * TearDown undoes them. In between, a test installs a mail client from a JSON seed. Results are
 * then read back independently: ReadIndex parses the binary index, while DriveStore loads the
 * store JSON that ItemsByFolder and FoldersByPath flatten into maps.
 */
#include "mailbridge/tests/support/mail_fixture.h"

#include <fstream>
#include <iterator>

#include "platform/machine/host_fs.h"
#include "platform/machine/thread_sleep.h"

namespace mailtest {

namespace fs = std::filesystem;

// The year must be 1900 or later and the month 1 to 12. For 1900-03-01 12:00:00 the sum is 2 + 31
// + 28 + 0 days plus 43200 / 86400, giving 61.5.
double OleDate(int y, int m, int d, int hh, int mm, int ss) {
  // Days from 1899-12-30 by counting whole years and months.
  auto leap = [](int yr) { return (yr % 4 == 0 && yr % 100 != 0) || yr % 400 == 0; };
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  long days = 2;  // 1899-12-30 to 1900-01-01
  for (int yr = 1900; yr < y; ++yr) days += leap(yr) ? 366 : 365;
  for (int mo = 1; mo < m; ++mo) days += kDays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0);
  days += d - 1;
  return static_cast<double>(days) + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

bool ReadIndex(const std::string& hostPath, std::vector<IndexRecord>& out) {
  std::ifstream in(hostPath, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Bytes 3 to 6 are left unchecked, so a file with other values there is still read. A refusal
  // here leaves out as it was.
  if (b.size() < 11 || b.compare(0, 3, "UPI") != 0 || b.compare(7, 4, "\xDE\x95\xAB\x12") != 0) return false;
  size_t off = 11;
  out.clear();
  while (off < b.size()) {
    size_t e1 = b.find('\0', off);
    if (e1 == std::string::npos) return false;
    size_t e2 = b.find('\0', e1 + 1);
    // A cut record fails the whole read, though records parsed before it stay in out.
    if (e2 == std::string::npos || b.size() - e2 - 1 < 16) return false;
    IndexRecord r{b.substr(off, e1 - off), b.substr(e1 + 1, e2 - e1 - 1)};
    std::memcpy(&r.pcModified, b.data() + e2 + 1, 8);
    std::memcpy(&r.usbModified, b.data() + e2 + 9, 8);
    out.push_back(r);
    // With "ab" and "cd" starting at 11, e1 is 13 and e2 is 16; the doubles sit at 17 and 25, and
    // the next record starts at 33.
    off = e2 + 17;
  }
  return true;
}

void MailFixture::SetUp() {
  scope_ = std::make_unique<platform::ScopedMachine>();
  auto facts = scope_->machine().facts();
  facts.computerName = "QVSTATION";
  facts.userName = "ann";
  scope_->machine().SetFacts(facts);
  // The pauses between folders run on the machine's clock; counted, not waited for.
  scope_->machine().clock().SetSpeed(1000);
  auto pauses = pauses_;
  platform::SetThreadSleepHook(&scope_->machine(), [pauses](std::int64_t from, std::int64_t to) {
    if (to - from >= 300) ++*pauses;
  });
  usbRoot_ = fs::path(scope_->stateDir()) / "usb";
  fs::create_directories(usbRoot_);
  scope_->machine().MountDrive('E', std::make_shared<platform::HostFolderFs>(usbRoot_.string()));
  previousHandler_ = platform::ui::SetMessageBoxHandler([this](const platform::ui::MessageBoxRecord& r) {
    messages_.push_back(r.text);
    return 1;
  });
  CoInitialize(nullptr);
}

void MailFixture::TearDown() {
  CoUninitialize();
  platform::ui::SetMessageBoxHandler(previousHandler_);
  platform::SetThreadSleepHook(&scope_->machine(), nullptr);
  platform::mailclient::Uninstall(scope_->machine());
  // Goes last, because the hook removal and Uninstall above still need its machine.
  scope_.reset();
}

void MailFixture::Install(const nlohmann::json& seed) {
  platform::mailclient::Install(scope_->machine(), seed, scope_->stateDir());
}

platform::mailclient::MailClient& MailFixture::client() {
  return *platform::mailclient::ClientOf(scope_->machine());
}

// Drops the three-character root without checking the drive letter: E:\a\b becomes a/b under
// usbRoot_. A shorter path makes substr throw.
std::string MailFixture::HostOf(const std::string& windowsPath) const {
  std::string rel = windowsPath.substr(3);
  for (char& c : rel)
    if (c == '\\') c = '/';
  return (usbRoot_ / rel).string();
}

nlohmann::json MailFixture::DriveStore() {
  nlohmann::json j;
  // A failed read marks the test as failed but does not stop it, so j is still returned.
  EXPECT_TRUE(platform::mailclient::ReadStoreFile(StorePath(), j));
  return j;
}

namespace {
// Visits parents before their children and skips whichever map is null. The top folder gets no
// entry, and of siblings sharing a name the later one replaces the earlier.
void Walk(const nlohmann::json& folder, const std::string& path, std::map<std::string, std::vector<nlohmann::json>>* items,
          std::map<std::string, nlohmann::json>* folders) {
  for (const auto& f : folder.value("folders", nlohmann::json::array())) {
    std::string p = path.empty() ? f["name"].get<std::string>() : path + "/" + f["name"].get<std::string>();
    if (items) (*items)[p] = f.value("items", nlohmann::json::array()).get<std::vector<nlohmann::json>>();
    if (folders) {
      // Only the folder's own properties are kept; subfolders get their own entries.
      nlohmann::json copy = f;
      copy.erase("items");
      copy.erase("folders");
      (*folders)[p] = copy;
    }
    Walk(f, p, items, folders);
  }
}
}  // namespace

std::map<std::string, std::vector<nlohmann::json>> ItemsByFolder(const nlohmann::json& store) {
  std::map<std::string, std::vector<nlohmann::json>> out;
  Walk(store, "", &out, nullptr);
  return out;
}

std::map<std::string, nlohmann::json> FoldersByPath(const nlohmann::json& store) {
  std::map<std::string, nlohmann::json> out;
  Walk(store, "", nullptr, &out);
  return out;
}

}  // namespace mailtest
