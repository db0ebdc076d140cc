/*
 * Gives mail tests a scoped machine whose E: drive is a host folder, with message boxes recorded
 * instead of shown. The drive's file system is wrapped, and the wrapper and its open streams share
 * one DriveState, through which a test can write-protect the drive or limit its room while the
 * code runs. SetUp comes first, then Install adds the mail client. Afterwards the readers turn the
 * index file and the mail store into records and into maps keyed by folder path.
 */
#include "testing/mail_fixture/mail_fixture.h"

#include <fstream>
#include <iterator>

#include "platform/machine/host_fs.h"
#include "platform/machine/thread_sleep.h"

namespace mailtest {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kWriteProtect = 19;  // ERROR_WRITE_PROTECT
constexpr DWORD kDiskFull = 112;     // ERROR_DISK_FULL

// Charges writes against the room in the shared state, a byte budget common to all streams of the
// drive; a negative room means no limit.
class GuardedStream : public platform::FileStream {
 public:
  GuardedStream(std::unique_ptr<platform::FileStream> inner, std::shared_ptr<DriveState> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}
  bool ReadAt(std::uint64_t o, void* b, std::uint32_t n, std::uint32_t& done, DWORD& err) override {
    return inner_->ReadAt(o, b, n, done, err);
  }
  bool WriteAt(std::uint64_t o, const void* b, std::uint32_t n, std::uint32_t& done, DWORD& err) override {
    // A write that doesn't fit is refused whole and costs nothing: with room 100, a write of 60
    // leaves 40, and a second one of 60 fails and still leaves 40.
    if (state_->room >= 0 && static_cast<long long>(n) > state_->room) {
      done = 0;
      err = kDiskFull;
      return false;
    }
    // The budget counts bytes written, not space in use: overwriting is charged again and removing
    // a file gives nothing back.
    if (state_->room >= 0) state_->room -= n;
    return inner_->WriteAt(o, b, n, done, err);
  }
  std::uint64_t Size() override { return inner_->Size(); }
  bool SetSize(std::uint64_t s, DWORD& err) override { return inner_->SetSize(s, err); }
  bool Flush(DWORD& err) override { return inner_->Flush(err); }
  bool GetTimes(FILETIME* c, FILETIME* a, FILETIME* w) override { return inner_->GetTimes(c, a, w); }
  bool SetTimes(const FILETIME* c, const FILETIME* a, const FILETIME* w, DWORD& err) override {
    return inner_->SetTimes(c, a, w, err);
  }

 private:
  std::unique_ptr<platform::FileStream> inner_;
  std::shared_ptr<DriveState> state_;
};

class GuardedFs : public platform::FileSystem {
 public:
  GuardedFs(std::shared_ptr<platform::FileSystem> inner, std::shared_ptr<DriveState> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}
  std::unique_ptr<platform::FileStream> Open(std::string_view p, bool write, DWORD disp, DWORD attr, bool& created,
                                             DWORD& err) override {
    // Write protection is checked when a file is opened, so a stream that is already open keeps
    // writing after the flag is set.
    if (write && state_->readOnly) {
      err = kWriteProtect;
      return nullptr;
    }
    auto s = inner_->Open(p, write, disp, attr, created, err);
    return s ? std::make_unique<GuardedStream>(std::move(s), state_) : nullptr;
  }
  bool Stat(std::string_view p, platform::FileInfo& i, DWORD& err) override { return inner_->Stat(p, i, err); }
  bool List(std::string_view d, std::vector<platform::FileInfo>& e, DWORD& err) override {
    return inner_->List(d, e, err);
  }
  bool MakeDirectory(std::string_view p, DWORD& err) override {
    // Recorded before the guard, so attempts refused by a protected drive are listed too.
    state_->madeDirectories.emplace_back(p);
    return Guard(err) && inner_->MakeDirectory(p, err);
  }
  bool RemoveDirectory(std::string_view p, DWORD& err) override {
    return Guard(err) && inner_->RemoveDirectory(p, err);
  }
  bool RemoveFile(std::string_view p, DWORD& err) override { return Guard(err) && inner_->RemoveFile(p, err); }
  bool Rename(std::string_view f, std::string_view t, DWORD& err) override {
    return Guard(err) && inner_->Rename(f, t, err);
  }
  bool SetAttributes(std::string_view p, DWORD a, DWORD& err) override {
    return Guard(err) && inner_->SetAttributes(p, a, err);
  }
  bool FreeSpace(std::uint64_t& f, std::uint64_t& t, std::uint32_t& c, DWORD& err) override {
    return inner_->FreeSpace(f, t, c, err);
  }
  bool VolumeInformation(std::string& l, DWORD& s, std::string& n, DWORD& m, DWORD& f, DWORD& err) override {
    return inner_->VolumeInformation(l, s, n, m, f, err);
  }
  UINT DriveType() const override { return 2; }  // DRIVE_REMOVABLE
  std::string HostRoot() const override { return inner_->HostRoot(); }

 private:
  // Stands left of && in the changing calls, so a refused call never reaches the inner file system
  // and err holds the write-protect code.
  bool Guard(DWORD& err) {
    if (!state_->readOnly) return true;
    err = kWriteProtect;
    return false;
  }
  std::shared_ptr<platform::FileSystem> inner_;
  std::shared_ptr<DriveState> state_;
};

}  // namespace

// The whole part counts days from 1899-12-30 and the fraction is the time of day: 1900-01-01 12:00
// gives 2.5, and 2000-01-01 gives 36526. The year must be 1900 or later, as earlier ones aren't
// counted back.
double OleDate(int y, int m, int d, int hh, int mm, int ss) {
  // Days from 1899-12-30 by counting whole years and months.
  auto leap = [](int yr) { return (yr % 4 == 0 && yr % 100 != 0) || yr % 400 == 0; };
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  long days = 2;  // 1899-12-30 to 1900-01-01
  for (int yr = 1900; yr < y; ++yr) days += leap(yr) ? 366 : 365;
  // The leap day is added only once February has passed, so dates in January and February don't
  // get it.
  for (int mo = 1; mo < m; ++mo) days += kDays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0);
  days += d - 1;
  return static_cast<double>(days) + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

// Expects an 11-byte header, whose bytes 3 to 6 are not compared, then records of two
// zero-terminated strings and two 8-byte values. A missing file reads as empty and fails the size
// check. A bad header leaves `out` untouched, while a record cut short returns false with the
// earlier records already in it. A header alone is a valid, empty index.
bool ReadIndex(const std::string& hostPath, std::vector<IndexRecord>& out) {
  std::ifstream in(hostPath, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 11 || b.compare(0, 3, "UPI") != 0 || b.compare(7, 4, "\xDE\x95\xAB\x12") != 0) return false;
  size_t off = 11;
  out.clear();
  while (off < b.size()) {
    size_t e1 = b.find('\0', off);
    if (e1 == std::string::npos) return false;
    size_t e2 = b.find('\0', e1 + 1);
    if (e2 == std::string::npos || b.size() - e2 - 1 < 16) return false;
    IndexRecord r{b.substr(off, e1 - off), b.substr(e1 + 1, e2 - e1 - 1)};
    std::memcpy(&r.pcModified, b.data() + e2 + 1, 8);
    std::memcpy(&r.usbModified, b.data() + e2 + 9, 8);
    out.push_back(r);
    // Steps over the terminator and the 16 bytes of values. With one-character strings at offset
    // 11, e2 is 14, the values start at 15 and 23, and the next record at 31.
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
  // The hook gets its own copy of the pointer to the counter, so it doesn't reach through the
  // fixture.
  auto pauses = pauses_;
  platform::SetThreadSleepHook(&scope_->machine(), [pauses](std::int64_t from, std::int64_t to) {
    // Shorter sleeps are ignored, so the count holds just the pauses of at least 300 ms of machine
    // time.
    if (to - from >= 300) ++*pauses;
  });
  usbRoot_ = fs::path(scope_->stateDir()) / "usb";
  fs::create_directories(usbRoot_);
  scope_->machine().MountDrive(
      'E', std::make_shared<GuardedFs>(std::make_shared<platform::HostFolderFs>(usbRoot_.string()), drive_));
  // The handler writes into this fixture, so TearDown must put the previous one back before the
  // fixture goes away.
  previousHandler_ = platform::ui::SetMessageBoxHandler([this](const platform::ui::MessageBoxRecord& r) {
    messages_.push_back(r.text);
    return 1;
  });
  CoInitialize(nullptr);
}

// The machine goes last, because removing the sleep hook and the mail client still needs it.
void MailFixture::TearDown() {
  CoUninitialize();
  platform::ui::SetMessageBoxHandler(previousHandler_);
  platform::SetThreadSleepHook(&scope_->machine(), nullptr);
  platform::mailclient::Uninstall(scope_->machine());
  scope_.reset();
}

void MailFixture::Install(const nlohmann::json& seed) {
  platform::mailclient::Install(scope_->machine(), seed, scope_->stateDir());
}

// Call Install first: the client is dereferenced without a check.
platform::mailclient::MailClient& MailFixture::client() {
  return *platform::mailclient::ClientOf(scope_->machine());
}

// Drops the three characters of the drive prefix and turns the slashes: E:\Mail\a.dat becomes
// Mail/a.dat below the USB folder. The path must be absolute.
std::string MailFixture::HostOf(const std::string& windowsPath) const {
  std::string rel = windowsPath.substr(3);
  for (char& c : rel)
    if (c == '\\') c = '/';
  return (usbRoot_ / rel).string();
}

// An unreadable store fails the test but doesn't stop it; the caller still gets a JSON value.
nlohmann::json MailFixture::DriveStore() {
  nlohmann::json j;
  EXPECT_TRUE(platform::mailclient::ReadStoreFile(StorePath(), j));
  return j;
}

namespace {
// Walks depth first and fills whichever map is given. Keys join the names with slashes, as in
// Inbox/Work; the root itself gets no entry. Every folder needs a name, and of two siblings with
// the same name the later one replaces the earlier.
void Walk(const nlohmann::json& folder, const std::string& path, std::map<std::string, std::vector<nlohmann::json>>* items,
          std::map<std::string, nlohmann::json>* folders) {
  for (const auto& f : folder.value("folders", nlohmann::json::array())) {
    std::string p = path.empty() ? f["name"].get<std::string>() : path + "/" + f["name"].get<std::string>();
    if (items) (*items)[p] = f.value("items", nlohmann::json::array()).get<std::vector<nlohmann::json>>();
    if (folders) {
      // The copy keeps only the folder's own properties, so tests can compare them apart from its
      // items and subfolders.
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
